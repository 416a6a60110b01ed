/*
 * Lines are written in the caller's thread when the output has room and nothing is ahead of them;
 * otherwise they pass through a bounded queue to a thread started on first need. mutex_ guards the
 * queue, the counts and busy_, but is released around each output write, and busy_ keeps those
 * writes one at a time.
 */
#include "platform/trace_writer.h"

#include <utility>

#include "platform/clock.h"

namespace platform {
namespace {

constexpr auto kFlushPoll = std::chrono::milliseconds(5);

std::string DroppedNotice(std::size_t count) {
    return "... " + std::to_string(count) + " trace lines dropped\n";
}

}  // namespace

TraceWriter::TraceWriter(Output output, std::size_t capacity)
    : output_(std::move(output)), capacity_(capacity) {}

TraceWriter::~TraceWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    // Drain returns only once the queue and the drop count are empty, so the join waits for what
    // is left. No thread exists if nothing was ever queued or dropped.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TraceWriter::Write(std::string line) {
    std::unique_lock lock(mutex_);
    // A direct write with anything ahead of it would overtake queued lines or the drop notice.
    if (!busy_ && queue_.empty() && dropped_ == 0 && output_.takesAtOnce(line.size())) {
        busy_ = true;
        lock.unlock();
        output_.write(line);
        lock.lock();
        busy_ = false;
        if (queue_.empty() && dropped_ == 0) {
            return;
        }
        // Lines queued meanwhile are the thread's.
    } else if (dropped_ != 0 || queuedBytes_ + line.size() > capacity_) {
        // Once dropping, the writer drops until its queue is written: the count then stands
        // where the lines were.
        ++dropped_;
    } else {
        // With a capacity of 21 and 7-byte lines, the third brings this to 21; a fourth would need
        // 28 and is dropped. The line being written is not counted.
        queuedBytes_ += line.size();
        queue_.push_back(std::move(line));
    }
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Drain(); });
    }
    // Also needed after a direct write that others queued behind: their wake may have found busy_
    // set, which sends the thread back to waiting.
    work_.notify_one();
}

bool TraceWriter::Flush(std::chrono::microseconds bound) {
    Clock& clock = CurrentClock();
    const std::chrono::microseconds start = clock.Now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // busy_ counts too, because a line being written has already left the queue.
            if (queue_.empty() && dropped_ == 0 && !busy_) {
                return true;
            }
        }
        if (clock.Now() - start >= bound) {
            return false;
        }
        clock.Sleep(kFlushPoll);
    }
}

void TraceWriter::Drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock,
                   [this] { return stopping_ || (!busy_ && (!queue_.empty() || dropped_ != 0)); });
        if (queue_.empty() && dropped_ == 0) {
            return;  // stopping, and nothing left
        }
        // One line at a time, so that a waiting output holds no more than the queue's room.
        std::string line;
        if (!queue_.empty()) {
            line = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= line.size();
        } else {
            // Reached only with the queue empty, so the notice follows the queued lines; zeroing
            // the count lets new lines queue again.
            line = DroppedNotice(std::exchange(dropped_, 0));
        }
        busy_ = true;
        lock.unlock();
        output_.write(line);
        lock.lock();
        busy_ = false;
    }
}

}  // namespace platform
