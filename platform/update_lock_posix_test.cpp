// The update lock on POSIX: processes that die, the lock file's mode, planted entries, the
// override.
#include "platform/update_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/private_directory.h"
#include "platform/testing/temp_files.h"
#include "platform/testing/update_lock_directory.h"

namespace {

using platform::UpdateLock;
using testing_lock::UpdateLockTest;
using Mode = UpdateLock::Mode;
using Result = UpdateLock::Result;
namespace fs = std::filesystem;

TEST_F(UpdateLockTest, AHolderProcessThatDiesReleasesIt) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        UpdateLock lock;
        const char byte = lock.TryLock(Mode::kExclusive) == Result::kTaken ? 1 : 0;
        [[maybe_unused]] const ssize_t sent = ::write(ready[1], &byte, 1);
        for (;;) {
            ::pause();
        }
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);

    UpdateLock lock;
    EXPECT_EQ(lock.TryLock(Mode::kShared), Result::kUpdateRunning);
    EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kUpdateRunning);
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kTaken);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(UpdateLockTest, ANewLockFileIsReadableByEveryUserWhateverTheUmask) {
    const mode_t saved = ::umask(077);
    UpdateLock lock;
    EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kTaken);
    ::umask(saved);
    struct stat info {};
    ASSERT_EQ(::lstat(LockFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(UpdateLockTest, AnExistingLockFileIsUsedAsItIs) {
    testing_files::WriteFileBytes(LockFile(), "someone's notes");
    ASSERT_EQ(::chmod(LockFile().c_str(), 0600), 0);
    UpdateLock lock;
    EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kTaken);
    EXPECT_EQ(testing_files::ReadFileBytes(LockFile()), "someone's notes");
    struct stat info {};
    ASSERT_EQ(::lstat(LockFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "an existing file keeps its mode";
}

using testing_lock::PlantedCase;

TEST_F(UpdateLockTest, APlantedLinkOrFifoIsNoLock) {
    ExpectNoLockUnderItsName({
        PlantedCase{"link to a missing file",
                    [](const std::string& file, const fs::path& elsewhere) {
                        fs::create_symlink(elsewhere, file);
                    }},
        PlantedCase{"link to an existing file",
                    [](const std::string& file, const fs::path& elsewhere) {
                        testing_files::WriteFileBytes(elsewhere, "precious");
                        fs::create_symlink(elsewhere, file);
                    }},
        PlantedCase{"fifo", [](const std::string& file,
                               const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0); }},
    });
}

// A file of another user under the name would let that user remove it while an update holds
// it, and hand the next update a new file: it is no lock.
TEST_F(UpdateLockTest, AnotherUsersFileIsNoLock) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    ExpectNoLockUnderItsName({
        PlantedCase{"another user's 0600 file",
                    [](const std::string& file, const fs::path&) {
                        testing_files::WriteFileBytes(file, "");
                        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
                        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                    }},
        PlantedCase{"another user's 0644 file",
                    [](const std::string& file, const fs::path&) {
                        testing_files::WriteFileBytes(file, "");
                        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                    }},
    });
}

struct DirectoryCase {
    const char* name;
    // Makes the directory to judge below `base` (root's, 0755) and returns its path.
    std::function<std::string(const fs::path& base)> make;
    bool rootOnly;
};

// The machine's lock directory is used only when no one but root can change what it holds.
TEST(LockDirectoryTest, OnlyADirectoryThatOnlyRootMayChangeHoldsTheMachinesLock) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the cases need directories of root and of another user";
    }
    auto directory = [](const fs::path& at, mode_t mode, uid_t owner = 0) {
        fs::create_directory(at);
        EXPECT_EQ(::chmod(at.c_str(), mode), 0);
        EXPECT_EQ(::chown(at.c_str(), owner, 0), 0);
        return at.string();
    };
    const std::vector<DirectoryCase> cases = {
        {"root's 0755", [&](const fs::path& b) { return directory(b / "d", 0755); }, true},
        {"root's 0700", [&](const fs::path& b) { return directory(b / "d", 0700); }, true},
        {"group may write", [&](const fs::path& b) { return directory(b / "d", 0775); }, false},
        {"others may write", [&](const fs::path& b) { return directory(b / "d", 0757); }, false},
        {"sticky, others may write", [&](const fs::path& b) { return directory(b / "d", 01777); },
         false},
        {"another user's", [&](const fs::path& b) { return directory(b / "d", 0755, 65534); },
         false},
        {"a link to root's 0755",
         [&](const fs::path& b) {
             directory(b / "real", 0755);
             fs::create_directory_symlink(b / "real", b / "d");
             return (b / "d").string();
         },
         false},
        {"in a sticky directory that others may write",
         [&](const fs::path& b) { return directory(directory(b / "tmp", 01777) + "/d", 0755); },
         true},
        {"in a directory that others may write",
         [&](const fs::path& b) { return directory(directory(b / "up", 0777) + "/d", 0755); },
         false},
        {"in another user's directory",
         [&](const fs::path& b) {
             return directory(directory(b / "up", 0755, 65534) + "/d", 0755);
         },
         false},
        {"a relative path", [&](const fs::path&) { return std::string("relative/d"); }, false},
    };
    for (const DirectoryCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing_files::TempDir base;
        EXPECT_EQ(platform::IsRootOnlyDirectory(c.make(base.Path())), c.rootOnly);
    }
}

// The override names only a private directory of this user; any other is ignored and the
// lock file never appears there.
TEST_F(UpdateLockTest, AnOverrideThatIsNoPrivateDirectoryIsIgnored) {
    testing_files::TempDir shared;
    ASSERT_EQ(::chmod(shared.Path().c_str(), 0777), 0);
    const fs::path link = dir_.Path() / "link";
    fs::create_directory_symlink(dir_.Path(), link);
    for (const std::string& override :
         {shared.Path().string(), link.string(), std::string("relative/dir")}) {
        SCOPED_TRACE(override);
        ::setenv("VELQUIN_LOCK_DIR", override.c_str(), 1);
        UpdateLock lock;
        lock.TryLock(Mode::kShared);
        lock.Unlock();
        EXPECT_FALSE(fs::exists(shared.Path() / "velquin-update.lock"));
        EXPECT_FALSE(fs::exists(LockFile()));
    }
}

}  // namespace
