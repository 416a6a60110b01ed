#include "app/ctl/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/write_all.h"

namespace ctl {
namespace {

int Fd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

}  // namespace

RecordFile::~RecordFile() {
    if (IsOpen()) {
        ::close(Fd(handle_));
    }
}

bool RecordFile::Create(const std::string& path, std::string& problem) {
    // O_EXCL refuses whatever is there under the name, a link too, even one that leads
    // nowhere: nothing is ever written through a link or over another file.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = "'" + path + "' " +
                  (errno == EEXIST ? std::string("exists already: --record makes a new file")
                                   : "cannot be made: " + std::string(std::strerror(errno)));
        return false;
    }
    handle_ = fd;
    path_ = path;
    return true;
}

std::string RecordFile::Write(std::string_view text) {
    const int fd = Fd(handle_);
    handle_ = kNone;
    bool written = platform::WriteAll(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    if (!written) {
        [[maybe_unused]] const int emptied = ::ftruncate(fd, 0);
    }
    written = ::close(fd) == 0 && written;
    return written ? std::string{} : path_ + ": " + std::strerror(error);
}

void RecordFile::Discard() {
    const int fd = Fd(handle_);
    handle_ = kNone;
    struct stat made {};
    struct stat named {};
    // Only the very file made, should its name have been taken over meanwhile.
    if (::fstat(fd, &made) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
        ::unlink(path_.c_str());
    }
    ::close(fd);
}

}  // namespace ctl
