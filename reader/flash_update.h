#pragma once

#include <cstdint>

// Programming the reader's flash through the one device object (g_pReaderDevice), which
// must be open and running its ROM code. All results: 1 for success, 0 for failure.

// Writes g_pImageData (length bytes) by the scheme the reader's status blocks call for,
// verifies it and restarts the reader in its new flash code. On success the flash holds the
// image and the reader is open running it; only in scheme 0 may a restart that failed (it
// is traced) leave the reader in ROM code or away until its next power-on. On failure its
// flash has been erased unless the reader could no longer be reached. The caller closes the
// handle either way. The image is never changed.
int Flash_Update(std::int32_t length);

// The three programming schemes: 0 (Dm packets), 1 and 2.
int Flash_UpdateDm(const std::uint8_t* image, std::int32_t length);
int Flash_Update1(const std::uint8_t* image, std::int32_t length);
int Flash_Update2(const std::uint8_t* image, std::int32_t length);

// Block size of every flash transfer.
inline constexpr std::int32_t kFlashBlockSize = 4096;
