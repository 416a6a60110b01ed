#include "ui/win32/update_guard.h"

void CUpdateGuard::Begin(HWND window) {
    if (m_hWnd != nullptr) {
        return;
    }
    m_hWnd = window;
    ::ShutdownBlockReasonCreate(m_hWnd, kShutdownBlockReason);
}

void CUpdateGuard::End() {
    if (m_hWnd == nullptr) {
        return;
    }
    ::ShutdownBlockReasonDestroy(m_hWnd);
    m_hWnd = nullptr;
}
