// A deliberate data race, for the ThreadSanitizer build only: a worker thread sets a value,
// posts a message to the upgrade dialog through its PostMessage (Qt's event queue, as the
// real worker posts), and sets the value again; the dialog takes the message as it takes the
// worker's, then reads the value. The first write is ordered before the read by the post; the
// second write and the read are unordered. posted_value_race_test.sh runs this
// under scripts/tsan.supp and expects the race to be reported: the suppressions for Qt's own
// internals must not hide a race of ours that passes through Qt Core.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "reader/messages.h"
#include "ui/qt/velquin_dlg.h"

namespace {

int g_posted = 0;

class ReadingDialog : public CVelquinDlg {
  protected:
    void customEvent(QEvent* event) override {
        CVelquinDlg::customEvent(event);
        std::printf("the dialog read %d\n", g_posted);
        QCoreApplication::quit();
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ReadingDialog dialog;
    std::thread worker([&dialog] {
        g_posted = 1148;
        dialog.PostMessage(WM_DL_SET_RANGE, 100, 0);
        g_posted = 0;
    });
    // Never waits for ever, whatever happens to the message.
    QTimer::singleShot(10000, &application, &QCoreApplication::quit);
    const int status = QApplication::exec();
    worker.join();
    return status;
}
