// The idle worker's polls in the trace: counted and summarised once a minute of the virtual
// clock, while an update's calls are traced one by one.
#include "reader/poll_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/traced_library.h"
#include "sim/testing/worker_fixture.h"

namespace {

using namespace testing_worker;
using Lines = std::vector<std::string>;

class PollTraceTest : public DLThreadTest {
  protected:
    void SetUp() override {
        DLThreadTest::SetUp();
        SetLibrary(TracedReaderLibrary(sim::BindInProcess(reader_)));
        platform::SetTraceSink([this](std::string_view source, int, std::string_view text) {
            if (source == "simulated_reader") {
                return;  // the simulated reader's own notes of a fault struck
            }
            lines_.push_back(std::string(source) + ": " + std::string(text));
        });
    }

    // The lines of `source` (every line when it is empty), taken: later calls see only newer
    // ones.
    Lines Take(std::string_view source) {
        Lines taken;
        for (const std::string& line : lines_) {
            if (source.empty() || line.starts_with(std::string(source) + ": ")) {
                taken.push_back(line);
            }
        }
        lines_.clear();
        return taken;
    }

    Lines lines_;  // the worker runs on the test's thread here
};

struct IdleCase {
    const char* name;
    void (*setUp)(sim::SimulatedReader& reader);
    bool plugged;
    const char* finding;
};

void AsItIs(sim::SimulatedReader&) {}
void InRomCode(sim::SimulatedReader& reader) {
    reader.SetState(sim::CodeState::kRomCode);
}
void WithUnreadableStatus(sim::SimulatedReader& reader) {
    reader.AddFault(sim::MakeFault(sim::FaultKind::kStatusUnreadable, std::nullopt, 1, 0));
}

class IdlePolls : public PollTraceTest, public ::testing::WithParamInterface<IdleCase> {};

// A minute of polls (600, one per 100 ms) is one line that says what they saw and how many
// calls they made; none of those calls, nor the reader's steps, has a line of its own.
TEST_P(IdlePolls, AMinuteOfPollsIsOneLine) {
    const IdleCase& c = GetParam();
    c.setUp(reader_);
    if (!c.plugged) {
        reader_.Unplug();
    }
    // The first poll looks for the reader; while it is there, the watch's polls follow.
    worker_.PostThreadMessage(WM_DL_WAIT_DEVICE, 0, 0);
    ASSERT_TRUE(worker_.PumpMessage());
    if (c.plugged) {
        worker_.PostThreadMessage(WM_DL_WATCH_DEVICE, 0, 0);
    }
    for (int poll = 1; poll < 600; ++poll) {
        ASSERT_TRUE(worker_.PumpMessage());
    }
    const std::size_t calls = reader_.Log().size();
    EXPECT_GT(calls, 600u);
    EXPECT_EQ(clock_.Now(), std::chrono::milliseconds(59'900));
    const Lines idle = Take("");
    EXPECT_TRUE(idle.empty()) << idle.front();

    ASSERT_TRUE(worker_.PumpMessage());  // the first poll of the next minute
    EXPECT_EQ(Take(""), Lines({"poll_trace: polled 600 times (" + std::to_string(calls) +
                               " calls), " + c.finding + "\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Readers, IdlePolls,
    ::testing::Values(IdleCase{"NoReader", &AsItIs, false, "no reader"},
                      IdleCase{"Reader", &AsItIs, true, "reader 1140 in flash code"},
                      IdleCase{"RomCode", &InRomCode, true, "reader 0000 in ROM code"},
                      IdleCase{"Unreadable", &WithUnreadableStatus, true,
                               "reader ffff (its version unreadable)"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the polls see changes (the reader is plugged in): the polls before are summarised at
// once. START summarises the polls so far, and the update's calls are traced one by one.
TEST_F(PollTraceTest, AChangeAndAnUpdateEndTheSummarySoFar) {
    reader_.Unplug();
    worker_.PostThreadMessage(WM_DL_WAIT_DEVICE, 0, 0);
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_TRUE(worker_.PumpMessage());
    }
    const std::size_t missing = reader_.Log().size();
    reader_.Plug();
    ASSERT_TRUE(worker_.PumpMessage());
    const std::size_t found = reader_.Log().size() - missing;
    EXPECT_EQ(Take("poll_trace"), Lines({"poll_trace: polled 3 times (" + std::to_string(missing) +
                                         " calls), no reader\n"}));

    worker_.m_bUpdating = true;
    worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
    reader_.ClearLog();
    ASSERT_TRUE(worker_.PumpMessage());
    ASSERT_EQ(dialog_.Results().back(), (Posted{WM_DL_RESULT, 1, 0}));
    ASSERT_GE(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], "poll_trace: polled 1 time (" + std::to_string(found) +
                             " calls), reader 1140 in flash code\n");
    EXPECT_EQ(lines_[1], "dlthread: Update FW \n");
    EXPECT_EQ(Take("traced_library").size(), reader_.Log().size());
}

}  // namespace
