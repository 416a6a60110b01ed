// libQdCRLib.so: the card-reader library's operations on the simulated reader kept in the
// state files. Each call visits the state (state_file.h): it locks it, reads what it needs,
// acts, writes back what changed and unlocks; the call's latency is then spent outside the
// lock, so another process can act meanwhile.

#include "platform/clock.h"
#include "platform/trace.h"
#include "reader/qdcrlib.h"
#include "sim/state_file.h"

namespace {

template <auto Member>
struct Operation;

template <typename Result, typename... Args, Result (sim::SimulatedReader::*Member)(Args...)>
struct Operation<Member> {
    static Result Call(Args... args) {
        Result result{};
        std::chrono::microseconds latency{0};
        std::string error;
        const bool ok = sim::WithState(
            sim::StatePath(),
            [&](sim::SimulatedReader& reader) {
                result = (reader.*Member)(args...);
                latency = reader.TakeLatency();
            },
            &error);
        if (!ok) {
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

#define VQ_SIM_EXPORT extern "C" __attribute__((visibility("default")))
#define VQ_SIM_CALL(name, ...) Operation<&sim::SimulatedReader::name>::Call(__VA_ARGS__)

VQ_SIM_EXPORT QDHANDLE QDOpenVktUsbStor(uint32_t* index) {
    return VQ_SIM_CALL(QDOpenVktUsbStor, index);
}
VQ_SIM_EXPORT QDHANDLE QDOpenUsbDisk(uint32_t* index) {
    return VQ_SIM_CALL(QDOpenUsbDisk, index);
}
VQ_SIM_EXPORT int32_t QDClose(QDHANDLE handle) {
    return VQ_SIM_CALL(QDClose, handle);
}
VQ_SIM_EXPORT int32_t QDInquiry(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDInquiry, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDReadStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDReadStatus, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDPpStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDPpStatus, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDDmGetPID(QDHANDLE handle, uint32_t* productId) {
    return VQ_SIM_CALL(QDDmGetPID, handle, productId);
}
VQ_SIM_EXPORT int32_t QDReadMem(QDHANDLE handle, uint32_t address, uint32_t count, uint8_t* buffer,
                                uint32_t bufferSize) {
    return VQ_SIM_CALL(QDReadMem, handle, address, count, buffer, bufferSize);
}
VQ_SIM_EXPORT int32_t QDWriteMem(QDHANDLE handle, uint32_t address, uint32_t count,
                                 const uint8_t* buffer, uint32_t bufferSize) {
    return VQ_SIM_CALL(QDWriteMem, handle, address, count, buffer, bufferSize);
}
VQ_SIM_EXPORT int32_t QDSwReset(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDSwReset, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDResetRom(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    return VQ_SIM_CALL(QDResetRom, handle, buffer, length);
}
VQ_SIM_EXPORT int32_t QDDmResetRom(QDHANDLE handle) {
    return VQ_SIM_CALL(QDDmResetRom, handle);
}
VQ_SIM_EXPORT int32_t QDDmResetFlash(QDHANDLE handle) {
    return VQ_SIM_CALL(QDDmResetFlash, handle);
}
VQ_SIM_EXPORT int32_t QDRst2FlashCode(QDHANDLE handle, int32_t mode) {
    return VQ_SIM_CALL(QDRst2FlashCode, handle, mode);
}
VQ_SIM_EXPORT int32_t QDEraseFlash(QDHANDLE handle, int32_t mode) {
    return VQ_SIM_CALL(QDEraseFlash, handle, mode);
}
VQ_SIM_EXPORT int32_t QDEraseFlash2(QDHANDLE handle, int32_t mode, int32_t reserved) {
    return VQ_SIM_CALL(QDEraseFlash2, handle, mode, reserved);
}
VQ_SIM_EXPORT int32_t QDDmEraseFlash(QDHANDLE handle) {
    return VQ_SIM_CALL(QDDmEraseFlash, handle);
}
VQ_SIM_EXPORT int32_t QDWriteFlash(QDHANDLE handle, uint32_t address, uint32_t count,
                                   const uint8_t* data, uint32_t dataSize) {
    return VQ_SIM_CALL(QDWriteFlash, handle, address, count, data, dataSize);
}
VQ_SIM_EXPORT int32_t QDWriteFlash2(QDHANDLE handle, uint32_t address, uint32_t count,
                                    const uint8_t* data, uint32_t dataSize) {
    return VQ_SIM_CALL(QDWriteFlash2, handle, address, count, data, dataSize);
}
VQ_SIM_EXPORT int32_t QDReadFlash(QDHANDLE handle, uint32_t address, uint32_t count,
                                  uint8_t* buffer, uint32_t bufferSize) {
    return VQ_SIM_CALL(QDReadFlash, handle, address, count, buffer, bufferSize);
}
VQ_SIM_EXPORT int32_t QDReadFlash2(QDHANDLE handle, uint32_t address, uint32_t count,
                                   uint8_t* buffer, uint32_t bufferSize) {
    return VQ_SIM_CALL(QDReadFlash2, handle, address, count, buffer, bufferSize);
}
VQ_SIM_EXPORT int32_t QDDmWriteFlashWithRetry(QDHANDLE handle, const uint8_t* packet,
                                              uint32_t length) {
    return VQ_SIM_CALL(QDDmWriteFlashWithRetry, handle, packet, length);
}
VQ_SIM_EXPORT int32_t QDDmVerifyFlashWithRetry(QDHANDLE handle, const uint8_t* packet,
                                               uint32_t length) {
    return VQ_SIM_CALL(QDDmVerifyFlashWithRetry, handle, packet, length);
}
