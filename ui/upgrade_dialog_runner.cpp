#include "ui/upgrade_dialog_runner.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "reader/process_globals.h"
#include "ui/velquin_dlg.h"

namespace {

bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable() {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
        const std::string_view name(platform);
        // These plugins draw without any display server.
        if (name.starts_with("offscreen") || name.starts_with("minimal") ||
            name.starts_with("vnc") || name.starts_with("linuxfb") || name.starts_with("eglfs")) {
            return true;
        }
        if (name.starts_with("wayland")) {
            return EnvironmentSet("WAYLAND_DISPLAY");
        }
    }
    return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY");
}

int RunUpgradeDialog(int argc, char** argv) {
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "velquin: no display to open the upgrade dialog on (DISPLAY and "
                     "WAYLAND_DISPLAY are not set)\n");
        return -1;
    }
    int qtArgc = argc > 0 ? 1 : 0;  // the arguments are the tool's, not Qt's
    QApplication application(qtArgc, argv);
    auto dialog = std::make_unique<CVelquinDlg>();
    g_pMainDlg = dialog.get();
    const int result = dialog->DoModal();
    dialog.reset();
    g_pMainDlg = nullptr;
    return result;
}
