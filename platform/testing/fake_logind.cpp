// A stand-in for logind on a private bus: it takes the name org.freedesktop.login1 on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS), answers Manager.Inhibit with the write end of a pipe
// and writes one line to standard output for each event:
//   ready
//   Inhibit what=... who=... why=... mode=...
//   released              (every copy of that descriptor was closed)
// It is written on sd-bus, a D-Bus implementation of its own, so that our hand-written client
// is tested against a peer that shares none of its code.

#include <fcntl.h>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The read end of a lock's pipe ends in end of file once the last copy of the write end,
// wherever it went, is closed.
int OnLockEnd(sd_event_source* source, int readEnd, uint32_t, void*) {
    char byte;
    if (::read(readEnd, &byte, 1) == 0) {
        sd_event_source_set_enabled(source, SD_EVENT_OFF);
        Say("released");
    }
    return 0;
}

// Handles the calls to /org/freedesktop/login1; anything but Manager.Inhibit is left to
// sd-bus, which answers it with an error.
int OnCall(sd_bus_message* call, void* event, sd_bus_error*) {
    if (sd_bus_message_is_method_call(call, "org.freedesktop.login1.Manager", "Inhibit") <= 0) {
        return 0;
    }
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    int result = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    if (result < 0) {
        return result;
    }
    std::printf("Inhibit what=%s who=%s why=%s mode=%s\n", what, who, why, mode);
    std::fflush(stdout);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return -errno;
    }
    result = sd_bus_reply_method_return(call, "h", ends[1]);
    ::close(ends[1]);  // the reply carried a copy; the caller's is now the only one
    if (result < 0) {
        ::close(ends[0]);
        return result;
    }
    return sd_event_add_io(static_cast<sd_event*>(event), nullptr, ends[0], EPOLLIN, OnLockEnd,
                           nullptr);
}

}  // namespace

int main() {
    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (sd_event_default(&event) < 0 || sd_bus_open_system(&bus) < 0 ||
        sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0 ||
        sd_bus_add_object(bus, nullptr, "/org/freedesktop/login1", OnCall, event) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
        std::fprintf(stderr, "fake_logind: cannot serve on the system bus\n");
        return 1;
    }
    Say("ready");
    return sd_event_loop(event) < 0 ? 1 : 0;
}
