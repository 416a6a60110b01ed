#pragma once

// Displays that are named but cannot be reached, each held for as long as the object lives:
// an X display on a TCP port that refuses, one whose port accepts and closes at once (as a
// dead forwarded display does), and Wayland sockets in a private runtime directory that
// refuse or accept and close.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/testing/temp_files.h"

namespace testing_displays {

// A socket that is bound and, when `served`, accepts each connection and closes it at once.
class UnservedSocket {
  public:
    UnservedSocket(int fd, bool served) : fd_(fd) {
        if (served) {
            if (::listen(fd_, 16) != 0) {
                throw std::runtime_error("listen failed");
            }
            acceptor_ = std::thread([fd = fd_] {
                for (;;) {
                    const int client = ::accept(fd, nullptr, nullptr);
                    if (client < 0) {
                        return;  // the socket was shut down
                    }
                    ::close(client);
                }
            });
        }
    }
    ~UnservedSocket() {
        ::shutdown(fd_, SHUT_RDWR);
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        ::close(fd_);
    }
    UnservedSocket(const UnservedSocket&) = delete;
    UnservedSocket& operator=(const UnservedSocket&) = delete;

  private:
    int fd_;
    std::thread acceptor_;
};

struct BoundPort {
    int number;  // the X display number
    int fd;
};

// A port on the loopback for an X display (6000 + number), bound so that nothing else takes it.
inline BoundPort BindXPort() {
    for (int number = 7; number < 400; ++number) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return {number, fd};
        }
        ::close(fd);
    }
    throw std::runtime_error("no free X display port");
}

class XDisplay {
  public:
    explicit XDisplay(bool served) : XDisplay(BindXPort(), served) {}
    std::string Name() const { return "localhost:" + std::to_string(number_); }

  private:
    XDisplay(BoundPort port, bool served) : number_(port.number), socket_(port.fd, served) {}
    int number_;
    UnservedSocket socket_;
};

inline int BindUnixSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind " + path.string());
    }
    return fd;
}

class UnreachableDisplays {
  public:
    // DISPLAY values.
    std::string RefusingX() const { return refusingX_.Name(); }
    std::string ClosingX() const { return closingX_.Name(); }
    // XDG_RUNTIME_DIR and the WAYLAND_DISPLAY values in it.
    std::string RuntimeDirectory() const { return runtime_.Path().string(); }
    static std::string RefusingWayland() { return "wayland-refusing"; }
    static std::string ClosingWayland() { return "wayland-closing"; }

  private:
    XDisplay refusingX_{false};
    XDisplay closingX_{true};
    testing_files::TempDir runtime_;
    UnservedSocket refusingWayland_{BindUnixSocket(runtime_.Path() / RefusingWayland()), false};
    UnservedSocket closingWayland_{BindUnixSocket(runtime_.Path() / ClosingWayland()), true};
};

}  // namespace testing_displays
