/*
 * Posts through a single load of the handle, so a concurrent Detach cannot null it between test
 * and post.
 */
#include "ui/win32/window_message_target.h"

void CWindowMessageTarget::PostMessage(unsigned message, WPARAM wParam, LPARAM lParam) {
    const HWND window = m_hWnd.load();
    if (window != nullptr) {
        ::PostMessageW(window, message, wParam, lParam);
    }
}
