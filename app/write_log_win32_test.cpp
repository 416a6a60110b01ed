// The log on Windows: entries in the ANSI code page, text mode, under "Mutex_Logger".
#include "app/write_log.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/testing/log_directory.h"

namespace {

using WriteLogTest = testing_log::LogDirectoryTest;

// The tests' wine prefix runs with the Western European code page, 1252.
TEST_F(WriteLogTest, StoresTheAnsiCodePageWithItsDefaultCharacter) {
    ASSERT_EQ(::GetACP(), 1252u);
    WriteLog(L"Cmd Line :a\u20acb\u00e9\u4e2d\n");
    WriteLog(L"\U0001F600\n");
    EXPECT_EQ(Log(),
              "Cmd Line :a\x80"
              "b\xe9?\r\n??\r\n");
}

// The cut keeps the line end and never splits a character, not even a surrogate pair (which
// the code page stores as two default characters).
TEST_F(WriteLogTest, EntryIsCutAt1023BytesOfTheCodePageKeepingItsLineEnd) {
    WriteLog(std::wstring(1021, L'x') + L"\u20ac\u00e9\n");
    WriteLog(std::wstring(1021, L'y') + L"\U0001F600\n");
    WriteLog(std::wstring(1022, L'z') + L"\u00e9");
    EXPECT_EQ(Log(), std::string(1021, 'x') + "\x80\r\n" + std::string(1021, 'y') + "\r\n" +
                         std::string(1022, 'z') + "\xe9");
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
