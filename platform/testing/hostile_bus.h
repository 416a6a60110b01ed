#pragma once
// A stand-in for a system bus that signs the client on, then sends it many messages that it
// passes over, each with descriptors, and only then the answer to Inhibit (with a descriptor
// of its own). A client that keeps the descriptors of the messages it skips runs out of them.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/testing/listening_socket.h"

namespace testing_bus {

class HostileBus {
  public:
    // `declared`: whether each skipped message names its descriptors in its header.
    HostileBus(const std::filesystem::path& socketPath, int messages, int fdsEach, bool declared)
        : listener_(socketPath, 4) {
        passed_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (listener_.Listening()) {
            server_ = std::thread([=, this] { Serve(messages, fdsEach, declared); });
        }
    }
    ~HostileBus() {
        ::shutdown(listener_.Fd(), SHUT_RDWR);
        if (server_.joinable()) {
            server_.join();
        }
        if (passed_ >= 0) {
            ::close(passed_);
        }
    }
    HostileBus(const HostileBus&) = delete;
    HostileBus& operator=(const HostileBus&) = delete;

    bool Listening() const { return listener_.Listening(); }
    std::string Address() const { return listener_.Address(); }
    // How many messages with descriptors the client took before the answer was sent.
    int Sent() const { return sent_; }

  private:
    static std::string Le32(std::uint32_t value) {
        std::string bytes;
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>(value >> shift));
        }
        return bytes;
    }

    // A method return for `replySerial` with `fds` descriptors named in its header (none when
    // 0), and, for the answer to Inhibit, the body "h" holding index 0.
    static std::string Return(std::uint32_t serial, std::uint32_t replySerial, std::uint32_t fds,
                              bool handleBody) {
        std::string fields = std::string("\x05\x01u\0", 4) + Le32(replySerial);
        if (handleBody) {
            fields += std::string("\x08\x01g\0\x01h\0", 7) + std::string(1, '\0');
        }
        if (fds > 0) {
            fields += std::string("\x09\x01u\0", 4) + Le32(fds);
        }
        const std::string body = handleBody ? Le32(0) : std::string();
        std::string message = std::string("l\x02\x01\x01", 4) +
                              Le32(static_cast<std::uint32_t>(body.size())) + Le32(serial) +
                              Le32(static_cast<std::uint32_t>(fields.size())) + fields;
        message.resize((message.size() + 7) / 8 * 8, '\0');
        return message + body;
    }

    // Sends the bytes with `count` copies of the passed descriptor; false when the client
    // has gone.
    bool SendWith(int connection, const std::string& bytes, int count) {
        iovec part{const_cast<char*>(bytes.data()), bytes.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(64 * sizeof(int))]{};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        if (count > 0) {
            header.msg_control = control;
            header.msg_controllen = CMSG_SPACE(count * sizeof(int));
            cmsghdr* c = CMSG_FIRSTHDR(&header);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(count * sizeof(int));
            for (int i = 0; i < count; ++i) {
                std::memcpy(CMSG_DATA(c) + i * sizeof(int), &passed_, sizeof(int));
            }
        }
        for (;;) {
            const ssize_t sent = ::sendmsg(connection, &header, MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(bytes.size())) {
                return true;
            }
            if (sent >= 0 || (errno != EINTR && errno != ETOOMANYREFS)) {
                return false;
            }
            // Too many descriptors in flight for an unprivileged sender: the client reads them.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Serve(int messages, int fdsEach, bool declared) {
        pollfd ready{listener_.Fd(), POLLIN, 0};
        if (::poll(&ready, 1, 20000) != 1) {
            return;
        }
        const int connection = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        // The client's sign-on and calls wait unread in the socket; its sends do not block.
        bool alive = SendWith(connection, "OK 0123456789abcdef0123456789abcdef\r\n", 0) &&
                     SendWith(connection, "AGREE_UNIX_FD\r\n", 0);
        for (int i = 0; alive && i < messages; ++i) {
            alive = SendWith(connection,
                             Return(static_cast<std::uint32_t>(i + 1), 1,
                                    declared ? static_cast<std::uint32_t>(fdsEach) : 0, false),
                             fdsEach);
            sent_ += alive ? 1 : 0;
        }
        if (alive) {
            SendWith(connection, Return(static_cast<std::uint32_t>(messages + 1), 2, 1, true), 1);
        }
        // Until the client hangs up.
        char byte;
        pollfd in{connection, POLLIN, 0};
        while (::poll(&in, 1, 20000) == 1 && ::read(connection, &byte, 1) > 0) {
        }
        ::close(connection);
    }

    ListeningSocket listener_;
    int passed_ = -1;
    std::atomic<int> sent_ = 0;
    std::thread server_;
};

}  // namespace testing_bus
