// Shared modules on POSIX: the loader's reasons, without the path, what a process running as
// root refuses to load, and the machine a module was built for.
#include "platform/shared_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/executable_path.h"
#include "platform/module_machine.h"
#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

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

struct PlantedModule {
    const char* name;
    // Puts a copy of a real module somewhere below `base` (root's, 0755) and returns the
    // path to load it by.
    std::function<fs::path(const fs::path& base, const fs::path& module)> place;
    const char* distrust;  // the start of the reason; nullptr: it loads
};

// A copy of `module` in a new directory `at` of this mode and owner.
fs::path CopyInto(const fs::path& at, mode_t mode, uid_t owner, const fs::path& module) {
    fs::create_directory(at);
    fs::copy_file(module, at / "module.so");
    EXPECT_EQ(::chown(at.c_str(), owner, 0), 0);
    EXPECT_EQ(::chmod(at.c_str(), mode), 0);
    return at / "module.so";
}

fs::path Directory(const fs::path& at, mode_t mode) {
    fs::create_directory(at);
    EXPECT_EQ(::chmod(at.c_str(), mode), 0);
    return at;
}

// Run as root, a module is loaded only where no one else could have put it or changed it.
TEST(SharedModule, RootLoadsOnlyAModuleThatOnlyRootCouldHavePlaced) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the cases need root and files of another user";
    }
    const char* const kOwner = "not loaded by root: it belongs to user 65534";
    const char* const kWritable = "not loaded by root: users other than root may write it";
    const char* const kDirectory = "not loaded by root: users other than root may change ";
    const std::vector<PlantedModule> cases = {
        {"root's, in root's 0755 directory",
         [](const fs::path& b, const fs::path& m) { return CopyInto(b / "d", 0755, 0, m); },
         nullptr},
        {"another user's file",
         [](const fs::path& b, const fs::path& m) {
             const fs::path file = CopyInto(b / "d", 0755, 0, m);
             EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
             return file;
         },
         kOwner},
        {"a file others may write",
         [](const fs::path& b, const fs::path& m) {
             const fs::path file = CopyInto(b / "d", 0755, 0, m);
             EXPECT_EQ(::chmod(file.c_str(), 0666), 0);
             return file;
         },
         kWritable},
        {"a file its group may write",
         [](const fs::path& b, const fs::path& m) {
             const fs::path file = CopyInto(b / "d", 0755, 0, m);
             EXPECT_EQ(::chmod(file.c_str(), 0664), 0);
             return file;
         },
         kWritable},
        {"in a directory others may write",
         [](const fs::path& b, const fs::path& m) { return CopyInto(b / "d", 0777, 0, m); },
         kDirectory},
        {"in a sticky directory others may write",
         [](const fs::path& b, const fs::path& m) { return CopyInto(b / "d", 01777, 0, m); },
         kDirectory},
        {"in a group-writable directory",
         [](const fs::path& b, const fs::path& m) { return CopyInto(b / "d", 0775, 0, m); },
         kDirectory},
        {"in another user's directory",
         [](const fs::path& b, const fs::path& m) { return CopyInto(b / "d", 0755, kNobody, m); },
         kDirectory},
        {"below a directory others may write",
         [](const fs::path& b, const fs::path& m) {
             return CopyInto(Directory(b / "up", 0777) / "d", 0755, 0, m);
         },
         kDirectory},
        {"below a group-writable directory",
         [](const fs::path& b, const fs::path& m) {
             return CopyInto(Directory(b / "up", 0775) / "d", 0755, 0, m);
         },
         kDirectory},
        {"below a sticky directory others may write",
         [](const fs::path& b, const fs::path& m) {
             return CopyInto(Directory(b / "up", 01777) / "d", 0755, 0, m);
         },
         nullptr},
        {"through a link to a module in a directory others may write",
         [](const fs::path& b, const fs::path& m) {
             const fs::path file = CopyInto(b / "shared", 0777, 0, m);
             fs::create_directory(b / "d");
             fs::create_symlink(file, b / "d" / "link.so");
             return b / "d" / "link.so";
         },
         kDirectory},
        {"through a link to root's module",
         [](const fs::path& b, const fs::path& m) {
             const fs::path file = CopyInto(b / "real", 0755, 0, m);
             fs::create_directory(b / "d");
             fs::create_symlink(file, b / "d" / "link.so");
             return b / "d" / "link.so";
         },
         nullptr},
    };
    const fs::path module = platform::ExecutableDirectory() / PARTIAL_LIBRARY_FILE_NAME;
    for (const PlantedModule& c : cases) {
        SCOPED_TRACE(c.name);
        testing_files::TempDir base;
        const fs::path path = c.place(base.Path(), module);
        std::string why;
        void* loaded = platform::OpenModule(path, why);
        if (c.distrust == nullptr) {
            EXPECT_NE(loaded, nullptr) << why;
        } else {
            EXPECT_EQ(loaded, nullptr);
            EXPECT_EQ(why.rfind(c.distrust, 0), 0u) << why;
        }
    }
}

// A process of another user loads what its path names, as before: the module in a shared
// directory is its own business.
TEST(SharedModule, AnotherUserLoadsFromASharedDirectory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the case runs as another user, which needs root";
    }
    testing_files::TempDir base;
    const fs::path module = CopyInto(base.Path() / "d", 01777, 0,
                                     platform::ExecutableDirectory() / PARTIAL_LIBRARY_FILE_NAME);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string why;
        ::_exit(::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
                        platform::OpenModule(module, why) != nullptr
                    ? 0
                    : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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
