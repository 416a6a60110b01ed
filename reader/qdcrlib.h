#pragma once
// The C interface of the card-reader maker's device library (libQdCRLib.so), as this
// tool calls it. Arguments are in call order; handles are 32-bit, and 0 and -1 mean that
// no device is open. Results: opens, status reads and writes count any nonzero value as
// success; erases, resets and flash reads count only exactly 1.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t QDHANDLE;

QDHANDLE QDOpenVktUsbStor(uint32_t* index);
QDHANDLE QDOpenUsbDisk(uint32_t* index);
int32_t QDClose(QDHANDLE handle);
int32_t QDInquiry(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDReadStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDPpStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDDmGetPID(QDHANDLE handle, uint32_t* productId);
int32_t QDReadMem(QDHANDLE handle, uint32_t address, uint32_t count, uint8_t* buffer,
                  uint32_t bufferSize);
int32_t QDWriteMem(QDHANDLE handle, uint32_t address, uint32_t count, const uint8_t* buffer,
                   uint32_t bufferSize);
int32_t QDSwReset(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDResetRom(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDDmResetRom(QDHANDLE handle);
int32_t QDDmResetFlash(QDHANDLE handle);
int32_t QDRst2FlashCode(QDHANDLE handle, int32_t mode);
int32_t QDEraseFlash(QDHANDLE handle, int32_t mode);
int32_t QDEraseFlash2(QDHANDLE handle, int32_t mode, int32_t reserved);
int32_t QDDmEraseFlash(QDHANDLE handle);
int32_t QDWriteFlash(QDHANDLE handle, uint32_t address, uint32_t count, const uint8_t* data,
                     uint32_t dataSize);
int32_t QDWriteFlash2(QDHANDLE handle, uint32_t address, uint32_t count, const uint8_t* data,
                      uint32_t dataSize);
int32_t QDReadFlash(QDHANDLE handle, uint32_t address, uint32_t count, uint8_t* buffer,
                    uint32_t bufferSize);
int32_t QDReadFlash2(QDHANDLE handle, uint32_t address, uint32_t count, uint8_t* buffer,
                     uint32_t bufferSize);
int32_t QDDmWriteFlashWithRetry(QDHANDLE handle, const uint8_t* packet, uint32_t length);
int32_t QDDmVerifyFlashWithRetry(QDHANDLE handle, const uint8_t* packet, uint32_t length);

#ifdef __cplusplus
}
#endif

// Every operation, once, for tables built over the interface.
#define QDCRLIB_OPERATIONS(X)  \
    X(QDOpenVktUsbStor)        \
    X(QDOpenUsbDisk)           \
    X(QDClose)                 \
    X(QDInquiry)               \
    X(QDReadStatus)            \
    X(QDPpStatus)              \
    X(QDDmGetPID)              \
    X(QDReadMem)               \
    X(QDWriteMem)              \
    X(QDSwReset)               \
    X(QDResetRom)              \
    X(QDDmResetRom)            \
    X(QDDmResetFlash)          \
    X(QDRst2FlashCode)         \
    X(QDEraseFlash)            \
    X(QDEraseFlash2)           \
    X(QDDmEraseFlash)          \
    X(QDWriteFlash)            \
    X(QDWriteFlash2)           \
    X(QDReadFlash)             \
    X(QDReadFlash2)            \
    X(QDDmWriteFlashWithRetry) \
    X(QDDmVerifyFlashWithRetry)
