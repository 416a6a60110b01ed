/*
 * Keeps the shutdown screen's reason and the answer to the session's end in step through m_bHeld.
 */
#include "platform/shutdown_block_win32.h"

#include <windows.h>

#include "platform/termination_hold_win32.h"

void CShutdownBlock::Acquire() {
    m_bHeld = true;
    ::ShutdownBlockReasonCreate(m_hWnd, kShutdownBlockReason);
}

void CShutdownBlock::Release() {
    m_bHeld = false;
    ::ShutdownBlockReasonDestroy(m_hWnd);
}

BOOL CShutdownBlock::OnQueryEndSession() {
    // While nothing is held, the short circuit leaves no end of session noted.
    return m_bHeld && platform::HoldEndOfSession() ? FALSE : TRUE;
}

void CShutdownBlock::OnEndSession(BOOL ending) {
    if (!ending) {
        platform::WithdrawEndOfSession();
    }
}
