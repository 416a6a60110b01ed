// Windows: the resources of the executable's own module, found, sized, loaded and locked
// by the system's resource calls. They stay mapped as long as the module is loaded.
#include "platform/resources.h"

#include <windows.h>
// The seam's own name, not the system's macro for FindResourceW.
#undef FindResource

#include "platform/wide_text_win32.h"

namespace platform {

std::span<const std::uint8_t> FindResource(const char* type, int id) {
    const std::wstring wideType = WideFromUtf8(type);
    const HMODULE module = ::GetModuleHandleW(nullptr);
    const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id),
                                        wideType.empty() ? nullptr : wideType.c_str());
    if (found == nullptr) {
        return {};
    }
    const DWORD size = ::SizeofResource(module, found);
    const HGLOBAL loaded = ::LoadResource(module, found);
    if (loaded == nullptr || size == 0) {
        return {};
    }
    const void* data = ::LockResource(loaded);
    if (data == nullptr) {
        return {};
    }
    return {static_cast<const std::uint8_t*>(data), size};
}

}  // namespace platform
