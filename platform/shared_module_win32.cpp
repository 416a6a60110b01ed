// Windows: LoadLibraryExW by the module's full path, and GetProcAddress. The path is handed
// over with backslashes only: Windows takes a path with '/' for one that is not fully
// qualified, and then does not look in the module's own folder for the DLLs it imports.
//
// Before each load the process's DLL search is narrowed to the executable's folder and the
// system directory (SetDefaultDllDirectories), so nothing the process loads by a bare name
// comes from the current directory or the PATH, while a library beside the tool can still
// load companions of its own from there, at load time or later. Where the system lacks
// SetDefaultDllDirectories, SetDllDirectoryW puts the executable's folder in the place of the
// current directory in the search (an empty name would only take the current directory out,
// and wine ignores that), and the module is loaded with LOAD_WITH_ALTERED_SEARCH_PATH, which
// has it find its imports in its own folder first.
#include "platform/shared_module_win32.h"

#include "platform/executable_path.h"
#include "platform/shared_module.h"
#include "platform/system_error_win32.h"

namespace platform {

ModuleLoaderCalls SystemModuleLoaderCalls() {
    ModuleLoaderCalls calls;
    calls.loadLibraryEx = &::LoadLibraryExW;
    calls.setDllDirectory = &::SetDllDirectoryW;
    if (const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll")) {
        calls.setDefaultDllDirectories = reinterpret_cast<BOOL(WINAPI*)(DWORD)>(
            reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    }
    return calls;
}

void* OpenModuleWith(const ModuleLoaderCalls& calls, const std::filesystem::path& path,
                     std::string& why) {
    why.clear();
    DWORD flags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (calls.setDefaultDllDirectories == nullptr ||
        calls.setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                       LOAD_LIBRARY_SEARCH_SYSTEM32) == 0) {
        calls.setDllDirectory(ExecutableDirectory().wstring().c_str());
        flags = LOAD_WITH_ALTERED_SEARCH_PATH;
    }
    if (!path.is_absolute()) {
        why = "not an absolute path";
        return nullptr;
    }
    const std::wstring name = path.lexically_normal().make_preferred().wstring();
    const HMODULE module = calls.loadLibraryEx(name.c_str(), nullptr, flags);
    if (module == nullptr) {
        why = SystemErrorText(::GetLastError());
    }
    return module;
}

void* OpenModule(const std::filesystem::path& path, std::string& why) {
    return OpenModuleWith(SystemModuleLoaderCalls(), path, why);
}

void* ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace platform
