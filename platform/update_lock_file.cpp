#include "platform/update_lock_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lock_directory.h"

// The lock is flock() on "velquin-update.lock" in /run/velquin, a directory that only root
// may write, reached only through directories whose entries nobody else may rename. Nobody
// but root can therefore put anything under the lock's name, remove the file or swap it: no
// other user can switch the lock off, or hand two updates two different files.
//
// The lock is for those who may update: the file is root's, mode 0640, group "plugdev" (the
// group the udev rule gives the reader to), as the package's tmpfiles entry makes it. A user
// outside that group cannot open it, so cannot hold it and delay an update; a member's live
// holder delays an update, it never lets two run. A run as root makes the directory and the
// file when they are missing; a run as another user finds them there, or has no lock and does
// not update.
//
// The file is opened read-only (a flock needs no more), never through a link, never
// truncated, never inherited by a program the process starts, and used only when it is a
// regular file with no other name, owned by the owner of its directory.
//
// VELQUIN_LOCK_DIR names another directory, so that tests do not share the machine's lock.
// It is honoured only outside secure execution (setuid, setgid, file capabilities) and only
// when it names a private directory of the effective user: it can place the file nowhere
// that anyone else could reach, so at worst a process leaves the machine-wide lock of its
// own accord. An override that does not qualify is ignored.

namespace platform {
namespace {

constexpr const char* kLockFileName = "velquin-update.lock";
constexpr const char* kLockGroup = "plugdev";
constexpr mode_t kLockFileMode = 0640;

// The group's id, when the machine has the group.
std::optional<gid_t> GroupId(const char* name) {
    std::vector<char> buffer(16 * 1024);
    for (;;) {
        group entry{};
        group* found = nullptr;
        const int error = ::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < 1024 * 1024) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return found->gr_gid;
    }
}

// Whether "major:minor:inode" of /proc/locks (numbers of the device in hex) names the file.
bool SameFile(const std::string& where, dev_t device, ino_t inode) {
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned long long number = 0;
    return std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &number) == 3 &&
           major == ::major(device) && minor == ::minor(device) && number == inode;
}

std::string Describe(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The lock file, made by the directory's owner when missing; -1 with the reason otherwise.
int OpenLockFile(const std::string& directory, std::string& problem) {
    const std::string path = directory + "/" + kLockFileName;
    struct stat owner {};
    if (::lstat(directory.c_str(), &owner) != 0) {
        problem = Describe(directory, errno);
        return -1;
    }
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    if (owner.st_uid == ::geteuid()) {
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
        if (fd >= 0) {
            // Whatever the umask; without the group (or as a user outside it) the file stays
            // the owner's group's.
            if (const std::optional<gid_t> updaters = GroupId(kLockGroup)) {
                [[maybe_unused]] const int changed = ::fchown(fd, -1, *updaters);
            }
            ::fchmod(fd, kLockFileMode);
        }
    }
    if (fd < 0) {
        fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        problem = Describe(path, errno);
        if (errno == ENOENT) {
            problem += " (a run as root makes it)";
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != owner.st_uid) {
        ::close(fd);
        problem = path + ": not a regular file with a single name, owned by its directory's owner";
        return -1;
    }
    return fd;
}

}  // namespace

UpdateLockFile OpenUpdateLockFile(std::string& problem) {
    const std::string directory =
        ChooseLockDirectory(::secure_getenv("VELQUIN_LOCK_DIR"), kMachineLockDirectory, problem);
    if (directory.empty()) {
        return {};
    }
    return {OpenLockFile(directory, problem), directory + "/" + kLockFileName};
}

FileLockAttempt TryLockFile(const UpdateLockFile& file, UpdateLock::Mode mode,
                            std::string& problem) {
    const int operation = mode == UpdateLock::Mode::kExclusive ? LOCK_EX : LOCK_SH;
    while (::flock(static_cast<int>(file.handle), operation | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return FileLockAttempt::kConflict;
        }
        if (errno != EINTR) {
            problem = Describe(file.path, errno);
            return FileLockAttempt::kFailed;
        }
    }
    return FileLockAttempt::kTaken;
}

long ExclusiveHolder(const UpdateLockFile& file) {
    struct stat info {};
    if (::fstat(static_cast<int>(file.handle), &info) != 0) {
        return 0;
    }
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1835 0 EOF"; a "->" line is a
    // waiter, not a holder.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, where;
        long pid = 0;
        if (fields >> number >> kind >> advisory >> access >> pid >> where && kind == "FLOCK" &&
            access == "WRITE" && pid > 0 && SameFile(where, info.st_dev, info.st_ino)) {
            return pid;
        }
    }
    return 0;
}

void CloseLockFile(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}

}  // namespace platform
