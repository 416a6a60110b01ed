#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// The bytes of a whole file, in a buffer that is not cleared first: filling megabytes with
// zeros only to overwrite them would cost a good part of the reading.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

enum class FileReadResult {
    kRead,
    kMissing,     // nothing at the path
    kUnreadable,  // see ReadRegularFile
};

// Reads the whole regular file at the path (symbolic links are followed, on POSIX only those
// that no one else could have planted: planted_links.h) when it holds at
// most maxBytes. Anything else is unreadable: a file that cannot be opened or read, one that
// holds more (also when it grows past the limit while it is read), and every entry that is
// not a regular file (directory, FIFO, device...), which is never even opened for reading,
// so that no read waits for a writer or wakes a device.
FileReadResult ReadRegularFile(const std::string& path, std::size_t maxBytes, FileBytes& bytes);

}  // namespace platform
