/*
 * Posts go to the back of a mutex-guarded deque, and a waiting and a non-waiting call take from
 * its front. Wake and WaitForMessage, defined per platform, connect the two sides.
 */
#include "platform/thread_message_queue.h"

namespace platform {

void ThreadMessageQueue::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({message, wParam, lParam});
    }
    // Runs after mutex_ is released, so the woken thread need not block on it.
    Wake();
}

bool ThreadMessageQueue::Get(ThreadMessage& message) {
    std::unique_lock lock(mutex_);
    WaitForMessage(lock);
    // WaitForMessage returned with the lock held and a message queued, so front() is valid.
    message = messages_.front();
    messages_.pop_front();
    return message.message != kQuitMessage;
}

std::optional<ThreadMessage> ThreadMessageQueue::TryGet() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        return std::nullopt;
    }
    ThreadMessage message = messages_.front();
    messages_.pop_front();
    return message;
}

std::deque<ThreadMessage> ThreadMessageQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::size_t ThreadMessageQueue::Size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

}  // namespace platform
