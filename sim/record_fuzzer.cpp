// Feeds arbitrary bytes to the update record's parser. A refusal must say why in a few
// words; a record it takes must replay call by call within the callers' buffers, and a
// call it does not hold must depart and stay departed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/record.h"
#include "sim/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto record = sim::ParseRecord(text, {}, &error);
    if (!record) {
        if (error.empty() || error.size() > 300) {
            std::abort();
        }
        return 0;
    }
    auto shared = std::make_shared<const sim::Record>(std::move(*record));
    sim::Replay replay(shared, "fuzz", 7);
    std::vector<std::uint8_t> buffer(4096);
    std::uint32_t index = 0;
    std::uint32_t productId = 0;
    for (const sim::RecordedCall& call : shared->calls) {
        const sim::RecordedCall* answer = replay.Answer(call.operation, call.arguments);
        if (answer == nullptr || !sim::SameCall(*answer, call)) {
            std::abort();
        }
        sim::WriteOutputs(*answer, {&index, &productId, buffer.data(), buffer.size(), 0x1F800});
    }
    if (replay.Progress().position != shared->calls.size()) {
        std::abort();
    }
    sim::CallArguments odd{{"handle", -77}};
    if (replay.Answer(sim::Operation::QDDmEraseFlash, odd) != nullptr ||
        !replay.Progress().departure ||
        replay.Answer(sim::Operation::QDClose, {{"handle", 1}}) != nullptr) {
        std::abort();
    }
    return 0;
}
