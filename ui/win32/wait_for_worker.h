#pragma once

class CDLThread;

// Waits until the worker's thread has ended while the calling thread still answers the
// messages that other threads send to its windows. A device library may send a message to a
// window of the process from the worker's thread and wait for the answer; a wait that served
// nothing would then never end. Posted messages stay queued: the caller's own message loop
// is not run here.
void WaitForWorkerServingSentMessages(CDLThread& worker);
