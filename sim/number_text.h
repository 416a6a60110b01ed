#pragma once

// Numbers as qdsim's options and the state's fault lines write them. A value is read whole or
// not at all: nothing may follow the digits.

#include <charconv>
#include <string_view>

namespace sim {

namespace number_text {

inline bool StripHexPrefix(std::string_view& text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        return true;
    }
    return false;
}

template <typename Int>
bool Digits(std::string_view text, int base, Int& value) {
    Int parsed{};
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, parsed, base);
    if (text.empty() || ec != std::errc() || stop != end) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace number_text

// A count or other decimal quantity: decimal digits, where a leading 0 changes nothing (it
// is no octal), or hex digits after 0x.
template <typename Int>
bool ParseDecimal(std::string_view text, Int& value) {
    const int base = number_text::StripHexPrefix(text) ? 16 : 10;
    return number_text::Digits(text, base, value);
}

// A quantity that is shown in hex, such as a version or an address: hex digits, with or
// without 0x.
template <typename Int>
bool ParseHex(std::string_view text, Int& value) {
    number_text::StripHexPrefix(text);
    return number_text::Digits(text, 16, value);
}

}  // namespace sim
