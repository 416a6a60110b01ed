#pragma once

#include "ui/win32/windows_api.h"

// Keeps an update from being cut off half-way: from the confirmed START until the update has
// ended, the process holds back the requests to end it (platform/termination_hold.h: the
// console's control events, and the end of the session, which the dialog answers with FALSE
// while the system's shutdown screen names the reason given here).
class CUpdateGuard {
  public:
    CUpdateGuard() = default;
    ~CUpdateGuard() { End(); }
    CUpdateGuard(const CUpdateGuard&) = delete;
    CUpdateGuard& operator=(const CUpdateGuard&) = delete;

    // `window` is the top-level window that answers the end of the session.
    void Begin(HWND window);
    // True when the process was asked to end meanwhile: the caller then skips what is left
    // (the result box) and lets the process end, which carries the request out after the
    // usual exit processing.
    bool End();
    bool Active() const { return m_hWnd != nullptr; }

    // For WM_QUERYENDSESSION: true, with the end of the session noted as a held request,
    // while an update runs; the session must not end then.
    bool HoldEndOfSession();

  private:
    HWND m_hWnd = nullptr;
};

// What the shutdown screen shows while an update runs.
inline constexpr const wchar_t* kShutdownBlockReason = L"Updating the firmware of the card reader";
