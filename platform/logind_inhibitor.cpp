/*
 * Takes an inhibitor lock from logind by speaking just enough D-Bus over a Unix socket, and keeps
 * the descriptor that stands for the lock. Acquire drives it all: it connects, signs on in lines
 * of text, sends its two calls and reads messages until the one that answers Inhibit. Lines and
 * messages are cut from the same receive buffer, so bytes that arrive early wait there for the
 * next read, and descriptors queue beside it in the order they came. The connection lasts for one
 * Acquire, under one deadline and one cancel descriptor, while the lock stays until Release closes
 * it.
 */
#include "platform/logind_inhibitor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/dbus_message.h"
#include "platform/posix_fd.h"

namespace {

using platform::UniqueFd;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
// No answer to these two calls is anywhere near this long.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
constexpr std::size_t kMaxLineBytes = 512;
// Descriptors received and not yet read with their message; the answer to Inhibit has one.
constexpr std::size_t kMaxPendingFds = 16;
// A reply names the serial of the call it answers, so the two must differ; D-Bus does not allow 0
// as a serial.
constexpr std::uint32_t kHelloSerial = 1;
constexpr std::uint32_t kInhibitSerial = 2;

// The length travels with the address because an abstract name is ended by its length and not by a
// zero byte.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// The value of one hexadecimal digit in either case ('b' gives 11), or -1 for other characters,
// which Unescape relies on to find malformed escapes.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The value of an address key, with its %XX escapes undone; false when it is malformed.
bool Unescape(std::string_view value, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text.push_back(value[i]);
            continue;
        }
        // Both digits must lie inside the value: in "%2F" the last index is 2, below the size 3,
        // while "%2" fails here. A bad high digit leaves low at -1 too, so the one test below
        // covers both.
        const int high = i + 2 < value.size() ? HexDigit(value[i + 1]) : -1;
        const int low = high >= 0 ? HexDigit(value[i + 2]) : -1;
        if (low < 0) {
            return false;
        }
        // "%2F" gives 2 * 16 + 15 = 47, which is "/". The two digits are skipped here and the
        // percent sign by the loop's own step.
        text.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

// The Unix socket addresses among the ";"-separated entries of a D-Bus address, in order.
std::vector<SocketAddress> UnixAddresses(std::string_view address) {
    std::vector<SocketAddress> found;
    while (!address.empty()) {
        std::string_view entry = address.substr(0, address.find(';'));
        // The last entry has no ";" after it, so the step of one past the entry is held to what is
        // left; otherwise remove_prefix would run past the end. The pairs below are cut in the
        // same way.
        address.remove_prefix(std::min(address.size(), entry.size() + 1));
        if (!entry.starts_with("unix:")) {
            continue;
        }
        entry.remove_prefix(5);
        while (!entry.empty()) {
            const std::string_view pair = entry.substr(0, entry.find(','));
            entry.remove_prefix(std::min(entry.size(), pair.size() + 1));
            const std::size_t equals = pair.find('=');
            const std::string_view key = pair.substr(0, equals);
            std::string value;
            // Other keys, such as guid, are passed over without giving up the entry, so
            // "unix:path=/a,guid=1" still yields "/a".
            if (equals == std::string_view::npos || (key != "path" && key != "abstract") ||
                !Unescape(pair.substr(equals + 1), value)) {
                continue;
            }
            SocketAddress socket;
            socket.address.sun_family = AF_UNIX;
            // An abstract name starts at the second byte of sun_path; the first stays zero from
            // the initialization and marks the name as abstract.
            const std::size_t offset = key == "abstract" ? 1 : 0;
            // At least one byte stays free, so a path keeps a zero after it. With the 108 bytes of
            // Linux, a path may have 107 characters and an abstract name 106.
            if (value.empty() || value.size() + offset >= sizeof socket.address.sun_path) {
                continue;
            }
            std::memcpy(socket.address.sun_path + offset, value.data(), value.size());
            socket.length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + value.size());
            found.push_back(socket);
        }
    }
    return found;
}

std::string Hex(std::string_view text) {
    std::string hex;
    for (const char c : text) {
        char pair[3];
        // Without the cast, a byte from 0x80 up could be negative as a char and print as
        // "ffffff..", of which only the first two digits would fit.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        hex += pair;
    }
    return hex;
}

// One connection to the bus, every step of which gives up at the deadline or when the
// cancel descriptor becomes readable.
class BusConnection {
  public:
    BusConnection(SteadyClock::time_point deadline, int cancel)
        : deadline_(deadline), cancel_(cancel) {}

    // Tries the addresses in order, each with a new non-blocking socket, until one connects. All
    // of them share the one deadline, so a slow candidate leaves less time for those after it.
    bool Connect(const std::string& address) {
        for (const SocketAddress& candidate : UnixAddresses(address)) {
            socket_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (!socket_.Valid()) {
                return false;
            }
            if (::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&candidate.address),
                          candidate.length) == 0) {
                return true;
            }
            int error = errno;
            if ((error == EINPROGRESS || error == EAGAIN) && Wait(POLLOUT)) {
                socklen_t size = sizeof error;
                if (::getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                    error == 0) {
                    return true;
                }
            }
        }
        return false;
    }

    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent =
                ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                // A stream socket may take only a part; the rest goes out on the next round.
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && errno == EAGAIN) {
                if (!Wait(POLLOUT)) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    }

    // One line of the sign-on, without its CR LF.
    bool ReadLine(std::string& line) {
        for (;;) {
            if (const std::size_t end = buffer_.find("\r\n"); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            // The limit is tested only while no line end has been found, so it stops a bus that
            // sends on and on without one. Bytes after a line end stay in buffer_ for the next
            // ReadLine or ReadMessage.
            if (buffer_.size() > kMaxLineBytes || !Receive()) {
                return false;
            }
        }
    }

    // The next whole message and the descriptors that came with it.
    bool ReadMessage(dbus::MessageHeader& header, std::string& message,
                     std::vector<UniqueFd>& fds) {
        for (;;) {
            switch (dbus::ParseMessage(buffer_, kMaxMessageBytes, header)) {
                case dbus::ParseResult::kMalformed:
                    return false;
                case dbus::ParseResult::kNeedMore:
                    if (!Receive()) {
                        return false;
                    }
                    continue;
                case dbus::ParseResult::kComplete:
                    // This leaves only the switch, with a whole message at the front of buffer_;
                    // the continue above goes back to parse again with more bytes.
                    break;
            }
            // The header's count comes from the bus. Taking more descriptors than have arrived
            // would pop from an empty queue.
            if (header.unixFds > fds_.size()) {
                return false;
            }
            message = buffer_.substr(0, header.size);
            buffer_.erase(0, header.size);
            fds.clear();
            for (std::uint32_t i = 0; i < header.unixFds; ++i) {
                fds.push_back(std::move(fds_.front()));
                fds_.pop_front();
            }
            // Descriptors come with the bytes of their message, so those left over once every
            // byte received has been read belong to no message: they are closed, or a bus
            // that sends them with each message would use up the process's descriptors.
            if (buffer_.empty()) {
                fds_.clear();
            }
            return true;
        }
    }

  private:
    // Until the socket is ready for `events`; false at the deadline, on cancel or on error.
    bool Wait(short events) {
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd watched[2] = {{socket_.Get(), events, 0}, {cancel_, POLLIN, 0}};
            // Without a cancel descriptor (negative) only the socket is watched, and the second
            // entry's revents stays 0, which reads as not cancelled.
            const int ready = ::poll(watched, cancel_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) {
                return false;
            }
            if (ready > 0) {
                // Cancel wins when both are ready. A wait that ended by timeout or by a signal
                // goes round again, and the time left is worked out anew.
                return (watched[1].revents & POLLIN) == 0 && (watched[0].revents & events) != 0;
            }
        }
    }

    // Appends what the bus sent, keeping the descriptors that came with it.
    bool Receive() {
        char bytes[4096];
        // The union of header and descriptors needs the alignment of cmsghdr, which a plain char
        // array does not promise.
        alignas(cmsghdr) char control[CMSG_SPACE(kMaxPendingFds * sizeof(int))];
        for (;;) {
            iovec part{bytes, sizeof bytes};
            msghdr header{};
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            // Close-on-exec is set as the descriptors arrive, so a program started by another
            // thread at that moment cannot inherit them.
            const ssize_t got = ::recvmsg(socket_.Get(), &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                if (!Wait(POLLIN)) {
                    return false;
                }
                continue;
            }
            // Zero means that the bus closed the connection, so a line or message begun in buffer_
            // will never be completed.
            if (got <= 0) {
                return false;
            }
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                    // cmsg_len counts its own header as well: with a header of 16 bytes, a length
                    // of 20 leaves 4, one descriptor.
                    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                    for (std::size_t i = 0; i < count; ++i) {
                        int fd = -1;
                        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                        // Each descriptor is queued before the limits are tested, so that on a
                        // failure the queue still owns it.
                        fds_.emplace_back(fd);
                    }
                }
            }
            buffer_.append(bytes, static_cast<std::size_t>(got));
            // MSG_CTRUNC says that some descriptors did not fit and were dropped; those left could
            // no longer be matched to their messages, so the connection is given up.
            return buffer_.size() <= 2 * kMaxMessageBytes && fds_.size() <= kMaxPendingFds &&
                   (header.msg_flags & MSG_CTRUNC) == 0;
        }
    }

    SteadyClock::time_point deadline_;
    int cancel_;
    UniqueFd socket_;
    std::string buffer_;
    std::deque<UniqueFd> fds_;
};

// Signs on with the user's id, asks to pass descriptors, and begins.
bool SignOn(BusConnection& bus) {
    std::string line;
    // The zero byte that D-Bus wants before the first command needs a string of its own, since a
    // literal would end at it. The id is sent as the hex of its decimal digits: 1000 becomes
    // "31303030".
    const std::string start =
        std::string(1, '\0') + "AUTH EXTERNAL " + Hex(std::to_string(::geteuid())) + "\r\n";
    // The order is fixed by the protocol: descriptors must be agreed on before BEGIN, which gets
    // no answer and after which only messages follow.
    return bus.Send(start) && bus.ReadLine(line) && line.starts_with("OK ") &&
           bus.Send("NEGOTIATE_UNIX_FD\r\n") && bus.ReadLine(line) && line == "AGREE_UNIX_FD" &&
           bus.Send("BEGIN\r\n");
}

}  // namespace

std::string SystemBusAddress() {
    // secure_getenv gives null in a set-user-ID run, so the environment of the caller cannot
    // choose the bus there.
    const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr && *address != '\0' ? address : kDefaultSystemBus;
}

bool LogindInhibitor::Acquire(const std::string& address, std::chrono::milliseconds limit,
                              int cancel) {
    // A lock held from before is dropped first, so after a failure none is held.
    Release();
    BusConnection bus(SteadyClock::now() + limit, cancel);
    if (!bus.Connect(address) || !SignOn(bus)) {
        return false;
    }
    const std::string hello =
        dbus::MethodCall(kHelloSerial, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "Hello", {});
    const std::string inhibit =
        dbus::MethodCall(kInhibitSerial, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Inhibit",
                         {kInhibitWhat, kInhibitWho, kInhibitWhy, "block"});
    // Hello must be the first message on a connection. Both go out together, without waiting for
    // the bus to answer the first.
    if (!bus.Send(hello + inhibit)) {
        return false;
    }
    // The answer to Hello and the bus's signals come first; they are passed over.
    dbus::MessageHeader header;
    std::string message;
    std::vector<UniqueFd> fds;
    while (bus.ReadMessage(header, message, fds)) {
        if (header.replySerial != kInhibitSerial ||
            (header.type != dbus::MessageType::kMethodReturn &&
             header.type != dbus::MessageType::kError)) {
            continue;
        }
        std::uint32_t index = 0;
        // The "h" in the body is not a descriptor but an index into those that came with the
        // message, so it is checked against their number before use.
        if (header.type == dbus::MessageType::kMethodReturn && header.signature == "h" &&
            dbus::ReadUint32(message, header.bodyOffset, header.bigEndian, index) &&
            index < fds.size()) {
            // Ownership moves to m_lock; otherwise the descriptor would be closed with fds on
            // return, and logind ends the lock once its last copy is closed.
            m_lock = fds[index].Release();
        }
        // An error, or a reply without a usable descriptor, ends the wait too, with m_lock still
        // at -1.
        return Held();
    }
    return false;
}

void LogindInhibitor::Release() {
    if (m_lock >= 0) {
        ::close(m_lock);
        // Back to -1, so that a second Release does not close a number that may by then belong to
        // another file.
        m_lock = -1;
    }
}
