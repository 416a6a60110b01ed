// Windows: the requests to end a process that has a console are the console's control events
// (Ctrl+C, Ctrl+Break, the console closed, the user logging off, the system shutting down),
// each delivered on a thread of its own to the handlers registered with SetConsoleCtrlHandler,
// the last registered first. While holding, a handler of ours notes the first event and
// answers it as handled, so no handler registered before it, nor the default one that ends
// the process, is called. Ctrl+C that the process ignored before the hold
// (SetConsoleCtrlHandler(nullptr, TRUE)) reaches no handler at all and stays ignored.
//
// The system ends a process anyway once its handler returns from the console being closed,
// the logoff or the shutdown, so for those the handler returns only when the hold is over,
// and the process ends then. The system waits for such a handler only for a few seconds (5 by
// default for a closed console); a longer update is cut off there, as nothing can keep a
// process alive against it. A window's end of the session comes as a message instead
// (termination_hold_win32.h).
#include "platform/termination_hold.h"

#include <windows.h>

#include <atomic>

#include "platform/termination_hold_win32.h"
#include "platform/trace.h"

namespace platform {
namespace {

// CTRL_C_EVENT is 0, so "none" is a value that no event has.
constexpr DWORD kNoRequest = MAXDWORD;
constexpr DWORD kEndOfSession = MAXDWORD - 1;

std::atomic<DWORD> g_pending{kNoRequest};
std::atomic<bool> g_holding{false};
// Set while no hold is in force; the handlers of the closing events wait for it.
HANDLE g_notHolding = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);

void Note(DWORD request) {
    DWORD none = kNoRequest;
    g_pending.compare_exchange_strong(none, request);
}

BOOL WINAPI NoteControlEvent(DWORD event) {
    if (!g_holding.load()) {
        return FALSE;  // the next handler, in the end the default one, deals with it
    }
    Note(event);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        ::WaitForSingleObject(g_notHolding, INFINITE);
    }
    return TRUE;
}

}  // namespace

void HoldTermination() {
    if (g_holding.exchange(true)) {
        return;
    }
    ::ResetEvent(g_notHolding);
    ::SetConsoleCtrlHandler(&NoteControlEvent, TRUE);
}

bool TerminationPending() {
    return g_pending.load() != kNoRequest;
}

bool ReleaseTermination() {
    if (g_holding.exchange(false)) {
        ::SetConsoleCtrlHandler(&NoteControlEvent, FALSE);
        ::SetEvent(g_notHolding);
    }
    return TerminationPending();
}

void EndIfTerminationPending() {
    if (!TerminationPending()) {
        return;
    }
    ReleaseTermination();
    // ExitProcess runs no exit handlers: the trace's last lines go out first.
    FlushTrace();
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

bool HoldEndOfSession() {
    if (!g_holding.load()) {
        return false;
    }
    Note(kEndOfSession);
    return true;
}

void WithdrawEndOfSession() {
    DWORD noted = kEndOfSession;
    g_pending.compare_exchange_strong(noted, kNoRequest);
}

}  // namespace platform
