// The simulated reader as the tool meets it: the library loaded by its full path at run time.

#include "sim/loaded_reader_test.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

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
    EXPECT_EQ(calls.identity, before.at(".calls").identity) << "the calls are written in place";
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
