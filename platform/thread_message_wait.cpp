// How a thread waits for its ThreadMessageQueue on POSIX: a condition variable.
#include <condition_variable>

#include "platform/thread_message_queue.h"

namespace platform {
namespace {

std::condition_variable& Available(const std::shared_ptr<void>& wakeup) {
    return *static_cast<std::condition_variable*>(wakeup.get());
}

}  // namespace

std::shared_ptr<void> ThreadMessageQueue::MakeWakeup() {
    return std::make_shared<std::condition_variable>();
}

void ThreadMessageQueue::Wake() {
    Available(wakeup_).notify_one();
}

void ThreadMessageQueue::WaitForMessage(std::unique_lock<std::mutex>& lock) {
    Available(wakeup_).wait(lock, [this] { return !messages_.empty(); });
}

}  // namespace platform
