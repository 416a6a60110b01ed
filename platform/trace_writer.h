#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

// Takes lines from any thread and writes them to an output without ever making the caller
// wait for the output: a line that the output takes at once is written at once, in the
// caller's thread; otherwise it is queued for a thread of the writer's own, which may wait
// for the output as long as it takes. When the queue is full, lines are dropped and counted
// until the queue has been written, and then the writer says how many, where they were:
// "... N trace lines dropped".
class TraceWriter {
  public:
    struct Output {
        // Whether the output takes this many bytes without a wait.
        std::function<bool(std::size_t bytes)> takesAtOnce;
        // Writes the bytes, waiting as long as it takes.
        std::function<void(std::string_view bytes)> write;
    };

    // `capacity`: the bytes that may wait in the queue.
    TraceWriter(Output output, std::size_t capacity);
    // Waits for the writer's thread, which must be able to finish its lines.
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // One line with its line break. Never waits for the output.
    void Write(std::string line);

    // Waits, through the clock seam, until every line taken so far has been written or
    // dropped and counted, or at most `bound`. True when all was written.
    bool Flush(std::chrono::microseconds bound);

  private:
    void Drain();

    Output output_;
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    // Lines dropped since the last line queued.
    std::size_t dropped_ = 0;
    // A line is being written (by a caller or the thread); others queue behind it.
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform
