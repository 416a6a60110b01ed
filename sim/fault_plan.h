#pragma once

// Faults as data: which calls each kind watches, the faults a reader holds, and the draws
// of their chances from the reader's seed, so that a seed gives the same strikes every run.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/call_log.h"
#include "sim/operation.h"

namespace sim {

inline constexpr std::size_t kMaxFaults = 256;

enum class FaultKind : std::uint8_t {
    kFail,                // the operation fails (result 0, or 0 handle for opens) and does nothing
    kWriteNothing,        // a write reports success but writes nothing
    kWritePartial,        // a write reports success but writes only `value` bytes (default: half)
    kFlipBit,             // a read (or Dm verify) of `address` sees `bit` flipped
    kUnplug,              // the reader is unplugged just before the striking call
    kResetResult,         // a reset returns `value`: nonzero still resets, 0 does nothing
    kNoComeback,          // after a reset the reader does not come back until plugged again
    kComebackAfterOpens,  // after a reset the reader comes back only after `value` open attempts
    kStatusUnreadable,    // QDReadStatus / QDPpStatus fail
    kEraseIncomplete,     // an erase reports 1 but leaves the 4096-byte sector at `address`
};
inline constexpr std::size_t kFaultKindCount = 10;

std::string_view FaultKindName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(std::string_view name);
// Whether a fault of this kind watches calls of this operation.
bool FaultCanStrike(FaultKind kind, Operation operation);

// One injectable fault. It watches the calls it can apply to (`operation`, or every
// operation of its kind when none is named) and strikes on the `first`-th of them and the
// `times` - 1 after it (times 0: on every one from `first` on), each with a chance of
// `per_mille`/1000 drawn from the reader's seed.
struct Fault {
    FaultKind kind = FaultKind::kFail;
    std::optional<Operation> operation;
    std::uint32_t first = 1;
    std::uint32_t times = 1;
    std::uint32_t per_mille = 1000;
    std::uint32_t address = 0;
    std::uint8_t bit = 0;
    std::int64_t value = 0;
    std::uint32_t seen = 0;  // eligible calls seen so far
    std::uint32_t struck = 0;

    // "kind --op NAME --at N --times N --chance P --address A --bit B --value V" (times 0
    // reads "always"); the same words qdsim takes.
    std::string ToString() const;
    static std::optional<Fault> Parse(const std::vector<std::string>& words, std::string* error);
    bool operator==(const Fault&) const = default;
};

// A fault of this kind on the `first`-th call it watches (of `operation`, or of every call it
// can strike when none is named) and the `times` - 1 after it; times 0: every one from then on.
inline Fault MakeFault(FaultKind kind, std::optional<Operation> operation, std::uint32_t first = 1,
                       std::uint32_t times = 1, std::int64_t value = 0) {
    Fault fault;
    fault.kind = kind;
    fault.operation = operation;
    fault.first = first;
    fault.times = times;
    fault.value = value;
    return fault;
}

// The faults a reader holds, in the order they were added, and the seed of their chances.
class FaultPlan {
  public:
    // The first fault of `kind` that strikes this call, noted in the call, or null. Every
    // fault of the kind that watches the call counts it, also when another one struck, so
    // that each one's "N-th call" stays true. A flip-bit fault watches a read only when its
    // address lies in [address, address + count).
    const Fault* Strikes(FaultKind kind, Call& call, std::uint32_t address = 0,
                         std::uint32_t count = 0);

    // False (and nothing added) once the plan holds kMaxFaults.
    bool Add(const Fault& fault);
    void Clear() { faults_.clear(); }
    const std::vector<Fault>& Faults() const { return faults_; }

    // The seed; the draws start again from it.
    void SetSeed(std::uint64_t seed);
    std::uint64_t Seed() const { return seed_; }
    // Where the draws stand: the seed and this give the strikes still to come.
    std::uint64_t Draws() const { return rng_; }
    void Resume(std::uint64_t seed, std::uint64_t draws);

  private:
    std::uint32_t Draw(std::uint32_t bound);

    std::vector<Fault> faults_;
    std::uint64_t seed_ = 0;
    std::uint64_t rng_ = 0;
};

}  // namespace sim
