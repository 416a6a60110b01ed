// The log on Windows: entries in the ANSI code page, text mode, under "Mutex_Logger".
#include "app/write_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
    void TearDown() override { fs::current_path(previous_); }
    std::string Log() const { return ReadFileBytes(dir_.Path() / "KYV.log"); }

    TempDir dir_;
    fs::path previous_;
};

TEST_F(WriteLogTest, CreatesThenAppendsInTextMode) {
    EXPECT_FALSE(fs::exists(dir_.Path() / "KYV.log"));
    WriteLog(L"Cmd Line :-w\n");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\n");
    WriteLog(L"two\nlines\n");
    WriteLog(L"no line break");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\ntwo\r\nlines\r\nno line break");
}

// The tests' wine prefix runs with the Western European code page, 1252.
TEST_F(WriteLogTest, StoresTheAnsiCodePageWithItsDefaultCharacter) {
    ASSERT_EQ(::GetACP(), 1252u);
    WriteLog(L"Cmd Line :a\u20acb\u00e9\u4e2d\n");
    WriteLog(L"\U0001F600\n");
    EXPECT_EQ(Log(),
              "Cmd Line :a\x80"
              "b\xe9?\r\n??\r\n");
}

TEST_F(WriteLogTest, EntryIsCutAt1023Bytes) {
    WriteLog(std::wstring(2000, L'x') + L"\n");
    EXPECT_EQ(Log(), std::string(1023, 'x'));

    fs::remove(dir_.Path() / "KYV.log");
    WriteLog(std::wstring(1022, L'x') + L"\u00e9\n");
    EXPECT_EQ(Log(), std::string(1022, 'x') + "\xe9");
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

TEST_F(WriteLogTest, TheLockIsTheNamedMutexMutexLogger) {
    WriteLog(L"x\n");
    const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, L"Mutex_Logger");
    ASSERT_NE(mutex, nullptr) << "made on the first message and kept";
    // Other test processes may log at the same time; they only delay us.
    const DWORD taken = ::WaitForSingleObject(mutex, 30000);
    ASSERT_TRUE(taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) << taken;
    // Another thread's message waits while the mutex is held elsewhere.
    std::thread writer([] { WriteLog(L"y\n"); });
    ::Sleep(200);
    EXPECT_EQ(Log(), "x\r\n");
    ::ReleaseMutex(mutex);
    writer.join();
    EXPECT_EQ(Log(), "x\r\ny\r\n");
    ::CloseHandle(mutex);
}

}  // namespace
