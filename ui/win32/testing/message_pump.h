#pragma once
// Windows tests: runs the calling thread's message loop, as a modal dialog would, until a
// condition holds.

#include <windows.h>

#include <chrono>
#include <functional>

namespace testing_win32 {

// Dispatches the thread's messages (keys through the dialog manager of `dialog`, when one
// is given) until `done` holds; false when a generous limit passed first.
inline bool PumpMessagesUntil(const std::function<bool()>& done, HWND dialog = nullptr) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (dialog != nullptr && ::IsWindow(dialog) && ::IsDialogMessageW(dialog, &message)) {
                continue;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// Dispatches what is queued now.
inline void PumpPendingMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace testing_win32
