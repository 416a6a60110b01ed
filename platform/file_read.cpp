#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_fd.h"

namespace platform {

FileReadResult ReadRegularFile(const std::string& path, std::size_t maxBytes, FileBytes& bytes) {
    // A path descriptor opens nothing: the kind of the entry is known before any open.
    const UniqueFd entry(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!entry.Valid()) {
        return (errno == ENOENT || errno == ENOTDIR) ? FileReadResult::kMissing
                                                     : FileReadResult::kUnreadable;
    }
    struct stat status {};
    if (::fstat(entry.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::size_t>(status.st_size) > maxBytes) {
        return FileReadResult::kUnreadable;
    }
    // The same file again, now for reading, whatever has become of its name meanwhile.
    const UniqueFd file(::open(DescriptorPath(entry.Get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        return FileReadResult::kUnreadable;
    }

    // One byte more than the size sees the end at once; files that report no size (those of
    // /proc) start small and grow.
    std::size_t capacity = std::min(
        status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 4096, maxBytes + 1);
    bytes.data.reset(new char[capacity]);
    bytes.size = 0;
    for (;;) {
        if (bytes.size > maxBytes) {
            return FileReadResult::kUnreadable;
        }
        if (bytes.size == capacity) {
            const std::size_t larger = std::min(capacity * 2, maxBytes + 1);
            std::unique_ptr<char[]> moved(new char[larger]);
            std::memcpy(moved.get(), bytes.data.get(), bytes.size);
            bytes.data = std::move(moved);
            capacity = larger;
        }
        const ssize_t got =
            ::read(file.Get(), bytes.data.get() + bytes.size, capacity - bytes.size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return FileReadResult::kUnreadable;
        }
        if (got == 0) {
            return FileReadResult::kRead;
        }
        bytes.size += static_cast<std::size_t>(got);
    }
}

}  // namespace platform
