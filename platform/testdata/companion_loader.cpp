// A library that loads a DLL by its bare name when asked, as a device library may load a
// companion of its own at run time: the value of its CompanionValue, or -1 when the system
// found no such DLL.
#include <windows.h>

extern "C" __declspec(dllexport) int LoadCompanion(const wchar_t* name) {
    const HMODULE companion = ::LoadLibraryW(name);
    if (companion == nullptr) {
        return -1;
    }
    const auto value = reinterpret_cast<int (*)()>(
        reinterpret_cast<void*>(::GetProcAddress(companion, "CompanionValue")));
    return value != nullptr ? value() : -2;
}
