// libQdCRLib.so (QdCRLib.dll): the card-reader library's operations on the simulated reader
// kept in the state files. Each call visits the state (state_file.h): it locks it, reads what it
// needs, acts, writes back what changed and unlocks; the call's latency is then spent outside the
// lock, so another process can act meanwhile.

#include "platform/clock.h"
#include "platform/trace.h"
#include "reader/qdcrlib.h"
#include "sim/state_file.h"

namespace {

template <auto Member>
struct Operation;

template <typename Result, typename... Args, Result (QDAPI sim::SimulatedReader::*Member)(Args...)>
struct Operation<Member> {
    static Result Call(Args... args) {
        Result result{};
        std::chrono::microseconds latency{0};
        std::string error;
        const auto call = [&](sim::SimulatedReader& reader) {
            result = (reader.*Member)(args...);
            latency = reader.TakeLatency();
        };
        const std::filesystem::path path = sim::StatePath(&error);
        if (path.empty() || !sim::WithState(path, call, &error)) {
            // A reader whose state cannot be had is a reader that does not answer.
            VQ_TRACE("simulated reader: %s\n", error.c_str());
            return Result{};
        }
        if (latency.count() > 0) {
            platform::CurrentClock().Sleep(latency);
        }
        return result;
    }
};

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
    return VQ_SIM_CALL(QDOpenVktUsbStor, index);
}
VQ_SIM_EXPORT QDHANDLE QDAPI QDOpenUsbDisk(uint32_t* index) {
    return VQ_SIM_CALL(QDOpenUsbDisk, index);
}
VQ_SIM_EXPORT int32_t QDAPI QDClose(QDHANDLE handle) {
    return VQ_SIM_CALL(QDClose, handle);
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
