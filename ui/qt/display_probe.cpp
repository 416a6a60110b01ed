#include "ui/qt/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt's X platform plugin ends the process when it cannot reach the server, so the server is
// asked first, with the library Qt uses: a refused or dead forwarded connection (one that is
// accepted and then closed) fails here as a connection error.
bool XDisplayReachable() {
    if (!EnvironmentSet("DISPLAY")) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// The compositor's socket, found as the Wayland client library finds it.
bool WaylandDisplayReachable() {
    if (!EnvironmentSet("WAYLAND_DISPLAY")) {
        return false;
    }
    std::string path = std::getenv("WAYLAND_DISPLAY");
    if (path.front() != '/') {
        if (!EnvironmentSet("XDG_RUNTIME_DIR")) {
            return false;
        }
        path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

// One entry of QT_QPA_PLATFORM's list ("name:options").
bool PlatformReachable(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name == "xcb") {
        return XDisplayReachable();
    }
    if (name.starts_with("wayland")) {
        return WaylandDisplayReachable();
    }
    // The others (offscreen, minimal, vnc, linuxfb, eglfs, ...) draw without a display server.
    return !name.empty();
}

}  // namespace

bool DisplayAvailable() {
    if (EnvironmentSet("QT_QPA_PLATFORM")) {
        // Qt tries the entries in turn and takes the first that starts.
        std::string_view list(std::getenv("QT_QPA_PLATFORM"));
        while (!list.empty()) {
            const auto end = list.find(';');
            if (PlatformReachable(list.substr(0, end))) {
                return true;
            }
            list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        }
        return false;
    }
    return WaylandDisplayReachable() || XDisplayReachable();
}
