#include "ui/win32/win32_dialog.h"

#include "reader/process_globals.h"
#include "ui/win32/velquin_dlg.h"

int RunWin32Dialog(int, char**) {
    // All the standard common-control classes (ICC_LISTVIEW_CLASSES through
    // ICC_TAB_CLASSES, 0xFF), the progress bar's among them.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = 0xFF;
    ::InitCommonControlsEx(&controls);

    CVelquinDlg dialog;
    g_pMainDlg = dialog.MessageTarget();
    const INT_PTR result = dialog.DoModal();
    g_pMainDlg = nullptr;
    return static_cast<int>(result);
}
