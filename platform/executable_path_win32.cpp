// Windows: the executable's own path from GetModuleFileNameW. The path is given with '/'
// separators, which every Windows call accepts as well, so the code that splits it at
// the last separator is the same on every platform.
#include "platform/executable_path.h"

#include <windows.h>

#include <algorithm>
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
    std::replace(buffer.begin(), buffer.end(), L'\\', L'/');
    return std::filesystem::path(buffer);
}

}  // namespace platform
