// Replay of an update record in the simulated reader: each call the record holds is answered
// as recorded, after its recorded time; looks around the update are answered leniently; a
// call that departs fails, and so does every call after it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "platform/testing/temp_files.h"
#include "reader/reader_library.h"
#include "sim/simulated_reader.h"
#include "sim/state_file.h"
#include "sim/testing/record_text.h"

namespace sim {
namespace {

using namespace sim::testing;
using std::chrono::microseconds;

// Parses the text afresh at each use and hands it over as shared and const, the form a replay
// holds its record in.
std::shared_ptr<const Record> SmallRecord() {
    std::string error;
    auto record = ParseRecord(SmallUpdate(), ImageSha256(), &error);
    EXPECT_TRUE(record) << error;
    return std::make_shared<const Record>(std::move(*record));
}

// Drives the replay through the same library functions the tool calls, bound to a reader in this
// process. The virtual clock notes the waits, so recorded times can be checked.
class Replaying : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetClock(&clock_);
        // Speed 2 halves the recorded times; the expected waits below rest on it.
        reader_.StartReplay(SmallRecord(), "small.jsonl", 2);
        library_ = BindInProcess(reader_);
    }
    // The platform was given a pointer to clock_, so it has to be taken back before the fixture
    // and its clock are destroyed.
    void TearDown() override { platform::SetClock(nullptr); }

    // The calls of the record, made as the tool made them; the results.
    std::vector<std::int64_t> RunUpdate(std::vector<std::uint8_t>& readBack) {
        std::vector<std::int64_t> results;
        uint32_t index = 0;
        const QDHANDLE handle = library_.QDOpenVktUsbStor(&index);
        results.push_back(handle);
        std::uint8_t status[16] = {};
        results.push_back(library_.QDReadStatus(handle, status, 16));
        // Copied out because the buffer ends with this function, while the tests look at the block
        // afterwards.
        status_.assign(status, status + 16);
        results.push_back(library_.QDEraseFlash2(handle, 1, 0));
        // The fill is not part of the match: a recorded write is described by its address and
        // sizes, not by its bytes.
        const std::vector<std::uint8_t> block(4096, 0x5A);
        results.push_back(library_.QDWriteFlash2(handle, 40960, 4096, block.data(), 4096));
        // Zeroed and sized first, so the read has room for 4096 bytes and what a test finds there
        // was put there by the replay.
        readBack.assign(4096, 0);
        results.push_back(library_.QDReadFlash2(handle, 40960, 4096, readBack.data(), 4096));
        results.push_back(library_.QDClose(handle));
        return results;
    }

    platform::VirtualClock clock_;
    SimulatedReader reader_;
    ReaderLibrary library_;
    std::vector<std::uint8_t> status_;
};

TEST_F(Replaying, TheRecordedCallsAreAnsweredAsRecordedAfterTheirTimeOverTheSpeed) {
    std::vector<std::uint8_t> readBack;
    // The open answers with the handle 3, and the five other calls with 1 for success.
    EXPECT_EQ(RunUpdate(readBack), (std::vector<std::int64_t>{3, 1, 1, 1, 1, 1}));
    EXPECT_EQ(status_[3], 0x05) << "the recorded status block";
    std::vector<std::uint8_t> expected(RecordImage().begin() + 40960,
                                       RecordImage().begin() + 40960 + 4096);
    // The differing run at offset 17 of the read, which is image address 40977.
    expected[17] = 0x7e;
    EXPECT_EQ(readBack, expected) << "the image's bytes with the differing run laid over";
    // Shows that the image has another value there; if it had the same one, the comparison above
    // would pass even with the run left out.
    EXPECT_NE(RecordImage()[40960 + 17], 0x7e);
    // One wait for each call, in order: the open's recorded 20000 becomes 10000, and the read's
    // 12000 becomes 6000.
    EXPECT_EQ(clock_.Waits(), (std::vector<microseconds>{microseconds(10000), microseconds(1000),
                                                         microseconds(300000), microseconds(20000),
                                                         microseconds(6000), microseconds(1000)}));
    const auto replay = reader_.GetReplay();
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->position, 6u);
    EXPECT_EQ(replay->total, 6u);
    EXPECT_FALSE(replay->departure);
    EXPECT_EQ(reader_.Log().size(), 6u) << "replayed calls are logged";
}

TEST_F(Replaying, LooksBeforeTheUpdateAndAfterItsEndAreAnsweredWithoutMovingOn) {
    uint32_t index = 0;
    std::uint8_t status[16] = {};
    // The record's next call is the open, so this is no exact match. It comes before the first
    // change, the erase, and so gets the answer of the recorded status call.
    EXPECT_EQ(library_.QDReadStatus(3, status, 16), 1) << "a look before the first open";
    EXPECT_EQ(status[3], 0x05);
    // The only recorded close is call 6, behind all the changes. The search for a look covers the
    // whole record, not just the part before the first change.
    EXPECT_EQ(library_.QDClose(3), 1) << "the record's own close answers it";
    EXPECT_EQ(reader_.GetReplay()->position, 0u);
    std::vector<std::uint8_t> readBack;
    // The looks above left the position at 0, so the full update still matches from its first
    // call.
    EXPECT_EQ(RunUpdate(readBack), (std::vector<std::int64_t>{3, 1, 1, 1, 1, 1}));
    // With the position at 6 of 6 the search runs from the back, and finds the open that was call
    // 1.
    EXPECT_EQ(library_.QDOpenVktUsbStor(&index), 3) << "after the end, as last answered";
    EXPECT_EQ(library_.QDReadStatus(3, status, 16), 1);
    EXPECT_EQ(library_.QDClose(3), 1);
    EXPECT_EQ(reader_.GetReplay()->position, 6u);
    EXPECT_FALSE(reader_.GetReplay()->departure);
}

TEST_F(Replaying, ACallThatDepartsFailsAndSoDoesEveryLaterOne) {
    // Two of the cases and the calls below refer to this block, so it must outlive them.
    const std::vector<std::uint8_t> block(4096, 0x5A);
    struct Case {
        const char* name;
        int callsFirst;  // of the record, made as recorded
        std::function<std::int64_t(ReaderLibrary&)> departing;
        Departure departure;
    };
    // With callsFirst calls answered, the departing one is compared with the call numbered
    // callsFirst + 1, hence 3, 4, 4 and 7. The look in the middle departs because the erase, the
    // first change, is already behind it and the end is not yet reached; the same call would be
    // answered at the start or after call 6.
    const Case cases[] = {
        {"another operation",
         2,
         [](ReaderLibrary& l) { return l.QDDmEraseFlash(3); },
         {3, "QDEraseFlash2(handle=3, mode=1, reserved=0)", "QDDmEraseFlash(handle=3)"}},
        {"other arguments",
         3,
         [&](ReaderLibrary& l) { return l.QDWriteFlash2(3, 36864, 4096, block.data(), 4096); },
         {4, "QDWriteFlash2(handle=3, address=40960, count=4096, dataSize=4096)",
          "QDWriteFlash2(handle=3, address=36864, count=4096, dataSize=4096)"}},
        {"a look in the middle of the update",
         3,
         [](ReaderLibrary& l) {
             std::uint8_t status[16];
             return l.QDReadStatus(3, status, 16);
         },
         {4, "QDWriteFlash2(handle=3, address=40960, count=4096, dataSize=4096)",
          "QDReadStatus(handle=3, length=16)"}},
        {"a change beyond the end",
         6,
         [](ReaderLibrary& l) { return l.QDDmResetFlash(3); },
         {7, "nothing (the record has ended)", "QDDmResetFlash(handle=3)"}},
    };
    for (const Case& c : cases) {
        reader_.StartReplay(SmallRecord(), "small.jsonl", 1);
        std::vector<std::uint8_t> readBack;
        // This full run sizes readBack to 4096 bytes, which the read among the calls below writes
        // into. Without it the vector would be empty.
        RunUpdate(readBack);
        // Starts over with position 0 and no departure, undoing the progress of the run above.
        reader_.StartReplay(SmallRecord(), "small.jsonl", 1);
        // Again, only the first calls.
        std::vector<std::function<std::int64_t()>> calls = {
            [&] {
                uint32_t index = 0;
                return library_.QDOpenVktUsbStor(&index);
            },
            [&] {
                std::uint8_t status[16];
                return library_.QDReadStatus(3, status, 16);
            },
            [&] { return library_.QDEraseFlash2(3, 1, 0); },
            [&] { return library_.QDWriteFlash2(3, 40960, 4096, block.data(), 4096); },
            [&] { return library_.QDReadFlash2(3, 40960, 4096, readBack.data(), 4096); },
            [&] { return library_.QDClose(3); },
        };
        for (int i = 0; i < c.callsFirst; ++i) {
            // The recorded results are all nonzero, so a 0 here would mean an early departure, and
            // the rest of the case would be checking the wrong call.
            ASSERT_NE(calls[i](), 0) << c.name << ": call " << i + 1;
        }
        EXPECT_EQ(c.departing(library_), 0) << c.name;
        const auto replay = reader_.GetReplay();
        ASSERT_TRUE(replay->departure) << c.name;
        EXPECT_EQ(*replay->departure, c.departure) << c.name;
        // These are the calls the record holds next, so they would match if the departure did not
        // come first. When callsFirst is 6 there are none left.
        for (std::size_t i = c.callsFirst; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i](), 0) << c.name << ": the reader is gone at call " << i + 1;
        }
        uint32_t index = 0;
        // An open is a look and could be answered leniently, but Answer checks for a departure
        // before it searches.
        EXPECT_EQ(library_.QDOpenVktUsbStor(&index), 0) << c.name << ": even a look fails";
    }
}

TEST(ReplayState, PositionAndDepartureGoThroughTheStateFilesToTheNextVisit) {
    testing_files::TempDir directory;
    const auto path = directory.Path() / "reader.state";
    const std::string text = SmallUpdate();
    std::string error;
    ASSERT_TRUE(StartReplay(path, text, SmallRecord(), "/records/small.jsonl", 4, &error)) << error;
    // Each visit gets its reader from the state files and leaves it there, so whatever a later
    // visit sees has gone through them. An assertion that fails in here ends only this lambda, not
    // the test.
    auto visit = [&](const std::function<void(SimulatedReader&)>& call) {
        ASSERT_TRUE(WithState(path, call, &error)) << error;
    };
    QDHANDLE handle = 0;
    visit([&](SimulatedReader& reader) {
        uint32_t index = 0;
        handle = reader.QDOpenVktUsbStor(&index);
        EXPECT_EQ(reader.TakeLatency(), microseconds(5000)) << "20 ms over speed 4";
    });
    EXPECT_EQ(handle, 3);
    // Continues at position 1: the status call matches call 2, and the erase of another kind
    // departs where call 3 was due.
    visit([&](SimulatedReader& reader) {
        std::uint8_t status[16];
        EXPECT_EQ(reader.QDReadStatus(3, status, 16), 1);
        EXPECT_EQ(reader.QDDmEraseFlash(3), 0);
    });
    std::optional<ReplayProgress> progress;
    visit([&](SimulatedReader& reader) {
        // Taken before the next call, so it shows what was read back from the files and not what
        // this visit did.
        progress = reader.GetReplay();
        EXPECT_EQ(reader.QDEraseFlash2(3, 1, 0), 0) << "still gone";
    });
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->recordName, "/records/small.jsonl");
    // The open and the status call; the call that departed is not counted.
    EXPECT_EQ(progress->position, 2u);
    EXPECT_EQ(progress->speed, 4u);
    EXPECT_EQ(progress->departure, (Departure{3, "QDEraseFlash2(handle=3, mode=1, reserved=0)",
                                              "QDDmEraseFlash(handle=3)"}));

    // A fresh reader in the place leaves replay.
    SimulatedReader fresh;
    std::string unreadable;
    // A reader that never started a replay takes the place of the one that departed, so the next
    // visit finds no replay at all.
    ASSERT_TRUE(ReplaceState(path, fresh, &unreadable, &error)) << error;
    visit([&](SimulatedReader& reader) { EXPECT_FALSE(reader.GetReplay()); });
}

TEST(ReplayState, AStateWhoseRecordIsNotTheOneItCountsIsRefused) {
    testing_files::TempDir directory;
    const auto path = directory.Path() / "reader.state";
    std::string error;
    ASSERT_TRUE(StartReplay(path, SmallUpdate(), SmallRecord(), "small.jsonl", 1, &error));
    // A well-formed record with a header, a result and no calls, so it is the count that gives it
    // away. The temporary stream closes at the end of the statement, which puts the text on disk
    // before WithState reads it.
    std::ofstream(directory.Path() / "reader.state.replay", std::ios::binary)
        << HeaderLine() << ResultLine();
    // The visit itself does nothing, so the refusal must come from loading the state.
    EXPECT_FALSE(WithState(
        path, [](SimulatedReader&) {}, &error));
    // The message names the file and both counts: 0 calls found, 6 counted by the state.
    EXPECT_THAT(error, ::testing::HasSubstr(
                           "reader.state.replay is not the record the state replays (0 calls, "
                           "not 6)"));
}

}  // namespace
}  // namespace sim
