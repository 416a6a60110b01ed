#pragma once
// The window messages of the calling thread, handled while the thread waits: a device
// library may make hidden windows or COM objects on the thread that calls it, and they work
// only while that thread dispatches their messages.

namespace platform {

// Dispatches every window message waiting for the calling thread, and returns when none is
// left. A WM_QUIT found there is dropped: the thread's own queue decides when it ends.
void DispatchWindowMessages();

}  // namespace platform
