#pragma once
// The Windows side of platform/shared_module.h, open to tests: the system calls through
// which a module is loaded, so that a test can see what is handed to the loader and can act
// as a system without SetDefaultDllDirectories.

#include <windows.h>

#include <filesystem>
#include <string>

namespace platform {

struct ModuleLoaderCalls {
    HMODULE(WINAPI* loadLibraryEx)(LPCWSTR, HANDLE, DWORD) = nullptr;
    // Null where the system has none (Windows 7 without its update KB2533623).
    BOOL(WINAPI* setDefaultDllDirectories)(DWORD) = nullptr;
    BOOL(WINAPI* setDllDirectory)(LPCWSTR) = nullptr;
};

// This system's calls; SetDefaultDllDirectories is looked up in kernel32 at run time, so
// that the program also starts where it is missing.
ModuleLoaderCalls SystemModuleLoaderCalls();

// OpenModule through these calls.
void* OpenModuleWith(const ModuleLoaderCalls& calls, const std::filesystem::path& path,
                     std::string& why);

}  // namespace platform
