#include "ui/qt/upgrade_dialog_runner.h"

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <memory>
#include <optional>

#include "ui/qt/display_probe.h"
#include "ui/qt/exit_waits_for_update.h"
#include "ui/qt/message_box.h"
#include "ui/qt/velquin_dlg.h"

namespace {

constexpr const char* kNoDisplay =
    "velquin: no display to open the upgrade dialog on (DISPLAY and WAYLAND_DISPLAY name none "
    "that can be reached)\n";

QtMessageHandler g_qtHandler = nullptr;

// Qt ends the process with qFatal and abort when no platform plugin starts, which a display
// that was checked but then failed Qt's own start-up causes. The tool ends as it does without
// a display instead: the message and exit code 1, never a core dump.
void EndAsWithoutDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        g_qtHandler(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n%s", text.toLocal8Bit().constData(), kNoDisplay);
    ::_exit(1);
}

// Holds EndAsWithoutDisplay in place while the application object connects to the display.
class DisplayStartGuard {
  public:
    DisplayStartGuard() : previous_(qInstallMessageHandler(EndAsWithoutDisplay)) {
        g_qtHandler = previous_;
    }
    ~DisplayStartGuard() { qInstallMessageHandler(previous_); }
    DisplayStartGuard(const DisplayStartGuard&) = delete;
    DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;

  private:
    QtMessageHandler previous_;
};

}  // namespace

void ShowFailureBox(int argc, char** argv, const char* text) {
    if (!DisplayAvailable()) {
        return;
    }
    // The box needs an application object; one that exists already serves.
    int qtArgc = argc > 0 ? 1 : 0;  // the arguments are the tool's, not Qt's
    std::optional<QApplication> application;
    if (QApplication::instance() == nullptr) {
        const DisplayStartGuard guard;
        application.emplace(qtArgc, argv);
    }
    ShowMessageBox(nullptr, QString::fromUtf8(text), QString(), MB_OK | MB_ICONERROR);
}

int RunUpgradeDialog(int argc, char** argv) {
    if (!DisplayAvailable()) {
        std::fputs(kNoDisplay, stderr);
        return -1;
    }
    int qtArgc = argc > 0 ? 1 : 0;  // the arguments are the tool's, not Qt's
    std::optional<QApplication> application;
    {
        const DisplayStartGuard guard;
        application.emplace(qtArgc, argv);
    }
    auto dialog = std::make_unique<CVelquinDlg>();
    WaitForUpdateAtExit(dialog.get());
    const int result = dialog->DoModal();
    WaitForUpdateAtExit(nullptr);
    dialog.reset();
    return result;
}
