// The log on POSIX: entries in the locale's character set.
#include "app/write_log.h"

#include <clocale>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/testing/log_directory.h"

namespace {

namespace fs = std::filesystem;
using WriteLogTest = testing_log::LogDirectoryTest;

struct CharsetCase {
    const char* locale;
    std::wstring text;
    std::string stored;
};

class LogCharset : public WriteLogTest, public testing::WithParamInterface<CharsetCase> {};

TEST_P(LogCharset, StoresTheLocaleCharsetWithReplacements) {
    // The locale must be set before WriteLog, which converts to the character set in force at that
    // moment. The result is null when the system lacks the locale.
    ASSERT_NE(std::setlocale(LC_ALL, GetParam().locale), nullptr);
    WriteLog(GetParam().text);
    EXPECT_EQ(Log(), GetParam().stored);
}

// In the "C" locale each character outside the set becomes a single '?', however many bytes it
// takes in UTF-8. The expected literal is split before the b, which would otherwise be read as
// another digit of the \xac escape.
INSTANTIATE_TEST_SUITE_P(
    Table, LogCharset,
    testing::Values(CharsetCase{"C", L"Cmd Line :a\u20acb\u00e9\n", "Cmd Line :a?b?\r\n"},
                    CharsetCase{"C", L"\U0001F600\n", "?\r\n"},
                    CharsetCase{"C.UTF-8", L"Cmd Line :a\u20acb\n",
                                "Cmd Line :a\xe2\x82\xac"
                                "b\r\n"},
                    CharsetCase{"C.UTF-8", L"\U0001F600\n", "\xf0\x9f\x98\x80\r\n"}));

TEST_F(WriteLogTest, EntryIsCutAt1023BytesOnACharacterBoundaryKeepingItsLineEnd) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // 1023 bytes hold 341 three-byte characters; a half character is never written.
    WriteLog(L"a" + std::wstring(400, L'\u20ac'));
    // 1 + 340 * 3 = 1021 bytes; one more character would make 1024, so the last two bytes stay
    // unused.
    std::string expected = "a";
    for (int i = 0; i < 340; ++i) {
        expected += "\xe2\x82\xac";
    }
    EXPECT_EQ(Log(), expected);
    fs::remove(dir_.Path() / "KYV.log");
    // With the line feed reserved, 1022 bytes remain, and 2 + 340 * 3 fills them exactly.
    WriteLog(L"ab" + std::wstring(400, L'\u20ac') + L"\n");
    EXPECT_EQ(Log(), "ab" + expected.substr(1) + "\r\n");
}

}  // namespace
