#pragma once

// The steps that the programming schemes and Flash_Update share: erases and writes with
// their retries, the recovery between attempts, and the smaller helpers of the passes.

#include <cstdint>

#include "reader/qdcrlib.h"
#include "reader/reader_library.h"

// The last library result; 1 means erased.
int EraseFlash1WithRetry();
int EraseFlash2WithRetry();
int DmEraseFlashWithRetry();

// 1 when the bytes were written and read back equal.
int WriteFlash1WithReadBack(std::uint32_t address, std::uint32_t count, const std::uint8_t* data);
int WriteFlash2WithReadBack(std::uint32_t address, std::uint32_t count, const std::uint8_t* data);

// Between attempts: reopen, back into ROM code, erase. True when the reader was reopened.
bool RecoverReader();

// How often each erase, each write (with its read-back) and each flash read is tried.
inline constexpr int kFlashStepTries = 8;

namespace flash_steps {

// The handle of the device object; 0 (on which every call fails) when there is none.
QDHANDLE Handle();

// Tells the main dialog, when there is one, where its progress bar stands (0 to 100).
void PostProgress(int position);

// 20 .. 90 while a pass moves through the image.
int PassProgress(std::int64_t bytesPassed, std::int32_t length);

// QDReadFlash or QDReadFlash2: the same arguments, one scheme each.
using ReadFlashOperation = decltype(ReaderLibrary::QDReadFlash) ReaderLibrary::*;
using WriteFlashOperation = decltype(ReaderLibrary::QDWriteFlash) ReaderLibrary::*;

// Up to 8 reads without a wait until one returns 1; the last result.
int ReadFlashWithRetry(ReadFlashOperation read, std::uint32_t address, std::uint32_t count,
                       std::uint8_t* buffer);

}  // namespace flash_steps
