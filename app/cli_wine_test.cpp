// Runs the Windows velquin.exe under wine in a pseudo-terminal, started by a console
// program as a console shell starts it, and checks that a person sees, and the log holds,
// exactly what the Linux build shows for the same command line.
//
// wine's console, started from a terminal, draws the console's cells on it with the usual
// escape sequences: the attribute 0x0C becomes bright red, 0x0A bright green, and the
// restored attribute word the terminal's own colours; the same terminal emulator as for
// the Linux build reads them back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/testing/command_line_cases.h"
#include "app/testing/pty_terminal.h"
#include "platform/testing/temp_files.h"

namespace {

namespace fs = std::filesystem;
using testing_cli::ExpectShown;
using testing_cli::ShownCase;
using testing_files::ReadFileBytes;
using testing_files::TempDir;
using testing_terminal::PtyTerminal;
using testing_terminal::RunInTerminal;
using testing_terminal::RunOptions;

// How wine names a file of this machine.
std::string WindowsPath(const fs::path& path) {
    std::string windows = "Z:" + path.string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// The tool and the console program that starts it, copied out of the build tree.
class Installation {
  public:
    Installation() {
        fs::copy_file(fs::path(VELQUIN_WINDOWS_BUILD_DIR) / "velquin.exe", Tool());
        fs::copy_file(fs::path(VELQUIN_WINDOWS_BUILD_DIR) / "tests" / "console_parent.exe",
                      Parent());
    }
    fs::path Tool() const { return dir_.Path() / "velquin.exe"; }
    fs::path Parent() const { return dir_.Path() / "console_parent.exe"; }

  private:
    TempDir dir_;
};

class WindowsCommandLineRun : public testing::Test {
  protected:
    static void SetUpTestSuite() { installation_ = new Installation(); }
    static void TearDownTestSuite() {
        delete installation_;
        installation_ = nullptr;
    }

    // The tool started with this command line after its name, as typed.
    std::optional<int> Run(const std::string& commandLine, RunOptions options = {}) {
        options.workingDirectory = work_.Path().string();
        return RunInTerminal(
            terminal_, VELQUIN_WINE,
            {installation_->Parent().string(), WindowsPath(installation_->Tool()), commandLine},
            options);
    }
    std::string Log() const { return ReadFileBytes(work_.Path() / "KYV.log"); }

    static Installation* installation_;
    TempDir work_;
    // Wide enough for the longest usage line.
    PtyTerminal terminal_{24, 120};
};

Installation* WindowsCommandLineRun::installation_ = nullptr;

class WhatAWindowsRunShows : public WindowsCommandLineRun,
                             public testing::WithParamInterface<ShownCase> {};

TEST_P(WhatAWindowsRunShows, ConsoleLogAndExitCodeAsOnLinux) {
    const ShownCase& c = GetParam();
    const auto exitCode = Run(testing_cli::JoinedArguments(c));
    ExpectShown(c, terminal_, exitCode, Log());
}

INSTANTIATE_TEST_SUITE_P(Switches, WhatAWindowsRunShows,
                         testing::ValuesIn(testing_cli::ShownCases()));

TEST_F(WindowsCommandLineRun, LogAccumulatesAcrossRuns) {
    ASSERT_EQ(Run("-w"), 2);
    ASSERT_EQ(Run("-h"), 0);
    ASSERT_EQ(Run("x"), 0);
    EXPECT_EQ(Log(),
              "Cmd Line :-w\r\nFind Device Fail error code 2\r\n"
              "Cmd Line :-h\r\n"
              "Cmd Line :x\r\narg is error\r\n");
}

// Standard output redirected to a file is no console: nothing is written to it, nothing
// reaches the terminal, and the log and the exit code are as ever.
TEST_F(WindowsCommandLineRun, RedirectedStandardOutputGetsNothing) {
    const fs::path output = work_.Path() / "out.txt";
    const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    RunOptions options;
    options.standardOutput = file;
    EXPECT_EQ(Run("-w", options), 2);
    ::close(file);
    EXPECT_EQ(ReadFileBytes(output), "");
    EXPECT_EQ(terminal_.Rows(), std::vector<std::string>{});
    EXPECT_EQ(Log(), "Cmd Line :-w\r\nFind Device Fail error code 2\r\n");
}

// A command line of white space only starts interactive mode, whose dialog cannot open here
// (the tests' wine has no display): the run fails and logs nothing.
TEST_F(WindowsCommandLineRun, EmptyCommandLineStartsInteractiveMode) {
    for (const char* line : {"", " \t "}) {
        const auto exitCode = Run(line);
        ASSERT_TRUE(exitCode.has_value()) << "[" << line << "]";
        EXPECT_EQ(*exitCode, 1) << "[" << line << "]";
        EXPECT_FALSE(fs::exists(work_.Path() / "KYV.log"));
    }
}

}  // namespace
