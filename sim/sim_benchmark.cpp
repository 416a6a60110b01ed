// What the simulated reader costs: a call in-process; a call through libQdCRLib.so, where
// it visits the state files (against the latency the call models); and a whole update
// through libQdCRLib.so against the sum of the tool's own waits and the modelled latency;
// one poll of the dialog's worker with that latency. The idle dialog is measured by
// idle_dialog_benchmark.sh.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "firmware/image_generator.h"
#include "platform/clock.h"
#include "platform/testing/temp_files.h"
#include "reader/flash_update.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"
#include "reader/reader_update.h"
#include "reader/saved_update_record.h"
#include "reader/testing/installed_image.h"
#include "reader/update_record.h"
#include "sim/simulated_reader.h"
#include "sim/state_file.h"

namespace {

using std::chrono::duration;
using std::chrono::microseconds;
using std::chrono::steady_clock;

double Seconds(microseconds time) {
    return duration<double>(time).count();
}

// The real clock, summing the waits spent through it: the tool's own waits.
class SummingClock final : public platform::Clock {
  public:
    void Sleep(microseconds time) override {
        slept_ += time.count();
        real_.Sleep(time);
    }
    microseconds Now() override { return real_.Now(); }
    microseconds Slept() const { return microseconds(slept_.load()); }

  private:
    platform::RealClock real_;
    std::atomic<std::int64_t> slept_{0};
};

// A fresh state in a directory of its own, named by QDSIM_STATE for the loaded library.
class BenchmarkState {
  public:
    explicit BenchmarkState(int scheme, bool latency) {
        ::setenv("QDSIM_STATE", Path().c_str(), 1);
        sim::SimulatedReader fresh;
        sim::MakeFresh(fresh, scheme);
        if (!latency) {
            fresh.SetLatency(sim::Latency{});
        }
        std::string unreadable;
        std::string error;
        ok_ = sim::ReplaceState(Path(), fresh, &unreadable, &error);
    }
    ~BenchmarkState() { ::unsetenv("QDSIM_STATE"); }
    bool Ok() const { return ok_; }
    std::filesystem::path Path() const { return directory_.Path() / "reader.state"; }

  private:
    testing_files::TempDir directory_;
    bool ok_ = false;
};

LoadedReaderLibrary LoadSharedLibrary() {
    return LoadReaderLibrary(std::filesystem::path(VELQUIN_BUILD_DIR) / kReaderLibraryFileName);
}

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

// The cost of calls through the shared library on a state without latency, and that cost
// as a share of the latency the same calls model on a real reader.
template <typename Calls>
void SharedLibraryCalls(benchmark::State& state, microseconds modelled, Calls calls) {
    BenchmarkState files(2, false);
    const LoadedReaderLibrary loaded = LoadSharedLibrary();
    const ReaderLibrary& library = loaded.library;
    if (!files.Ok() || loaded.problem) {
        state.SkipWithError("no state or no library");
        return;
    }
    const auto start = steady_clock::now();
    for (auto _ : state) {
        calls(library);
    }
    const duration<double, std::micro> each =
        (steady_clock::now() - start) / static_cast<double>(state.iterations());
    state.counters["of_modelled_latency_pct"] = 100.0 * each.count() / modelled.count();
}

void BM_SharedLibraryStatusRead(benchmark::State& state) {
    QDHANDLE handle = 0;
    std::uint8_t status[16];
    SharedLibraryCalls(state, sim::Latency::Realistic().command, [&](const ReaderLibrary& library) {
        if (handle == 0) {
            uint32_t index = 0;
            handle = library.QDOpenVktUsbStor(&index);
        }
        benchmark::DoNotOptimize(library.QDReadStatus(handle, status, 16));
    });
}
BENCHMARK(BM_SharedLibraryStatusRead)->Unit(benchmark::kMicrosecond);

// What the idle worker does on every poll: open, close.
void BM_SharedLibraryIdlePoll(benchmark::State& state) {
    const sim::Latency real = sim::Latency::Realistic();
    SharedLibraryCalls(state, real.open + real.command, [](const ReaderLibrary& library) {
        uint32_t index = 0;
        benchmark::DoNotOptimize(library.QDClose(library.QDOpenVktUsbStor(&index)));
    });
}
BENCHMARK(BM_SharedLibraryIdlePoll)->Unit(benchmark::kMicrosecond);

// One poll of the dialog's worker while it waits for the reader, which finds it and reads
// its version: open, close, then open, status, close; through libQdCRLib.so with a real
// reader's latency, on the real clock. The figure `velquinctl status` is held to.
void BM_DialogPollThroughSharedLibrary(benchmark::State& state) {
    BenchmarkState files(2, true);
    const LoadedReaderLibrary loaded = LoadSharedLibrary();
    if (!files.Ok() || loaded.problem) {
        state.SkipWithError("no state or no library");
        return;
    }
    SetLibrary(loaded.library);
    CReaderDevice device;
    for (auto _ : state) {
        const int opened = device.Open();
        device.Close();
        if (opened == 0 || device.ReadFirmwareVersion() != 0x1140) {
            state.SkipWithError("the poll did not find the reader");
            break;
        }
    }
    SetLibrary(FailingReaderLibrary());
}
BENCHMARK(BM_DialogPollThroughSharedLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker's update: open, ROM code, Flash_Update, close; true when it succeeded.
bool RunUpdate() {
    CReaderDevice device;
    g_pReaderDevice = &device;
    const bool ok =
        device.Open() == 1 && device.SwitchToRomCode() != 0 && Flash_Update(g_nImageLength) == 1;
    device.Close();
    g_pReaderDevice = nullptr;
    return ok;
}

// The dialog's update as its worker starts it: refused with another reader attached, else
// the reader learnt and programmed (UpdateReader), then closed; true when it succeeded.
bool RunDialogUpdate() {
    CReaderDevice device;
    g_pReaderDevice = &device;
    bool ok = false;
    if (device.CountReaders() <= 1) {
        const ReaderUpdate update = UpdateReader();
        ok = update.end == ReaderUpdateEnd::kUpdated && !update.anotherReader;
    }
    device.Close();
    g_pReaderDevice = nullptr;
    return ok;
}

// The time the records' ends took (the result line and the saving, fsync included), summed.
double recordEndSeconds = 0;

// The same with the update's record, ended once the reader is closed and saved as the tools
// save it (saved_update_record.h); true when it succeeded and the record was saved.
bool RunRecordedDialogUpdate() {
    CReaderDevice device;
    g_pReaderDevice = &device;
    bool ok = false;
    if (device.CountReaders() <= 1) {
        SavedUpdateRecord record("velquin");
        const ReaderUpdate update = UpdateReader();
        device.Close();
        const auto start = steady_clock::now();
        const SavedUpdateRecord::Saved saved = record.End(update);
        recordEndSeconds += duration<double>(steady_clock::now() - start).count();
        ok =
            update.end == ReaderUpdateEnd::kUpdated && !update.anotherReader && !saved.path.empty();
    }
    device.Close();
    g_pReaderDevice = nullptr;
    return ok;
}

class ImageInstalled {
  public:
    ImageInstalled() { testing_image::InstallImage(image_); }
    ~ImageInstalled() {
        testing_image::RemoveImage();
        SetLibrary(FailingReaderLibrary());
        platform::SetClock(nullptr);
    }

  private:
    std::vector<std::uint8_t> image_ = firmware::GenerateFirmwareImage(0x1148);
};

// A whole update through libQdCRLib.so with a real reader's latency, on the real clock.
// Its time against the tool's own waits (summed on the clock seam) plus the latency the
// calls modelled (summed from the call log).
void UpdateThroughSharedLibrary(benchmark::State& state, bool (*run)()) {
    const int scheme = static_cast<int>(state.range(0));
    ImageInstalled image;
    SummingClock clock;
    platform::SetClock(&clock);
    SetLibrary(LoadSharedLibrary().library);
    double wall = 0, waits = 0, latency = 0;
    for (auto _ : state) {
        state.PauseTiming();
        BenchmarkState files(scheme, true);
        const microseconds slept = clock.Slept();
        state.ResumeTiming();
        const auto start = steady_clock::now();
        const bool ok = run();
        const auto end = steady_clock::now();
        state.PauseTiming();
        std::string error;
        const auto log = sim::ReadStateLog(files.Path(), sim::kStateLogLimit, &error);
        if (!ok || !log || log->logged > log->calls.size()) {
            state.SkipWithError(ok ? "the call log does not hold the whole update"
                                   : "the update failed");
            break;
        }
        wall += duration<double>(end - start).count();
        waits += Seconds(clock.Slept() - slept);
        for (const sim::Call& call : log->calls) {
            latency += Seconds(call.latency);
        }
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["wall_s"] = wall / runs;
    state.counters["tool_waits_s"] = waits / runs;
    state.counters["modelled_latency_s"] = latency / runs;
    state.counters["wall_per_waits_and_latency"] = wall / (waits + latency);
}
void BM_WholeUpdateThroughSharedLibrary(benchmark::State& state) {
    UpdateThroughSharedLibrary(state, RunUpdate);
}
BENCHMARK(BM_WholeUpdateThroughSharedLibrary)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// What the dialog's START runs, the same way: the figure `velquinctl update` is held to.
void BM_DialogUpdateThroughSharedLibrary(benchmark::State& state) {
    UpdateThroughSharedLibrary(state, RunDialogUpdate);
}
BENCHMARK(BM_DialogUpdateThroughSharedLibrary)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The dialog's update with its record saved, in a records' directory of its own (that of
// VELQUIN_LOCK_DIR): against BM_DialogUpdateThroughSharedLibrary of the same scheme, what
// recording and saving add to an update.
void BM_RecordedDialogUpdateThroughSharedLibrary(benchmark::State& state) {
    testing_files::TempDir records;
    ::setenv("VELQUIN_LOCK_DIR", records.Path().c_str(), 1);
    recordEndSeconds = 0;
    UpdateThroughSharedLibrary(state, RunRecordedDialogUpdate);
    ::unsetenv("VELQUIN_LOCK_DIR");
    state.counters["record_end_s"] = recordEndSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RecordedDialogUpdateThroughSharedLibrary)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The same update in-process on a virtual clock: its time is exactly the tool's waits plus
// the modelled latency, for comparison.
void BM_WholeUpdateInProcessVirtualClock(benchmark::State& state) {
    ImageInstalled image;
    platform::VirtualClock clock;
    platform::SetClock(&clock);
    double virtualTime = 0;
    for (auto _ : state) {
        sim::SimulatedReader reader;
        sim::MakeFresh(reader, static_cast<int>(state.range(0)));
        SetLibrary(sim::BindInProcess(reader));
        const microseconds before = clock.Now();
        if (!RunUpdate()) {
            state.SkipWithError("the update failed");
            break;
        }
        virtualTime += Seconds(clock.Now() - before);
    }
    state.counters["virtual_s"] = virtualTime / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WholeUpdateInProcessVirtualClock)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The dialog's update recorded against the in-process reader on a virtual clock.
std::string RecordDialogUpdate() {
    platform::VirtualClock clock;
    platform::SetClock(&clock);
    sim::SimulatedReader reader(2, 0x1140);
    SetLibrary(sim::BindInProcess(reader));
    CReaderDevice device;
    g_pReaderDevice = &device;
    UpdateRecording recording(
        {"velquin", std::filesystem::path(VELQUIN_BUILD_DIR) / kReaderLibraryFileName});
    device.CountReaders();
    const ReaderUpdate update = UpdateReader();
    device.Close();
    std::string text = recording.End(update).text;
    g_pReaderDevice = nullptr;
    SetLibrary(FailingReaderLibrary());
    platform::SetClock(nullptr);
    return text;
}

// That update replayed through libQdCRLib.so at the fastest speed, the tool's own waits on a
// virtual clock: what a replayed call costs (the record is parsed once per process; each
// call reads it, compares it with the one parsed and replaces the state's text).
void BM_SharedLibraryReplayedUpdate(benchmark::State& state) {
    ImageInstalled image;
    const std::string text = RecordDialogUpdate();
    std::string error;
    auto parsed = sim::ParseRecord(text, {}, &error);
    BenchmarkState files(2, false);
    const LoadedReaderLibrary loaded = LoadSharedLibrary();
    if (!parsed || !files.Ok() || loaded.problem) {
        state.SkipWithError("no record, no state or no library");
        return;
    }
    const auto record = std::make_shared<const sim::Record>(std::move(*parsed));
    platform::VirtualClock clock;
    platform::SetClock(&clock);
    SetLibrary(loaded.library);
    for (auto _ : state) {
        state.PauseTiming();
        sim::StartReplay(files.Path(), text, record, "bench", sim::kFastestReplay, &error);
        state.ResumeTiming();
        if (!RunDialogUpdate()) {
            state.SkipWithError("the replayed update departed from its record");
            break;
        }
    }
    state.counters["calls"] = static_cast<double>(record->calls.size());
    state.counters["record_bytes"] = static_cast<double>(text.size());
    state.counters["per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * record->calls.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_SharedLibraryReplayedUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
