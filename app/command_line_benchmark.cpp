// Splitting a command line of megabytes into its arguments, as command-line mode does first.
#include <benchmark/benchmark.h>

#include <string>

#include "app/command_line.h"

namespace {

// About 1.8 MB of arguments: `-h` and then short words, some of them between runs of spaces.
std::wstring LongCommandLine() {
    constexpr std::size_t kBytes = 1800 * 1024;
    std::wstring line = L"-h";
    for (std::size_t i = 0; line.size() < kBytes; ++i) {
        line += i % 16 == 0 ? L"     " : L" ";
        line += L"arg" + std::to_wstring(i);
    }
    return line;
}

void BM_SplitLongCommandLine(benchmark::State& state) {
    const std::wstring line = LongCommandLine();
    int count = 0;
    for (auto _ : state) {
        auto tokens = SplitString(line, L' ', &count);
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["arguments"] = count;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_SplitLongCommandLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
