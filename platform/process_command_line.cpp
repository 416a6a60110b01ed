/*
 * Rebuilds one wide command line from the separate arguments, decoding each by the current C
 * locale. No quotes are added, so the arguments "a b" and "c" give "a b c".
 */
#include "platform/process_command_line.h"

#include <cstring>
#include <cwchar>

namespace platform {
namespace {

std::wstring FromLocaleCharset(const char* text) {
    std::wstring wide;
    std::mbstate_t state{};
    std::size_t remaining = std::strlen(text);
    while (remaining > 0) {
        wchar_t ch = 0;
        const std::size_t used = std::mbrtowc(&ch, text, remaining, &state);
        // The two values mean an invalid sequence and one cut off by the argument's end.
        if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
            // A byte that is no character of the locale stands for an unknown character.
            wide.push_back(L'\uFFFD');
            // The conversion state is unspecified after an invalid sequence, so decoding starts
            // afresh at the next byte.
            state = std::mbstate_t{};
            ++text;
            --remaining;
            continue;
        }
        wide.push_back(ch);
        text += used;
        remaining -= used;
    }
    return wide;
}

}  // namespace

std::wstring CommandLineAfterProgramName(int argc, char** argv) {
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            line.push_back(L' ');
        }
        line += FromLocaleCharset(argv[i]);
    }
    return line;
}

}  // namespace platform
