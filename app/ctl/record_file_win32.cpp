/*
 * Makes, fills or removes a record file through one exclusive Win32 handle. Create must succeed
 * before Write or Discard, and either of those ends the handle's use, so a file takes one of them,
 * once.
 */
#include <windows.h>

#include "app/ctl/record_file.h"
#include "platform/wide_text_win32.h"

namespace ctl {
namespace {

HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

RecordFile::~RecordFile() {
    if (IsOpen()) {
        ::CloseHandle(Handle(handle_));
    }
}

bool RecordFile::Create(const std::string& path, std::string& problem) {
    // CREATE_NEW refuses whatever is there under the name, a link or a folder too.
    const std::wstring wide = platform::WideFromUtf8(path);
    // DELETE access is what lets Discard remove the file through this handle; share mode 0 keeps
    // others from opening it meanwhile. A path that converts to nothing counts as a failure.
    const HANDLE file = wide.empty()
                            ? INVALID_HANDLE_VALUE
                            : ::CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        problem = "'" + path + "' " +
                  (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                       ? std::string("exists already: --record makes a new file")
                       : "cannot be made (system error " + std::to_string(error) + ")");
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    path_ = path;
    return true;
}

std::string RecordFile::Write(std::string_view text) {
    const HANDLE file = Handle(handle_);
    // Cleared first, so that the destructor does not close the handle a second time.
    handle_ = kNone;
    DWORD written = 0;
    // A short write counts as a failure, and the text counts as written only once the flush
    // succeeds.
    const bool ok =
        ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
        written == text.size() && ::FlushFileBuffers(file) != 0;
    // Taken before the truncation and the close below, which may overwrite the last error.
    const DWORD error = ::GetLastError();
    if (!ok) {
        LARGE_INTEGER start{};
        ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
        ::SetEndOfFile(file);
    }
    ::CloseHandle(file);
    return ok ? std::string{} : path_ + ": system error " + std::to_string(error);
}

void RecordFile::Discard() {
    const HANDLE file = Handle(handle_);
    handle_ = kNone;
    // Through the handle: the very file made is removed when it is closed.
    FILE_DISPOSITION_INFO remove{TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    ::CloseHandle(file);
}

}  // namespace ctl
