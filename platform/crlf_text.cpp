/*
 * Copies byte by byte, adding a carriage return before each line feed: "a\nb" grows to 4 bytes.
 */
#include "platform/crlf_text.h"

namespace platform {

std::string WithCrLf(std::string_view text) {
    std::string stored;
    stored.reserve(text.size() + 16);
    for (const char ch : text) {
        if (ch == '\n') {
            stored.push_back('\r');
        }
        stored.push_back(ch);
    }
    return stored;
}

}  // namespace platform
