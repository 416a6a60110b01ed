// Windows: the log is opened with _wfopen in mode "a+" (read and append, text mode, created
// when missing), so the C runtime stores each "\n" as CR LF, and closed again after one
// fwrite of the whole entry. The runtime may hand a text-mode entry to the system in pieces;
// the writers of this tool keep out of each other's entries by the named mutex around it.
//
// The POSIX side does not follow a symbolic link that another user could have planted in a
// shared directory. That rule has no twin here: making a symbolic link on Windows needs the
// "Create symbolic links" privilege, which only administrators hold unless the machine has
// been switched to developer mode, so on a normal machine no other user can plant one; and a
// junction or mount point names a directory, which the log never is. A device name ("NUL",
// "CON", "COM1"...) opens, but is no file of the disk: the entry is not written there.
#include "platform/log_file.h"

#include <windows.h>

#include <io.h>
#include <cstdio>

#include "platform/wide_text_win32.h"

namespace platform {

bool AppendToLogFile(const std::string& path, std::string_view text) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty()) {
        return false;
    }
    std::FILE* log = ::_wfopen(wide.c_str(), L"a+");
    if (log == nullptr) {
        return false;
    }
    bool written = false;
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(log)));
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        written = std::fwrite(text.data(), 1, text.size(), log) == text.size();
    }
    return std::fclose(log) == 0 && written;
}

}  // namespace platform
