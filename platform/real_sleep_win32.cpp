// The real clock's wait on Windows: until the time has passed, the thread's window messages
// are dispatched as they come (MsgWaitForMultipleObjectsEx), so that a device library's
// hidden windows on the worker thread keep working while it waits. The wait is in whole
// milliseconds (a part of one rounds up), measured on the steady clock, so no wait is ever
// shorter than asked.
#include <windows.h>

#include "platform/clock.h"
#include "platform/window_messages_win32.h"

namespace platform {

void RealClock::Sleep(std::chrono::microseconds duration) {
    using std::chrono::milliseconds;
    const auto wait = std::chrono::ceil<milliseconds>(duration);
    if (wait.count() <= 0) {
        ::Sleep(0);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (auto now = std::chrono::steady_clock::now(); now < deadline;
         now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
        DispatchWindowMessages();
    }
}

}  // namespace platform
