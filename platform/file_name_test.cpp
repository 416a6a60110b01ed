// The file-name rules of the system the tool came from, the same on every platform: the
// wildcard match and the name order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/directory_search.h"
#include "platform/file_name_order.h"

namespace {

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(WildcardMatch, Table) {
    // The star must be able to give back what it took: in "a.ini.ini" it has to run past the first
    // ".ini". The last row differs only by 0x20 in a byte above ASCII, which must not be folded
    // like a letter.
    const WildcardCase cases[] = {
        {"*.ini", "config.ini", true},
        {"*.ini", "CONFIG.INI", true},
        {"*.ini", ".ini", true},
        {"*.ini", "a.ini.bak", false},
        {"*.ini", "a.inix", false},
        {"*.ini", "ini", false},
        {"*.ini", "a.b.ini", true},
        {"*.ini", "a.ini.ini", true},
        {"?.ini", "a.ini", true},
        {"?.ini", "ab.ini", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*.\xC4ni", "x.\xE4ni", false},
    };
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.matches)
            << c.pattern << " / " << c.name;
    }
}

TEST(FileNameLess, CapitalsOrderAndTies) {
    // Each name comes before the next one.
    const std::vector<std::string> ordered = {
        "",       "-.ini", "1.ini",      "A.ini",      "a.ini",      "a.ini.ini", "AB.ini",
        "a_.ini", "b.INI", "CONFIG.INI", "Config.ini", "config.ini", "~.ini",     "\xc3\xa9.ini",
    };
    // Compares every pair both ways, not just neighbours, and each name with itself, as a strict
    // order requires.
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        EXPECT_FALSE(platform::FileNameLess(ordered[i], ordered[i])) << ordered[i];
        for (std::size_t j = i + 1; j < ordered.size(); ++j) {
            EXPECT_TRUE(platform::FileNameLess(ordered[i], ordered[j]))
                << ordered[i] << " < " << ordered[j];
            EXPECT_FALSE(platform::FileNameLess(ordered[j], ordered[i]))
                << ordered[j] << " < " << ordered[i];
        }
    }
    // Folding to capitals decides this: 'B' (0x42) is below '_' (0x5F), while 'b' (0x62) would be
    // above it.
    EXPECT_TRUE(platform::FileNameLess(std::wstring_view(L"AB"), std::wstring_view(L"a_")));
    // The later letter decides before the case of the first does: the folded names already differ
    // at 0xE9 and 0xEA, so the tie rule that puts 'A' before 'a' is not reached.
    EXPECT_TRUE(
        platform::FileNameLess(std::wstring_view(L"a\u00e9"), std::wstring_view(L"A\u00ea")));
}

}  // namespace
