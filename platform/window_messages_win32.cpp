/*
 * Removes the calling thread's waiting messages one by one without blocking, and dispatches each
 * of them except WM_QUIT.
 */
#include "platform/window_messages_win32.h"

#include <windows.h>

namespace platform {

void DispatchWindowMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (message.message == WM_QUIT) {
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace platform
