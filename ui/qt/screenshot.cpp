/*
 * Shows the dialog with no worker behind it, feeds it a reader's result directly, and lets Qt
 * handle pending events before grabbing the picture.
 */
#include "ui/qt/screenshot.h"

#include <QApplication>

#include "ui/qt/velquin_dlg.h"

namespace {

// No worker: the picture needs no reader.
class StillDialog : public CVelquinDlg {
  protected:
    CDLThread* BeginWorker() override { return nullptr; }
};

}  // namespace

QImage RenderDialogScreenshot() {
    StillDialog dialog;
    dialog.OnInitDialog();
    dialog.Behaviour().OnUpdateResult(2, 0x1140);
    dialog.show();
    QApplication::processEvents();
    return dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
