#pragma once

#include "platform/session_end_block.h"
#include "ui/win32/windows_api.h"

// The end of the session held back on Windows while an update runs: the system's shutdown
// screen names the update as the reason, and the dialog refuses WM_QUERYENDSESSION, the end
// of the session noted as a held request to end the process (platform/termination_hold.h),
// carried out once the update has ended. When the session goes on after all (WM_ENDSESSION
// with FALSE), the request is withdrawn: the dialog stays and shows the update's result.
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
