// libQdCRLib.so (QdCRLib.dll): the card-reader library's operations on the simulated reader
// kept in the state files. Each call visits the state (state_file.h): it locks it, reads what it
// needs, acts, writes back what changed and unlocks; the call's latency is then spent outside the
// lock, so another process can act meanwhile. When QDSIM_STATE names several states, they are
// a bench of readers on one bus, found in their order.

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "reader/qdcrlib.h"
#include "sim/state_file.h"

namespace {

// The notes of this library's simulated reader are lines of the loading tool's trace.
[[maybe_unused]] const bool g_joinsTheToolsTrace = [] {
    platform::JoinProcessTrace();
    return true;
}();

// Calls `act` on the reader of one state and spends its latency afterwards; false when the
// state cannot be had, which makes a reader that does not answer.
bool Visit(const std::filesystem::path& path,
           const std::function<void(sim::SimulatedReader&)>& act) {
    std::chrono::microseconds latency{0};
    std::string error;
    const auto call = [&](sim::SimulatedReader& reader) {
        act(reader);
        latency = reader.TakeLatency();
    };
    if (!sim::WithState(path, call, &error)) {
        VQ_TRACE("simulated reader: %s\n", error.c_str());
        return false;
    }
    if (latency.count() > 0) {
        platform::CurrentClock().Sleep(latency);
    }
    return true;
}

std::vector<std::filesystem::path> Readers() {
    std::string error;
    std::vector<std::filesystem::path> paths = sim::StatePaths(&error);
    if (paths.empty()) {
        VQ_TRACE("simulated reader: %s\n", error.c_str());
    }
    return paths;
}

// With several states named (a bench), the handles this process was given and the reader
// behind each, as in the in-process bench (sim/bench.h).
struct Route {
    std::filesystem::path state;
    QDHANDLE handle;
};
std::mutex g_routesMutex;
std::map<QDHANDLE, Route> g_routes;
QDHANDLE g_nextHandle = 1;

QDHANDLE Give(const std::filesystem::path& state, QDHANDLE handle) {
    if (handle == 0 || handle == -1) {
        return handle;
    }
    std::lock_guard lock(g_routesMutex);
    const QDHANDLE given = g_nextHandle;
    g_nextHandle = g_nextHandle >= sim::kLastHandle ? 1 : g_nextHandle + 1;
    g_routes[given] = {state, handle};
    return given;
}

template <auto Member>
struct Operation;

// An operation on a handle: on the one reader, or on the reader of the bench behind it.
template <typename Result, typename... Rest,
          Result (QDAPI sim::SimulatedReader::*Member)(QDHANDLE, Rest...)>
struct Operation<Member> {
    static Result Call(QDHANDLE handle, Rest... rest) {
        const std::vector<std::filesystem::path> readers = Readers();
        Route route{{}, handle};
        if (readers.size() == 1) {
            route.state = readers[0];
        } else {
            std::lock_guard lock(g_routesMutex);
            const auto found = g_routes.find(handle);
            if (found == g_routes.end()) {
                return Result{};  // leads to no reader
            }
            route = found->second;
        }
        Result result{};
        // A visit that could not write back what the call changed answers nothing.
        if (!Visit(route.state, [&](sim::SimulatedReader& reader) {
                result = (reader.*Member)(route.handle, rest...);
            })) {
            return Result{};
        }
        return result;
    }
};

// A closed handle of a bench leads nowhere any more.
void Forget(QDHANDLE handle) {
    std::lock_guard lock(g_routesMutex);
    g_routes.erase(handle);
}

// QDOpenVktUsbStor: the first reader that answers it.
QDHANDLE OpenVktUsbStor(uint32_t* index) {
    const std::vector<std::filesystem::path> readers = Readers();
    for (const std::filesystem::path& state : readers) {
        QDHANDLE handle = 0;
        std::uint32_t asked = index != nullptr ? *index : 0;
        if (!Visit(state, [&](sim::SimulatedReader& reader) {
                handle = reader.QDOpenVktUsbStor(index != nullptr ? &asked : nullptr);
            })) {
            handle = 0;
        }
        if (handle != 0) {
            return readers.size() == 1 ? handle : Give(state, handle);
        }
    }
    return 0;
}

// QDOpenUsbDisk: the disks of the readers one after the other, as each lists them now.
QDHANDLE OpenUsbDisk(uint32_t* index) {
    const std::vector<std::filesystem::path> readers = Readers();
    if (readers.size() == 1) {
        QDHANDLE handle = 0;
        if (!Visit(readers[0],
                   [&](sim::SimulatedReader& reader) { handle = reader.QDOpenUsbDisk(index); })) {
            handle = 0;
        }
        return handle;
    }
    if (index == nullptr) {
        return 0;
    }
    std::uint32_t rest = *index;
    for (const std::filesystem::path& state : readers) {
        QDHANDLE handle = 0;
        bool here = false;
        const bool visited = Visit(state, [&](sim::SimulatedReader& reader) {
            const std::size_t disks = reader.VisibleDiskCount();
            here = rest < disks;
            if (here) {
                handle = reader.QDOpenUsbDisk(&rest);
            } else {
                rest -= static_cast<std::uint32_t>(disks);
            }
        });
        if (here) {
            return visited ? Give(state, handle) : 0;
        }
    }
    return 0;
}

}  // namespace

// Exported are exactly the operations: named in qdcrlib.map (visible among hidden symbols) on
// Linux, in QdCRLib.def on Windows, which keeps their plain names whatever QDAPI is.
#ifdef _WIN32
#define VQ_SIM_EXPORT extern "C"
#else
#define VQ_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#define VQ_SIM_CALL(name, ...) Operation<&sim::SimulatedReader::name>::Call(__VA_ARGS__)

VQ_SIM_EXPORT QDHANDLE QDAPI QDOpenVktUsbStor(uint32_t* index) {
    return OpenVktUsbStor(index);
}
VQ_SIM_EXPORT QDHANDLE QDAPI QDOpenUsbDisk(uint32_t* index) {
    return OpenUsbDisk(index);
}
VQ_SIM_EXPORT int32_t QDAPI QDClose(QDHANDLE handle) {
    const int32_t result = VQ_SIM_CALL(QDClose, handle);
    Forget(handle);
    return result;
}
VQ_SIM_EXPORT int32_t QDAPI QDInquiry(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDInquiry, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDAPI QDReadStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDReadStatus, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDAPI QDPpStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDPpStatus, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDAPI QDDmGetPID(QDHANDLE handle, uint32_t* productId) {
    return VQ_SIM_CALL(QDDmGetPID, handle, productId);
}
VQ_SIM_EXPORT int32_t QDAPI QDReadMem(QDHANDLE handle, uint32_t address, uint32_t count,
                                      uint8_t* buffer, uint32_t bufferSize) {
    return VQ_SIM_CALL(QDReadMem, handle, address, count, buffer, bufferSize);
}
VQ_SIM_EXPORT int32_t QDAPI QDWriteMem(QDHANDLE handle, uint32_t address, uint32_t count,
                                       const uint8_t* buffer, uint32_t bufferSize) {
    return VQ_SIM_CALL(QDWriteMem, handle, address, count, buffer, bufferSize);
}
VQ_SIM_EXPORT int32_t QDAPI QDSwReset(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDSwReset, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDAPI QDResetRom(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDResetRom, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDAPI QDDmResetRom(QDHANDLE handle) {
    return VQ_SIM_CALL(QDDmResetRom, handle);
}
VQ_SIM_EXPORT int32_t QDAPI QDDmResetFlash(QDHANDLE handle) {
    return VQ_SIM_CALL(QDDmResetFlash, handle);
}
VQ_SIM_EXPORT int32_t QDAPI QDRst2FlashCode(QDHANDLE handle, int32_t mode) {
    return VQ_SIM_CALL(QDRst2FlashCode, handle, mode);
}
VQ_SIM_EXPORT int32_t QDAPI QDEraseFlash(QDHANDLE handle, int32_t mode) {
    return VQ_SIM_CALL(QDEraseFlash, handle, mode);
}
VQ_SIM_EXPORT int32_t QDAPI QDEraseFlash2(QDHANDLE handle, int32_t mode, int32_t reserved) {
    return VQ_SIM_CALL(QDEraseFlash2, handle, mode, reserved);
}
VQ_SIM_EXPORT int32_t QDAPI QDDmEraseFlash(QDHANDLE handle) {
    return VQ_SIM_CALL(QDDmEraseFlash, handle);
}
VQ_SIM_EXPORT int32_t QDAPI QDWriteFlash(QDHANDLE handle, uint32_t address, uint32_t count,
                                         const uint8_t* data, uint32_t dataSize) {
    return VQ_SIM_CALL(QDWriteFlash, handle, address, count, data, dataSize);
}
VQ_SIM_EXPORT int32_t QDAPI QDWriteFlash2(QDHANDLE handle, uint32_t address, uint32_t count,
                                          const uint8_t* data, uint32_t dataSize) {
    return VQ_SIM_CALL(QDWriteFlash2, handle, address, count, data, dataSize);
}
VQ_SIM_EXPORT int32_t QDAPI QDReadFlash(QDHANDLE handle, uint32_t address, uint32_t count,
                                        uint8_t* buffer, uint32_t bufferSize) {
    return VQ_SIM_CALL(QDReadFlash, handle, address, count, buffer, bufferSize);
}
VQ_SIM_EXPORT int32_t QDAPI QDReadFlash2(QDHANDLE handle, uint32_t address, uint32_t count,
                                         uint8_t* buffer, uint32_t bufferSize) {
    return VQ_SIM_CALL(QDReadFlash2, handle, address, count, buffer, bufferSize);
}
VQ_SIM_EXPORT int32_t QDAPI QDDmWriteFlashWithRetry(QDHANDLE handle, const uint8_t* packet,
                                                    uint32_t length) {
    return VQ_SIM_CALL(QDDmWriteFlashWithRetry, handle, packet, length);
}
VQ_SIM_EXPORT int32_t QDAPI QDDmVerifyFlashWithRetry(QDHANDLE handle, const uint8_t* packet,
                                                     uint32_t length) {
    return VQ_SIM_CALL(QDDmVerifyFlashWithRetry, handle, packet, length);
}
