#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

// The lock is flock() on a file in a directory that only this user can write: the kernel
// drops a flock when its holder dies, and no other user can plant or swap the file. The
// directory is $XDG_RUNTIME_DIR when it is such a directory, else "velquin-<uid>" in the
// temporary directory, created 0700 and used only when it is ours and private (a
// directory planted there by someone else makes the lock unavailable, never shared).
// An abstract unix socket would need polling to wait; flock waits in the kernel.

namespace platform {
namespace {

bool IsPrivateDirectory(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string LockDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && IsPrivateDirectory(runtime)) {
        return runtime;
    }
    const char* temp = std::getenv("TMPDIR");
    std::string directory = (temp != nullptr && temp[0] == '/') ? temp : "/tmp";
    directory += "/velquin-" + std::to_string(::geteuid());
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return IsPrivateDirectory(directory) ? directory : std::string{};
}

}  // namespace

NamedLock::NamedLock(std::string name) : name_(std::move(name)) {}

NamedLock::~NamedLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool NamedLock::Lock() {
    threads_.lock();
    if (fd_ < 0) {
        const std::string directory = LockDirectory();
        if (!directory.empty()) {
            const std::string path = directory + "/" + name_ + ".lock";
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
    }
    if (fd_ < 0) {
        threads_.unlock();
        return false;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            threads_.unlock();
            return false;
        }
    }
    return true;
}

void NamedLock::Unlock() {
    ::flock(fd_, LOCK_UN);
    threads_.unlock();
}

}  // namespace platform
