// POSIX: the class and machine of a module's ELF header, against those of the running
// executable's file.
#include "platform/module_machine.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/executable_path.h"

namespace platform {
namespace {

struct ElfMachine {
    unsigned char elfClass = 0;
    unsigned machine = 0;
    bool operator==(const ElfMachine&) const = default;
};

// Class and machine of the ELF file at the path; both 0 when it is none.
ElfMachine MachineOfFile(const std::filesystem::path& path) {
    unsigned char head[EI_NIDENT + 4] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(head), sizeof head);
    if (file.gcount() != static_cast<std::streamsize>(sizeof head) ||
        std::memcmp(head, ELFMAG, SELFMAG) != 0) {
        return {};
    }
    // e_type, then e_machine, in the file's byte order.
    const unsigned char* field = head + EI_NIDENT + 2;
    const unsigned machine =
        head[EI_DATA] == ELFDATA2MSB ? field[0] << 8 | field[1] : field[1] << 8 | field[0];
    return {head[EI_CLASS], machine};
}

std::string MachineName(const ElfMachine& elf) {
    const char* bits = elf.elfClass == ELFCLASS64 ? "64-bit" : "32-bit";
    const char* name = nullptr;
    switch (elf.machine) {
        case EM_386:
            name = "x86";
            break;
        case EM_X86_64:
            name = "x86-64";
            break;
        case EM_ARM:
            name = "ARM";
            break;
        case EM_AARCH64:
            name = "ARM64";
            break;
        default:
            break;
    }
    char text[48];
    if (name != nullptr) {
        std::snprintf(text, sizeof text, "%s (%s)", name, bits);
    } else {
        std::snprintf(text, sizeof text, "machine type %u (%s)", elf.machine, bits);
    }
    return text;
}

}  // namespace

std::string ModuleMachineMismatch(const std::filesystem::path& path) {
    const ElfMachine module = MachineOfFile(path);
    const ElfMachine own = MachineOfFile(ExecutablePath());
    if (module.machine == 0 || own.machine == 0 || module == own) {
        return {};
    }
    return "it is for " + MachineName(module) + "; this program is for " + MachineName(own);
}

}  // namespace platform
