#include "platform/update_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/private_directory.h"

// The lock is flock() on "velquin-update.lock" in /run/lock, the directory for lock files
// that every user can reach. The directory must be root's, and sticky where others may write,
// so that nobody can remove or swap another's file there. The file is opened read-only (a
// flock needs no more, and every user can read it), never through a link, never truncated,
// never inherited by a program the process starts, and used only when it is a regular file
// with no other name.
//
// VELQUIN_LOCK_DIR names another directory, so that tests do not share the machine's lock.
// It is honoured only outside secure execution (setuid, setgid, file capabilities) and only
// when it names a private directory of the effective user: it can place the file nowhere
// that anyone else could reach, so at worst a process leaves the machine-wide lock of its
// own accord. An override that does not qualify is ignored.

namespace platform {
namespace {

constexpr const char* kSystemLockDirectory = "/run/lock";
constexpr const char* kLockFileName = "velquin-update.lock";

bool IsSharedLockDirectory(const char* path) {
    struct stat info {};
    if (::lstat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0) {
        return false;
    }
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersWrite || (info.st_mode & S_ISVTX) != 0;
}

std::string LockDirectory() {
    if (const char* override = ::secure_getenv("VELQUIN_LOCK_DIR");
        override != nullptr && override[0] == '/' && IsPrivateDirectory(override)) {
        return override;
    }
    return IsSharedLockDirectory(kSystemLockDirectory) ? kSystemLockDirectory : std::string{};
}

std::string Describe(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The lock file, created readable by everyone when missing; -1 with the reason otherwise.
int OpenLockFile(const std::string& path, std::string& problem) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        ::fchmod(fd, 0644);  // whatever the umask: another user's run must be able to take it
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), kFlags);
    }
    if (fd < 0) {
        problem = Describe(path, errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        ::close(fd);
        problem = path + ": not a regular file with a single name";
        return -1;
    }
    return fd;
}

}  // namespace

UpdateLockFile OpenUpdateLockFile(std::string& problem) {
    const std::string directory = LockDirectory();
    if (directory.empty()) {
        problem = std::string(kSystemLockDirectory) +
                  ": missing, or not a root-owned directory safe for shared lock files";
        return {};
    }
    const std::string path = directory + "/" + kLockFileName;
    return {OpenLockFile(path, problem), path};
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
