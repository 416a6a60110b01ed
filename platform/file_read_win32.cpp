// Windows: CreateFileW and ReadFile; other programs may go on reading and writing the file.
#include "platform/whole_file.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace platform {

ReadResult ReadWholeFile(const std::string& path, FileBytes& bytes) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) {
        return ReadResult::kMissing;
    }
    const HANDLE file =
        ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                   ? ReadResult::kMissing
                   : ReadResult::kUnreadable;
    }
    std::size_t capacity = 4096;
    LARGE_INTEGER size;
    if (::GetFileSizeEx(file, &size) != 0 && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) < SIZE_MAX) {
        capacity = static_cast<std::size_t>(size.QuadPart) + 1;  // + 1 sees the end at once
    }
    bytes.Start(capacity);
    ReadResult result = ReadResult::kRead;
    for (;;) {
        const std::size_t room = bytes.Room();
        const DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
        DWORD got = 0;
        if (::ReadFile(file, bytes.data.get() + bytes.size, chunk, &got, nullptr) == 0) {
            result = ReadResult::kUnreadable;
            break;
        }
        if (got == 0) {
            break;
        }
        bytes.size += got;
    }
    ::CloseHandle(file);
    return result;
}

}  // namespace platform
