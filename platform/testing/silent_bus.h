#pragma once
// A stand-in for a system bus that takes connections and never says a word: a listening
// Unix socket. Connections wait in its backlog until the test accepts them, if it does.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing/listening_socket.h"

namespace testing_bus {

class SilentBus {
  public:
    explicit SilentBus(const std::filesystem::path& socketPath) : listener_(socketPath, 16) {}
    ~SilentBus() {
        if (connection_ >= 0) {
            ::close(connection_);
        }
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    bool Listening() const { return listener_.Listening(); }
    std::string Address() const { return listener_.Address(); }

    // Takes the next connection (waiting up to 20 s) and reads what it sends until `count`
    // bytes are there or the client hangs up; the bytes read.
    std::string AcceptAndRead(std::size_t count) {
        pollfd ready{listener_.Fd(), POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1) {
            return {};
        }
        connection_ = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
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
    ListeningSocket listener_;
    int connection_ = -1;
};

}  // namespace testing_bus
