/*
 * Turns the head and the records of the ring into bytes at fixed offsets and back, working on
 * strings and leaving file access to the callers. The encoders fill a zeroed string through Put
 * and the decoders read the same offsets through Get, so a field moved on one side must move on
 * the other. Each decoder builds a local value and assigns it to the caller's object after the
 * last check, so refused bytes leave that object as it was.
 */
#include "sim/calls_file.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace sim {
namespace {

constexpr std::string_view kMagic = "qdsimcl1";
constexpr std::size_t kHandlesAt = 40;
constexpr std::size_t kArguments = 4;

// Shifting out the low byte first gives little-endian bytes whatever the host's order: a u32 of 48
// becomes 30 00 00 00 in hex. The string must already reach at + sizeof(Int), since nothing here
// grows it.
template <typename Int>
void Put(std::string& bytes, std::size_t at, Int value) {
    using Unsigned = std::make_unsigned_t<Int>;
    auto bits = static_cast<Unsigned>(value);
    for (std::size_t i = 0; i < sizeof(Int); ++i) {
        bytes[at + i] = static_cast<char>(bits & 0xFF);
        bits = static_cast<Unsigned>(bits >> 8);
    }
}

template <typename Int>
Int Get(std::string_view bytes, std::size_t at) {
    using Unsigned = std::make_unsigned_t<Int>;
    Unsigned bits = 0;
    // Starts at the highest byte, the mirror of Put; testing before the decrement ends the loop at
    // 0 without wrapping the unsigned index.
    for (std::size_t i = sizeof(Int); i-- > 0;) {
        // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
        // overwrite the bits already gathered.
        bits = static_cast<Unsigned>(bits << 8 | static_cast<unsigned char>(bytes[at + i]));
    }
    return static_cast<Int>(bits);
}

// The result is false in every case, so a decoder can report and return in one statement; a null
// `error` drops the message.
bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) {
        *error = message;
    }
    return false;
}

// Takes the raw number so that a kind read from a file is checked before it is cast to DiskKind.
bool CanBeOpen(std::uint32_t kind) {
    return kind == static_cast<std::uint32_t>(DiskKind::kReader) ||
           kind == static_cast<std::uint32_t>(DiskKind::kOtherDisk) ||
           kind == static_cast<std::uint32_t>(DiskKind::kInquiryFails);
}

}  // namespace

std::uint64_t CallsFileSize(std::uint32_t capacity) {
    return kCallsHeadSize + std::uint64_t{capacity} * kCallRecordSize;
}

std::string EncodeCallsHead(const CallsHead& head) {
    const CallCounters& counters = head.counters;
    // Fixed fields, 8 bytes per open handle, then 8 for the replay position: two handles give 40 +
    // 16 + 8 = 64 bytes.
    std::string bytes(kHandlesAt + counters.openHandles.size() * 8 + 8, '\0');
    bytes.replace(0, kMagic.size(), kMagic);
    Put<std::uint32_t>(bytes, 8, kCallRecordSize);
    Put<std::uint32_t>(bytes, 12, head.capacity);
    Put<std::uint64_t>(bytes, 16, head.logged);
    Put<std::int32_t>(bytes, 24, counters.nextHandle);
    Put<std::uint32_t>(bytes, 28, counters.dmWriteBlock);
    Put<std::uint32_t>(bytes, 32, counters.dmVerifyBlock);
    Put<std::uint32_t>(bytes, 36, static_cast<std::uint32_t>(counters.openHandles.size()));
    std::size_t at = kHandlesAt;
    for (const auto& [handle, kind] : counters.openHandles) {
        Put<std::int32_t>(bytes, at, handle);
        Put<std::uint32_t>(bytes, at + 4, static_cast<std::uint32_t>(kind));
        at += 8;
    }
    Put<std::uint64_t>(bytes, at, counters.replayPosition);
    return bytes;
}

bool DecodeCallsHead(std::string_view bytes, CallsHead& head, std::string* error) {
    // The length is tested first, because the fixed fields up to offset 39 are read below without
    // further bounds checks.
    if (bytes.size() < kHandlesAt || bytes.substr(0, kMagic.size()) != kMagic) {
        return Fail(error, "not a calls file of the simulated reader");
    }
    if (Get<std::uint32_t>(bytes, 8) != kCallRecordSize) {
        return Fail(error, "records of " + std::to_string(Get<std::uint32_t>(bytes, 8)) +
                               " bytes, not " + std::to_string(kCallRecordSize));
    }
    CallsHead decoded;
    decoded.capacity = Get<std::uint32_t>(bytes, 12);
    // A capacity of 0 must not get through, as a call's place in the ring is its index modulo the
    // capacity.
    if (decoded.capacity == 0 || decoded.capacity > kMostLoggedCalls) {
        return Fail(error, "a ring of " + std::to_string(decoded.capacity) + " calls (1 to " +
                               std::to_string(kMostLoggedCalls) + ")");
    }
    decoded.logged = Get<std::uint64_t>(bytes, 16);
    CallCounters& counters = decoded.counters;
    counters.nextHandle = Get<std::int32_t>(bytes, 24);
    if (counters.nextHandle < 1 || counters.nextHandle > kLastHandle) {
        return Fail(error, "next handle " + std::to_string(counters.nextHandle) + " (1 to " +
                               std::to_string(kLastHandle) + ")");
    }
    counters.dmWriteBlock = Get<std::uint32_t>(bytes, 28);
    counters.dmVerifyBlock = Get<std::uint32_t>(bytes, 32);
    constexpr std::size_t kBlocks = kFlashSize / kBlockSize;
    // Block 32 itself is accepted: it is the position of a stream that has passed the last block,
    // 31.
    if (counters.dmWriteBlock > kBlocks || counters.dmVerifyBlock > kBlocks) {
        return Fail(error, "scheme-0 streams at blocks " + std::to_string(counters.dmWriteBlock) +
                               " and " + std::to_string(counters.dmVerifyBlock) + " (0 to " +
                               std::to_string(kBlocks) + ")");
    }
    const std::uint32_t count = Get<std::uint32_t>(bytes, 36);
    // The count is held against both the limit and the bytes present before any handle is read. In
    // a 64-byte head, a count of 4 is refused because it needs 40 + 32 = 72 bytes.
    if (count > kMaxOpenHandles || bytes.size() < kHandlesAt + std::size_t{count} * 8) {
        return Fail(error, std::to_string(count) + " open handles (at most " +
                               std::to_string(kMaxOpenHandles) + ")");
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto handle = Get<std::int32_t>(bytes, kHandlesAt + i * 8);
        const auto kind = Get<std::uint32_t>(bytes, kHandlesAt + i * 8 + 4);
        // The emplace comes last, so the cast sees a kind that passed CanBeOpen; its `second` is
        // false when the handle is already in the map, which refuses duplicates.
        if (handle < 1 || handle > kLastHandle || !CanBeOpen(kind) ||
            !counters.openHandles.emplace(handle, static_cast<DiskKind>(kind)).second) {
            return Fail(error, "a bad open handle " + std::to_string(handle) + " of kind " +
                                   std::to_string(kind));
        }
    }
    const std::size_t positionAt = kHandlesAt + std::size_t{count} * 8;
    // The position moves with the number of handles, 56 for two of them. A head that ends before
    // it is still valid and keeps the default.
    if (bytes.size() >= positionAt + 8) {
        counters.replayPosition = Get<std::uint64_t>(bytes, positionAt);
    }
    if (counters.replayPosition > kLargestRecord) {
        return Fail(error, "a replay at call " + std::to_string(counters.replayPosition) +
                               " (at most " + std::to_string(kLargestRecord) + ")");
    }
    head = std::move(decoded);
    return true;
}

std::string EncodeCallRecord(const Call& call, std::uint64_t index) {
    std::string bytes(kCallRecordSize, '\0');
    // Arguments past the fourth are dropped, and the stored count is the reduced one, so such a
    // call reads back shorter.
    const std::size_t count = std::min(call.arguments.size(), kArguments);
    // Keeps the index modulo 2^32: call 5,000,000,123 is stored as 705,032,827.
    Put<std::uint32_t>(bytes, 0, static_cast<std::uint32_t>(index));
    Put<std::uint8_t>(bytes, 4, static_cast<std::uint8_t>(call.operation));
    Put<std::uint8_t>(bytes, 5, static_cast<std::uint8_t>(count));
    Put<std::uint16_t>(bytes, 6, call.struckKinds);
    Put<std::int32_t>(bytes, 8, static_cast<std::int32_t>(call.result));
    // A negative latency is stored as 0 and one too large for 32 bits as the maximum, instead of
    // wrapping to an unrelated time.
    const auto latency = std::clamp<std::int64_t>(call.latency.count(), 0, UINT32_MAX);
    Put<std::uint32_t>(bytes, 12, static_cast<std::uint32_t>(latency));
    for (std::size_t i = 0; i < count; ++i) {
        Put<std::int64_t>(bytes, 16 + i * 8, call.arguments[i]);
    }
    return bytes;
}

bool DecodeCallRecord(std::string_view bytes, std::uint64_t index, Call& call, std::string* error) {
    const std::string where = "call record " + std::to_string(index);
    // The stored index tells a current record from an older one in the same slot: with a capacity
    // of 1000, calls 5 and 1005 share record 5, and asking for 1005 while 5 is still there fails.
    if (bytes.size() != kCallRecordSize ||
        Get<std::uint32_t>(bytes, 0) != static_cast<std::uint32_t>(index)) {
        return Fail(error, where + " is not where it belongs");
    }
    const auto operation = Get<std::uint8_t>(bytes, 4);
    const auto count = Get<std::uint8_t>(bytes, 5);
    const auto struck = Get<std::uint16_t>(bytes, 6);
    // These checks protect what follows: the casts to Operation and FaultKind and the reads of the
    // four argument slots. A struck bit at or above kFaultKindCount would name no kind.
    if (operation >= kOperationCount || count > kArguments || struck >> kFaultKindCount != 0) {
        return Fail(error, where + " is damaged");
    }
    Call decoded;
    decoded.operation = static_cast<Operation>(operation);
    decoded.struckKinds = struck;
    decoded.result = Get<std::int32_t>(bytes, 8);
    decoded.latency = std::chrono::microseconds(Get<std::uint32_t>(bytes, 12));
    for (std::size_t i = 0; i < count; ++i) {
        decoded.arguments.push_back(Get<std::int64_t>(bytes, 16 + i * 8));
    }
    // The record holds no fault text, so it is rebuilt from the bits, in the order of the kinds
    // and without the options the original text carried.
    for (std::size_t kind = 0; kind < kFaultKindCount; ++kind) {
        if ((struck >> kind & 1) != 0) {
            decoded.fault += (decoded.fault.empty() ? "" : "; ");
            decoded.fault += FaultKindName(static_cast<FaultKind>(kind));
        }
    }
    call = std::move(decoded);
    return true;
}

}  // namespace sim
