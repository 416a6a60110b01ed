/*
 * Ties the process's termination hold to a window's shutdown block reason, with a non-null window
 * handle marking the guard as active.
 */
#include "ui/win32/update_guard.h"

#include "platform/termination_hold.h"
#include "platform/termination_hold_win32.h"

void CUpdateGuard::Begin(HWND window) {
    // A repeated Begin takes no second hold.
    if (m_hWnd != nullptr) {
        return;
    }
    m_hWnd = window;
    platform::HoldTermination();
    ::ShutdownBlockReasonCreate(m_hWnd, kShutdownBlockReason);
}

bool CUpdateGuard::End() {
    if (m_hWnd != nullptr) {
        ::ShutdownBlockReasonDestroy(m_hWnd);
        m_hWnd = nullptr;
    }
    return platform::ReleaseTermination();
}

bool CUpdateGuard::HoldEndOfSession() {
    return m_hWnd != nullptr && platform::HoldEndOfSession();
}
