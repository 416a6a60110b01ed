// Windows: the Machine field of a module's PE file header, against the one of the running
// program's image in memory.
#include "platform/module_machine.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

// The Machine field of the PE image whose first bytes these are; 0 when they are none.
WORD MachineOfImage(const unsigned char* image, std::size_t size) {
    IMAGE_DOS_HEADER dos;
    if (size < sizeof dos) {
        return 0;
    }
    std::memcpy(&dos, image, sizeof dos);
    const auto offset = static_cast<std::size_t>(dos.e_lfanew);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || offset > size ||
        size - offset < sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER)) {
        return 0;
    }
    DWORD signature = 0;
    std::memcpy(&signature, image + offset, sizeof signature);
    IMAGE_FILE_HEADER header;
    std::memcpy(&header, image + offset + sizeof signature, sizeof header);
    return signature == IMAGE_NT_SIGNATURE ? header.Machine : 0;
}

std::string MachineName(WORD machine) {
    switch (machine) {
        case IMAGE_FILE_MACHINE_I386:
            return "x86 (32-bit)";
        case IMAGE_FILE_MACHINE_AMD64:
            return "x64 (64-bit)";
        case IMAGE_FILE_MACHINE_ARMNT:
            return "ARM (32-bit)";
        case IMAGE_FILE_MACHINE_ARM64:
            return "ARM64 (64-bit)";
        default:
            char text[32];
            std::snprintf(text, sizeof text, "machine type 0x%04x", machine);
            return text;
    }
}

}  // namespace

std::string ModuleMachineMismatch(const std::filesystem::path& path) {
    // The headers lie within the first page of every image.
    unsigned char head[4096] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(head), sizeof head);
    const WORD machine = MachineOfImage(head, static_cast<std::size_t>(file.gcount()));
    const auto* own = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    const WORD ownMachine = MachineOfImage(own, sizeof head);
    if (machine == 0 || ownMachine == 0 || machine == ownMachine) {
        return {};
    }
    return "it is for " + MachineName(machine) + "; this program is for " + MachineName(ownMachine);
}

}  // namespace platform
