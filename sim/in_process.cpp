// Binds the library table to one simulated reader in this process, for tests that inspect
// the reader and run on a virtual clock.

#include <atomic>

#include "platform/clock.h"
#include "reader/reader_library.h"
#include "sim/simulated_reader.h"

namespace sim {
namespace {

std::atomic<SimulatedReader*> g_bound{nullptr};

template <auto Member>
struct Trampoline;

template <typename Result, typename... Args, Result (QDAPI SimulatedReader::*Member)(Args...)>
struct Trampoline<Member> {
    static Result QDAPI Call(Args... args) {
        SimulatedReader* reader = g_bound.load();
        if (reader == nullptr) {
            return Result{};
        }
        const Result result = (reader->*Member)(args...);
        // A zero latency spends no wait, so a test's recorded waits are the caller's own.
        if (const auto latency = reader->TakeLatency(); latency.count() > 0) {
            platform::CurrentClock().Sleep(latency);
        }
        return result;
    }
};

}  // namespace

ReaderLibrary BindInProcess(SimulatedReader& reader) {
    g_bound.store(&reader);
    ReaderLibrary library;
#define VQ_SIM_BIND(name) library.name = &Trampoline<&SimulatedReader::name>::Call;
    QDCRLIB_OPERATIONS(VQ_SIM_BIND)
#undef VQ_SIM_BIND
    return library;
}

}  // namespace sim
