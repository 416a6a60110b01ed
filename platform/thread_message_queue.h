#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// One posted thread message: a code and two parameters, as small values.
struct ThreadMessage {
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// The code that ends a thread's message loop.
inline constexpr unsigned kQuitMessage = 0x0012;

// The message queue of one thread: any thread posts, the owning thread takes the messages
// in the order they were posted. The quit message is an ordinary entry, so everything
// posted before it is still handled before the loop ends.
class ThreadMessageQueue {
  public:
    // Appends a message; never blocks beyond the queue's own short lock.
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    // Waits for the next message and removes it. False when it is the quit message (then
    // `message` still holds it), true otherwise — the shape of a thread's message loop. On
    // Windows the thread's window messages are dispatched while it waits.
    bool Get(ThreadMessage& message);

    // The next message without waiting, removed from the queue; nothing when it is empty.
    std::optional<ThreadMessage> TryGet();

    // The messages waiting now, oldest first; for diagnostics and tests.
    std::deque<ThreadMessage> Pending() const;
    std::size_t Size() const;

  private:
    // How the owning thread is woken for a new message: made, set and waited on by the
    // platform's side (thread_message_wait.cpp, thread_message_wait_win32.cpp).
    static std::shared_ptr<void> MakeWakeup();
    void Wake();
    // Returns once a message is queued; `lock` holds mutex_ on entry and on return.
    void WaitForMessage(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::deque<ThreadMessage> messages_;
    std::shared_ptr<void> wakeup_ = MakeWakeup();
};

}  // namespace platform
