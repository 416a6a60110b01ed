// The simulated reader's libQdCRLib.so on POSIX: what it exports, and broken or planted
// states met in a child process, so that a call that hangs is seen, not waited for.

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "sim/testing/loaded_reader.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

// The library says why a call failed in a trace line; it reads VELQUIN_TRACE once.
[[maybe_unused]] const bool kTraced = ::setenv("VELQUIN_TRACE", "1", 1) == 0;

struct ChildCall {
    bool ended = false;  // within the time limit
    int result = -1;
    std::string err;
};

// Runs `call` in a child process, so that a call that hangs is seen, not waited for.
ChildCall CallInChild(const std::function<int()>& call) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err[1], 2);
        const int result = call();
        const bool written =
            ::write(out[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    ::close(err[1]);
    ChildCall outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    std::string result;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 100) <= 0) {
            continue;
        }
        for (pollfd& fd : fds) {
            char buffer[4096];
            if (fd.fd < 0 || fd.revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fd.fd);
                fd.fd = -1;
                --open;
            } else {
                (fd.fd == out[0] ? result : outcome.err)
                    .append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    outcome.ended = open == 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    if (result.size() == sizeof outcome.result) {
        std::memcpy(&outcome.result, result.data(), sizeof outcome.result);
    }
    return outcome;
}

TEST_F(LoadedReader, ExportsOnlyTheLibraryOperations) {
    void* module =
        dlopen((std::string(VELQUIN_BUILD_DIR) + "/libQdCRLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
#define VQ_EXPECT_EXPORTED(name) EXPECT_NE(dlsym(module, #name), nullptr) << #name;
    QDCRLIB_OPERATIONS(VQ_EXPECT_EXPORTED)
#undef VQ_EXPECT_EXPORTED
    // Its own copies of the clock and trace stay inside.
    EXPECT_EQ(dlsym(module, "_ZN8platform12CurrentClockEv"), nullptr);
    const Outcome symbols = state_.Shell(std::string("nm -D --defined-only '") + VELQUIN_BUILD_DIR +
                                         "/libQdCRLib.so' | awk '{print $3}'");
    ASSERT_EQ(symbols.code, 0) << symbols.err;
    std::istringstream lines(symbols.out);
    int count = 0;
    for (std::string name; std::getline(lines, name);) {
        EXPECT_EQ(name.rfind("QD", 0), 0u) << name;
        ++count;
    }
    EXPECT_EQ(count, 23);
    dlclose(module);
}

TEST_F(LoadedReader, ABrokenStateIsAReaderThatDoesNotAnswerAndIsLeftAsItIs) {
    for (const BrokenState& broken : BrokenStates()) {
        SCOPED_TRACE(broken.name);
        StateDirectory directory;
        const fs::path state = directory.State();
        ::setenv("QDSIM_STATE", state.c_str(), 1);
        ASSERT_TRUE(MakeState(state));
        broken.breakIt(state);
        const auto before = Snapshot(state);
        const ChildCall call = CallInChild([this] { return Open(); });
        ASSERT_TRUE(call.ended) << "the call hangs";
        EXPECT_EQ(call.result, 0);
        EXPECT_THAT(call.err, HasSubstr(state.string() + broken.file));
        EXPECT_THAT(call.err, HasSubstr(broken.message));
        EXPECT_LT(call.err.size(), 400u) << "a short message";
        EXPECT_EQ(Snapshot(state), before);
    }
}

// An empty QDSIM_STATE names no file: the reader does not answer, and no state is made in
// the default place instead.
TEST_F(LoadedReader, AnEmptyQdsimStateIsAReaderThatDoesNotAnswer) {
    ::setenv("QDSIM_STATE", "", 1);
    ::setenv("XDG_STATE_HOME", state_.DefaultPlace().c_str(), 1);
    const ChildCall call = CallInChild([this] { return Open(); });
    ::unsetenv("XDG_STATE_HOME");
    ASSERT_TRUE(call.ended) << "the call hangs";
    EXPECT_EQ(call.result, 0);
    EXPECT_THAT(call.err, HasSubstr("QDSIM_STATE is set but empty"));
    EXPECT_FALSE(fs::exists(state_.DefaultPlace()));
}

TEST_F(LoadedReader, NoFileIsMadeOrWrittenThroughAPlantedLink) {
    ASSERT_EQ(state_.Qdsim("reset --no-latency").code, 0);
    // Each open changes the fault's count, so the text is replaced through a temporary file.
    ASSERT_EQ(state_.Qdsim("fault fail --op QDOpenVktUsbStor --at 1000").code, 0);
    const fs::path victim = state_.Directory() / "victim";
    testing_files::WriteFileBytes(victim, "precious");
    const std::string prefix = state_.State().string() + ".tmp." + std::to_string(::getpid()) + ".";
    for (int n = 0; n < 2000; ++n) {
        fs::create_symlink(victim, prefix + std::to_string(n));
    }
    const auto before = Snapshot(state_.State());
    EXPECT_EQ(Open(), 0) << "no temporary file could be made";
    EXPECT_EQ(Snapshot(state_.State()).at(""), before.at(""));

    fs::remove(state_.State().string() + ".lock");
    fs::create_symlink(victim, state_.State().string() + ".lock");
    EXPECT_EQ(Open(), 0) << "the lock is not taken through a link";
    EXPECT_EQ(ReadFileBytes(victim), "precious");
}

}  // namespace
}  // namespace sim::testing
