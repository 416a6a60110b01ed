// The real clock's wait on POSIX; the rest of the clock is the same on every platform.
#include <thread>

#include "platform/clock.h"

namespace platform {

void RealClock::Sleep(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace platform
