#pragma once
// The order in which the file system of the system the tool came from (NTFS) keeps and lists
// the names of a directory, so that "the first file" means the same everywhere: names are
// compared with ASCII letters taken as capitals ("a_" comes after "ab", as "A_" after "AB"),
// every other code unit by its unsigned value; names that are equal that way come in the
// order of their code units, capitals first ("CONFIG.INI" before "config.ini").

#include <string_view>
#include <type_traits>

namespace platform {

template <typename Char>
constexpr bool FileNameLess(std::basic_string_view<Char> left, std::basic_string_view<Char> right) {
    using Unit = std::make_unsigned_t<Char>;
    const auto upper = [](Char c) {
        const auto unit = static_cast<Unit>(c);
        return (unit >= Unit('a') && unit <= Unit('z')) ? static_cast<Unit>(unit - 'a' + 'A')
                                                        : unit;
    };
    const auto compare = [&](auto key) {
        for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
            if (key(left[i]) != key(right[i])) {
                return key(left[i]) < key(right[i]) ? -1 : 1;
            }
        }
        return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
    };
    const int folded = compare(upper);
    return folded != 0 ? folded < 0 : compare([](Char c) { return static_cast<Unit>(c); }) < 0;
}

constexpr bool FileNameLess(std::string_view left, std::string_view right) {
    return FileNameLess<char>(left, right);
}
constexpr bool FileNameLess(std::wstring_view left, std::wstring_view right) {
    return FileNameLess<wchar_t>(left, right);
}

}  // namespace platform
