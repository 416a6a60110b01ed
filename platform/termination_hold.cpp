#include "platform/termination_hold.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <iterator>
#include <mutex>

#include "platform/trace.h"

// While holding, the signals' handler only notes the first of them; their former dispositions
// come back when the hold ends, and the noted signal is raised again under its own.
//
// The signals held are those by which a terminal, a session or a system ends a program:
// SIGINT (Ctrl+C) and SIGQUIT (Ctrl+\) from the terminal, SIGHUP when the terminal or the
// session goes, SIGTERM from kill, the service manager and the shutdown. SIGPIPE is no request
// to end: it says that a write went to a peer that went away (a display server, a reader of
// standard error, as at a log-out). During the hold it is ignored, so that such a write only
// fails and nothing of it is left to carry out afterwards. Signals that stop the process
// (SIGTSTP) only pause the update, and the rest end a program only when someone means to kill
// it, or report a fault of its own.

namespace platform {
namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");
std::atomic<int> g_pending{0};
// Hold and release may come from different threads (the worker holds, the dialog's thread or
// the exit releases).
std::mutex g_mutex;
bool g_holding = false;
struct sigaction g_former[std::size(kHeldSignals)];
struct sigaction g_formerPipe;

extern "C" void NoteSignal(int signal) {
    int none = 0;
    g_pending.compare_exchange_strong(none, signal);
}

}  // namespace

void HoldTermination() {
    const std::lock_guard lock(g_mutex);
    if (g_holding) {
        return;
    }
    g_holding = true;
    for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
        ::sigaction(kHeldSignals[i], nullptr, &g_former[i]);
        if (g_former[i].sa_handler == SIG_IGN) {
            continue;  // e.g. SIGHUP under nohup
        }
        struct sigaction note {};
        note.sa_handler = &NoteSignal;
        sigemptyset(&note.sa_mask);
        note.sa_flags = SA_RESTART;
        ::sigaction(kHeldSignals[i], &note, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &g_formerPipe);
}

bool TerminationPending() {
    return g_pending.load() != 0;
}

bool ReleaseTermination() {
    const std::lock_guard lock(g_mutex);
    if (g_holding) {
        for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
            ::sigaction(kHeldSignals[i], &g_former[i], nullptr);
        }
        ::sigaction(SIGPIPE, &g_formerPipe, nullptr);
        g_holding = false;
    }
    return TerminationPending();
}

void EndIfTerminationPending() {
    const int signal = g_pending.load();
    if (signal == 0) {
        return;
    }
    ReleaseTermination();
    // Ending by the signal skips the exit's handlers: the trace's last lines go out first.
    FlushTrace();
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signal);
}

}  // namespace platform
