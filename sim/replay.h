#pragma once

// Replay of an update record: the reader answers each call of the tool as the record says,
// as long as the tool makes the calls the record holds (docs/record-format.md, "Replay").

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/record.h"

namespace sim {

inline constexpr std::uint32_t kFastestReplay = 1000000;

// Where a replay departed from its record: the number of the recorded call it was compared
// with (one past the last after the end), that call and the call made.
struct Departure {
    std::int64_t callNumber = 0;
    std::string recorded;
    std::string made;
    bool operator==(const Departure&) const = default;
};

// What the state keeps of a replay beside the record itself.
struct ReplayProgress {
    std::string recordName;
    std::size_t position = 0;  // recorded calls answered so far
    std::size_t total = 0;     // calls in the record
    std::uint32_t speed = 1;   // recorded times are divided by it
    std::optional<Departure> departure;
    bool operator==(const ReplayProgress&) const = default;
};

class Replay {
  public:
    Replay(std::shared_ptr<const Record> record, std::string recordName, std::uint32_t speed);
    // A replay restored from the state; its record comes with SetRecord.
    explicit Replay(ReplayProgress progress);

    const ReplayProgress& Progress() const { return progress_; }
    bool HasRecord() const { return record_ != nullptr; }
    // False when the record is not the one the progress counts calls of.
    bool SetRecord(std::shared_ptr<const Record> record);

    // The recorded call that answers this one, or null when the call departs from the record
    // (or an earlier one did): then it and every later call fail.
    const RecordedCall* Answer(Operation operation, const CallArguments& arguments);
    std::chrono::microseconds Latency(const RecordedCall& call) const;

  private:
    const RecordedCall* Lenient(Operation operation, const CallArguments& arguments) const;
    void Depart(Operation operation, const CallArguments& arguments);

    std::shared_ptr<const Record> record_;
    ReplayProgress progress_;
    // The index of the record's first call that changes the reader (the end when none does).
    std::size_t firstChange_ = 0;
};

// Where a call wants its outputs; null pointers are left alone.
struct CallBuffers {
    std::uint32_t* index = nullptr;
    std::uint32_t* productId = nullptr;
    std::uint8_t* buffer = nullptr;
    std::size_t bufferSize = 0;
    std::uint32_t address = 0;  // a flash read's start
};

// Writes a recorded call's outputs into the call's buffers, never beyond their sizes; a flash
// read gets the image's bytes at its address with the differing runs laid over them.
void WriteOutputs(const RecordedCall& recorded, const CallBuffers& buffers);

}  // namespace sim
