/*
 * Tries for the exclusive update lock until it is taken, the time is up or another result ends the
 * wait, and hands the last result to the caller.
 */
#include "app/ctl/lock_wait.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "reader/dlthread.h"

namespace ctl {
namespace {

// How often a waiting update looks again whether the other one has ended.
constexpr std::chrono::microseconds kLockLookInterval{100000};

}  // namespace

platform::UpdateLock::Result TakeUpdateLock(platform::UpdateLock& lock,
                                            std::optional<unsigned> waitSeconds) {
    using Result = platform::UpdateLock::Result;
    platform::Clock& clock = platform::CurrentClock();
    const std::chrono::microseconds deadline =
        clock.Now() + std::chrono::seconds(waitSeconds.value_or(0));
    // The first attempt counts too, so without a wait polls are met with kUpdateLockTries attempts
    // in total.
    int pollTries = 1;
    for (;;) {
        const Result result = lock.TryLock(platform::UpdateLock::Mode::kExclusive);
        const std::chrono::microseconds now = clock.Now();
        if (result == Result::kPollsRunning && (pollTries < kUpdateLockTries || now < deadline)) {
            ++pollTries;
            platform::SleepMs(kUpdateLockRetryWaitMs);
        } else if (result == Result::kUpdateRunning && now < deadline) {
            // The last sleep is cut to end at the deadline: with 30 ms left it lasts 30 ms, not
            // 100, and one more attempt follows.
            clock.Sleep(std::min(kLockLookInterval, deadline - now));
        } else {
            return result;
        }
    }
}

}  // namespace ctl
