// Windows: LoadLibraryExW by the module's full path and GetProcAddress. Before the first
// load, the process's DLL search is narrowed to the system directory
// (SetDefaultDllDirectories), so that nothing it loads later by a bare name can come from
// the current directory or the PATH either. A loaded module's own dependencies come from its
// directory or the system's.
#include "platform/shared_module.h"

#include <windows.h>

#include "platform/system_error_win32.h"

namespace platform {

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
        why = SystemErrorText(::GetLastError());
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace platform
