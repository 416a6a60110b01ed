#pragma once

namespace platform {

// Holds back the requests to end the process (on POSIX: SIGINT, SIGTERM and SIGHUP) while a
// task must not be cut off half-way, and carries them out once it may be. One hold for the
// whole process at a time; a request the process ignored before the hold stays ignored.

// Starts holding: a request that arrives from now on is only noted. A second call while
// holding does nothing.
void HoldTermination();

// Stops holding: requests take effect at once again. True when one arrived during a hold;
// it stays pending for EndIfTerminationPending.
bool ReleaseTermination();

// Ends the process the way the pending request asked (on POSIX: by that signal, under the
// disposition it had before the hold). Returns at once when no request is pending, and when a
// handler the process had installed for it returns.
void EndIfTerminationPending();

}  // namespace platform
