#pragma once
// Windows tests that need a console of their own: the test runs once more in a child process
// of the test program that has a console without a window (CREATE_NO_WINDOW), because the
// console a test process gets under a test runner may have no screen, or be shared with
// others.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/executable_path.h"
#include "platform/testing/process_win32.h"

namespace testing_process {

inline constexpr wchar_t kConsoleChildFlag[] = L"--velquin-console-child";

// True in the child.
inline bool InConsoleChild() {
    return std::wstring(::GetCommandLineW()).find(kConsoleChildFlag) != std::wstring::npos;
}

// In the parent: runs the current test in a console child and returns how it ended.
inline ProcessRun RunCurrentTestInConsoleChild() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    return RunProcess(
        platform::ExecutablePath(),
        L"--gtest_filter=" + std::wstring(name.begin(), name.end()) + L" " + kConsoleChildFlag,
        platform::ExecutableDirectory(), CREATE_NO_WINDOW);
}

}  // namespace testing_process
