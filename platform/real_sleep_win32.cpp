// The real clock's wait on Windows: Sleep, in whole milliseconds (a part of one rounds up,
// so no wait is ever shorter than asked).
#include <windows.h>

#include "platform/clock.h"

namespace platform {

void RealClock::Sleep(std::chrono::microseconds duration) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    ::Sleep(milliseconds <= 0 ? 0 : static_cast<DWORD>(milliseconds));
}

}  // namespace platform
