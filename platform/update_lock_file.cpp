#include "platform/update_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/private_directory.h"

// The lock is flock() on "velquin-update.lock" in /run/velquin, a directory that only root
// may write, reached only through directories whose entries nobody else may rename. Nobody
// but root can therefore put anything under the lock's name, remove the file or swap it: no
// other user can switch the lock off, or hand two updates two different files. Any user may
// still open the file and hold the lock; a live holder delays an update, it never lets two
// run. A run as root makes the directory and the file when they are missing; a run as
// another user finds them there, or has no lock and does not update.
//
// The file is opened read-only (a flock needs no more, and every user can read it), never
// through a link, never truncated, never inherited by a program the process starts, and used
// only when it is a regular file with no other name, owned by the owner of its directory.
//
// VELQUIN_LOCK_DIR names another directory, so that tests do not share the machine's lock.
// It is honoured only outside secure execution (setuid, setgid, file capabilities) and only
// when it names a private directory of the effective user: it can place the file nowhere
// that anyone else could reach, so at worst a process leaves the machine-wide lock of its
// own accord. An override that does not qualify is ignored.

namespace platform {
namespace {

constexpr const char* kSystemLockDirectory = "/run/velquin";
constexpr const char* kLockFileName = "velquin-update.lock";

// The machine's lock directory, made by root when missing; empty, with the reason, when it
// is not root's alone.
std::string SystemLockDirectory(std::string& problem) {
    const std::string directory = kSystemLockDirectory;
    if (::geteuid() == 0 && ::mkdir(directory.c_str(), 0755) == 0) {
        ::chmod(directory.c_str(), 0755);  // whatever the umask: others must reach the file
    }
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        problem = directory + ": " + std::strerror(errno) + " (a run as root makes it)";
        return {};
    }
    if (!IsRootOnlyDirectory(directory)) {
        problem = directory + ": not a directory that only root may change";
        return {};
    }
    return directory;
}

std::string LockDirectory(std::string& problem) {
    if (const char* override = ::secure_getenv("VELQUIN_LOCK_DIR");
        override != nullptr && override[0] == '/' && IsPrivateDirectory(override)) {
        return override;
    }
    return SystemLockDirectory(problem);
}

std::string Describe(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The lock file, made readable by everyone by the directory's owner when missing; -1 with
// the reason otherwise.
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
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);  // whatever the umask: another user's run must be able to take it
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
    const std::string directory = LockDirectory(problem);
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

void CloseLockFile(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}

}  // namespace platform
