#include "config/rewrite_keeps_lines.h"

#include <cstddef>

#include "config/ini_lines.h"

namespace {

bool AllBlanks(std::string_view text) {
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// The line as Save writes it back when only its blanks change: a key header or a ";"
// comment without blanks around it. Any other line is its own.
std::string_view WithoutLayoutBlanks(std::string_view line) {
    const std::size_t p = line.find_first_of(";#[=");
    if (p == std::string_view::npos || !AllBlanks(line.substr(0, p))) {
        return line;
    }
    if (line[p] == ';') {
        return line.substr(p);
    }
    if (line[p] == '[') {
        const std::size_t q = line.rfind(']');
        if (q != std::string_view::npos && q > p && AllBlanks(line.substr(q + 1))) {
            return line.substr(p, q - p + 1);
        }
    }
    return line;
}

}  // namespace

bool RewriteKeepsEveryLine(std::string_view read, std::string_view saved) {
    std::string_view fileLine;
    std::string_view savedLine;
    for (;;) {
        const bool moreInFile = NextIniLine(read, fileLine);
        const bool moreSaved = NextIniLine(saved, savedLine);
        if (!moreInFile || !moreSaved) {
            return moreInFile == moreSaved;
        }
        if (WithoutLayoutBlanks(fileLine) != savedLine) {
            return false;
        }
    }
}
