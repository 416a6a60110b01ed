#pragma once
// Letter case of ASCII only: "A" to "Z" fold to "a" to "z"; every other character, bytes
// 0x80 to 0xFF included, stays as it is.

#include <cstddef>
#include <string_view>

namespace platform {

template <typename Char>
constexpr Char FoldAsciiCase(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <typename Char>
constexpr bool EqualsIgnoringAsciiCaseOf(std::basic_string_view<Char> left,
                                         std::basic_string_view<Char> right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (FoldAsciiCase(left[i]) != FoldAsciiCase(right[i])) {
            return false;
        }
    }
    return true;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view left, std::string_view right) {
    return EqualsIgnoringAsciiCaseOf(left, right);
}
constexpr bool EqualsIgnoringAsciiCase(std::wstring_view left, std::wstring_view right) {
    return EqualsIgnoringAsciiCaseOf(left, right);
}

}  // namespace platform
