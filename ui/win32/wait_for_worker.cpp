#include "ui/win32/wait_for_worker.h"

#include "reader/dlthread.h"
#include "ui/win32/windows_api.h"

namespace {

DWORD WINAPI JoinWorker(void* worker) {
    static_cast<CDLThread*>(worker)->WaitForEnd();
    return 0;
}

}  // namespace

void WaitForWorkerServingSentMessages(CDLThread& worker) {
    // The worker's end can only be joined, so a thread of its own joins it and this one waits
    // for that thread's handle.
    const HANDLE joiner = ::CreateThread(nullptr, 0, &JoinWorker, &worker, 0, nullptr);
    if (joiner == nullptr) {
        // No thread to spare: the plain wait, which serves nothing.
        worker.WaitForEnd();
        return;
    }
    while (::MsgWaitForMultipleObjects(1, &joiner, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
        // Peeking handles every message sent to this thread; with PM_QS_SENDMESSAGE it takes
        // nothing else out of the queue.
        MSG message;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    // Ended, or a wait that failed: either way the join settles it.
    ::WaitForSingleObject(joiner, INFINITE);
    ::CloseHandle(joiner);
}
