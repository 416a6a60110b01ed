#pragma once

#include <cstddef>
#include <string_view>

// The next non-empty line of an INI file's text (its bytes before any 0x1A), as Load reads
// it: lines end at a line feed, the carriage return of a CR LF pair is dropped, and so is one
// more carriage return at the line's end. Consumes what it returns from `input`.
inline bool NextIniLine(std::string_view& input, std::string_view& line) {
    while (!input.empty()) {
        std::size_t end = input.find('\n');
        line = input.substr(0, end);
        if (end == std::string_view::npos) {
            input = std::string_view();
        } else {
            input.remove_prefix(end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);  // the CR of a CR LF pair
            }
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            return true;
        }
    }
    return false;
}
