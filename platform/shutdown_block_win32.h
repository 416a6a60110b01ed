#pragma once
// The Windows side of the session-end block (session_end_block.h). It takes the native handle
// of the window that answers the end of the session and needs nothing else of that window:
// the window forwards its two messages here. windef.h alone, so that the dialog's headers keep
// the order of their own windows.h.

#include <windef.h>

#include "platform/session_end_block.h"

// The end of the session held back on Windows while an update runs: the system's shutdown
// screen names the update as the reason, and the window refuses WM_QUERYENDSESSION, the end
// of the session noted as a held request to end the process (termination_hold_win32.h),
// carried out once the update has ended. When the session goes on after all (WM_ENDSESSION
// with FALSE), the request is withdrawn: the window stays and shows the update's result.
class CShutdownBlock : public ISessionEndBlock {
  public:
    // The top-level window that answers the end of the session.
    void Attach(HWND window) { m_hWnd = window; }

    void Acquire() override;
    void Release() override;

    // For WM_QUERYENDSESSION: FALSE while held, with the end of the session noted; else TRUE.
    BOOL OnQueryEndSession();
    // For WM_ENDSESSION: `ending` FALSE withdraws an end of the session noted before.
    void OnEndSession(BOOL ending);

  private:
    HWND m_hWnd = nullptr;
    bool m_bHeld = false;
};

// What the shutdown screen shows while an update runs.
inline constexpr const wchar_t* kShutdownBlockReason = L"Updating the firmware of the card reader";
