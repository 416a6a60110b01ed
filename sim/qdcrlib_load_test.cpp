// The simulated reader as the tool meets it: the library loaded by its full path at run time.

#include <fstream>

#include "sim/testing/loaded_reader.h"
#include "sim/testing/record_text.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

// Nothing is reset beforehand, so this covers the state that the first open makes by itself.
TEST_F(LoadedReader, AFreshReaderRunsFlashCode1140AndPersists) {
    const QDHANDLE handle = Open();
    ASSERT_NE(handle, 0);
    std::uint8_t status[16] = {};
    ASSERT_EQ(library_.QDReadStatus(handle, status, 16), 1);
    // The version is stored high byte first: 0x11 * 256 + 0x40 is 0x1140.
    EXPECT_EQ(status[7] * 256 + status[8], 0x1140);
    EXPECT_EQ(status[15] & 0x80, 0x80);
    std::uint8_t extended[32] = {};
    ASSERT_EQ(library_.QDPpStatus(handle, extended, 32), 1);
    // Comparing with the whole mask requires both bits, 0x40 and 0x02; a plain nonzero test would
    // pass with one.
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

// The fault names no count, so it strikes once: the first status read fails and the second
// succeeds. The log is compared whole, which also proves that the second read carries no fault
// note and that no other call was logged.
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

// Each qdsim command changes the state between two library calls, which works because the library
// visits the state anew on each call. Unplugging must both kill the handle already given and make
// new opens fail, until the plug command lets an open succeed again.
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
    // Taken after the reset, so the files it wrote are the baseline and only the calls below can
    // make a difference.
    const auto before = Snapshot(state);
    for (int i = 0; i < 50; ++i) {
        // Each round logs two calls, an open and a close, so 50 rounds make the 100 records
        // counted below.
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
    // Records of 48 bytes start after a 4096-byte head, so 100 of them end at 4096 + 4800 = 8896.
    // Only the head's first 48 bytes may differ; the rest of the head and everything from 8896 on
    // must match.
    const std::size_t records = 4096 + 100 * 48;
    EXPECT_EQ(calls.bytes.substr(records), before.at(".calls").bytes.substr(records));
    EXPECT_EQ(calls.bytes.substr(head, 4096 - head),
              before.at(".calls").bytes.substr(head, 4096 - head));
    EXPECT_THAT(state_.Qdsim("status").out, HasSubstr("calls logged: 100\n"));
    // A leftover temporary file would mean that some file had been replaced rather than written in
    // place.
    for (const auto& entry : fs::directory_iterator(state.parent_path())) {
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
    }
}

// A replay goes on from process to process: qdsim puts it into the state, the library answers
// each call from it, and status names the call that departed.
TEST_F(LoadedReader, AReplayAnswersAsRecordedUntilACallDeparts) {
    const std::string record = (state_.Directory() / "update.jsonl").string();
    std::ofstream(record, std::ios::binary) << SmallUpdate();
    const Outcome replay = state_.Qdsim("replay --speed 1000 " + record);
    ASSERT_EQ(replay.code, 0) << replay.err;
    EXPECT_EQ(replay.out, "replaying " + record + ": 6 calls, speed 1000\n");

    // The handle is the recorded one, and the calls below must pass it as 3 to match the record.
    EXPECT_EQ(Open(), 3);
    std::uint8_t status[16] = {};
    EXPECT_EQ(library_.QDReadStatus(3, status, 16), 1);
    EXPECT_EQ(status[2] * 256 + status[3], 0x0105) << "the recorded status: ROM code";
    EXPECT_EQ(library_.QDEraseFlash2(3, 1, 0), 1);
    // The block is all 0x5A, yet the read below returns 0x7e at offset 17: a replay answers with
    // the recorded bytes, not with what was just written.
    const std::vector<std::uint8_t> block(4096, 0x5A);
    EXPECT_EQ(library_.QDWriteFlash2(3, 40960, 4096, block.data(), 4096), 1);
    std::vector<std::uint8_t> readBack(4096);
    EXPECT_EQ(library_.QDReadFlash2(3, 40960, 4096, readBack.data(), 4096), 1);
    EXPECT_EQ(readBack[17], 0x7e);
    EXPECT_EQ(readBack[16], RecordImage()[40960 + 16]);
    // Open, status, erase, write and read have matched, so five of the six calls are used up and
    // only the recorded close is left.
    EXPECT_THAT(state_.Qdsim("status").out,
                HasSubstr("replay: " + record + ", call 5 of 6, speed 1000\n"));

    // A reset where the close was recorded departs from the replay. From then on even the close
    // that would have matched fails, and the position stays at call 5 while the departure names
    // call 6.
    EXPECT_EQ(library_.QDDmResetFlash(3), 0) << "not the recorded close";
    EXPECT_EQ(library_.QDClose(3), 0) << "the reader is gone";
    const Outcome shown = state_.Qdsim("status");
    EXPECT_THAT(shown.out, HasSubstr("replay: " + record +
                                     ", call 5 of 6, speed 1000\n"
                                     "departed at call 6: recorded QDClose(handle=3), made "
                                     "QDDmResetFlash(handle=3)\n"));
    // The same departure must be readable by programs, with the call number as a number and not as
    // text.
    const auto json = nlohmann::json::parse(state_.Qdsim("status --json").out);
    EXPECT_EQ(json["replay"]["departure"]["call"], 6);
    EXPECT_EQ(json["replay"]["departure"]["made"], "QDDmResetFlash(handle=3)");

    // A reset also ends the replay. The handle then tells the two apart: the model's first open
    // gives 1, where the record gave 3.
    ASSERT_EQ(state_.Qdsim("reset --no-latency").code, 0);
    EXPECT_THAT(state_.Qdsim("status").out, HasSubstr("replay: none\n"));
    EXPECT_EQ(Open(), 1) << "a fresh reader of the model again";
}

}  // namespace
}  // namespace sim::testing
