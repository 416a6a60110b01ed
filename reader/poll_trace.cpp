/*
 * Folds a thread's polls into one summary line. Begin opens a poll, CountPollCall adds to a
 * per-thread tally, and End moves it into the running totals. Flush prints and clears these.
 */
#include "reader/poll_trace.h"

#include <string>

#include "platform/clock.h"

namespace {

thread_local bool t_inPoll = false;
thread_local std::uint64_t t_calls = 0;

}  // namespace

bool InPoll() {
    return t_inPoll;
}

void CountPollCall() {
    ++t_calls;
}

void PollTrace::Begin() {
    active_ = platform::TraceDetailOn();
    if (!active_) {
        return;
    }
    pollStart_ = platform::CurrentClock().Now();
    // Polls at 0, 0.1 and up to 59.9 s share a line; one at 60 s flushes them first.
    if (polls_ > 0 && pollStart_ - firstPoll_ >= kSummaryPeriod) {
        Flush();
    }
    t_inPoll = true;
    t_calls = 0;
}

void PollTrace::End(std::string finding) {
    if (!active_) {
        return;
    }
    t_inPoll = false;
    active_ = false;
    if (polls_ > 0 && finding != finding_) {
        Flush();
    }
    if (polls_ == 0) {
        firstPoll_ = pollStart_;
    }
    ++polls_;
    calls_ += t_calls;
    finding_ = std::move(finding);
}

void PollTrace::Flush() {
    if (polls_ == 0) {
        return;
    }
    VQ_TRACE_DETAIL("polled %d %s (%s calls), %s\n", polls_, polls_ == 1 ? "time" : "times",
                    std::to_string(calls_).c_str(), finding_.c_str());
    polls_ = 0;
    calls_ = 0;
}
