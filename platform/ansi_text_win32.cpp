// Windows: the ANSI code page (WideCharToMultiByte with CP_ACP, no flags, no default
// character given, so the code page's own stands for what it cannot represent).
#include "platform/ansi_text.h"

#include <windows.h>

#include <climits>

namespace platform {
namespace {

int AnsiLength(const wchar_t* text, int length) {
    return ::WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
}

// How many UTF-16 units of the text convert into at most maxBytes, in whole characters
// (a surrogate pair is never split).
int UnitsThatFit(std::wstring_view text, std::size_t maxBytes) {
    int units = 0;
    std::size_t bytes = 0;
    while (units < static_cast<int>(text.size())) {
        int next = 1;
        if (IS_HIGH_SURROGATE(text[units]) && units + 1 < static_cast<int>(text.size()) &&
            IS_LOW_SURROGATE(text[units + 1])) {
            next = 2;
        }
        const int size = AnsiLength(text.data() + units, next);
        if (size <= 0 || bytes + static_cast<std::size_t>(size) > maxBytes) {
            break;
        }
        bytes += static_cast<std::size_t>(size);
        units += next;
    }
    return units;
}

}  // namespace

AnsiText ToAnsiText(std::wstring_view text, std::size_t maxBytes) {
    AnsiText converted;
    if (text.size() > INT_MAX) {
        text = text.substr(0, INT_MAX);
        converted.complete = false;
    }
    int units = static_cast<int>(text.size());
    if (units == 0) {
        return converted;
    }
    const int whole = AnsiLength(text.data(), units);
    if (whole <= 0 || static_cast<std::size_t>(whole) > maxBytes) {
        units = UnitsThatFit(text, maxBytes);
        converted.complete = false;
    }
    if (units > 0) {
        converted.bytes.resize(static_cast<std::size_t>(AnsiLength(text.data(), units)));
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), units, converted.bytes.data(),
                              static_cast<int>(converted.bytes.size()), nullptr, nullptr);
    }
    return converted;
}

}  // namespace platform
