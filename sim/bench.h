#pragma once

// Several simulated readers on one USB bus in this process, as on a service bench: the
// library's enumeration finds them in their order, and each handle it gives out leads to the
// reader that opened it. For tests of a tool that must touch only the reader it began with.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "reader/qdcrlib.h"
#include "sim/operation.h"

struct ReaderLibrary;

namespace sim {

class SimulatedReader;

class Bench {
  public:
    // The readers in bus order; they stay the caller's and must outlive the bench. A reader
    // that is unplugged is on the bench but not on the bus.
    explicit Bench(std::vector<SimulatedReader*> readers);
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Runs before every call, with its operation: a test plugs, unplugs or swaps readers
    // there, at the moment of its choice.
    void BeforeEachCall(std::function<void(Operation)> hook);

    // QDOpenVktUsbStor: the first reader that answers it. QDOpenUsbDisk: the disks of the
    // readers one after the other, as each lists them now.
    QDHANDLE OpenVktUsbStor(std::uint32_t* index);
    QDHANDLE OpenUsbDisk(std::uint32_t* index);

    // Where a handle that this bench gave out leads.
    struct Route {
        SimulatedReader* reader;
        QDHANDLE handle;
    };
    std::optional<Route> Find(QDHANDLE handle);
    void Forget(QDHANDLE handle);
    void Before(Operation operation);

  private:
    QDHANDLE Give(SimulatedReader* reader, QDHANDLE handle);

    std::vector<SimulatedReader*> readers_;
    std::function<void(Operation)> hook_;
    std::mutex mutex_;
    std::map<QDHANDLE, Route> routes_;
    QDHANDLE next_ = 1;
};

// A library table whose operations go to the readers of this bench (one bench or reader at
// a time per process: binding another replaces it), spending each call's latency on the
// current clock.
ReaderLibrary BindInProcess(Bench& bench);

}  // namespace sim
