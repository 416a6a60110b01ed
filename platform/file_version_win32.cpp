/*
 * Reads the numeric version from a module's version resource: the size first, then the whole
 * block, then its fixed part.
 */
#include <windows.h>

#include <vector>

#include "platform/file_version.h"

namespace platform {

std::optional<std::string> FileVersion(const std::filesystem::path& file) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    // Size 0 covers a missing file as well as one without the resource.
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> data(size);
    void* fixed = nullptr;
    UINT fixedSize = 0;
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, data.data()) ||
        !::VerQueryValueW(data.data(), L"\\", &fixed, &fixedSize) ||
        fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return std::nullopt;
    }
    // This points into data, which must therefore outlive it.
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace platform
