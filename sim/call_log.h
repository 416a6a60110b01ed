#pragma once

// What the simulated reader records of every call: the call itself, and the log of them in
// order.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/operation.h"

namespace sim {

// One call as the reader saw it: integer arguments in call order (pointers appear as the
// value they point to or as the length handed over; scheme-0 packets as their sequence
// number and length), the result, and the bytes handed over by writes.
struct Call {
    Operation operation{};
    std::vector<std::int64_t> arguments;
    std::int64_t result = 0;
    std::vector<std::uint8_t> data;
    std::string fault;  // what was injected into this call, if anything
    // The kinds of the faults that struck this call, one bit each (1 << FaultKind).
    std::uint16_t struckKinds = 0;
    // The time this call earned (Latency).
    std::chrono::microseconds latency{0};

    std::string ToString() const;  // "QDWriteFlash2(3, 4096, 4096, 4096) = 1"
};

// The calls in the order they came, the latest `limit` of them (0: all).
class CallLog {
  public:
    void Add(Call call);
    const std::vector<Call>& Calls() const { return calls_; }
    void Clear() { calls_.clear(); }
    void SetLimit(std::size_t limit) { limit_ = limit; }

  private:
    std::vector<Call> calls_;
    std::size_t limit_ = 0;
};

}  // namespace sim
