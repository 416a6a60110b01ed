#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/private_directory.h"

// The lock is flock() on a file in a directory that only this user can write: the kernel
// drops a flock when its holder dies, and no other user can plant or swap the file. The
// directory is $XDG_RUNTIME_DIR when it is such a directory, else "velquin-<uid>" in the
// temporary directory, created 0700 and used only when it is ours and private (a
// directory planted there by someone else makes the lock unavailable, never shared).
// An abstract unix socket would need polling to wait; flock waits in the kernel.

namespace platform {
namespace {

std::string LockDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && IsPrivateDirectory(runtime)) {
        return runtime;
    }
    return PrivateTempDirectory();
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
