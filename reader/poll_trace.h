#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/trace.h"

// The idle dialog polls for its reader up to ten times a second; traced call by call, an idle
// hour would be tens of megabytes of the same lines. So while no update runs, the traced calls
// and reader steps of the worker's polls are counted instead, and one line a minute (and one
// whenever what the polls see changes) says what they saw, e.g.
//   poll_trace(NN): polled 600 times (1200 calls), reader 1148 in flash code
// An update's calls, and every call outside the worker's polls, are traced one by one.

// Whether the calling thread is inside a poll.
bool InPoll();
// Counts a traced call made inside the poll on this thread.
void CountPollCall();

// A reader step's trace line: left out inside a poll, whose summary stands for it.
#define VQ_TRACE_STEP(...)                                \
    do {                                                  \
        if (::platform::TraceDetailOn() && !::InPoll()) { \
            VQ_TRACE(__VA_ARGS__);                        \
        }                                                 \
    } while (false)

// The worker's summary of its polls. One thread: the worker's.
class PollTrace {
  public:
    // How long one summary line covers at most.
    static constexpr std::chrono::seconds kSummaryPeriod{60};

    // A poll begins on this thread. The polls of a full period are summarised first.
    void Begin();
    // The poll has ended, having seen `finding` ("no reader", "reader 1148 in flash code").
    // A finding other than the last one's summarises the polls before it.
    void End(std::string finding);
    // Summarises the polls counted so far, if any: before an update and at the worker's end.
    void Flush();

  private:
    bool active_ = false;  // the current poll is counted (the detailed trace is on)
    int polls_ = 0;
    std::uint64_t calls_ = 0;
    std::string finding_;
    std::chrono::microseconds firstPoll_{0};
    std::chrono::microseconds pollStart_{0};
};
