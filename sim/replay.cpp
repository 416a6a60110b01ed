/*
 * Steps through a recorded list of calls and hands back the recorded answer to each call made.
 * Answer first compares the call with the one at progress_.position and moves on when they match;
 * if not, Lenient may find an answer without moving, and failing that Depart notes the mismatch,
 * after which Answer returns null. SetRecord has to attach a record before anything is answered,
 * and it derives firstChange_, which Lenient relies on. Latency and WriteOutputs then work on the
 * call that Answer returned, which points into the record.
 */
#include "sim/replay.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {

Replay::Replay(std::shared_ptr<const Record> record, std::string recordName, std::uint32_t speed) {
    progress_.recordName = std::move(recordName);
    // A speed of 0 becomes 1, which keeps the division in Latency defined.
    progress_.speed = std::clamp<std::uint32_t>(speed, 1, kFastestReplay);
    // Set before SetRecord, which checks the record against total, and before record is moved
    // from.
    progress_.total = record ? record->calls.size() : 0;
    SetRecord(std::move(record));
}

// Until SetRecord succeeds, Answer returns null and notes no departure.
Replay::Replay(ReplayProgress progress) : progress_(std::move(progress)) {}

bool Replay::SetRecord(std::shared_ptr<const Record> record) {
    // The number of calls is what is compared. A refusal leaves record_ and firstChange_ as they
    // were.
    if (!record || record->calls.size() != progress_.total) {
        return false;
    }
    record_ = std::move(record);
    const auto& calls = record_->calls;
    firstChange_ = static_cast<std::size_t>(
        std::find_if(calls.begin(), calls.end(),
                     [](const RecordedCall& call) { return !OnlyLooks(call.operation); }) -
        calls.begin());
    return true;
}

const RecordedCall* Replay::Answer(Operation operation, const CallArguments& arguments) {
    if (progress_.departure || !record_) {
        return nullptr;
    }
    const auto& calls = record_->calls;
    if (progress_.position < calls.size()) {
        const RecordedCall& next = calls[progress_.position];
        // The exact match must come before Lenient: a recorded look answered there would not move
        // the position, and the next change would then depart.
        if (next.operation == operation && next.arguments == arguments) {
            ++progress_.position;
            return &next;
        }
    }
    if (const RecordedCall* look = Lenient(operation, arguments)) {
        return look;
    }
    Depart(operation, arguments);
    return nullptr;
}

// A look before the record's first change is answered as the record first answered that
// operation (the tool looking at the reader before the update), one after its end as the
// record last answered it (the reader stays as it was left). Calls with the same arguments
// are preferred.
const RecordedCall* Replay::Lenient(Operation operation, const CallArguments& arguments) const {
    const auto& calls = record_->calls;
    // Equality counts as before, since the change at that index is next but not yet made. With
    // firstChange_ 2 of 6 calls, looks are lenient at positions 0 to 2 and again at 6.
    const bool before = progress_.position <= firstChange_;
    const bool after = progress_.position == calls.size();
    if (!OnlyLooks(operation) || (!before && !after)) {
        return nullptr;
    }
    auto find = [&](bool sameArguments) -> const RecordedCall* {
        auto matches = [&](const RecordedCall& call) {
            return call.operation == operation && (!sameArguments || call.arguments == arguments);
        };
        // In a record without changes both before and after can hold; the first answer then wins.
        if (before) {
            const auto found = std::find_if(calls.begin(), calls.end(), matches);
            return found == calls.end() ? nullptr : &*found;
        }
        const auto found = std::find_if(calls.rbegin(), calls.rend(), matches);
        return found == calls.rend() ? nullptr : &*found;
    };
    const RecordedCall* same = find(true);
    return same != nullptr ? same : find(false);
}

void Replay::Depart(Operation operation, const CallArguments& arguments) {
    const auto& calls = record_->calls;
    Departure departure;
    departure.made = DescribeCall(operation, arguments);
    if (progress_.position < calls.size()) {
        const RecordedCall& next = calls[progress_.position];
        departure.callNumber = next.n;
        departure.recorded = DescribeCall(next.operation, next.arguments);
    } else {
        // After a last call numbered 6 this gives 7; an empty record gives 1.
        departure.callNumber = calls.empty() ? 1 : calls.back().n + 1;
        departure.recorded = "nothing (the record has ended)";
    }
    progress_.departure = std::move(departure);
}

std::chrono::microseconds Replay::Latency(const RecordedCall& call) const {
    // Whole microseconds, rounded down: 12000 at speed 2 is 6000, and 1 at speed 2 is 0.
    return std::chrono::microseconds(call.tookUs / progress_.speed);
}

void WriteOutputs(const RecordedCall& recorded, const CallBuffers& buffers) {
    const CallOutputs& out = recorded.outputs;
    if (buffers.index != nullptr && out.index) {
        *buffers.index = static_cast<std::uint32_t>(*out.index);
    }
    if (buffers.productId != nullptr && out.productId) {
        *buffers.productId = static_cast<std::uint32_t>(*out.productId);
    }
    // Comes after index and productId, which a call can want without having a buffer.
    if (buffers.buffer == nullptr) {
        return;
    }
    if (out.bytes) {
        // A lenient answer may have been recorded with other arguments, so its bytes can outnumber
        // this buffer.
        std::memcpy(buffers.buffer, out.bytes->data(),
                    std::min(out.bytes->size(), buffers.bufferSize));
    }
    if (out.differs) {
        const std::vector<std::uint8_t>& image = RecordImage();
        for (std::size_t i = 0; i < buffers.bufferSize; ++i) {
            // Widened before adding, so that a 64-bit build does not wrap an address near the top
            // of 32 bits.
            const std::size_t at = std::size_t{buffers.address} + i;
            buffers.buffer[i] = at < image.size() ? image[at] : 0xFF;
        }
        // Must follow the fill from the image, which would otherwise overwrite the runs. Offsets
        // count from the start of the buffer, and a run that reaches past its end is cut there.
        for (const auto& [offset, bytes] : *out.differs) {
            for (std::size_t i = 0; i < bytes.size() && offset + i < buffers.bufferSize; ++i) {
                buffers.buffer[offset + i] = bytes[i];
            }
        }
    }
}

}  // namespace sim
