#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace platform {

enum class ReadResult { kRead, kMissing, kUnreadable };

// The whole file in one buffer. The buffer is not cleared first: filling megabytes with
// zeros only to overwrite them would cost a good part of the reading.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;

    // An empty buffer for this many bytes.
    void Start(std::size_t bytes) {
        data.reset(new char[bytes]);
        size = 0;
        capacity = bytes;
    }
    // The free room at the end; a full buffer (the file grew, or is not a regular file)
    // doubles first.
    std::size_t Room() {
        if (size == capacity) {
            const std::size_t larger = capacity * 2;
            std::unique_ptr<char[]> moved(new char[larger]);
            std::memcpy(moved.get(), data.get(), size);
            data = std::move(moved);
            capacity = larger;
        }
        return capacity - size;
    }
};

// Reads the file at the path to its end. Missing: nothing (and no directory) at the path.
ReadResult ReadWholeFile(const std::string& path, FileBytes& bytes);

}  // namespace platform
