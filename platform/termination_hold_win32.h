#pragma once
// The Windows side of the termination hold (termination_hold.h) that only a window can use.

namespace platform {

// For a window's WM_QUERYENDSESSION (the user logs off, the system shuts down): while a hold
// is in force, notes the end of the session as a held request to end the process and returns
// true; the window then answers FALSE (and may give the reason with
// ShutdownBlockReasonCreate), and the process ends once the hold is over, as after a held
// console event. False when no hold is in force: the session may end.
bool HoldEndOfSession();

// For a window's WM_ENDSESSION with FALSE: the session goes on after all (the end was refused
// or cancelled), so an end of the session noted by HoldEndOfSession is withdrawn. Any other
// request held stays.
void WithdrawEndOfSession();

}  // namespace platform
