// How a thread waits for its ThreadMessageQueue on Windows: on an event that each post sets,
// together with the thread's window messages (MsgWaitForMultipleObjectsEx), which are
// dispatched meanwhile, as a thread's message loop would. A device library that makes hidden
// windows or COM objects on the worker thread thus keeps working while the worker is idle.
#include <windows.h>

#include "platform/thread_message_queue.h"
#include "platform/window_messages_win32.h"

namespace platform {

std::shared_ptr<void> ThreadMessageQueue::MakeWakeup() {
    // Auto-reset: one wait consumes one wake; a wake before the wait is kept for it.
    return std::shared_ptr<void>(::CreateEventW(nullptr, FALSE, FALSE, nullptr), [](void* event) {
        if (event != nullptr) {
            ::CloseHandle(event);
        }
    });
}

void ThreadMessageQueue::Wake() {
    if (wakeup_ != nullptr) {
        ::SetEvent(wakeup_.get());
    }
}

void ThreadMessageQueue::WaitForMessage(std::unique_lock<std::mutex>& lock) {
    HANDLE event = wakeup_.get();
    while (messages_.empty()) {
        lock.unlock();
        // Without an event (the system had none to give), the queue is looked at every
        // millisecond instead.
        ::MsgWaitForMultipleObjectsEx(event != nullptr ? 1 : 0, &event,
                                      event != nullptr ? INFINITE : 1, QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
        DispatchWindowMessages();
        lock.lock();
    }
}

}  // namespace platform
