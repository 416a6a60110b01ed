// The reader in replay mode: every operation is answered from the record (replay.h) instead
// of the model, and logged as the model's calls are.

#include <utility>

#include "sim/simulated_reader.h"

namespace sim {

void SimulatedReader::StartReplay(std::shared_ptr<const Record> record, std::string recordName,
                                  std::uint32_t speed) {
    // Emplacing destroys a replay already under way, so a second start begins afresh with the new
    // record, name and speed.
    std::lock_guard lock(mutex_);
    replay_.emplace(std::move(record), std::move(recordName), speed);
}

void SimulatedReader::StopReplay() {
    std::lock_guard lock(mutex_);
    replay_.reset();
}

std::optional<ReplayProgress> SimulatedReader::GetReplay() const {
    std::lock_guard lock(mutex_);
    if (!replay_) {
        return std::nullopt;
    }
    return replay_->Progress();
}

bool SimulatedReader::ReplayNeedsRecord() const {
    std::lock_guard lock(mutex_);
    return replay_ && !replay_->HasRecord();
}

bool SimulatedReader::SetReplayRecord(std::shared_ptr<const Record> record) {
    std::lock_guard lock(mutex_);
    // Yields false when no replay is under way, and otherwise whatever the replay says of the
    // record.
    return replay_ && replay_->SetRecord(std::move(record));
}

// Dereferences replay_ without a check, so a replay must be under way when this is called.
std::int64_t SimulatedReader::Replayed(Operation operation, const CallArguments& arguments,
                                       const CallBuffers& buffers) {
    Call call;
    call.operation = operation;
    // Arguments are logged in the order of ArgumentNames, not of the map. One that is absent is
    // left out, and one without a value is logged as -1.
    for (std::string_view name : ArgumentNames(operation)) {
        const auto value = arguments.find(std::string(name));
        if (value != arguments.end()) {
            call.arguments.push_back(value->second.value_or(-1));
        }
    }
    const RecordedCall* recorded = replay_->Answer(operation, arguments);
    // A call the record cannot answer finishes with result 0; the buffers stay unwritten and no
    // latency is added.
    if (recorded == nullptr) {
        call.fault = "departs from the record being replayed";
        return Finish(call, 0);
    }
    WriteOutputs(*recorded, buffers);
    call.latency = replay_->Latency(*recorded);
    pendingLatency_ += call.latency;
    return Finish(call, recorded->result);
}

}  // namespace sim
