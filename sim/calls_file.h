#pragma once

// The calls file of the reader's state: the call counters (handles, scheme-0 streams) and
// the latest calls, in a ring of fixed-size records. A call updates it in place (its record
// and the counters in the head), so a call that changes nothing else writes nothing else.
//
// Layout, little-endian: a head of kCallsHeadSize bytes
//   0  "qdsimcl1"   8  record size (u32)   12 capacity (u32)   16 calls logged (u64)
//   24 next handle (i32)   28 next scheme-0 write block (u32)   32 next verify block (u32)
//   36 open handles (u32)   40 per open handle: handle (i32), kind (u32)
//   then the replay's position (u64; 0 without a replay; absent in heads made before it)
// then `capacity` records of kCallRecordSize bytes; call i (from 0) is in record i % capacity:
//   0 i (u32, low bits)   4 operation (u8)   5 argument count (u8)   6 struck fault kinds (u16)
//   8 result (i32)   12 latency in microseconds (u32)   16 four arguments (i64)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulated_reader.h"

namespace sim {

inline constexpr std::size_t kCallsHeadSize = 4096;
inline constexpr std::size_t kCallRecordSize = 48;
inline constexpr std::uint32_t kMostLoggedCalls = 100'000;

struct CallsHead {
    std::uint32_t capacity = 0;  // records in the ring
    std::uint64_t logged = 0;    // calls logged since the log was last cleared
    CallCounters counters;
};

// The size of a calls file whose ring holds `capacity` records.
std::uint64_t CallsFileSize(std::uint32_t capacity);

// The head's bytes (the used part; the rest of the head is zero).
std::string EncodeCallsHead(const CallsHead& head);
// Checks every field: a ring of 1 to kMostLoggedCalls records of this size, handles and the
// next handle from 1 to kLastHandle, at most kMaxOpenHandles open ones, each once and of a
// kind that can be open, stream blocks within the flash. False with a message otherwise.
bool DecodeCallsHead(std::string_view bytes, CallsHead& head, std::string* error);

// Call `index` (counted from 0) as a record; the written bytes and the fault text stay out.
std::string EncodeCallRecord(const Call& call, std::uint64_t index);
bool DecodeCallRecord(std::string_view bytes, std::uint64_t index, Call& call, std::string* error);

}  // namespace sim
