/*
 * Quotes text for a message by escaping one byte at a time and stopping before the piece that
 * would pass the limit.
 */
#include "sim/text_excerpt.h"

#include <cstdio>

namespace sim {

std::string Excerpt(std::string_view text, std::size_t most) {
    std::string quoted;
    std::size_t used = 0;
    for (; used < text.size(); ++used) {
        const auto c = static_cast<unsigned char>(text[used]);
        char piece[5] = {};
        if (c == '\\' || c == '\'') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            piece[0] = static_cast<char>(c);
        } else {
            std::snprintf(piece, sizeof piece, "\\x%02x", c);
        }
        // An escape goes in whole or not at all: with 3 characters left, \x0a needs 4, so the loop
        // stops and the dots follow.
        if (quoted.size() + std::string_view(piece).size() > most) {
            break;
        }
        quoted += piece;
    }
    return "'" + quoted + "'" + (used < text.size() ? "..." : "");
}

}  // namespace sim
