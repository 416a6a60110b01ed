// Runs the real executable in a pseudo-terminal and checks what a person sees and what the
// log file holds.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testing/command_line_cases.h"
#include "app/testing/pty_terminal.h"
#include "platform/testing/temp_files.h"

// POSIX leaves the declaration of environ to the program. The concurrency test hands it to
// posix_spawn, so the tools started there inherit this process's environment.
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
    // Lays out the complete tool at the top of the temporary directory and each reduced variant in
    // a subdirectory of its own. A copy that fails throws from here, so no test of the suite runs
    // against a half-built layout.
    Installation() {
        for (const char* name : {"velquin", "libQdCRLib.so"}) {
            const fs::path built = fs::path(VELQUIN_BUILD_DIR) / name;
            if (fs::exists(built)) {
                fs::copy_file(built, dir_.Path() / name);
            }
        }
        for (const char* variant : {"noimage", "emptyimage"}) {
            // create_directory applies the umask; the chmod after it sets 0755 whatever the umask
            // is, so other users can enter the directory too.
            fs::create_directory(dir_.Path() / variant);
            ::chmod((dir_.Path() / variant).c_str(), 0755);
            // The build names this executable velquin_noimage or velquin_emptyimage. The copy is
            // called plain velquin, which is the name Tool() appends for every variant.
            fs::copy_file(fs::path(VELQUIN_BUILD_DIR) / "tests" / variant /
                              ("velquin_" + std::string(variant)),
                          dir_.Path() / variant / "velquin");
        }
        // The tool with its reader library but without its dialog module.
        fs::create_directory(dir_.Path() / "nodialog");
        ::chmod((dir_.Path() / "nodialog").c_str(), 0755);
        for (const char* name : {"velquin", "libQdCRLib.so"}) {
            fs::copy_file(fs::path(VELQUIN_BUILD_DIR) / name, dir_.Path() / "nodialog" / name);
        }
    }
    // An empty variant means the complete tool; Tool("nodialog") gives nodialog/velquin below the
    // temporary directory. The name is not checked, so a misspelt one yields a path where no file
    // exists.
    std::string Tool(const std::string& variant = "") const {
        return (variant.empty() ? dir_.Path() / "velquin" : dir_.Path() / variant / "velquin")
            .string();
    }

  private:
    // Must live as long as any run, since Tool() returns paths inside it.
    TempDir dir_;
};

// gtest makes a new fixture object for each test, so every test starts with its own working
// directory and terminal, while the copied tool is shared by a whole suite because tests only read
// it.
class CommandLineRun : public testing::Test {
  protected:
    // Called once per suite, also for the suites of the derived classes. Suites run one after
    // another, so the one static pointer serves them all, provided each teardown clears it before
    // the next setup.
    static void SetUpTestSuite() { installation_ = new Installation(); }
    static void TearDownTestSuite() {
        delete installation_;
        installation_ = nullptr;
    }

    // Runs within one test share terminal_ and, unless options name another directory, work_, so
    // their log entries add up. The result compares directly with a number: an empty optional
    // equals no int, so a run without an exit code fails such a check.
    std::optional<int> Run(const std::vector<std::string>& arguments, RunOptions options = {},
                           const std::string& variant = "") {
        if (options.workingDirectory.empty()) {
            options.workingDirectory = work_.Path().string();
        }
        return RunInTerminal(terminal_, installation_->Tool(variant), arguments, options);
    }
    // Reads raw bytes, so the expected texts must spell out "\r\n". This is the log in work_ only;
    // a run given another working directory writes its log there.
    std::string Log() const { return ReadFileBytes(work_.Path() / "KYV.log"); }
    bool LogExists() const { return fs::exists(work_.Path() / "KYV.log"); }

    static Installation* installation_;
    TempDir work_;
    // Wide enough for the longest usage line.
    PtyTerminal terminal_{24, 120};
};

Installation* CommandLineRun::installation_ = nullptr;

class WhatARunShows : public CommandLineRun, public testing::WithParamInterface<ShownCase> {};

// ExpectShown and the table of cases are also used by the wine tests, so changing a case changes
// what both builds must show.
TEST_P(WhatARunShows, ConsoleLogAndExitCode) {
    const ShownCase& c = GetParam();
    // The run is a statement of its own because C++ does not fix the order in which arguments are
    // evaluated: inside the call below, Log() could be read before the run.
    const auto exitCode = Run(c.arguments);
    ExpectShown(c, terminal_, exitCode, Log());
}

INSTANTIATE_TEST_SUITE_P(Switches, WhatARunShows, testing::ValuesIn(testing_cli::ShownCases()));

// The three runs leave different traces: -w logs an error and exits with 2, -h logs only its
// command line, and an unknown argument logs an error yet exits with 0.
TEST_F(CommandLineRun, LogAccumulatesAcrossRuns) {
    ASSERT_EQ(Run({"-w"}), 2);
    ASSERT_EQ(Run({"-h"}), 0);
    ASSERT_EQ(Run({"x"}), 0);
    EXPECT_EQ(Log(),
              "Cmd Line :-w\r\nFind Device Fail error code 2\r\n"
              "Cmd Line :-h\r\n"
              "Cmd Line :x\r\narg is error\r\n");
}

// A run asks the terminal nothing and reads nothing from it, so it never waits for an
// answer, and keys typed ahead stay for the program that reads the terminal next.
TEST_F(CommandLineRun, TypeAheadStaysAndTheTerminalIsNeverAsked) {
    for (const char* argument : {"-h", "-w", "bogus"}) {
        // A new terminal for each argument, so what one run left typed or shown cannot count for
        // the next.
        PtyTerminal terminal{24, 120};
        // A second descriptor of the terminal's slave side, held by the test across the run so
        // that the input queue can still be read afterwards. Close-on-exec keeps it out of the
        // tool.
        const int kept = ::fcntl(terminal.Slave(), F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(kept, 0);
        termios modes{};
        ASSERT_EQ(::tcgetattr(kept, &modes), 0);
        // With echo on, the terminal itself would send the typed text back as output, where it
        // would mix with what the tool writes.
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ASSERT_EQ(::tcsetattr(kept, TCSANOW, &modes), 0);
        terminal.Type("typed ahead\n");

        RunOptions options;
        options.workingDirectory = work_.Path().string();
        ASSERT_TRUE(RunInTerminal(terminal, installation_->Tool(), {argument}, options));

        EXPECT_EQ(terminal.Answers(), "") << argument;
        // ESC [6n asks a terminal for its cursor position. The reply arrives as input, so a tool
        // that sent it would have to read the terminal and could swallow the typed line.
        EXPECT_EQ(terminal.Received().find("\x1b[6n"), std::string::npos) << argument;
        char buffer[64] = {};
        // Waits at most a second, so a line the tool has consumed fails the test here instead of
        // blocking the read below for good.
        pollfd input{kept, POLLIN, 0};
        ASSERT_EQ(::poll(&input, 1, 1000), 1) << argument;
        // Eleven characters and the newline make 12. The buffer is zero-filled and longer than
        // that, so the text is terminated for the string comparison.
        EXPECT_EQ(::read(kept, buffer, sizeof buffer), 12) << argument;
        EXPECT_STREQ(buffer, "typed ahead\n") << argument;
        ::close(kept);
    }
}

TEST_F(CommandLineRun, LongCommandLineIsCutButKeepsItsLineEnd) {
    // Linux accepts at most 131072 bytes for a single argument, terminator included, so this is
    // close to the longest one that can be passed at all.
    ASSERT_EQ(Run({"-w", std::string(131000, 'x')}), 2);
    // "Cmd Line :-w " takes 13 characters, which leaves 1009 of the x's in an entry cut at 1022;
    // with "\r\n" it fills 1024 bytes. The next entry starts on its own line as usual.
    EXPECT_EQ(Log(), "Cmd Line :-w " + std::string(1022 - 13, 'x') + "\r\n" + kFindFail + "\r\n");
}

// Control characters in an argument become '?' in the log; the console shows no argument.
TEST_F(CommandLineRun, ArgumentsCannotForgeLogLinesOrSendControlSequences) {
    RunOptions options;
    // A UTF-8 locale, so that the accented letters and the euro sign below are valid characters
    // and are expected back unchanged.
    options.environment = {"LC_ALL=C.UTF-8"};
    ASSERT_EQ(Run({"-w", "a\nslience ret code is 0\r\n", "\x1b]0;title\x07\x1b[2J\x7f", "t\tb",
                   "\xc3\xa9t\xc3\xa9 \"\xe2\x82\xac\" $PATH ~"},
                  options),
              2);
    EXPECT_EQ(Log(),
              "Cmd Line :-w a?slience ret code is 0?? ?]0;title??[2J? t\tb "
              "\xc3\xa9t\xc3\xa9 \"\xe2\x82\xac\" $PATH ~\r\n" +
                  kFindFail + "\r\n");
}

// A shared directory such as /tmp: a KYV.log link planted there by another user is not
// followed by a run of root (or of anyone else), whatever the kernel's own setting.
TEST_F(CommandLineRun, LinkPlantedInASharedDirectoryIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "planting a link of another user needs root";
    }
    const fs::path shared = work_.Path() / "shared";
    fs::create_directory(shared);
    // World-writable with the sticky bit, as /tmp is. It takes a chmod because create_directory
    // sets no sticky bit and is subject to the umask.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path victim = work_.Path() / "victim";
    testing_files::WriteFileBytes(victim, "root:x:0:0\n");
    fs::create_symlink(victim, shared / "KYV.log");
    // lchown changes the owner of the link itself; chown would follow it and change the victim
    // file instead.
    ASSERT_EQ(::lchown((shared / "KYV.log").c_str(), 65534, 65534), 0);

    RunOptions options;
    options.workingDirectory = shared.string();
    EXPECT_EQ(Run({"-w"}, options), 2);
    EXPECT_THAT(terminal_.Rows(), ElementsAre(kFindFail, "slience ret code is 2"));
    EXPECT_EQ(ReadFileBytes(victim), "root:x:0:0\n");
    // The link must survive as well: the run may neither write through it nor replace it with a
    // log of its own.
    EXPECT_TRUE(fs::is_symlink(shared / "KYV.log"));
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
    // Compares the raw bytes rather than the rows, so even an escape sequence that shows nothing
    // would be noticed.
    EXPECT_EQ(terminal_.Received(), "");
    EXPECT_EQ(Log(), "Cmd Line :-w\r\nFind Device Fail error code 2\r\n");
}

TEST_F(CommandLineRun, PipedStandardOutputGetsNothing) {
    int pipeFds[2];
    // Close-on-exec keeps the tool from inheriting stray copies of the pipe ends.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    RunOptions options;
    options.standardOutput = pipeFds[1];
    EXPECT_EQ(Run({"-h"}, options), 0);
    ::close(pipeFds[1]);
    char buffer[64];
    // Zero means end of file with nothing written. It can be reached only because the test has
    // closed its own writing end; otherwise this read would block.
    EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer), 0);
    ::close(pipeFds[0]);
    EXPECT_EQ(terminal_.Received(), "");
}

// With descriptor 1 closed, the next file the run opens may be given that number. The exact
// comparison of the log would reveal console text that ended up in it.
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

struct FileSizeLimitCase {
    const char* name;
    std::size_t logBytes;  // KYV.log's size before the run
    std::size_t iniBytes;  // about the size of config.ini, which the run rewrites at its end
};

// Under a file-size limit (ulimit -f), a write past it fails as a write: the run shows and
// returns what it always does, the log gets its entry whole or not at all, and the INI file
// that cannot be rewritten stays as it was, with no temporary file left beside it.
TEST_F(CommandLineRun, AWritePastTheFileSizeLimitFailsWithoutEndingTheRun) {
    constexpr std::size_t kLimit = 4096;
    const std::string entry = "Cmd Line :-h\r\n";
    // The entry has 14 bytes. In the first case the log already holds 8192, so nothing can be
    // added. In the second it holds 4089, so 7 bytes of the entry would still fit, and that half
    // must not remain.
    for (const FileSizeLimitCase& c :
         {FileSizeLimitCase{"both over the limit", 2 * kLimit, 2 * kLimit},
          FileSizeLimitCase{"the entry crosses the limit", kLimit - entry.size() / 2, kLimit}}) {
        SCOPED_TRACE(c.name);
        // A copy of its own, since the test puts a config.ini beside the tool and later compares
        // the whole directory; the shared installation must stay unchanged.
        TempDir tool;
        for (const char* name : {"velquin", "libQdCRLib.so"}) {
            fs::copy_file(fs::path(VELQUIN_BUILD_DIR) / name, tool.Path() / name);
        }
        std::string ini = "[General]\n";
        // Adds whole lines until the size is reached, so the file ends at or a little past
        // iniBytes.
        for (int i = 0; ini.size() < c.iniBytes; ++i) {
            ini += "key" + std::to_string(i) + "=value\n";
        }
        testing_files::WriteFileBytes(tool.Path() / "config.ini", ini);
        // Exactly logBytes long, ending in a complete line as earlier entries would leave it.
        const std::string log = std::string(c.logBytes - 2, 'x') + "\r\n";
        testing_files::WriteFileBytes(work_.Path() / "KYV.log", log);

        PtyTerminal terminal{24, 120};
        RunOptions options;
        options.workingDirectory = work_.Path().string();
        options.fileSizeLimit = kLimit;
        // By default, going past the limit raises SIGXFSZ, which kills the process. A normal exit
        // with 0 shows that the run got beyond the failed writes.
        EXPECT_EQ(RunInTerminal(terminal, (tool.Path() / "velquin").string(), {"-h"}, options), 0);
        EXPECT_THAT(terminal.Rows(), testing::Contains("slience ret code is 0"));
        EXPECT_EQ(Log(), log);
        EXPECT_EQ(ReadFileBytes(tool.Path() / "config.ini"), ini);
        // A set, because directory iteration has no fixed order. Comparing all names catches a
        // leftover file whatever it is called.
        std::set<std::string> names;
        for (const auto& file : fs::directory_iterator(tool.Path())) {
            names.insert(file.path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"config.ini", "libQdCRLib.so", "velquin"}));
    }
}

TEST_F(CommandLineRun, TraceGoesToStandardErrorOnlyWhenAskedFor) {
    const fs::path output = work_.Path() / "out.txt";
    const int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    RunOptions options;
    options.standardOutput = file;
    options.environment = {"VELQUIN_TRACE=1"};
    // This switch logs nothing but its command line, so the exact log check below also shows that
    // the trace does not go there.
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

TEST_P(EmptyCommandLine, StartsInteractiveModeWhichLoadsTheDialog) {
    // Without the dialog module beside it, starting the dialog is what fails.
    const auto exitCode = Run(GetParam().arguments, {}, "nodialog");
    // Must stop the test here, as reading the value of an empty optional is undefined.
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_NE(*exitCode, 0);
    // One line, which may be wider than the terminal.
    const std::string received = terminal_.Received();
    EXPECT_THAT(received, testing::StartsWith("velquin: cannot load the upgrade dialog "));
    // Counts line ends in the raw bytes, which wrapping at 120 columns does not affect, whereas
    // the rows would show a long line as several.
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 1) << received;
    EXPECT_FALSE(LogExists());
}

// No argument at all, one empty argument, two blank ones, and one made of all six ASCII
// white-space characters.
INSTANTIATE_TEST_SUITE_P(WhiteSpaceOnly, EmptyCommandLine,
                         testing::Values(InteractiveCase{{}}, InteractiveCase{{""}},
                                         InteractiveCase{{" ", "\t"}},
                                         InteractiveCase{{"\t \n\v\f\r"}}));

class WithoutImage : public CommandLineRun, public testing::WithParamInterface<std::string> {};

TEST_P(WithoutImage, EndsWithoutConsoleTextOrLog) {
    // One command line for each mode. Both end with 0, even -w, which returns 2 when the image is
    // there.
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
    // Eight children overlap, and each does its five runs one after the other, which makes 40 runs
    // in all.
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves only through _exit, so it runs no destructors or gtest reporting on its
        // copy of the parent's state. Exit code 100 means the directory change failed, 101 that a
        // run did not end as expected.
        if (child == 0) {
            // The spawned tools inherit this directory, so all of them append to the one KYV.log
            // that the parent reads.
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
            // Must match the tag built in the child. The line has 617 characters, well below the
            // 1022 at which an entry is cut, so it is expected in full.
            expected.insert("Cmd Line :-w p" + std::to_string(p) + "r" + std::to_string(run) +
                            std::string(600, static_cast<char>('a' + p)));
        }
    }
    // Each child has waited for its own tools before it exits, so the log is complete once all
    // children are collected.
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
        // These entries are all alike and can only be counted. The tagged command lines are
        // checked one by one: a torn or mixed one is not in the expected set, and a repeated one
        // fails to insert.
        if (entry == kFindFail) {
            ++failures;
        } else {
            ASSERT_TRUE(expected.count(entry)) << "torn entry: " << entry.substr(0, 80);
            ASSERT_TRUE(commandLines.insert(entry).second) << "entry twice";
        }
        start = end + 2;
    }
    // Equality finds the lost entries, which the checks in the loop cannot notice.
    EXPECT_EQ(commandLines, expected);
    EXPECT_EQ(failures, kProcesses * kRunsEach);
}

}  // namespace
