// The tool's own cost of one update (and of the marker search), against the in-process
// simulated reader without latency, on a virtual clock: what remains is CPU work.

#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "firmware/image_generator.h"
#include "firmware/image_marker.h"
#include "platform/clock.h"
#include "reader/flash_update.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/testing/installed_image.h"
#include "reader/update_record.h"
#include "sim/simulated_reader.h"

namespace {

// Argument 1: whether the update is recorded (update_record.h), as every update of the tools
// is; the two rows of a scheme give the record's share of the update's own cost.
void BM_FlashUpdate(benchmark::State& state) {
    const int scheme = static_cast<int>(state.range(0));
    const bool recorded = state.range(1) != 0;
    std::vector<std::uint8_t> image = firmware::GenerateFirmwareImage(0x1148);
    testing_image::InstallImage(image);
    platform::VirtualClock clock;
    platform::SetClock(&clock);
    sim::SimulatedReader reader(scheme, 0x1140);
    reader.SetLogLimit(1);
    SetLibrary(sim::BindInProcess(reader));
    CReaderDevice device;
    g_pReaderDevice = &device;

    for (auto _ : state) {
        std::optional<UpdateRecording> recording;
        if (recorded) {
            // No library file: the header's digest of a real one is a one-off, like the image's.
            recording.emplace(UpdateRecording::Header{"velquinctl", "/nonexistent/libQdCRLib.so"});
        }
        device.Open();
        device.SwitchToRomCode();
        if (Flash_Update(g_nImageLength) != 1) {
            state.SkipWithError("update failed");
            break;
        }
        device.Close();
        if (recording) {
            benchmark::DoNotOptimize(recording->End({ReaderUpdateEnd::kUpdated, false}).text);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));

    g_pReaderDevice = nullptr;
    SetLibrary(FailingReaderLibrary());
    platform::SetClock(nullptr);
    testing_image::RemoveImage();
}
BENCHMARK(BM_FlashUpdate)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"scheme", "recorded"})
    ->Unit(benchmark::kMillisecond);

void BM_FindImageMarker(benchmark::State& state) {
    // Worst case: no anchor anywhere, so every 256-byte step is looked at.
    const std::vector<std::uint8_t> image(131072, 0x00);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            FindImageMarker(image.data(), static_cast<std::int32_t>(image.size())));
    }
}
BENCHMARK(BM_FindImageMarker);

}  // namespace

BENCHMARK_MAIN();
