// Windows: the log is opened for appending (created when missing) and gets the whole entry in
// one WriteFile, each "\n" stored as CR LF, as a text-mode stream stores it. Only a file of the
// disk gets the entry: a device name ("NUL", "CON", "COM1"...) opens, but is none.
//
// The twin of the POSIX rule against planted links (log_file.cpp): the log lies in whatever
// directory the tool was started from, maybe one that others can write to, and the tool
// runs as an administrator. There, anyone may plant a hard link "KYV.log" to a file they can
// read but not write, and on a machine in developer mode also a symbolic link, so that the
// entry lands in that file. A link's maker cannot be told on Windows (a hard link is just
// another name of the file, with the file's owner), so:
//   - a symbolic link, junction or other name surrogate at the log's name is never followed:
//     the name is opened as itself and refused;
//   - a file that has another name besides the log's (a hard link) gets no entry.
#include "platform/log_file.h"

#include <windows.h>

#include "platform/crlf_text.h"
#include "platform/wide_text_win32.h"

namespace platform {
namespace {

// Whether the opened entry is a file of the disk that only the log's name leads to.
bool IsOwnFileOfTheDisk(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (::GetFileType(file) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(file, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        information.nNumberOfLinks != 1) {
        return false;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return true;
    }
    // Other reparse points (a file kept in the cloud, a deduplicated one) are files.
    FILE_ATTRIBUTE_TAG_INFO tag;
    return ::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
           !IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace

bool AppendToLogFile(const std::string& path, std::string_view text) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) {
        return false;
    }
    // Appending only: each write lands at the end of the file as a whole, whoever else
    // appends.
    const HANDLE file =
        ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool written = false;
    if (IsOwnFileOfTheDisk(file)) {
        const std::string stored = WithCrLf(text);
        DWORD count = 0;
        written = stored.size() <= MAXDWORD &&
                  ::WriteFile(file, stored.data(), static_cast<DWORD>(stored.size()), &count,
                              nullptr) != 0 &&
                  count == stored.size();
    }
    return ::CloseHandle(file) != 0 && written;
}

}  // namespace platform
