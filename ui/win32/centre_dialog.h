#pragma once

#include "ui/win32/windows_api.h"

// Centres a dialog as the framework centres a modal dialog when it has been initialised:
// over its owner when it has a visible one that is not minimised, else on the work area of
// the screen it is on (the primary one where it is on none), always kept in that screen's
// work area. For WM_INITDIALOG, before the dialog is shown.
void CentreDialog(HWND dialog);
