// Waits on Windows dispatch the window messages of the waiting thread, as a thread's message
// loop would: the queue's wait for its next message and the real clock's sleep.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/clock.h"
#include "platform/thread_message_queue.h"

namespace {

// The event's handle travels in wParam, so the window needs no state of its own, and the event is
// set only once the window's thread dispatches the message.
LRESULT CALLBACK SignalOnApp(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
        ::SetEvent(reinterpret_cast<HANDLE>(wParam));
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// A hidden (message-only) window of the calling thread that sets the event WM_APP brings.
class HiddenWindow {
  public:
    HiddenWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &SignalOnApp;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VelquinWaitTestWindow";
        ::RegisterClassW(&windowClass);
        // When both tests run in one process, the second registration fails because the class
        // exists already, and the window is made from the first one.
        window_ = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, windowClass.hInstance, nullptr);
    }
    // A window can be destroyed only by the thread that made it, so the object must live and die
    // on one thread.
    ~HiddenWindow() { ::DestroyWindow(window_); }
    HWND Get() const { return window_; }

  private:
    HWND window_ = nullptr;
};

class Event {
  public:
    // Manual reset, not set at first: a successful wait leaves the event set, so asking does not
    // change the answer.
    Event() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() { ::CloseHandle(event_); }
    HANDLE Get() const { return event_; }
    bool Set() const { return ::WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }
    bool WaitUpTo(DWORD milliseconds) const {
        return ::WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0;
    }

  private:
    HANDLE event_;
};

TEST(WaitsOnWindows, TheQueuesWaitDispatchesTheThreadsWindowMessages) {
    platform::ThreadMessageQueue queue;
    Event handled;
    std::promise<HWND> window;
    platform::ThreadMessage got;
    std::thread owner([&] {
        // Made on this thread because posted messages go to the queue of the thread that created
        // the window.
        HiddenWindow hidden;
        window.set_value(hidden.Get());
        queue.Get(got);  // nothing is queued: it waits
    });
    const HWND target = window.get_future().get();
    ASSERT_NE(target, nullptr);
    ::PostMessageW(target, WM_APP, reinterpret_cast<WPARAM>(handled.Get()), 0);
    const bool dispatched = handled.WaitUpTo(30000);
    // Posted only after the wait for the event, so the window's message had to be handled while
    // the queue was still empty. It is posted after a timeout too, since otherwise the owner would
    // never return from Get and the join would hang.
    queue.Post(platform::kQuitMessage, 0, 0);
    owner.join();
    EXPECT_TRUE(dispatched) << "the waiting thread never handled its window's message";
    EXPECT_EQ(got.message, platform::kQuitMessage) << "the queue's own message still comes";
}

TEST(WaitsOnWindows, TheRealClocksSleepDispatchesTheThreadsWindowMessages) {
    HiddenWindow hidden;
    ASSERT_NE(hidden.Get(), nullptr);
    Event handled;
    ::PostMessageW(hidden.Get(), WM_APP, reinterpret_cast<WPARAM>(handled.Get()), 0);
    platform::RealClock clock;
    const auto start = std::chrono::steady_clock::now();
    clock.Sleep(std::chrono::microseconds(20500));
    const auto slept = std::chrono::steady_clock::now() - start;
    // This looks without waiting, so the message must have been handled before Sleep returned.
    EXPECT_TRUE(handled.Set());
    // The sleep asked for is 20.5 ms, which in whole milliseconds rounds up to 21.
    EXPECT_GE(slept, std::chrono::milliseconds(21)) << "a part of a millisecond rounds up";
}

}  // namespace
