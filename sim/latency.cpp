/*
 * Supplies the preset times, clamps them to the allowed range and scales a per-block time to a
 * byte count.
 */
#include "sim/latency.h"

#include <algorithm>

#include "sim/flash_model.h"

namespace sim {

using std::chrono::microseconds;
using std::chrono::milliseconds;

Latency Latency::Realistic() {
    Latency latency;
    latency.open = milliseconds(20);
    latency.command = milliseconds(2);
    latency.block_write = milliseconds(40);
    latency.block_read = milliseconds(12);
    latency.erase = milliseconds(600);
    latency.reset = milliseconds(30);
    return latency;
}

Latency Latency::Bounded() const {
    Latency bounded = *this;
    for (microseconds* time : {&bounded.open, &bounded.command, &bounded.block_write,
                               &bounded.block_read, &bounded.erase, &bounded.reset}) {
        *time = std::clamp(*time, microseconds(0), microseconds(kLongestLatencyUs));
    }
    return bounded;
}

microseconds Earned(microseconds per, std::uint32_t count) {
    // Multiplies before dividing so that part blocks count: 40 ms for 2048 bytes gives 40000 *
    // 2048 / 4096 = 20000 us. The cast keeps the division signed.
    return count == 0 ? per : per * count / static_cast<std::int64_t>(kBlockSize);
}

}  // namespace sim
