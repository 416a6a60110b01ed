#include "ui/win32/win32_dialog.h"

#include "ui/win32/velquin_dlg.h"

int RunWin32Dialog(int, char**) {
    // All the standard common-control classes (ICC_LISTVIEW_CLASSES through
    // ICC_TAB_CLASSES, 0xFF), the progress bar's among them.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = 0xFF;
    ::InitCommonControlsEx(&controls);

    CVelquinDlg dialog;
    return static_cast<int>(dialog.DoModal());
}
