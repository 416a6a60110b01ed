#pragma once

#include "ui/win32/windows_api.h"

// The About box, template IDD_ABOUTBOX: icon, name and version, a notice and OK, centred
// over its owner. OK, Esc and the close box end it.
class CAboutDlg {
  public:
    // Runs the box modally, owned by `owner`; returns how it ended (IDOK, IDCANCEL), or -1
    // when it could not be created.
    INT_PTR DoModal(HWND owner);

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};
