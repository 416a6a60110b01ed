// The update lock on POSIX: processes that die or hold it, the lock file's mode and group,
// planted entries, the override.
#include "platform/update_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/lock_directory.h"
#include "platform/private_directory.h"
#include "platform/testing/temp_files.h"
#include "platform/testing/update_lock_directory.h"

namespace {

using platform::UpdateLock;
using testing_lock::UpdateLockTest;
using Mode = UpdateLock::Mode;
using Result = UpdateLock::Result;
namespace fs = std::filesystem;

std::optional<gid_t> PlugdevGroup() {
    const group* found = ::getgrnam("plugdev");
    return found != nullptr ? std::optional<gid_t>(found->gr_gid) : std::nullopt;
}

// The lock is for those who may update: a new lock file is its maker's, mode 0640, in the
// group "plugdev" that the reader's udev rule uses (a maker outside it keeps its own group).
TEST_F(UpdateLockTest, ANewLockFileIsForThePlugdevGroupWhateverTheUmask) {
    const mode_t saved = ::umask(077);
    UpdateLock lock;
    EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kTaken);
    ::umask(saved);
    struct stat info {};
    ASSERT_EQ(::lstat(LockFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    if (::geteuid() == 0 && PlugdevGroup()) {
        EXPECT_EQ(info.st_gid, *PlugdevGroup());
    }
}

// What a process of user nobody, in the given supplementary groups, gets when it opens the
// lock file and tries to hold it, as any program could: 0 held, 1 refused to open, 2 opened
// but not held.
int AsNobodyHold(const std::string& file, const std::vector<gid_t>& groups) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0) {
            ::_exit(3);
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ::_exit(1);
        }
        ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A user outside the group cannot open the file, so cannot hold the lock and hold up an
// update; a member can.
TEST_F(UpdateLockTest, AUserOutsideThePlugdevGroupCannotHoldIt) {
    if (::geteuid() != 0 || !PlugdevGroup()) {
        GTEST_SKIP() << "the cases need root, another user and the group plugdev";
    }
    {
        UpdateLock lock;
        ASSERT_EQ(lock.TryLock(Mode::kExclusive), Result::kTaken);
    }
    EXPECT_EQ(AsNobodyHold(LockFile(), {}), 1);
    EXPECT_EQ(AsNobodyHold(LockFile(), {*PlugdevGroup()}), 0);
}

// Holds the lock in a process of its own until the object ends.
class HolderProcess {
  public:
    explicit HolderProcess(Mode mode) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            UpdateLock lock;
            const char byte = lock.TryLock(mode) == Result::kTaken ? 1 : 0;
            [[maybe_unused]] const ssize_t sent = ::write(ready[1], &byte, 1);
            for (;;) {
                ::pause();
            }
        }
        char byte = 0;
        holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~HolderProcess() { End(); }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    bool Holding() const { return holding_; }
    pid_t Pid() const { return pid_; }
    void End() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

TEST_F(UpdateLockTest, AHolderProcessThatDiesReleasesIt) {
    HolderProcess holder(Mode::kExclusive);
    ASSERT_TRUE(holder.Holding());
    UpdateLock lock;
    EXPECT_EQ(lock.TryLock(Mode::kShared), Result::kUpdateRunning);
    EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kUpdateRunning);
    holder.End();
    EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kTaken);
}

// While another process updates, either mode names it; polls (shared holders) are no update
// and name no one.
TEST_F(UpdateLockTest, TheProcessThatUpdatesIsNamed) {
    {
        HolderProcess update(Mode::kExclusive);
        ASSERT_TRUE(update.Holding());
        for (const Mode mode : {Mode::kShared, Mode::kExclusive}) {
            UpdateLock lock;
            EXPECT_EQ(lock.TryLock(mode), Result::kUpdateRunning);
            EXPECT_EQ(lock.Holder(), update.Pid());
        }
    }
    HolderProcess poll(Mode::kShared);
    ASSERT_TRUE(poll.Holding());
    UpdateLock lock;
    EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kPollsRunning);
    EXPECT_EQ(lock.Holder(), 0);
    EXPECT_EQ(lock.TryLock(Mode::kShared), Result::kTaken);
    EXPECT_EQ(lock.Holder(), 0);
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

// The override names only a private directory of this user; any other is ignored for the
// machine's directory (here a stand-in: no test reaches the machine's /run/velquin).
TEST_F(UpdateLockTest, AnOverrideThatIsNoPrivateDirectoryIsIgnored) {
    testing_files::TempDir shared;
    ASSERT_EQ(::chmod(shared.Path().c_str(), 0777), 0);
    const fs::path link = dir_.Path() / "link";
    fs::create_directory_symlink(dir_.Path(), link);
    testing_files::TempDir machine;
    const std::string machineDirectory = (machine.Path() / "run-velquin").string();
    for (const std::string& override :
         {shared.Path().string(), link.string(), std::string("relative/dir"),
          (dir_.Path() / "missing").string()}) {
        SCOPED_TRACE(override);
        std::string problem;
        const std::string chosen =
            platform::ChooseLockDirectory(override.c_str(), machineDirectory, problem);
        if (::geteuid() == 0) {
            EXPECT_EQ(chosen, machineDirectory) << problem;
        } else {
            EXPECT_EQ(chosen, "");
            EXPECT_EQ(problem.rfind(machineDirectory, 0), 0u) << problem;
        }
    }
    std::string problem;
    EXPECT_EQ(platform::ChooseLockDirectory(dir_.Path().c_str(), machineDirectory, problem),
              dir_.Path().string());
}

}  // namespace
