// Renders the upgrade dialog offscreen into a PNG: screenshot <output.png>
// The dialog shows a reader of version 1140 found, as a person sees it before START.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/velquin_dlg.h"

namespace {

// No worker: the picture needs no reader.
class StillDialog : public CVelquinDlg {
  protected:
    CDLThread* BeginWorker() override { return nullptr; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.png>\n", argc > 0 ? argv[0] : "screenshot");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    StillDialog dialog;
    dialog.OnInitDialog();
    dialog.OnUpdateResult(2, 0x1140);
    dialog.show();
    QApplication::processEvents();
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
