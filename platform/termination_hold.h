#pragma once

namespace platform {

// Holds back the requests to end the process (on POSIX: SIGINT, SIGTERM, SIGHUP and SIGQUIT;
// on Windows the console's control events, and a window's end of the session through
// termination_hold_win32.h) while a task must not be cut off half-way, and carries them out
// once it may be. One hold for the whole process at a time, which any thread may begin or end;
// a request the process ignored before the hold stays ignored. On POSIX, SIGPIPE is ignored
// during the hold: a write to a pipe or socket whose reader went away only fails.

// Starts holding: a request that arrives from now on is only noted. A second call while
// holding does nothing.
void HoldTermination();

// Whether a request arrived during a hold and waits for EndIfTerminationPending.
bool TerminationPending();

// Stops holding: requests take effect at once again. True when one arrived during a hold;
// it stays pending for EndIfTerminationPending.
bool ReleaseTermination();

// Ends the process the way the pending request asked: on POSIX by that signal, under the
// disposition it had before the hold (returning when a handler the process had installed for
// it returns); on Windows as the console's default handling does, with the exit code
// STATUS_CONTROL_C_EXIT. Returns at once when no request is pending.
void EndIfTerminationPending();

}  // namespace platform
