#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/thread_message_queue.h"
#include "platform/update_lock.h"
#include "reader/message_target.h"
#include "reader/messages.h"
#include "reader/poll_trace.h"

static_assert(WM_QUIT == platform::kQuitMessage, "the worker's loop ends on WM_QUIT");

// The update worker of interactive mode: all work with the reader happens on its thread,
// so the dialog never blocks. It talks to the dialog only through posted messages and the
// busy flag.
class CDLThread {
  public:
    CDLThread() = default;
    CDLThread(const CDLThread&) = delete;
    CDLThread& operator=(const CDLThread&) = delete;
    // Waits for the thread when it is still running, so the object never outlives it.
    ~CDLThread();

    // Creates the worker for `dialog` and only then starts its thread, so the first
    // message it handles already sees `m_pDlg`. Normal priority, default stack.
    static CDLThread* Begin(IMessageTarget* dialog);

    // Starts the thread: InitInstance, the message loop, ExitInstance. Once only.
    bool CreateThread();

    // Any thread may post; the message is handled on the worker in posted order.
    void PostThreadMessage(unsigned message, WPARAM wParam, LPARAM lParam);

    // Blocks until the thread has ended (at once when it never started).
    void WaitForEnd();

    // Posts the first poll to the own queue.
    bool InitInstance();
    // Destroys the shared reader device object.
    int ExitInstance();
    // The message loop, until WM_QUIT; returns ExitInstance's result.
    int Run();

    // Takes the next queued message and handles it on the calling thread, without waiting.
    // False when the queue was empty or the message was WM_QUIT. Lets tests drive the
    // worker message by message.
    bool PumpMessage();

    // Routes one message to its handler; unknown codes are ignored.
    void DispatchThreadMessage(const platform::ThreadMessage& message);

    void OnStartUpdate(WPARAM wParam, LPARAM lParam);  // WM_DL_START_UPDATE
    void OnWaitDevice(WPARAM wParam, LPARAM lParam);   // WM_DL_WAIT_DEVICE
    void OnWatchDevice(WPARAM wParam, LPARAM lParam);  // WM_DL_WATCH_DEVICE

    platform::ThreadMessageQueue& Queue() { return m_queue; }

    IMessageTarget* m_pDlg = nullptr;
    std::atomic<bool> m_bUpdating{false};

  private:
    void PostResult(WPARAM wParam, LPARAM lParam);
    // Lets at most one poll start per kPollInterval: waits for the rest of the interval
    // since the previous poll started, not at all when that poll took the whole interval.
    void PacePoll();
    // Paces the poll, then holds the update lock shared while it touches the reader. False
    // when another process is updating a reader: the poll must leave it alone then.
    bool BeginPoll();
    // Takes the update lock for an update, waiting out other processes' polls for a while.
    // False, with the reason in the trace and on standard error, when it cannot be had
    // (another process updates a reader, or no lock can be made): the update must not start.
    bool TakeUpdateLock();

    platform::ThreadMessageQueue m_queue;
    std::thread m_thread;
    std::optional<std::chrono::microseconds> m_lastPollStart;
    platform::UpdateLock m_updateLock;
    PollTrace m_pollTrace;
    // What the last poll that read the reader's version saw; the watch's polls see it still.
    std::string m_readerFound;
};

// The shortest time from the start of one poll (1029 or 1030) to the start of the next.
inline constexpr std::chrono::milliseconds kPollInterval{100};
// How long an update waits for other processes' polls to let go of the update lock.
inline constexpr unsigned kUpdateLockRetryWaitMs = 7;
inline constexpr int kUpdateLockTries = 300;
