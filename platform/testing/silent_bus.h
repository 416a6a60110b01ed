#pragma once
// A stand-in for a system bus that takes connections and never says a word: a listening
// Unix socket. Connections wait in its backlog until the test accepts them, if it does.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace testing_bus {

class SilentBus {
  public:
    explicit SilentBus(const std::filesystem::path& socketPath) : path_(socketPath) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        listening_ =
            listener_ >= 0 &&
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 16) == 0;
    }
    ~SilentBus() {
        if (connection_ >= 0) {
            ::close(connection_);
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    bool Listening() const { return listening_; }
    std::string Address() const { return "unix:path=" + path_.string(); }

    // Takes the next connection (waiting up to 20 s) and reads what it sends until `count`
    // bytes are there or the client hangs up; the bytes read.
    std::string AcceptAndRead(std::size_t count) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1) {
            return {};
        }
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string bytes;
        while (connection_ >= 0 && bytes.size() < count) {
            pollfd in{connection_, POLLIN, 0};
            char buffer[256];
            const ssize_t got = ::poll(&in, 1, 20000) == 1
                                    ? ::read(connection_, buffer, sizeof buffer)
                                    : ssize_t{0};
            if (got <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    // Whether the accepted connection's client has hung up (waiting up to 20 s for it when
    // `wait`).
    bool ClientGone(bool wait) {
        pollfd in{connection_, POLLIN, 0};
        char byte;
        return ::poll(&in, 1, wait ? 20000 : 0) == 1 && ::read(connection_, &byte, 1) == 0;
    }

  private:
    std::filesystem::path path_;
    int listener_ = -1;
    int connection_ = -1;
    bool listening_ = false;
};

}  // namespace testing_bus
