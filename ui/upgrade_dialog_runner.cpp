/*
 * Opens the upgrade dialog or a lone failure box, each only after the environment shows a display
 * to draw on. The check comes before any QApplication is made, so a missing display becomes a
 * return value instead of the end of the process. RunUpgradeDialog then registers the dialog for
 * the worker and for process exit, runs it, and withdraws both in step with its destruction.
 */
#include "ui/upgrade_dialog_runner.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstddef>
#include <cstring>

#include "reader/process_globals.h"
#include "ui/exit_waits_for_update.h"
#include "ui/message_box.h"
#include "ui/velquin_dlg.h"

namespace {

bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool ConnectsTo(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    // Leaves room for a closing NUL, or for the leading one of an abstract name, since longer
    // paths would overrun sun_path.
    if (path.size() + offset >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The length marks where an abstract name ends, so it counts the leading NUL but no closing
    // one: 17 characters of "/tmp/.X11-unix/X0" give 18 bytes of sun_path.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

// Qt ends the process when it cannot reach the X server, so a local display named in
// DISPLAY is tried first. Remote displays are left to Qt.
bool XDisplayReachable() {
    // DISPLAY must be set here, as a string cannot be built from null; DisplayAvailable checks
    // that first.
    const std::string display = std::getenv("DISPLAY");
    const auto colon = display.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix") {
        return true;
    }
    std::string number = display.substr(colon + 1);
    // Drops the screen: ":0.1" leaves "0" and leads to the socket X0.
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const std::string socket = "/tmp/.X11-unix/X" + number;
    // An X server may listen on the file socket, the abstract one or both, so either will do.
    return ConnectsTo(socket, false) || ConnectsTo(socket, true);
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
        // With a Wayland plugin chosen, DISPLAY is not consulted. Names matched by neither test,
        // such as xcb, fall through to the general checks.
        if (name.starts_with("wayland")) {
            return EnvironmentSet("WAYLAND_DISPLAY");
        }
    }
    if (EnvironmentSet("WAYLAND_DISPLAY")) {
        return true;
    }
    return EnvironmentSet("DISPLAY") && XDisplayReachable();
}

void ShowFailureBox(int argc, char** argv, const char* text) {
    if (!DisplayAvailable()) {
        return;
    }
    // The box needs an application object; one that exists already serves.
    int qtArgc = argc > 0 ? 1 : 0;  // the arguments are the tool's, not Qt's
    std::optional<QApplication> application;
    if (QApplication::instance() == nullptr) {
        // QApplication keeps a reference to qtArgc, which is declared earlier and so outlives it.
        application.emplace(qtArgc, argv);
    }
    ShowMessageBox(nullptr, QString::fromUtf8(text), QString(), MB_OK | MB_ICONERROR);
}

int RunUpgradeDialog(int argc, char** argv) {
    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "velquin: no display to open the upgrade dialog on (DISPLAY and "
                     "WAYLAND_DISPLAY name none that can be reached)\n");
        return -1;
    }
    int qtArgc = argc > 0 ? 1 : 0;  // the arguments are the tool's, not Qt's
    QApplication application(qtArgc, argv);
    auto dialog = std::make_unique<CVelquinDlg>();
    g_pMainDlg = dialog.get();
    WaitForUpdateAtExit(dialog.get());
    const int result = dialog->DoModal();
    // Withdrawn before the dialog is freed, so the exit handling is not left with a dangling
    // pointer.
    WaitForUpdateAtExit(nullptr);
    // Freed explicitly while the application still exists, because widgets must not outlive it.
    dialog.reset();
    g_pMainDlg = nullptr;
    return result;
}
