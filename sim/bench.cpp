// The bench's bus and its binding to the library table.

#include "sim/bench.h"

#include <atomic>
#include <utility>

#include "platform/clock.h"
#include "reader/reader_library.h"
#include "sim/simulated_reader.h"

namespace sim {

Bench::Bench(std::vector<SimulatedReader*> readers) : readers_(std::move(readers)) {}

void Bench::BeforeEachCall(std::function<void(Operation)> hook) {
    hook_ = std::move(hook);
}

// No hook is set at first, and calling an empty std::function would throw; handing an empty one to
// BeforeEachCall turns the hook off again.
void Bench::Before(Operation operation) {
    if (hook_) {
        hook_(operation);
    }
}

// Readers may use equal handle numbers, so the bench numbers its own: if two readers each give 1,
// callers get 1 and 2, and routes_ keeps the reader and its handle behind each.
QDHANDLE Bench::Give(SimulatedReader* reader, QDHANDLE handle) {
    // 0 and -1 say that nothing was opened; they lead nowhere.
    if (handle == 0 || handle == -1) {
        return handle;
    }
    std::lock_guard lock(mutex_);
    const QDHANDLE given = next_++;
    routes_[given] = {reader, handle};
    return given;
}

QDHANDLE Bench::OpenVktUsbStor(std::uint32_t* index) {
    for (SimulatedReader* reader : readers_) {
        // Each reader gets a fresh copy of the index, so what one writes there reaches neither the
        // next reader nor the caller.
        std::uint32_t asked = index != nullptr ? *index : 0;
        if (const QDHANDLE handle = reader->QDOpenVktUsbStor(index != nullptr ? &asked : nullptr);
            handle != 0) {
            return Give(reader, handle);
        }
    }
    return 0;
}

QDHANDLE Bench::OpenUsbDisk(std::uint32_t* index) {
    if (index == nullptr) {
        return 0;
    }
    // What is left of the index after the disks of earlier readers. With 2 and 1 disks visible,
    // index 2 skips the first reader (2 - 2 = 0) and opens disk 0 of the second.
    std::uint32_t rest = *index;
    for (SimulatedReader* reader : readers_) {
        const std::size_t disks = reader->VisibleDiskCount();
        if (rest < disks) {
            return Give(reader, reader->QDOpenUsbDisk(&rest));
        }
        rest -= static_cast<std::uint32_t>(disks);
    }
    return 0;
}

// Returns a copy, so the route stays usable after the lock is released, even if the handle is
// forgotten meanwhile.
std::optional<Bench::Route> Bench::Find(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto route = routes_.find(handle);
    if (route == routes_.end()) {
        return std::nullopt;
    }
    return route->second;
}

void Bench::Forget(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    routes_.erase(handle);
}

namespace {

// The table holds plain functions, which carry no object, so they find their bench here.
std::atomic<Bench*> g_bench{nullptr};

void SpendLatency(SimulatedReader& reader) {
    if (const auto latency = reader.TakeLatency(); latency.count() > 0) {
        platform::CurrentClock().Sleep(latency);
    }
}

// An operation on a handle goes to the reader behind it; a handle that leads nowhere (0
// after a reset, or one never given) reaches no reader and fails.
template <Operation Op, auto Member>
struct OnHandle;

// Deduces the result and the arguments after the handle from the reader's method, so one template
// yields a matching function for each operation.
template <Operation Op, typename Result, typename... Rest,
          Result (QDAPI SimulatedReader::*Member)(QDHANDLE, Rest...)>
struct OnHandle<Op, Member> {
    static Result QDAPI Call(QDHANDLE handle, Rest... rest) {
        Bench* bench = g_bench.load();
        if (bench == nullptr) {
            return Result{};
        }
        // The hook runs before the lookup and outside the lock, so what it changes on the bus
        // already holds for this call.
        bench->Before(Op);
        const std::optional<Bench::Route> route = bench->Find(handle);
        if (!route) {
            return Result{};
        }
        const Result result = (route->reader->*Member)(route->handle, rest...);
        // Forgotten whatever the close returned: after a reset the reader no longer knows its
        // handle and answers 0, yet the route must still go.
        if constexpr (Op == Operation::QDClose) {
            bench->Forget(handle);
        }
        SpendLatency(*route->reader);
        return result;
    }
};

template <QDHANDLE (Bench::*Open)(std::uint32_t*), Operation Op>
QDHANDLE QDAPI OpenOnBench(std::uint32_t* index) {
    Bench* bench = g_bench.load();
    if (bench == nullptr) {
        return 0;
    }
    bench->Before(Op);
    return (bench->*Open)(index);
}

}  // namespace

ReaderLibrary BindInProcess(Bench& bench) {
    // Just the pointer is kept, so the bench must outlive the calls made through the table; a
    // table bound earlier now leads to this bench too.
    g_bench.store(&bench);
    ReaderLibrary library;
    library.QDOpenVktUsbStor = &OpenOnBench<&Bench::OpenVktUsbStor, Operation::QDOpenVktUsbStor>;
    library.QDOpenUsbDisk = &OpenOnBench<&Bench::OpenUsbDisk, Operation::QDOpenUsbDisk>;
// One name picks the table's field, the Operation and the reader's method, so all three must be
// spelled alike.
#define VQ_BENCH_BIND(name) library.name = &OnHandle<Operation::name, &SimulatedReader::name>::Call;
    VQ_BENCH_BIND(QDClose)
    VQ_BENCH_BIND(QDInquiry)
    VQ_BENCH_BIND(QDReadStatus)
    VQ_BENCH_BIND(QDPpStatus)
    VQ_BENCH_BIND(QDDmGetPID)
    VQ_BENCH_BIND(QDReadMem)
    VQ_BENCH_BIND(QDWriteMem)
    VQ_BENCH_BIND(QDSwReset)
    VQ_BENCH_BIND(QDResetRom)
    VQ_BENCH_BIND(QDDmResetRom)
    VQ_BENCH_BIND(QDDmResetFlash)
    VQ_BENCH_BIND(QDRst2FlashCode)
    VQ_BENCH_BIND(QDEraseFlash)
    VQ_BENCH_BIND(QDEraseFlash2)
    VQ_BENCH_BIND(QDDmEraseFlash)
    VQ_BENCH_BIND(QDWriteFlash)
    VQ_BENCH_BIND(QDWriteFlash2)
    VQ_BENCH_BIND(QDReadFlash)
    VQ_BENCH_BIND(QDReadFlash2)
    VQ_BENCH_BIND(QDDmWriteFlashWithRetry)
    VQ_BENCH_BIND(QDDmVerifyFlashWithRetry)
#undef VQ_BENCH_BIND
    return library;
}

}  // namespace sim
