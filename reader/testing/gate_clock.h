#pragma once

// Tests of the worker: a clock whose waits block until the test opens it, then pass on to a
// virtual clock. It holds the worker inside an update for as long as the test needs; the
// waits that pace its polls (kPollInterval or shorter) pass at once, so they never hold it.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"
#include "reader/dlthread.h"

class GateClock : public platform::Clock {
  public:
    void Sleep(std::chrono::microseconds duration) override {
        if (duration <= kPollInterval) {
            inner_.Sleep(duration);
            return;
        }
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        lock.unlock();
        inner_.Sleep(duration);
    }
    std::chrono::microseconds Now() override { return inner_.Now(); }

    // Waits (a minute at most) until a wait reached the gate.
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return entered_; });
    }
    bool IsOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
    platform::VirtualClock inner_;
};
