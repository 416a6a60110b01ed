// What the simulated reader costs per call: in-process, and through libQdCRLib.so, where
// every call locks, loads and saves the state file.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "reader/reader_library.h"
#include "sim/simulated_reader.h"
#include "sim/state_file.h"

namespace {

void BM_InProcessWrite4KiB(benchmark::State& state) {
    sim::SimulatedReader reader(2, 0x1140);
    reader.SetState(sim::CodeState::kRomCode);
    const ReaderLibrary library = sim::BindInProcess(reader);
    uint32_t index = 0;
    const QDHANDLE handle = library.QDOpenVktUsbStor(&index);
    std::vector<std::uint8_t> block(4096, 0x5A);
    std::size_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.QDWriteFlash2(handle, 0x4000, 4096, block.data(), 4096));
        if (++calls % 1024 == 0) {
            state.PauseTiming();
            reader.ClearLog();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_InProcessWrite4KiB);

void BM_StateTextRoundTrip(benchmark::State& state) {
    sim::SimulatedReader reader;
    sim::MakeFresh(reader);
    sim::SimulatedReader copy;
    for (auto _ : state) {
        const std::string text = reader.Serialize();
        benchmark::DoNotOptimize(copy.Restore(text, nullptr));
    }
}
BENCHMARK(BM_StateTextRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_SharedLibraryStatusRead(benchmark::State& state) {
    char pattern[] = "/tmp/qdsim-bench-XXXXXX";
    const std::filesystem::path directory = ::mkdtemp(pattern);
    const std::filesystem::path path = directory / "reader.state";
    ::setenv("QDSIM_STATE", path.c_str(), 1);
    sim::WithState(
        path, [](sim::SimulatedReader& reader) { reader.SetLatency(sim::Latency{}); }, nullptr);
    const ReaderLibrary library =
        LoadReaderLibrary(std::filesystem::path(VELQUIN_BUILD_DIR) / kReaderLibraryFileName);
    uint32_t index = 0;
    const QDHANDLE handle = library.QDOpenVktUsbStor(&index);
    std::uint8_t status[16];
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.QDReadStatus(handle, status, 16));
    }
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_SharedLibraryStatusRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
