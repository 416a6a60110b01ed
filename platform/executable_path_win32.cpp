// Windows: the executable's own path from GetModuleFileNameW, with the system's backslashes,
// so that what is built from it can be handed to the system as it is (LoadLibraryExW takes a
// path with '/' for one that is not fully qualified).
#include "platform/executable_path.h"

#include <windows.h>

#include <string>

namespace platform {

std::filesystem::path ExecutablePath() {
    // MAX_PATH first; a longer path is read again in a buffer that holds it, never cut.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        if (buffer.size() >= 32768) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer);
}

std::filesystem::path ExecutableDirectory() {
    return ExecutablePath().parent_path();
}

std::string ApplicationName() {
    return ExecutablePath().stem().string();
}

}  // namespace platform
