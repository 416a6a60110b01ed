// Windows: CreateFileW and ReadFile; other programs may go on reading, writing and renaming
// the file meanwhile. Opening a name never waits (a pipe without a free instance fails at
// once), and only a file of the file system (FILE_TYPE_DISK) is ever read: a console, NUL,
// a serial port or a pipe (a name such as "con.ini" can still reach a device) is closed
// again unread, so no read waits for input that may never come.
#include "platform/file_read.h"

#include <windows.h>

#include <algorithm>

#include "platform/bounded_read.h"
#include "platform/wide_text_win32.h"

namespace platform {
namespace {

// Closes the handle when it goes.
class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (Valid()) {
            ::CloseHandle(handle_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

FileReadResult ReadRegularFile(const std::string& path, std::size_t maxBytes, FileBytes& bytes) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) {
        return FileReadResult::kMissing;
    }
    const FileHandle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD error = ::GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                   ? FileReadResult::kMissing
                   : FileReadResult::kUnreadable;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(file.Get(), &info) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileReadResult::kUnreadable;
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxBytes) {
        return FileReadResult::kUnreadable;
    }

    return ReadUpToLimit(static_cast<std::size_t>(size), maxBytes, bytes,
                         [&file](char* buffer, std::size_t room) -> long long {
                             const DWORD chunk =
                                 static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
                             DWORD got = 0;
                             if (::ReadFile(file.Get(), buffer, chunk, &got, nullptr) == 0) {
                                 return -1;
                             }
                             return got;
                         });
}

}  // namespace platform
