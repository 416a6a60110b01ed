/*
 * Reads a file through its descriptor into a growing buffer until read reports the end; the size
 * from fstat is only a first guess.
 */
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

ReadResult ReadWholeFile(const std::string& path, FileBytes& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::kMissing
                                                     : ReadResult::kUnreadable;
    }
    struct stat status {};
    std::size_t capacity = 4096;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        capacity = static_cast<std::size_t>(status.st_size) + 1;  // + 1 sees the end at once
    }
    bytes.Start(capacity);
    ReadResult result = ReadResult::kRead;
    for (;;) {
        // The room is never 0, because a full buffer doubles first: a read of 0 bytes would return
        // 0 and pass for the end of the file.
        const std::size_t room = bytes.Room();
        ssize_t got = ::read(fd, bytes.data.get() + bytes.size, room);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes read before the failure stay in the buffer, so only the result tells that they
            // are incomplete.
            result = ReadResult::kUnreadable;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes.size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return result;
}

}  // namespace platform
