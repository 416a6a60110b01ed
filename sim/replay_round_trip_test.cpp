// An update recorded against the simulated reader, replayed, and recorded again: the tool
// meets the replay as it met the reader, so the second record holds the calls and answers
// of the first. Over each scheme, each kind of fault, a success after a retry and an unplug.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/image_generator.h"
#include "platform/testing/temp_files.h"
#include "reader/testing/installed_image.h"
#include "reader/update_record.h"
#include "sim/record.h"
#include "sim/testing/record_text.h"
#include "sim/testing/sim_reader_fixture.h"

namespace sim {
namespace {

class ReplayRoundTrip : public testing_sim::SimReaderTest {
  protected:
    void SetUp() override {
        SimReaderTest::SetUp();
        testing_image::InstallImage(image_);
        std::ofstream(library_) << "library";
    }
    void TearDown() override {
        testing_image::RemoveImage();
        SimReaderTest::TearDown();
    }

    // One update as velquinctl runs it, recorded; the record as the simulator reads it, and
    // its result line without the time taken.
    std::optional<Record> RecordUpdate(bool& updated, nlohmann::json& result) {
        UpdateRecording recording({"velquinctl", library_});
        const ReaderUpdate update = UpdateReader();
        device_.Close();
        const UpdateRecording::Finished finished = recording.End(update);
        updated = finished.updated;
        const std::string_view text = finished.text;
        const std::size_t last = text.find_last_of('\n', text.size() - 2);
        result = nlohmann::json::parse(text.substr(last + 1), nullptr, false);
        EXPECT_TRUE(result.is_object()) << text.substr(last + 1);
        for (const char* timed : {"seconds", "text"}) {
            result.erase(timed);
        }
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

// Each scheme's own operations, for faults that watch one of them.
struct SchemeOperations {
    int scheme;
    Operation write;
    Operation read;  // what reads the written bytes back (scheme 0: the reader's own verify)
    Operation erase;
};
constexpr SchemeOperations kSchemes[] = {
    {0, Operation::QDDmWriteFlashWithRetry, Operation::QDDmVerifyFlashWithRetry,
     Operation::QDDmEraseFlash},
    {1, Operation::QDWriteFlash, Operation::QDReadFlash, Operation::QDEraseFlash},
    {2, Operation::QDWriteFlash2, Operation::QDReadFlash2, Operation::QDEraseFlash2},
};

struct Case {
    std::string name;
    int scheme;
    std::vector<Fault> faults;
    std::optional<bool> updated;  // none where the scheme decides whether the update gets by
};

// Every kind of fault in every scheme where it means something, a success after a retry and an
// unplug among them.
std::vector<Case> RoundTripCases() {
    std::vector<Case> cases;
    for (const SchemeOperations& s : kSchemes) {
        const std::string in = " (scheme " + std::to_string(s.scheme) + ")";
        const auto add = [&](std::string name, std::vector<Fault> faults,
                             std::optional<bool> updated) {
            cases.push_back({name + in, s.scheme, std::move(faults), updated});
        };
        add("no fault", {}, true);
        add("a write that fails once, then succeeds", {MakeFault(FaultKind::kFail, s.write, 3, 1)},
            true);
        add("a write that always fails", {MakeFault(FaultKind::kFail, s.write, 1, 0)}, false);
        add("a read-back bit flipped once", {FlipAt(0x2011, s.read)}, true);
        add("a reset that answers 0", {MakeFault(FaultKind::kResetResult, std::nullopt, 1, 1, 0)},
            true);
        add("a reader that comes back late",
            {MakeFault(FaultKind::kComebackAfterOpens, std::nullopt, 1, 1, 3)}, true);
        add("a reader that never comes back",
            {MakeFault(FaultKind::kNoComeback, std::nullopt, 1, 1)}, false);
        add("an unreadable status", {MakeFault(FaultKind::kStatusUnreadable, std::nullopt, 2, 1)},
            std::nullopt);
        add("an unplug in the middle", {MakeFault(FaultKind::kUnplug, std::nullopt, 40, 1)}, false);
        if (s.scheme != 0) {
            // Scheme 0's reader checks its own packets: nothing of these reaches the tool.
            add("a write of nothing", {MakeFault(FaultKind::kWriteNothing, s.write, 2, 1)}, true);
            add("a partial write", {MakeFault(FaultKind::kWritePartial, s.write, 4, 1, -1)}, true);
            add("an incomplete erase", {MakeFault(FaultKind::kEraseIncomplete, s.erase, 1, 1)},
                std::nullopt);
        }
    }
    return cases;
}

TEST_F(ReplayRoundTrip, TheReplayedUpdateMakesTheSameCallsAndGetsTheSameAnswers) {
    const std::vector<Case> cases = RoundTripCases();
    ASSERT_GE(cases.size(), 30u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedReader& reader = UseReader(c.scheme, 0x1140);
        for (const Fault& fault : c.faults) {
            ASSERT_TRUE(reader.AddFault(fault));
        }
        bool updated = false;
        nlohmann::json result;
        const auto original = RecordUpdate(updated, result);
        ASSERT_TRUE(original);
        if (c.updated) {
            EXPECT_EQ(updated, *c.updated);
        }
        if (!c.faults.empty()) {
            EXPECT_GT(reader.Faults().front().struck, 0u) << "the fault struck";
        }

        SimulatedReader replaying;
        replaying.StartReplay(std::make_shared<const Record>(*original), "original", 1);
        SetLibrary(BindInProcess(replaying));
        bool updatedAgain = false;
        nlohmann::json resultAgain;
        const auto again = RecordUpdate(updatedAgain, resultAgain);
        ASSERT_TRUE(again);
        EXPECT_EQ(updatedAgain, updated);
        EXPECT_EQ(resultAgain, result) << "the reader is left as the original update left it";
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
