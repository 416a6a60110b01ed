// Windows: the file is rewritten in place, so that it stays the same file with all that the
// system keeps about it: its ACL and owner, its attributes, its other names (hard links) and
// its named streams. A new file moved over it would keep none of them but what the move
// copies (ReplaceFileW copies the ACL, attributes and streams, but not the owner, and it
// splits the file from its other names). The file is first made long enough for the new
// bytes, so that a full disk shows before any old byte is overwritten; then the bytes are
// written from its start, the file is cut after them and flushed. A link is followed, as
// the system follows it.
#include "platform/file_replace.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace platform {
namespace {

bool SetLength(HANDLE file, std::uint64_t length) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0 &&
           ::SetEndOfFile(file) != 0;
}

bool WriteAllFromStart(HANDLE file, std::string_view bytes) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0) {
        return false;
    }
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (::WriteFile(file, bytes.data(), chunk, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view bytes) {
    const std::wstring target = WideFromUtf8(path);
    if (target.empty()) {
        return false;
    }
    const HANDLE file = ::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // A read-only file is left as it is, as Windows refuses to open it for writing; the
    // attribute is looked at too, because a privileged process may be let through elsewhere
    // (under wine, a root process is).
    BY_HANDLE_FILE_INFORMATION information;
    LARGE_INTEGER size;
    bool ok = ::GetFileType(file) == FILE_TYPE_DISK &&
              ::GetFileInformationByHandle(file, &information) != 0 &&
              (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 &&
              ::GetFileSizeEx(file, &size) != 0;
    if (ok && bytes.size() > static_cast<std::uint64_t>(size.QuadPart)) {
        ok = SetLength(file, bytes.size());
    }
    ok = ok && WriteAllFromStart(file, bytes) && SetLength(file, bytes.size()) &&
         ::FlushFileBuffers(file) != 0;
    return ::CloseHandle(file) != 0 && ok;
}

}  // namespace platform
