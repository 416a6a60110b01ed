// Windows: the dialog is built into the executable, so nothing is loaded.
#include "app/dialog_loader.h"

#include "ui/win32/win32_dialog.h"

int RunDialogModule(int argc, char** argv) {
    return RunWin32Dialog(argc, argv);
}
