#include "platform/trace_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// An output that can be made to stop taking lines, as a pipe that no one reads: a write then
// waits until it is opened again. It records the lines and the thread that wrote each.
class GatedOutput {
  public:
    platform::TraceWriter::Output Output() {
        return {[this](std::size_t) {
                    std::lock_guard lock(mutex_);
                    return open_;
                },
                [this](std::string_view line) {
                    std::unique_lock lock(mutex_);
                    ++entered_;
                    changed_.notify_all();
                    changed_.wait(lock, [this] { return open_; });
                    lines_.emplace_back(line);
                    writers_.push_back(std::this_thread::get_id());
                }};
    }
    void SetOpen(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    // Until a write has begun (and waits, when the output is closed).
    void WaitForWrites(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::thread::id> Writers() {
        std::lock_guard lock(mutex_);
        return writers_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int entered_ = 0;
    std::vector<std::string> lines_;
    std::vector<std::thread::id> writers_;
};

// An output that takes lines at once: each is written in the caller's thread, in order, and
// a flush has nothing to wait for.
TEST(TraceWriter, AnOutputThatTakesLinesAtOnceGetsThemAtOnceInTheCallersThread) {
    GatedOutput output;
    platform::TraceWriter writer(output.Output(), 8);
    for (int i = 0; i < 5; ++i) {
        writer.Write("line " + std::to_string(i) + "\n");
    }
    EXPECT_THAT(output.Lines(),
                ElementsAre("line 0\n", "line 1\n", "line 2\n", "line 3\n", "line 4\n"));
    EXPECT_THAT(output.Writers(), testing::Each(std::this_thread::get_id()));
    platform::VirtualClock clock;
    platform::SetClock(&clock);
    EXPECT_TRUE(writer.Flush(1s));
    platform::SetClock(nullptr);
    EXPECT_TRUE(clock.Waits().empty());
}

// An output that stops taking lines: the callers never wait; the lines beyond the queue's
// room are dropped and counted, and once the output takes lines again, the queued ones come
// in order, then how many were dropped, once; then lines are written at once again.
TEST(TraceWriter, AStuckOutputNeverHoldsTheCallerAndTheDroppedLinesAreCounted) {
    GatedOutput output;
    output.SetOpen(false);
    platform::TraceWriter writer(output.Output(), 3 * std::string("line 0\n").size());
    writer.Write("first\n");
    output.WaitForWrites(1);  // the writer's thread waits in the output with it
    for (int i = 0; i < 8; ++i) {
        writer.Write("line " + std::to_string(i) + "\n");
    }
    EXPECT_TRUE(output.Lines().empty());

    output.SetOpen(true);
    EXPECT_TRUE(writer.Flush(10s));
    EXPECT_THAT(output.Lines(), ElementsAre("first\n", "line 0\n", "line 1\n", "line 2\n",
                                            "... 5 trace lines dropped\n"));
    EXPECT_THAT(output.Writers(), testing::Each(testing::Ne(std::this_thread::get_id())));

    writer.Write("after\n");
    EXPECT_EQ(output.Lines().back(), "after\n");
    EXPECT_EQ(output.Writers().back(), std::this_thread::get_id());
}

// A flush never waits longer than its bound for an output that does not take lines, however
// long the output would keep it.
TEST(TraceWriter, AFlushGivesUpOnAStuckOutputAtItsBound) {
    GatedOutput output;
    output.SetOpen(false);
    platform::TraceWriter writer(output.Output(), 64);
    writer.Write("stuck\n");
    output.WaitForWrites(1);

    platform::VirtualClock clock;
    platform::SetClock(&clock);
    EXPECT_FALSE(writer.Flush(1s));
    platform::SetClock(nullptr);
    std::chrono::microseconds waited{0};
    for (const auto wait : clock.Waits()) {
        waited += wait;
    }
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 1s + 10ms);

    output.SetOpen(true);  // lets the writer's thread end with the writer
    EXPECT_TRUE(writer.Flush(10s));
    EXPECT_THAT(output.Lines(), ElementsAre("stuck\n"));
}

}  // namespace
