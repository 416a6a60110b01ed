// Windows: the dialog is built into the executable, so nothing is loaded.
#include "app/dialog_loader.h"

#include "platform/trace.h"
#include "platform/wide_text_win32.h"
#include "ui/win32/message_box.h"
#include "ui/win32/win32_dialog.h"

int RunDialogModule(int argc, char** argv) {
    return RunWin32Dialog(argc, argv);
}

void ShowStartupFailure(int, char**, const std::string& text) {
    ShowMessageBox(nullptr, platform::WideFromUtf8(text).c_str(), nullptr, MB_OK | MB_ICONERROR);
}

void TraceDialogControlsHint() {
    VQ_TRACE(
        "Warning: if you are using MFC controls on the dialog, you cannot #define "
        "_AFX_NO_MFC_CONTROLS_IN_DIALOGS.\n");
}
