/*
 * Runs two waits on a virtual clock and checks their order and sum: 128 ms and 256 ms give 384000
 * microseconds.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(VirtualClock, RecordsWaitsAndAdvancesThroughTheSeam) {
    platform::VirtualClock clock;
    platform::SetClock(&clock);
    platform::SleepMs(128);
    platform::SleepMs(256);
    // Uninstalled before the checks, as the clock is a local.
    platform::SetClock(nullptr);

    EXPECT_EQ(clock.Waits(), (std::vector<std::chrono::microseconds>{128000us, 256000us}));
    EXPECT_EQ(clock.Now(), 384000us);
    clock.ClearWaits();
    EXPECT_TRUE(clock.Waits().empty());
    EXPECT_EQ(&platform::CurrentClock(), &platform::CurrentClock());
    EXPECT_NE(&platform::CurrentClock(), static_cast<platform::Clock*>(&clock));
}
