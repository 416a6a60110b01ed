// Runs the real executable in a pseudo-terminal and checks what a person sees and what the
// log file holds.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testing/command_line_cases.h"
#include "app/testing/pty_terminal.h"
#include "platform/testing/temp_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing_cli::ExpectShown;
using testing_cli::kArgError;
using testing_cli::kFindFail;
using testing_cli::ShownCase;
using testing_files::ReadFileBytes;
using testing_files::TempDir;
using testing_terminal::Color;
using testing_terminal::PtyTerminal;
using testing_terminal::RunInTerminal;
using testing_terminal::RunOptions;

// The tool copied out of the build tree, so it must find everything beside itself.
class Installation {
  public:
    Installation() {
        for (const char* name : {"velquin", "libQdCRLib.so"}) {
            const fs::path built = fs::path(VELQUIN_BUILD_DIR) / name;
            if (fs::exists(built)) {
                fs::copy_file(built, dir_.Path() / name);
            }
        }
        for (const char* variant : {"noimage", "emptyimage", "nodialog"}) {
            fs::create_directory(dir_.Path() / variant);
            ::chmod((dir_.Path() / variant).c_str(), 0755);
            fs::copy_file(fs::path(VELQUIN_BUILD_DIR) / "tests" / variant /
                              ("velquin_" + std::string(variant)),
                          dir_.Path() / variant / "velquin");
        }
    }
    std::string Tool(const std::string& variant = "") const {
        return (variant.empty() ? dir_.Path() / "velquin" : dir_.Path() / variant / "velquin")
            .string();
    }

  private:
    TempDir dir_;
};

class CommandLineRun : public testing::Test {
  protected:
    static void SetUpTestSuite() { installation_ = new Installation(); }
    static void TearDownTestSuite() {
        delete installation_;
        installation_ = nullptr;
    }

    std::optional<int> Run(const std::vector<std::string>& arguments, RunOptions options = {},
                           const std::string& variant = "") {
        if (options.workingDirectory.empty()) {
            options.workingDirectory = work_.Path().string();
        }
        return RunInTerminal(terminal_, installation_->Tool(variant), arguments, options);
    }
    std::string Log() const { return ReadFileBytes(work_.Path() / "KYV.log"); }
    bool LogExists() const { return fs::exists(work_.Path() / "KYV.log"); }

    static Installation* installation_;
    TempDir work_;
    // Wide enough for the longest usage line.
    PtyTerminal terminal_{24, 120};
};

Installation* CommandLineRun::installation_ = nullptr;

class WhatARunShows : public CommandLineRun, public testing::WithParamInterface<ShownCase> {};

TEST_P(WhatARunShows, ConsoleLogAndExitCode) {
    const ShownCase& c = GetParam();
    const auto exitCode = Run(c.arguments);
    ExpectShown(c, terminal_, exitCode, Log());
}

INSTANTIATE_TEST_SUITE_P(Switches, WhatARunShows, testing::ValuesIn(testing_cli::ShownCases()));

TEST_F(CommandLineRun, LogAccumulatesAcrossRuns) {
    ASSERT_EQ(Run({"-w"}), 2);
    ASSERT_EQ(Run({"-h"}), 0);
    ASSERT_EQ(Run({"x"}), 0);
    EXPECT_EQ(Log(),
              "Cmd Line :-w\r\nFind Device Fail error code 2\r\n"
              "Cmd Line :-h\r\n"
              "Cmd Line :x\r\narg is error\r\n");
}

TEST_F(CommandLineRun, RedirectedStandardOutputGetsNothing) {
    const fs::path output = work_.Path() / "out.txt";
    const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    RunOptions options;
    options.standardOutput = file;
    EXPECT_EQ(Run({"-w"}, options), 2);
    ::close(file);
    EXPECT_EQ(ReadFileBytes(output), "");
    EXPECT_EQ(terminal_.Received(), "");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\nFind Device Fail error code 2\r\n");
}

TEST_F(CommandLineRun, PipedStandardOutputGetsNothing) {
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    RunOptions options;
    options.standardOutput = pipeFds[1];
    EXPECT_EQ(Run({"-h"}, options), 0);
    ::close(pipeFds[1]);
    char buffer[64];
    EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer), 0);
    ::close(pipeFds[0]);
    EXPECT_EQ(terminal_.Received(), "");
}

TEST_F(CommandLineRun, ClosedStandardOutputStillLogsAndExits) {
    RunOptions options;
    options.closeStandardOutput = true;
    EXPECT_EQ(Run({"-w"}, options), 2);
    EXPECT_EQ(terminal_.Received(), "");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\nFind Device Fail error code 2\r\n");
}

TEST_F(CommandLineRun, UnwritableDirectoryGetsNoLogButTheRunGoesOn) {
    RunOptions options;
    options.asNobody = true;  // the directory belongs to root and is not writable for others
    EXPECT_EQ(Run({"-w"}, options), 2);
    EXPECT_THAT(terminal_.Rows(), ElementsAre(kFindFail, "slience ret code is 2"));
    EXPECT_FALSE(LogExists());
}

TEST_F(CommandLineRun, TraceGoesToStandardErrorOnlyWhenAskedFor) {
    const fs::path output = work_.Path() / "out.txt";
    const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    RunOptions options;
    options.standardOutput = file;
    options.environment = {"VELQUIN_TRACE=1"};
    EXPECT_EQ(Run({"-showver"}, options), 0);
    ::close(file);
    // Standard error is the terminal here; standard output (the console) is a file.
    EXPECT_THAT(terminal_.Received(), testing::HasSubstr("general("));
    EXPECT_EQ(ReadFileBytes(output), "");
    EXPECT_EQ(Log(), "Cmd Line :-showver\r\n");
}

struct InteractiveCase {
    std::vector<std::string> arguments;
};

class EmptyCommandLine : public CommandLineRun,
                         public testing::WithParamInterface<InteractiveCase> {};

TEST_P(EmptyCommandLine, StartsInteractiveModeWhichSaysItIsNotBuilt) {
    const auto exitCode = Run(GetParam().arguments, {}, "nodialog");
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_NE(*exitCode, 0);
    const auto rows = terminal_.Rows();
    ASSERT_EQ(rows.size(), 1u) << terminal_.Received();
    EXPECT_THAT(rows[0], testing::HasSubstr("interactive mode is not built yet"));
    EXPECT_FALSE(LogExists());
}

INSTANTIATE_TEST_SUITE_P(WhiteSpaceOnly, EmptyCommandLine,
                         testing::Values(InteractiveCase{{}}, InteractiveCase{{""}},
                                         InteractiveCase{{" ", "\t"}},
                                         InteractiveCase{{"\t \n\v\f\r"}}));

class WithoutImage : public CommandLineRun, public testing::WithParamInterface<std::string> {};

TEST_P(WithoutImage, EndsWithoutConsoleTextOrLog) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-w"}, std::vector<std::string>{}}) {
        const auto exitCode = Run(arguments, {}, GetParam());
        ASSERT_TRUE(exitCode.has_value());
        EXPECT_EQ(*exitCode, 0);
    }
    EXPECT_EQ(terminal_.Received(), "");
    EXPECT_FALSE(LogExists());
}

INSTANTIATE_TEST_SUITE_P(MissingOrEmpty, WithoutImage, testing::Values("noimage", "emptyimage"));

// Several copies of the tool append at once: every entry arrives whole.
TEST_F(CommandLineRun, ConcurrentProcessesLoseAndTearNoEntry) {
    constexpr int kProcesses = 8;
    constexpr int kRunsEach = 5;
    const std::string tool = installation_->Tool();
    std::vector<pid_t> children;
    std::set<std::string> expected;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::chdir(work_.Path().c_str()) != 0) {
                ::_exit(100);
            }
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            for (int run = 0; run < kRunsEach; ++run) {
                // Long entries, so that a torn write would show.
                std::string tag = "p" + std::to_string(p) + "r" + std::to_string(run) +
                                  std::string(600, static_cast<char>('a' + p));
                char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("-w"),
                                tag.data(), nullptr};
                pid_t pid = 0;
                int status = 0;
                if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0 ||
                    ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                    WEXITSTATUS(status) != 2) {
                    ::_exit(101);
                }
            }
            ::_exit(0);
        }
        children.push_back(child);
        for (int run = 0; run < kRunsEach; ++run) {
            expected.insert("Cmd Line :-w p" + std::to_string(p) + "r" + std::to_string(run) +
                            std::string(600, static_cast<char>('a' + p)));
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    const std::string log = Log();
    std::set<std::string> commandLines;
    int failures = 0;
    std::size_t start = 0;
    while (start < log.size()) {
        const std::size_t end = log.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated entry at " << start;
        const std::string entry = log.substr(start, end - start);
        if (entry == kFindFail) {
            ++failures;
        } else {
            ASSERT_TRUE(expected.count(entry)) << "torn entry: " << entry.substr(0, 80);
            ASSERT_TRUE(commandLines.insert(entry).second) << "entry twice";
        }
        start = end + 2;
    }
    EXPECT_EQ(commandLines, expected);
    EXPECT_EQ(failures, kProcesses * kRunsEach);
}

}  // namespace
