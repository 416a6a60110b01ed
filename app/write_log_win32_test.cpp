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

TEST_F(WriteLogTest, EntryIsCutAt1023BytesOfTheCodePage) {
    WriteLog(std::wstring(1022, L'x') + L"\u00e9\n");
    EXPECT_EQ(Log(), std::string(1022, 'x') + "\xe9");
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
