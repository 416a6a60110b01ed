/*
 * Runs the About box modally from the executable's dialog template; the dialog procedure centres
 * it before it is shown and passes the closing command's id back as DoModal's result.
 */
#include "ui/win32/about_dlg.h"

#include "ui/win32/centre_dialog.h"
#include "ui/win32/resource.h"

INT_PTR CAboutDlg::DoModal(HWND owner) {
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), owner,
                             &CAboutDlg::DialogProc, 0);
}

INT_PTR CALLBACK CAboutDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            CentreDialog(window);  // over its owner
            return TRUE;
        case WM_COMMAND:
            // The dialog manager turns Esc and the close box into IDCANCEL.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(window, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}
