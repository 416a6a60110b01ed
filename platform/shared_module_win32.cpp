// Windows: LoadLibraryExW by the module's full path and GetProcAddress. Before the first
// load, the process's DLL search is narrowed to the system directory
// (SetDefaultDllDirectories), so that nothing it loads later by a bare name can come from
// the current directory or the PATH either. A loaded module's own dependencies come from its
// directory or the system's.
#include "platform/shared_module.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace platform {
namespace {

// The system's text for the error, without its line end, and its number.
std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text != nullptr ? text : L"", length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    return (message.empty() ? std::string("error") : Utf8FromWide(message)) + " (error " +
           std::to_string(error) + ")";
}

}  // namespace

void* OpenModule(const std::filesystem::path& path, std::string& why) {
    why.clear();
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!path.is_absolute()) {
        why = "not an absolute path";
        return nullptr;
    }
    const HMODULE module =
        ::LoadLibraryExW(path.wstring().c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        why = SystemMessage(::GetLastError());
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace platform
