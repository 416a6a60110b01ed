#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Text in the system's narrow character set: on POSIX the locale's (characters it cannot
// represent become '?'), on Windows the ANSI code page (WideCharToMultiByte with CP_ACP; what
// the code page cannot represent becomes its default character).
struct AnsiText {
    std::string bytes;
    bool complete = true;  // false when the text was cut to fit
};

// The text converted, at most maxBytes long: a text that does not fit is cut after its last
// whole character that does, so no character is ever split.
AnsiText ToAnsiText(std::wstring_view text, std::size_t maxBytes);

}  // namespace platform
