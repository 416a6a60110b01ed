// The trace on a standard error that does not take it: the tool's update (its start-up, the
// worker and the simulated reader's library beside it, with VELQUIN_TRACE=1) is never held by
// its own output, and never ended by it.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far beyond an update of the simulated reader, however loaded the machine.
constexpr auto kUpdateBound = 120s;

class Runner {
  public:
    // Standard error is `err` (the write end of a pipe); the reader answers at once.
    Runner(const fs::path& dir, int err) {
        for (const fs::path& file : {fs::path(UPDATE_RUNNER), fs::path(READER_LIBRARY)}) {
            fs::copy_file(file, dir / file.filename());
        }
        fs::permissions(dir, fs::perms::owner_all);  // also the update lock's directory
        const std::string reset = "QDSIM_STATE='" + (dir / "reader.state").string() + "' '" +
                                  QDSIM + "' reset --no-latency --comeback-ms 0 >/dev/null";
        if (std::system(reset.c_str()) != 0) {
            return;
        }
        if (::pipe2(in_.data(), O_CLOEXEC) != 0 || ::pipe2(out_.data(), O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> variables{"VELQUIN_TRACE=1",
                                           "QDSIM_STATE=" + (dir / "reader.state").string(),
                                           "VELQUIN_LOCK_DIR=" + dir.string()};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (text.rfind("VELQUIN_", 0) != 0 && text.rfind("QDSIM_STATE=", 0) != 0) {
                variables.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        const std::string program = (dir / fs::path(UPDATE_RUNNER).filename()).string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out_[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_[0]);
        ::close(out_[1]);
    }
    ~Runner() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(in_[1]);
        ::close(out_[0]);
    }
    bool Started() const { return pid_ > 0; }

    // Asks for this many updates, one after the other, and returns its standard output until
    // their results, within the bound.
    std::string Update(int updates) {
        const std::string lines(static_cast<std::size_t>(updates), '\n');
        if (::write(in_[1], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) {
            return "";
        }
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + kUpdateBound;
        while (std::count(out.begin(), out.end(), '\n') < updates &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready{out_[0], POLLIN, 0};
            char buffer[256];
            if (::poll(&ready, 1, 100) != 1) {
                continue;
            }
            const ssize_t got = ::read(out_[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    // Lets it end, and returns how it ended (a wait status).
    int End() {
        ::close(in_[1]);
        in_[1] = -1;
        int status = -1;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

  private:
    std::array<int, 2> in_{-1, -1};
    std::array<int, 2> out_{-1, -1};
    pid_t pid_ = -1;
};

// Reads the pipe until `until` turns up in what was read, or it ends, or the bound passes.
std::string ReadPipe(int fd, const std::string& until) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kUpdateBound;
    while (std::chrono::steady_clock::now() < deadline &&
           (until.empty() || text.find(until) == std::string::npos)) {
        pollfd ready{fd, POLLIN, 0};
        char buffer[65536];
        if (::poll(&ready, 1, 100) != 1) {
            continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Standard error is a pipe that no one reads (a pager that is not read, a paused terminal):
// the updates still end, with their results, though their trace is more than the pipe and
// the trace's queue hold. Once standard error is read again, the lines that did not fit come
// out as a count, once.
TEST(TraceOutput, AStandardErrorThatIsNeverReadNeverHoldsTheUpdate) {
    testing_files::TempDir dir;
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ::fcntl(err[0], F_SETPIPE_SZ, 4096);  // the smallest pipe: it fills soon
    Runner runner(dir.Path(), err[1]);
    ::close(err[1]);
    ASSERT_TRUE(runner.Started());

    std::string results;
    for (int i = 0; i < 4; ++i) {
        results += "update result: 1\n";
    }
    EXPECT_EQ(runner.Update(4), results);

    const std::string drained = ReadPipe(err[0], " trace lines dropped\n");
    const int status = runner.End();
    const std::string rest = ReadPipe(err[0], "");
    ::close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string all = drained + rest;
    const std::regex dropped(R"(\n\.\.\. ([0-9]+) trace lines dropped\n)");
    const auto found = std::sregex_iterator(all.begin(), all.end(), dropped);
    ASSERT_EQ(std::distance(found, std::sregex_iterator()), 1) << all.substr(0, 4000);
    EXPECT_GT(std::stoul((*found)[1].str()), 0u);
    EXPECT_NE(all.find("): Update FW \n"), std::string::npos) << "the first lines";
}

// Standard error is a pipe whose reader has gone: the trace's writes fail, and the process
// neither ends by them nor takes them for a request to end after the update.
TEST(TraceOutput, AStandardErrorWhoseReaderIsGoneNeitherEndsNorCutsTheUpdate) {
    testing_files::TempDir dir;
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ::close(err[0]);
    Runner runner(dir.Path(), err[1]);
    ::close(err[1]);
    ASSERT_TRUE(runner.Started());

    EXPECT_EQ(runner.Update(1), "update result: 1\n");
    const int status = runner.End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "");
}

}  // namespace
