// An update recorded against the simulated reader, replayed, and recorded again: the tool
// meets the replay as it met the reader, so the second record holds the calls and answers
// of the first. Over each scheme, each kind of fault, a success after a retry and an unplug.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/image_generator.h"
#include "platform/testing/temp_files.h"
#include "reader/testing_sim_reader.h"
#include "reader/update_record.h"
#include "sim/record.h"
#include "sim/record_text_test.h"

namespace sim {
namespace {

class ReplayRoundTrip : public testing_sim::SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        g_pImageData = image_.data();
        g_nImageLength = static_cast<std::int32_t>(image_.size());
        std::ofstream(library_) << "library";
    }
    void TearDown() override {
        g_pImageData = nullptr;
        g_nImageLength = 0;
        SimReaderTest::TearDown();
    }

    // One update as velquinctl runs it, recorded; the record as the simulator reads it.
    std::optional<Record> RecordUpdate(bool& updated) {
        UpdateRecording recording({"velquinctl", library_});
        const ReaderUpdate update = UpdateReader();
        device_.Close();
        const UpdateRecording::Finished finished = recording.End(update);
        updated = finished.updated;
        std::string error;
        auto record = ParseRecord(finished.text, testing::ImageSha256(), &error);
        EXPECT_TRUE(record) << error;
        return record;
    }

    std::vector<std::uint8_t> image_ = firmware::GenerateFirmwareImage(firmware::kShippedVersion);
    testing_files::TempDir dir_;
    std::filesystem::path library_ = dir_.Path() / "libQdCRLib.so";
};

Fault FlipAt(std::uint32_t address, Operation op) {
    Fault flip = MakeFault(FaultKind::kFlipBit, op, 1, 1);
    flip.address = address;
    flip.bit = 3;
    return flip;
}

TEST_F(ReplayRoundTrip, TheReplayedUpdateMakesTheSameCallsAndGetsTheSameAnswers) {
    struct Case {
        const char* name;
        int scheme;
        std::vector<Fault> faults;
        bool updated;
    };
    const Case cases[] = {
        {"scheme 0", 0, {}, true},
        {"scheme 1", 1, {}, true},
        {"scheme 2", 2, {}, true},
        {"a write that fails once, then succeeds",
         2,
         {MakeFault(FaultKind::kFail, Operation::QDWriteFlash2, 3, 1)},
         true},
        {"a write that always fails",
         2,
         {MakeFault(FaultKind::kFail, Operation::QDWriteFlash2, 1, 0)},
         false},
        {"a write of nothing", 1, {MakeFault(FaultKind::kWriteNothing, std::nullopt, 2, 1)}, true},
        {"a partial write",
         2,
         {MakeFault(FaultKind::kWritePartial, Operation::QDWriteFlash2, 4, 1, -1)},
         true},
        {"a read-back bit flipped", 2, {FlipAt(0x0011, Operation::QDReadFlash2)}, true},
        {"a scheme-0 verify bit flipped",
         0,
         {FlipAt(0x2022, Operation::QDDmVerifyFlashWithRetry)},
         true},
        {"a reset that answers 0",
         2,
         {MakeFault(FaultKind::kResetResult, std::nullopt, 1, 1, 0)},
         true},
        {"a reader that comes back late",
         1,
         {MakeFault(FaultKind::kComebackAfterOpens, std::nullopt, 1, 1, 3)},
         true},
        {"a reader that never comes back",
         2,
         {MakeFault(FaultKind::kNoComeback, std::nullopt, 1, 1)},
         false},
        {"an unreadable status",
         2,
         {MakeFault(FaultKind::kStatusUnreadable, std::nullopt, 2, 1)},
         true},
        {"an incomplete erase",
         2,
         {MakeFault(FaultKind::kEraseIncomplete, Operation::QDEraseFlash2, 1, 1)},
         false},
        {"an unplug in the middle", 2, {MakeFault(FaultKind::kUnplug, std::nullopt, 40, 1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedReader& reader = UseReader(c.scheme, 0x1140);
        for (const Fault& fault : c.faults) {
            ASSERT_TRUE(reader.AddFault(fault));
        }
        bool updated = false;
        const auto original = RecordUpdate(updated);
        ASSERT_TRUE(original);
        EXPECT_EQ(updated, c.updated);
        if (!c.faults.empty()) {
            EXPECT_GT(reader.Faults().front().struck, 0u) << "the fault struck";
        }

        SimulatedReader replaying;
        replaying.StartReplay(std::make_shared<const Record>(*original), "original", 1);
        SetLibrary(BindInProcess(replaying));
        bool updatedAgain = false;
        const auto again = RecordUpdate(updatedAgain);
        ASSERT_TRUE(again);
        EXPECT_EQ(updatedAgain, updated);
        const auto replay = replaying.GetReplay();
        EXPECT_FALSE(replay->departure)
            << replay->departure->callNumber << ": recorded " << replay->departure->recorded
            << ", made " << replay->departure->made;
        EXPECT_EQ(replay->position, original->calls.size());
        ASSERT_EQ(again->calls.size(), original->calls.size());
        for (std::size_t i = 0; i < again->calls.size(); ++i) {
            ASSERT_TRUE(SameCall(again->calls[i], original->calls[i]))
                << "call " << i + 1 << ": " << DescribeAnswer(again->calls[i]) << " against "
                << DescribeAnswer(original->calls[i]);
        }
    }
}

}  // namespace
}  // namespace sim
