// The simulated reader as the tool meets it: libQdCRLib.so loaded by name at run time.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstring>

#include "reader/reader_library.h"
#include "sim/broken_states_test.h"
#include "sim/sim_process_test.h"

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
        ::write(out[1], &result, sizeof result);
        ::_exit(0);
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

class LoadedReader : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("QDSIM_STATE", state_.State().c_str(), 1);
        library_ =
            LoadReaderLibrary(std::filesystem::path(VELQUIN_BUILD_DIR) / kReaderLibraryFileName);
    }
    void TearDown() override { ::unsetenv("QDSIM_STATE"); }

    QDHANDLE Open() {
        uint32_t index = 0;
        return library_.QDOpenVktUsbStor(&index);
    }

    StateDirectory state_;
    ReaderLibrary library_;
};

TEST_F(LoadedReader, AFreshReaderRunsFlashCode1140AndPersists) {
    const QDHANDLE handle = Open();
    ASSERT_NE(handle, 0);
    std::uint8_t status[16] = {};
    ASSERT_EQ(library_.QDReadStatus(handle, status, 16), 1);
    EXPECT_EQ(status[7] * 256 + status[8], 0x1140);
    EXPECT_EQ(status[15] & 0x80, 0x80);
    std::uint8_t extended[32] = {};
    ASSERT_EQ(library_.QDPpStatus(handle, extended, 32), 1);
    EXPECT_EQ(extended[29] & 0x42, 0x42) << "scheme 2";
    EXPECT_EQ(extended[21] & 0x40, 0x40) << "flash code";
    EXPECT_EQ(library_.QDClose(handle), 1);
    EXPECT_TRUE(std::filesystem::exists(state_.State()));

    // The calls are in the state, for another process to see.
    const Outcome log = state_.Qdsim("log");
    ASSERT_EQ(log.code, 0);
    EXPECT_THAT(log.out, HasSubstr("QDOpenVktUsbStor(0) = " + std::to_string(handle)));
    EXPECT_THAT(log.out, HasSubstr("QDClose(" + std::to_string(handle) + ") = 1"));
}

TEST_F(LoadedReader, TheLogSaysWhichKindOfFaultStruckACall) {
    ASSERT_EQ(state_.Qdsim("reset --no-latency").code, 0);
    ASSERT_EQ(state_.Qdsim("fault status-unreadable --op QDReadStatus").code, 0);
    const QDHANDLE handle = Open();
    std::uint8_t status[16] = {};
    EXPECT_EQ(library_.QDReadStatus(handle, status, 16), 0);
    EXPECT_EQ(library_.QDReadStatus(handle, status, 16), 1);
    const std::string h = std::to_string(handle);
    EXPECT_EQ(state_.Qdsim("log").out, "QDOpenVktUsbStor(0) = " + h + "\nQDReadStatus(" + h +
                                           ", 16) = 0  [status-unreadable]\nQDReadStatus(" + h +
                                           ", 16) = 1\n");
}

TEST_F(LoadedReader, AnotherProcessPullsTheReaderOut) {
    ASSERT_EQ(state_.Qdsim("reset --no-latency").code, 0);
    const QDHANDLE handle = Open();
    ASSERT_NE(handle, 0);
    ASSERT_EQ(state_.Qdsim("unplug").code, 0);
    std::uint8_t status[16] = {};
    EXPECT_EQ(library_.QDReadStatus(handle, status, 16), 0) << "the handle died";
    EXPECT_EQ(Open(), 0);
    ASSERT_EQ(state_.Qdsim("plug").code, 0);
    EXPECT_NE(Open(), 0);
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

TEST_F(LoadedReader, IdleCallsWriteOnlyTheirRecordsAndTheCountersBesideThem) {
    ASSERT_EQ(state_.Qdsim("reset --no-latency").code, 0);
    const fs::path state = state_.State();
    const auto before = Snapshot(state);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(library_.QDClose(Open()), 1);
    }
    const auto after = Snapshot(state);
    EXPECT_EQ(after.at(""), before.at("")) << "the text is neither written nor replaced";
    EXPECT_EQ(after.at(".flash"), before.at(".flash")) << "nor is the flash";
    const Entry& calls = after.at(".calls");
    EXPECT_EQ(calls.inode, before.at(".calls").inode) << "the calls are written in place";
    EXPECT_EQ(calls.size, before.at(".calls").size);
    // Beyond the counters and the one open handle of the head, and the 100 records, every
    // byte is as it was.
    const std::size_t head = 48;
    const std::size_t records = 4096 + 100 * 48;
    EXPECT_EQ(calls.bytes.substr(records), before.at(".calls").bytes.substr(records));
    EXPECT_EQ(calls.bytes.substr(head, 4096 - head),
              before.at(".calls").bytes.substr(head, 4096 - head));
    EXPECT_THAT(state_.Qdsim("status").out, HasSubstr("calls logged: 100\n"));
    for (const auto& entry : fs::directory_iterator(state.parent_path())) {
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace sim::testing
