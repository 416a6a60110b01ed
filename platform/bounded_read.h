#pragma once
// The read loop of ReadRegularFile, the same on every platform; only the read call differs.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/file_read.h"

namespace platform {

// Fills `bytes` by calls of read(buffer, room), which return the number of bytes read, 0 at
// the end of the file, or a negative number on an error. `expectedSize` is the size the file
// reported (0 when it reports none): one byte more than that sees the end at once, and a file
// that grows meanwhile is read on, but never past maxBytes.
template <typename Read>
FileReadResult ReadUpToLimit(std::size_t expectedSize, std::size_t maxBytes, FileBytes& bytes,
                             Read read) {
    std::size_t capacity = std::min(expectedSize > 0 ? expectedSize + 1 : 4096, maxBytes + 1);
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
        const auto got = read(bytes.data.get() + bytes.size, capacity - bytes.size);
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
