#pragma once

#include <chrono>
#include <mutex>
#include <vector>

namespace platform {

// Every wait of the system goes through one clock, so tests can run the waits on a
// virtual clock and assert them to the microsecond.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual void Sleep(std::chrono::microseconds duration) = 0;
    virtual std::chrono::microseconds Now() = 0;
};

// Sleeps for real; Now() is a monotonic time.
class RealClock final : public Clock {
  public:
    void Sleep(std::chrono::microseconds duration) override;
    std::chrono::microseconds Now() override;
};

// Returns at once, advances its time by each wait and records the waits in order.
// Safe to use from several threads.
class VirtualClock final : public Clock {
  public:
    void Sleep(std::chrono::microseconds duration) override;
    std::chrono::microseconds Now() override;

    std::vector<std::chrono::microseconds> Waits() const;
    void ClearWaits();

  private:
    mutable std::mutex mutex_;
    std::chrono::microseconds now_{0};
    std::vector<std::chrono::microseconds> waits_;
};

// The process's clock: the real one unless a test installed another.
Clock& CurrentClock();
// Installs a clock (nullptr puts the real one back). The caller keeps it alive.
void SetClock(Clock* clock);

// The system's Sleep(ms), through the current clock.
void SleepMs(unsigned milliseconds);

}  // namespace platform
