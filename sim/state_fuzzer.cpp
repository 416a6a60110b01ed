// Feeds arbitrary state text to the simulated reader: a state it accepts must save and load
// back to the same text, and every operation on it must stay within its memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/simulated_reader.h"

namespace {

// The flash line is long and fixed; the fuzzer varies everything before it.
const std::string& FlashLine() {
    static const std::string line = "flash " + std::string(sim::kFlashSize * 2, 'f') + "\n";
    return line;
}

void Exercise(sim::SimulatedReader& reader) {
    std::vector<std::uint8_t> buffer(4097, 0);
    uint32_t index = 0;
    QDHANDLE handle = reader.QDOpenVktUsbStor(&index);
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += FlashLine();
    sim::SimulatedReader reader;
    std::string error;
    if (!reader.Restore(text, &error)) {
        if (error.empty()) {
            std::abort();  // a refusal always says why
        }
        return 0;
    }
    const std::string saved = reader.Serialize();
    sim::SimulatedReader again;
    if (!again.Restore(saved, &error) || again.Serialize() != saved) {
        std::abort();
    }
    Exercise(reader);
    return 0;
}
