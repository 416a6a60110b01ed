#pragma once
// The C interface of the card-reader maker's device library (QdCRLib.dll on Windows,
// libQdCRLib.so here), as this tool calls it. Arguments are in call order; handles are
// 32-bit, and 0 and -1 mean that no device is open. Results: opens, status reads and writes
// count any nonzero value as success; erases, resets and flash reads count only exactly 1.

#include <stdint.h>

// The calling convention of every operation as this program declares and defines them: the
// platform's C convention, unless a build says otherwise (a 32-bit build also makes the
// simulated reader with __stdcall). The maker's library is called the same whether it was
// built for __cdecl or __stdcall (reader/reader_library.h), so nothing is changed for it.
#ifndef QDAPI
#define QDAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t QDHANDLE;

QDHANDLE QDAPI QDOpenVktUsbStor(uint32_t* index);
QDHANDLE QDAPI QDOpenUsbDisk(uint32_t* index);
int32_t QDAPI QDClose(QDHANDLE handle);
int32_t QDAPI QDInquiry(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDAPI QDReadStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDAPI QDPpStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDAPI QDDmGetPID(QDHANDLE handle, uint32_t* productId);
int32_t QDAPI QDReadMem(QDHANDLE handle, uint32_t address, uint32_t count, uint8_t* buffer,
                        uint32_t bufferSize);
int32_t QDAPI QDWriteMem(QDHANDLE handle, uint32_t address, uint32_t count, const uint8_t* buffer,
                         uint32_t bufferSize);
int32_t QDAPI QDSwReset(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDAPI QDResetRom(QDHANDLE handle, uint8_t* buffer, uint32_t length);
int32_t QDAPI QDDmResetRom(QDHANDLE handle);
int32_t QDAPI QDDmResetFlash(QDHANDLE handle);
int32_t QDAPI QDRst2FlashCode(QDHANDLE handle, int32_t mode);
int32_t QDAPI QDEraseFlash(QDHANDLE handle, int32_t mode);
int32_t QDAPI QDEraseFlash2(QDHANDLE handle, int32_t mode, int32_t reserved);
int32_t QDAPI QDDmEraseFlash(QDHANDLE handle);
int32_t QDAPI QDWriteFlash(QDHANDLE handle, uint32_t address, uint32_t count, const uint8_t* data,
                           uint32_t dataSize);
int32_t QDAPI QDWriteFlash2(QDHANDLE handle, uint32_t address, uint32_t count, const uint8_t* data,
                            uint32_t dataSize);
int32_t QDAPI QDReadFlash(QDHANDLE handle, uint32_t address, uint32_t count, uint8_t* buffer,
                          uint32_t bufferSize);
int32_t QDAPI QDReadFlash2(QDHANDLE handle, uint32_t address, uint32_t count, uint8_t* buffer,
                           uint32_t bufferSize);
int32_t QDAPI QDDmWriteFlashWithRetry(QDHANDLE handle, const uint8_t* packet, uint32_t length);
int32_t QDAPI QDDmVerifyFlashWithRetry(QDHANDLE handle, const uint8_t* packet, uint32_t length);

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
