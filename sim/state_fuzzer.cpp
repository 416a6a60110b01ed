// Feeds arbitrary bytes to the decoders of the reader's state. As the state file's text: a
// text it accepts must save and load back to the same text, a refusal must say why in a few
// words, and every operation on the reader must stay within its memory. As the calls file:
// a head it accepts must encode and decode to the same head and give a reader whose handles
// work, and a record it accepts must encode and decode to the same call.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim/calls_file.h"
#include "sim/simulated_reader.h"

namespace {

void Exercise(sim::SimulatedReader& reader) {
    std::vector<std::uint8_t> buffer(4097, 0);
    const sim::CallCounters counters = reader.GetCallCounters();
    QDHANDLE handle = counters.openHandles.empty() ? 0 : counters.openHandles.begin()->first;
    uint32_t index = 0;
    if (handle == 0) {
        handle = reader.QDOpenVktUsbStor(&index);
    }
    for (uint32_t disk = 0; disk < 4 && handle == 0; ++disk) {
        index = disk;
        handle = reader.QDOpenUsbDisk(&index);
        reader.QDInquiry(handle, buffer.data(), 36);
    }
    reader.QDReadStatus(handle, buffer.data(), 16);
    reader.QDPpStatus(handle, buffer.data(), 32);
    uint32_t pid = 0;
    reader.QDDmGetPID(handle, &pid);
    reader.QDReadMem(handle, sim::kRegisterAddress, 1, buffer.data(), 1);
    reader.QDEraseFlash2(handle, 1, 0);
    reader.QDWriteFlash2(handle, 0xFEF0, 4096, buffer.data(), 4096);
    reader.QDReadFlash2(handle, 0xFEF0, 4096, buffer.data(), 4096);
    buffer[0] = 0;
    reader.QDDmWriteFlashWithRetry(handle, buffer.data(), 4097);
    reader.QDDmVerifyFlashWithRetry(handle, buffer.data(), 4097);
    reader.QDRst2FlashCode(handle, 1);
    reader.QDOpenVktUsbStor(&index);
    reader.QDClose(handle);
    reader.TakeLatency();
    reader.TakeFlashChange();
}

void StateText(std::string_view text) {
    sim::SimulatedReader reader{sim::SimulatedReader::ErasedFlash{}};
    std::string error;
    if (!reader.Restore(text, &error)) {
        if (error.empty() || error.size() > 200) {
            std::abort();  // a refusal says why, briefly
        }
        return;
    }
    const std::string saved = reader.Serialize();
    sim::SimulatedReader again{sim::SimulatedReader::ErasedFlash{}};
    if (!again.Restore(saved, &error) || again.Serialize() != saved) {
        std::abort();
    }
    Exercise(reader);
}

void CallsFile(std::string_view bytes) {
    sim::CallsHead head;
    std::string error;
    if (sim::DecodeCallsHead(bytes, head, &error)) {
        sim::CallsHead back;
        if (!sim::DecodeCallsHead(sim::EncodeCallsHead(head), back, &error) ||
            back.capacity != head.capacity || back.logged != head.logged ||
            back.counters != head.counters) {
            std::abort();
        }
        sim::SimulatedReader reader{sim::SimulatedReader::ErasedFlash{}};
        reader.SetCallCounters(head.counters);
        // A position is kept only by a reader that replays a record.
        sim::CallCounters kept = head.counters;
        kept.replayPosition = 0;
        if (reader.GetCallCounters() != kept) {
            std::abort();
        }
        Exercise(reader);
    } else if (error.empty()) {
        std::abort();
    }
    if (bytes.size() < sim::kCallRecordSize) {
        return;
    }
    // A record decoded at the place its first word names.
    const std::string_view record = bytes.substr(0, sim::kCallRecordSize);
    std::uint32_t index = 0;
    for (int i = 3; i >= 0; --i) {
        index = index << 8 | static_cast<unsigned char>(record[static_cast<std::size_t>(i)]);
    }
    sim::Call call;
    if (sim::DecodeCallRecord(record, index, call, &error)) {
        sim::Call back;
        if (!sim::DecodeCallRecord(sim::EncodeCallRecord(call, index), index, back, &error) ||
            back.ToString() != call.ToString() || back.latency != call.latency) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    StateText(bytes);
    CallsFile(bytes);
    return 0;
}
