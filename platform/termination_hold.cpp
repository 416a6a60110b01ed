#include "platform/termination_hold.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <iterator>

// While holding, the signals' handler only notes the first of them; their former dispositions
// come back when the hold ends, and the noted signal is raised again under its own.

namespace platform {
namespace {

constexpr int kHeldSignals[] = {SIGINT, SIGTERM, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");
std::atomic<int> g_pending{0};
bool g_holding = false;
struct sigaction g_former[std::size(kHeldSignals)];

extern "C" void NoteSignal(int signal) {
    int none = 0;
    g_pending.compare_exchange_strong(none, signal);
}

}  // namespace

void HoldTermination() {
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
}

bool TerminationPending() {
    return g_pending.load() != 0;
}

bool ReleaseTermination() {
    if (g_holding) {
        for (std::size_t i = 0; i < std::size(kHeldSignals); ++i) {
            ::sigaction(kHeldSignals[i], &g_former[i], nullptr);
        }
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
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(signal);
}

}  // namespace platform
