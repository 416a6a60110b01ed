// Load and Save of large INI files, beside Debian's inih parsing the same files into copies
// of every name and value. The model's heap is counted through the global allocator.
#include <benchmark/benchmark.h>
#include <ini.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/inifile.h"

namespace {

// Counts malloc_usable_size rather than the requested size, because operator delete can ask malloc
// for that same number again; each block is thus added and subtracted by equal amounts.
std::atomic<long long> g_liveHeapBytes{0};
// Highest live total since a benchmark last stored a value here. BM_Load and BM_LoadHostile set it
// to the current live total first, so the difference afterwards is the extra heap at the worst
// moment.
std::atomic<long long> g_peakHeapBytes{0};

}  // namespace

void* operator new(std::size_t size) {
    // malloc(0) may return null, which would be taken for a lack of memory, while operator new
    // must return a non-null pointer even for size 0.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const long long live = g_liveHeapBytes += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peakHeapBytes.load();
    // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
    // has stored one at least as high.
    while (live > peak && !g_peakHeapBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        // The size has to be read before free, after which the block may no longer be asked about.
        g_liveHeapBytes -= static_cast<long long>(malloc_usable_size(p));
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept {
    // The size argument is the requested one and may be smaller than what operator new counted, so
    // it is ignored and the block is measured again.
    operator delete(p);
}

namespace {

struct Sample {
    std::string path;
    std::size_t bytes = 0;
    std::size_t entries = 0;
};

std::filesystem::path BenchDir() {
    static const std::filesystem::path dir = [] {
        // mkdtemp writes the chosen name over the six X characters in place, so the pattern needs
        // a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "inibench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    return dir;
}

Sample Generate(const char* name, int keys, int entriesPerKey) {
    Sample sample;
    sample.path = (BenchDir() / name).string();
    std::string text;
    char line[96];
    for (int k = 0; k < keys; ++k) {
        std::snprintf(line, sizeof line, "[Section%05d]\r\n; settings of section %d\r\n", k, k);
        text += line;
        for (int e = 0; e < entriesPerKey; ++e) {
            // Names differ within a section, so the number of lines written is also the number of
            // entries in the model. The largest value in the 2000-section file is 1999 * 7919 +
            // 249 = 15830330, which fits an int.
            std::snprintf(line, sizeof line, "Key%03d=val%07d\r\n", e, k * 7919 + e);
            text += line;
            if (e % 50 == 49) {
                std::snprintf(line, sizeof line, "# group %d done\r\n", e / 50);
                text += line;
            }
            ++sample.entries;
        }
        text += "\r\n";
    }
    std::FILE* file = std::fopen(sample.path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    sample.bytes = text.size();
    return sample;
}

const Sample& LargeFile() {
    static const Sample sample = Generate("large.ini", 2000, 250);
    return sample;
}

// One section with 200000 names puts the load on finding names inside a single key, where
// LargeFile spreads 500000 entries over 2000 keys.
const Sample& OneKeyFile() {
    static const Sample sample = Generate("onekey.ini", 1, 200000);
    return sample;
}

const Sample& Pick(const benchmark::State& state) {
    return state.range(0) == 0 ? LargeFile() : OneKeyFile();
}

void Label(benchmark::State& state, const Sample& sample) {
    state.SetLabel(state.range(0) == 0 ? "2000 keys x 250 entries" : "1 key x 200000 entries");
    // Needs the final iteration count, so the benchmarks call Label after their timing loop.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(sample.bytes));
    state.counters["file_MB"] = static_cast<double>(sample.bytes) / 1e6;
}

void BM_Load(benchmark::State& state) {
    const Sample& sample = Pick(state);
    long long heapPerEntry = 0;
    long long peak = 0;
    for (auto _ : state) {
        long long before = g_liveHeapBytes;
        // Without this reset the peak would still hold an earlier high point, such as the text
        // built in Generate, and hide that of this load.
        g_peakHeapBytes = before;
        auto ini = std::make_unique<CIniFile>(sample.path);
        bool loaded = ini->Load();
        heapPerEntry = g_liveHeapBytes - before;
        peak = g_peakHeapBytes - before;
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();  // freeing the model is not part of loading
        ini.reset();
        state.ResumeTiming();
    }
    Label(state, sample);
    // Takes the file's own bytes off first: 30 MB held for a 10 MB file of 500000 entries gives 40
    // bytes per entry. The result is negative if the model is smaller than the file.
    state.counters["heap_B_per_entry_beyond_file"] =
        (static_cast<double>(heapPerEntry) - static_cast<double>(sample.bytes)) /
        static_cast<double>(sample.entries);
    state.counters["peak_heap_per_file_byte"] =
        static_cast<double>(peak) / static_cast<double>(sample.bytes);
}

// Files made to cost the most memory per byte: 64 MiB, the largest file read, of one short
// line repeated. Loading must stay within a small multiple of the file's size, or give up.
struct HostileShape {
    const char* label;
    const char* line;
};
constexpr HostileShape kHostileShapes[] = {
    {"64 MiB of '[]' lines", "[]\n"},
    {"64 MiB of 'a' lines (entries without a value)", "a\n"},
    {"64 MiB of '=' lines", "=\n"},
    {"64 MiB of ';' lines (comments)", ";\n"},
    {"64 MiB of '[a]' and 'x=1' lines", "[a]\nx=1\n"},
};

const std::string& HostileFile(std::size_t shape) {
    static std::string paths[std::size(kHostileShapes)];
    // An empty path marks a shape whose file has not been written yet, so each file is made once,
    // by the first benchmark that asks for it.
    if (paths[shape].empty()) {
        const std::string line = kHostileShapes[shape].line;
        std::string text;
        text.reserve(std::size_t{64} << 20);
        // Stops before the limit is passed. '[]' lines take 3 bytes, so 22369621 of them give
        // 67108863 bytes, one short of 64 MiB; the 8-byte shape fills it exactly.
        while (text.size() + line.size() <= (std::size_t{64} << 20)) {
            text += line;
        }
        paths[shape] = (BenchDir() / ("hostile" + std::to_string(shape) + ".ini")).string();
        std::FILE* file = std::fopen(paths[shape].c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    return paths[shape];
}

void BM_LoadHostile(benchmark::State& state) {
    const auto shape = static_cast<std::size_t>(state.range(0));
    const std::string& path = HostileFile(shape);
    const auto bytes = static_cast<double>(std::filesystem::file_size(path));
    long long peak = 0;
    CIniFile::LoadStatus status = CIniFile::LoadStatus::kNotLoaded;
    for (auto _ : state) {
        const long long before = g_liveHeapBytes;
        g_peakHeapBytes = before;
        auto ini = std::make_unique<CIniFile>(path);
        benchmark::DoNotOptimize(ini->Load());
        // Has to be read before the model is freed; the label after the loop depends on it.
        status = ini->LastLoadStatus();
        peak = g_peakHeapBytes - before;
        state.PauseTiming();
        ini.reset();
        state.ResumeTiming();
    }
    state.SetLabel(std::string(kHostileShapes[shape].label) +
                   (status == CIniFile::LoadStatus::kComplete ? ", read" : ", refused"));
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_heap_per_file_byte"] = static_cast<double>(peak) / bytes;
}

void BM_Save(benchmark::State& state) {
    const Sample& sample = Pick(state);
    CIniFile ini(sample.path);
    ini.Load();
    // Saving goes to another file, so the sample that the other benchmarks read stays as
    // generated.
    ini.SetFilePath((BenchDir() / "saved.ini").string());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ini.Save());
    }
    Label(state, sample);
}

struct InihCopies {
    std::vector<std::string> sections;
    std::vector<std::string> names;
    std::vector<std::string> values;
};

int CopyEntry(void* user, const char* section, const char* name, const char* value) {
    auto* copies = static_cast<InihCopies*>(user);
    // inih passes the section name with every entry, so a name is stored only when it differs from
    // the last one stored.
    if (copies->sections.empty() || copies->sections.back() != section) {
        copies->sections.emplace_back(section);
    }
    copies->names.emplace_back(name);
    copies->values.emplace_back(value);
    // A nonzero result tells inih that the entry was handled; 0 would be reported as an error on
    // that line.
    return 1;
}

void BM_InihParse(benchmark::State& state) {
    const Sample& sample = Pick(state);
    for (auto _ : state) {
        InihCopies copies;
        int result = ini_parse(sample.path.c_str(), CopyEntry, &copies);
        benchmark::DoNotOptimize(result);
        // The copies are moved into a short-lived object while the clock is stopped, so that
        // freeing them is not counted as parsing.
        state.PauseTiming();
        if (result != 0 || copies.names.size() != sample.entries) {
            state.SkipWithError("inih did not read the file");
        }
        { InihCopies gone = std::move(copies); }
        state.ResumeTiming();
    }
    Label(state, sample);
}

}  // namespace

BENCHMARK(BM_Load)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadHostile)
    ->DenseRange(0, std::size(kHostileShapes) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InihParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code error;
    // The error_code overload reports a failed removal without throwing, so leftovers do not
    // change the exit code.
    std::filesystem::remove_all(BenchDir(), error);
    return 0;
}
