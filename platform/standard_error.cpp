#include "platform/standard_error.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/write_all.h"

namespace platform {

// A pipe that has room for one more buffer takes up to PIPE_BUF bytes without blocking; a
// terminal or a socket that reports room takes a short line. A regular file always does.
bool StandardErrorTakesAtOnce(std::size_t bytes) {
    if (bytes > PIPE_BUF) {
        return false;
    }
    pollfd output{STDERR_FILENO, POLLOUT, 0};
    return ::poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0 &&
           (output.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

bool WriteStandardError(std::string_view text) {
    // The SIGPIPE of a write to a reader that went away is sent to the writing thread: blocked
    // here, it stays pending and is taken back, and the write fails with EPIPE.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t former;
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &former);
    const bool written = WriteAll(STDERR_FILENO, text);
    if (!written && errno == EPIPE) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &former, nullptr);
    return written;
}

}  // namespace platform
