// POSIX: the locale's character set, one wide character at a time (wcrtomb).
#include "platform/ansi_text.h"

#include <climits>
#include <cwchar>

namespace platform {

// Converts each character into a scratch buffer first, so the limit is tested before anything is
// appended: with 4 bytes allowed, two three-byte characters yield 3 bytes.
AnsiText ToAnsiText(std::wstring_view text, std::size_t maxBytes) {
    AnsiText converted;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t ch : text) {
        std::size_t length = std::wcrtomb(buffer, ch, &state);
        if (length == static_cast<std::size_t>(-1)) {
            buffer[0] = '?';
            length = 1;
            // A failed conversion leaves the state unspecified, so the next character starts
            // afresh.
            state = std::mbstate_t{};
        }
        if (converted.bytes.size() + length > maxBytes) {
            converted.complete = false;
            break;
        }
        converted.bytes.append(buffer, length);
    }
    return converted;
}

}  // namespace platform
