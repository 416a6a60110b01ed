#pragma once

// An update record (docs/record-format.md) as the simulator reads it: the calls the tool made
// into the device library and what the reader answered, for replay and for comparing two
// records. The text is untrusted: the parser refuses anything that is not a record with a
// message, and never throws.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/operation.h"

namespace sim {

inline constexpr std::size_t kLargestRecord = 4 * 1024 * 1024;
inline constexpr int kRecordFormatVersion = 1;

// A call's number arguments by their names in reader/qdcrlib.h; a null pointer argument is
// present with no value, a pointer that is not null is absent (the opens' index excepted,
// which holds the value it points to).
using CallArguments = std::map<std::string, std::optional<std::int64_t>>;

// The differing runs of a flash read: offset from the read's start, the bytes read there.
using DifferingRuns = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

// What a call wrote for the tool; only the field of its operation's kind is set.
struct CallOutputs {
    std::optional<std::int64_t> index;      // the opens
    std::optional<std::int64_t> productId;  // QDDmGetPID
    std::optional<std::vector<std::uint8_t>> bytes;
    std::optional<DifferingRuns> differs;  // the flash reads
    bool operator==(const CallOutputs&) const = default;
};

struct RecordedCall {
    std::int64_t n = 0;
    Operation operation{};
    CallArguments arguments;
    std::int64_t result = 0;
    std::int64_t tookUs = 0;
    CallOutputs outputs;
};

struct Record {
    std::string imageSha256;
    std::vector<RecordedCall> calls;
    std::string outcome;
};

// The names of an operation's arguments in call order, for describing a call.
std::vector<std::string_view> ArgumentNames(Operation operation);

// Whether a call of this operation only looks at the reader (opens, close, status reads).
bool OnlyLooks(Operation operation);

// "QDReadFlash2(handle=3, address=40960, count=4096, bufferSize=4096)".
std::string DescribeCall(Operation operation, const CallArguments& arguments);

// A recorded call with its answer: "QDReadFlash2(handle=3, ...) = 1, differs [[17,\"7e\"]]".
std::string DescribeAnswer(const RecordedCall& call);

// Whether two calls are the same call with the same answer: operation, arguments, result
// and outputs (not their numbers or times).
bool SameCall(const RecordedCall& a, const RecordedCall& b);

// Parses a record. `imageSha256` (lower-case hex) is the image the simulator carries; a
// record of another image is refused. Empty skips that check (for a record already taken).
std::optional<Record> ParseRecord(std::string_view text, std::string_view imageSha256,
                                  std::string* error);

// The image a record's flash reads are told against: the firmware the tool carries.
const std::vector<std::uint8_t>& RecordImage();

}  // namespace sim
