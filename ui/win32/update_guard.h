#pragma once

#include "ui/win32/windows_api.h"

// Keeps an update from being cut off by the end of the session: from the confirmed START
// until the update has ended, the dialog answers WM_QUERYENDSESSION with FALSE, and the
// system's shutdown screen names the reason (ShutdownBlockReasonCreate).
class CUpdateGuard {
  public:
    CUpdateGuard() = default;
    ~CUpdateGuard() { End(); }
    CUpdateGuard(const CUpdateGuard&) = delete;
    CUpdateGuard& operator=(const CUpdateGuard&) = delete;

    // `window` is the top-level window that answers the session's end.
    void Begin(HWND window);
    void End();
    bool Active() const { return m_hWnd != nullptr; }

  private:
    HWND m_hWnd = nullptr;
};

// What the shutdown screen shows while an update runs.
inline constexpr const wchar_t* kShutdownBlockReason = L"Updating the firmware of the card reader";
