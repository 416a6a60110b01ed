#include "sim/text_excerpt.h"

#include <cstdio>

namespace sim {

std::string Excerpt(std::string_view text, std::size_t most) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    out += '\'';
    if (text.size() > most) {
        out += "...";
    }
    return out;
}

}  // namespace sim
