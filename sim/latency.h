#pragma once

// The time each call of the simulated reader takes, spent through the clock seam by the
// binding (in-process or the shared library) after the call.

#include <chrono>
#include <cstdint>

namespace sim {

// Bound of each time, so that no state holds one that makes no sense.
inline constexpr std::int64_t kLongestLatencyUs = 3'600'000'000;

// Zero by default; Realistic() is what a USB reader takes.
struct Latency {
    std::chrono::microseconds open{0};     // one enumeration step (QDOpenVktUsbStor, QDOpenUsbDisk)
    std::chrono::microseconds command{0};  // status, inquiry, memory, PID, close
    std::chrono::microseconds block_write{0};  // per 4096 bytes written (pro rata)
    std::chrono::microseconds block_read{0};   // per 4096 bytes read or verified (pro rata)
    std::chrono::microseconds erase{0};        // a whole-flash erase
    std::chrono::microseconds reset{0};  // a reset call itself (the absence after it is separate)

    static Latency Realistic();
    // Each time within 0 .. kLongestLatencyUs.
    Latency Bounded() const;
    bool operator==(const Latency&) const = default;
};

// What a call earns at `per` 4096 bytes for `count` bytes; `per` itself when count is 0.
std::chrono::microseconds Earned(std::chrono::microseconds per, std::uint32_t count);

}  // namespace sim
