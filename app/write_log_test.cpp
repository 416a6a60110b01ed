#include "app/write_log.h"

#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;
using testing_files::ReadFileBytes;
using testing_files::TempDir;

// Each test writes into a fresh current directory.
class WriteLogTest : public testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_.Path());
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::setlocale(LC_ALL, "C");
    }
    std::string Log() const { return ReadFileBytes(dir_.Path() / "KYV.log"); }

    TempDir dir_;
    fs::path previous_;
};

TEST_F(WriteLogTest, CreatesThenAppendsWithCrLf) {
    EXPECT_FALSE(fs::exists(dir_.Path() / "KYV.log"));
    WriteLog(L"Cmd Line :-w\n");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\n");
    WriteLog(L"two\nlines\n");
    WriteLog(L"no line break");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\ntwo\r\nlines\r\nno line break");
}

struct CharsetCase {
    const char* locale;
    std::wstring text;
    std::string stored;
};

class LogCharset : public WriteLogTest, public testing::WithParamInterface<CharsetCase> {};

TEST_P(LogCharset, StoresTheLocaleCharsetWithReplacements) {
    ASSERT_NE(std::setlocale(LC_ALL, GetParam().locale), nullptr);
    WriteLog(GetParam().text);
    EXPECT_EQ(Log(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogCharset,
    testing::Values(CharsetCase{"C", L"Cmd Line :a\u20acb\u00e9\n", "Cmd Line :a?b?\r\n"},
                    CharsetCase{"C", L"\U0001F600\n", "?\r\n"},
                    CharsetCase{"C.UTF-8", L"Cmd Line :a\u20acb\n",
                                "Cmd Line :a\xe2\x82\xac"
                                "b\r\n"},
                    CharsetCase{"C.UTF-8", L"\U0001F600\n", "\xf0\x9f\x98\x80\r\n"}));

TEST_F(WriteLogTest, EntryIsCutAt1023BytesOnACharacterBoundaryKeepingItsLineEnd) {
    WriteLog(std::wstring(2000, L'x') + L"\n");
    WriteLog(L"next\n");
    EXPECT_EQ(Log(), std::string(1022, 'x') + "\r\nnext\r\n");

    fs::remove(dir_.Path() / "KYV.log");
    WriteLog(std::wstring(1022, L'y') + L"\n");  // fits as it is
    WriteLog(std::wstring(1023, L'z') + L"\n");
    WriteLog(std::wstring(2000, L'w'));  // no line end to keep
    EXPECT_EQ(Log(), std::string(1022, 'y') + "\r\n" + std::string(1022, 'z') + "\r\n" +
                         std::string(1023, 'w'));

    fs::remove(dir_.Path() / "KYV.log");
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    // 1023 bytes hold 341 three-byte characters; a half character is never written.
    WriteLog(L"a" + std::wstring(400, L'\u20ac'));
    std::string expected = "a";
    for (int i = 0; i < 340; ++i) {
        expected += "\xe2\x82\xac";
    }
    EXPECT_EQ(Log(), expected);
    fs::remove(dir_.Path() / "KYV.log");
    WriteLog(L"ab" + std::wstring(400, L'\u20ac') + L"\n");
    EXPECT_EQ(Log(), "ab" + expected.substr(1) + "\r\n");
}

TEST(LoggableText, ReplacesControlCharactersOnly) {
    for (wchar_t ch = 0; ch < 0x20; ++ch) {
        EXPECT_EQ(LoggableText(std::wstring(1, ch)), ch == L'\t' ? L"\t" : L"?")
            << static_cast<int>(ch);
    }
    EXPECT_EQ(LoggableText(L"\x7f"), L"?");
    const std::wstring ordinary = L" !~-w \"quoted\" a\tb \u00e9\u20ac\U0001F600\x80\xff";
    EXPECT_EQ(LoggableText(ordinary), ordinary);
    EXPECT_EQ(LoggableText(L"-w\nslience ret code is 0\r\x1b[31m"),
              L"-w?slience ret code is 0??[31m");
}

TEST_F(WriteLogTest, UnopenableLogIsSkippedQuietly) {
    fs::create_directory(dir_.Path() / "KYV.log");  // a directory cannot be appended to
    WriteLog(L"lost\n");
    EXPECT_TRUE(fs::is_directory(dir_.Path() / "KYV.log"));
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "KYV.log"));
}

TEST_F(WriteLogTest, ThreadsAppendWholeEntries) {
    constexpr int kThreads = 6;
    constexpr int kEntries = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; ++i) {
                WriteLog(std::wstring(300, static_cast<wchar_t>(L'a' + t)) + L"\n");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::string log = Log();
    std::vector<int> counts(kThreads, 0);
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        ASSERT_EQ(end - start, 300u);
        const char letter = log[start];
        ASSERT_EQ(log.substr(start, 300), std::string(300, letter));
        ++counts[letter - 'a'];
        start = end + 2;
    }
    EXPECT_EQ(counts, std::vector<int>(kThreads, kEntries));
}

}  // namespace
