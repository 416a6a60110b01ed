/*
 * Keeps the process-wide clock pointer and the virtual clock's bookkeeping. SleepMs looks the
 * pointer up on each call, so a clock installed by SetClock takes the next wait. VirtualClock
 * guards its time and its list of waits with one mutex.
 */
#include "platform/clock.h"

#include <atomic>

#include "platform/trace.h"

namespace platform {
namespace {

RealClock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};

}  // namespace

std::chrono::microseconds RealClock::Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

void VirtualClock::Sleep(std::chrono::microseconds duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
    waits_.push_back(duration);
}

std::chrono::microseconds VirtualClock::Now() {
    std::lock_guard lock(mutex_);
    return now_;
}

std::vector<std::chrono::microseconds> VirtualClock::Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

void VirtualClock::ClearWaits() {
    std::lock_guard lock(mutex_);
    // The time reached is kept; only the record of waits starts over.
    waits_.clear();
}

Clock& CurrentClock() {
    return *g_clock.load();
}

void SetClock(Clock* clock) {
    g_clock.store(clock ? clock : &g_realClock);
}

void SleepMs(unsigned milliseconds) {
    VQ_TRACE_DETAIL("wait %u ms\n", milliseconds);
    CurrentClock().Sleep(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform
