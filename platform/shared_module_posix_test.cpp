// Shared modules on POSIX: the loader's reasons, without the path, and the machine a module
// was built for.
#include "platform/shared_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/executable_path.h"
#include "platform/module_machine.h"
#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;

TEST(SharedModule, SaysWhyWithoutRepeatingThePath) {
    testing_files::TempDir dir;
    const fs::path missing = dir.Path() / "missing.so";
    std::string why;
    EXPECT_EQ(platform::OpenModule(missing, why), nullptr);
    EXPECT_EQ(why, "cannot open shared object file: No such file or directory");

    const fs::path text = dir.Path() / "text.so";
    testing_files::WriteFileBytes(text, std::string(4096, 'x'));
    EXPECT_EQ(platform::OpenModule(text, why), nullptr);
    EXPECT_EQ(why, "invalid ELF header");
}

// A module of a 32-bit x86 machine beside this 64-bit executable is told by its ELF header;
// the executable's own kind of module, or a file that is no ELF module, tells nothing.
TEST(ModuleMachine, IsToldOnlyForAnotherMachine) {
    testing_files::TempDir dir;
    std::string header = std::string(
                             "\x7f"
                             "ELF") +
                         '\x01' /* 32-bit */ + '\x01' /* LSB */ + '\x01' + std::string(9, '\0');
    header += std::string("\x03\x00", 2) /* shared object */ + std::string("\x03\x00", 2);
    const fs::path other = dir.Path() / "other.so";
    testing_files::WriteFileBytes(other, header + std::string(64, '\0'));
    EXPECT_EQ(platform::ModuleMachineMismatch(other),
              "it is for x86 (32-bit); this program is for x86-64 (64-bit)");

    EXPECT_EQ(platform::ModuleMachineMismatch(platform::ExecutablePath()), "");
    const fs::path text = dir.Path() / "text.so";
    testing_files::WriteFileBytes(text, std::string(4096, 'x'));
    EXPECT_EQ(platform::ModuleMachineMismatch(text), "");
    EXPECT_EQ(platform::ModuleMachineMismatch(dir.Path() / "missing.so"), "");
}

}  // namespace
