// The log on every platform: appends, the 1023-byte limit, control characters, an
// unopenable log, threads.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/testing/log_directory.h"
#include "app/write_log.h"

namespace {

namespace fs = std::filesystem;
using WriteLogTest = testing_log::LogDirectoryTest;

// Line feeds inside an entry become CR LF too, and an entry without one gets none added.
TEST_F(WriteLogTest, CreatesThenAppendsWithCrLf) {
    EXPECT_FALSE(fs::exists(dir_.Path() / "KYV.log"));
    WriteLog(L"Cmd Line :-w\n");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\n");
    WriteLog(L"two\nlines\n");
    WriteLog(L"no line break");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\ntwo\r\nlines\r\nno line break");
}

TEST_F(WriteLogTest, EntryIsCutAt1023BytesKeepingItsLineEnd) {
    // 2001 characters go in. The cut keeps 1022 of them and puts the line feed back as byte 1023;
    // the CR is added afterwards and does not count towards the limit.
    WriteLog(std::wstring(2000, L'x') + L"\n");
    WriteLog(L"next\n");
    EXPECT_EQ(Log(), std::string(1022, 'x') + "\r\nnext\r\n");

    fs::remove(dir_.Path() / "KYV.log");
    // The three entries sit around the limit: 1022 + 1 bytes fit exactly, 1023 + 1 lose one z to
    // keep the line feed, and the w's, with no line feed to keep, fill all 1023 bytes.
    WriteLog(std::wstring(1022, L'y') + L"\n");  // fits as it is
    WriteLog(std::wstring(1023, L'z') + L"\n");
    WriteLog(std::wstring(2000, L'w'));  // no line end to keep
    EXPECT_EQ(Log(), std::string(1022, 'y') + "\r\n" + std::string(1022, 'z') + "\r\n" +
                         std::string(1023, 'w'));
}

TEST(LoggableText, ReplacesControlCharactersOnly) {
    // Starts at 0: a zero character inside the string is replaced as well, so it does not end the
    // text.
    for (wchar_t ch = 0; ch < 0x20; ++ch) {
        EXPECT_EQ(LoggableText(std::wstring(1, ch)), ch == L'\t' ? L"\t" : L"?")
            << static_cast<int>(ch);
    }
    EXPECT_EQ(LoggableText(L"\x7f"), L"?");
    // Characters from 0x80 up pass unchanged; only those below the space, except tab, and 0x7f are
    // replaced.
    const std::wstring ordinary = L" !~-w \"quoted\" a\tb \u00e9\u20ac\U0001F600\x80\xff";
    EXPECT_EQ(LoggableText(ordinary), ordinary);
    // Only the escape character itself is replaced; the "[31m" after it stays as plain text.
    EXPECT_EQ(LoggableText(L"-w\nslience ret code is 0\r\x1b[31m"),
              L"-w?slience ret code is 0??[31m");
}

TEST_F(WriteLogTest, UnopenableLogIsSkippedQuietly) {
    fs::create_directory(dir_.Path() / "KYV.log");  // a directory cannot be appended to
    WriteLog(L"lost\n");
    EXPECT_TRUE(fs::is_directory(dir_.Path() / "KYV.log"));
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "KYV.log"));
}

// Each thread writes a letter of its own, so an entry mixed from two threads shows up as a wrong
// length or a foreign letter.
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
    // Walks the log entry by entry, 300 letters and then CR LF, stepping 302 bytes each time. The
    // counts at the end show that none of the 600 entries was lost.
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
