// contained_run, the launcher of every test of the Linux build: what a test leaves running is
// ended before its result is known, and the result is the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/testing/temp_files.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;

struct Outcome {
    int status = -1;  // as waitpid reports it
    std::string err;
};

class ContainedRun : public ::testing::Test {
  protected:
    // Starts contained_run sh -c `script` in the scratch directory, its standard error kept.
    pid_t Start(const std::string& script) {
        const std::string err = dir_.File("err.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string command = "cd '" + dir_.Path().string() + "' || exit 99; " + script;
        std::vector<std::string> words = {CONTAINED_RUN, "sh", "-c", command};
        std::vector<char*> arguments;
        for (auto& word : words) {
            arguments.push_back(word.data());
        }
        arguments.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, CONTAINED_RUN, &actions, nullptr, arguments.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    Outcome Finish(pid_t pid) {
        Outcome run;
        if (pid > 0) {
            ::waitpid(pid, &run.status, 0);
        }
        run.err = testing_files::ReadFileBytes(dir_.Path() / "err.txt");
        return run;
    }

    Outcome Contain(const std::string& script) { return Finish(Start(script)); }

    // The process whose id the script wrote into `file` is gone (not even a zombie is left).
    bool Gone(const char* file) const {
        const std::string text = testing_files::ReadFileBytes(dir_.Path() / file);
        const pid_t pid = static_cast<pid_t>(std::atol(text.c_str()));
        return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
    }

    testing_files::TempDir dir_;
};

TEST_F(ContainedRun, PassesOnTheExitCodeOrTheSignalThatEndedTheTest) {
    const Outcome exited = Contain("exit 7");
    ASSERT_TRUE(WIFEXITED(exited.status));
    EXPECT_EQ(WEXITSTATUS(exited.status), 7);
    EXPECT_EQ(exited.err, "");

    const Outcome killed = Contain("kill -SEGV $$");
    ASSERT_TRUE(WIFSIGNALED(killed.status));
    EXPECT_EQ(WTERMSIG(killed.status), SIGSEGV);
}

// Left running in the background, gone into a session of its own after its parent ended,
// deaf to SIGTERM: each is ended before contained_run returns, and named.
TEST_F(ContainedRun, EndsEveryProcessTheTestLeftRunning) {
    const Outcome run = Contain(
        "sleep 300 & echo $! >background; "
        "setsid sh -c 'sleep 300 & echo $! >daemon' & starter=$!; "
        "(trap '' TERM; exec sleep 301) & echo $! >deaf; "
        // The daemon's parent must have ended, or it too is left running.
        "wait $starter; exit 3");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 3);
    EXPECT_TRUE(Gone("background"));
    EXPECT_TRUE(Gone("daemon"));
    EXPECT_TRUE(Gone("deaf"));
    EXPECT_THAT(run.err, HasSubstr("contained_run: ended 3 process(es) the test left running:"));
    EXPECT_THAT(run.err, HasSubstr("(sleep)"));
}

// A runner that stops the test (Ctrl+C, a timeout's SIGTERM) reaches its whole process group.
TEST_F(ContainedRun, PassesTerminationSignalsToTheTestsProcesses) {
    // Each shell takes SIGTERM before the child says it is ready.
    const pid_t pid = Start(
        "trap 'wait; exit 5' TERM; "
        "sh -c 'trap \"echo ended >child; exit 0\" TERM; echo $$ >ready; "
        "while true; do sleep 0.01; done' & wait");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1000 && testing_files::ReadFileBytes(dir_.Path() / "ready").empty(); ++i) {
        ::usleep(10000);
    }
    ::kill(pid, SIGTERM);
    const Outcome run = Finish(pid);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 5);
    EXPECT_EQ(testing_files::ReadFileBytes(dir_.Path() / "child"), "ended\n");
    EXPECT_TRUE(Gone("ready"));
}

TEST_F(ContainedRun, ACommandThatCannotRunFailsWith127) {
    std::vector<char*> arguments = {const_cast<char*>(CONTAINED_RUN),
                                    const_cast<char*>("/nonexistent/program"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, CONTAINED_RUN, nullptr, nullptr, arguments.data(), environ), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

}  // namespace
