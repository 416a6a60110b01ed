#include "reader/flash_update.h"

#include "platform/trace.h"
#include "reader/flash_steps.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/update_scheme.h"

namespace {

constexpr int kScheme1Attempts = 3;
constexpr int kScheme2Attempts = 1;

using Scheme = FlashScheme;

}  // namespace

int Flash_Update(std::int32_t length) {
    if (g_pReaderDevice == nullptr) {
        return 0;
    }
    // Unread blocks stay zero and so choose scheme 0.
    READER_STATUS status;
    READER_STATUS_EX extended;
    g_pReaderDevice->ReadStatus(status, extended);
    const Scheme scheme = ChooseFlashScheme(status, extended);
    VQ_TRACE_DETAIL("update: %d bytes by %s\n", length,
                    scheme == Scheme::k2   ? "scheme 2 (status byte 15 bit 7 and extended byte 29 "
                                             "bit 1 set)"
                    : scheme == Scheme::k1 ? "scheme 1 (status byte 14 bit 0 set, no scheme 2 bits)"
                                           : "scheme 0 (neither scheme 2 nor scheme 1 bits set)");
    if (scheme == Scheme::kDm) {
        return Flash_UpdateDm(g_pImageData, length);  // repeats by itself
    }

    const int attempts = scheme == Scheme::k1 ? kScheme1Attempts : kScheme2Attempts;
    int result = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        result = scheme == Scheme::k1 ? Flash_Update1(g_pImageData, length)
                                      : Flash_Update2(g_pImageData, length);
        VQ_TRACE_DETAIL("update: attempt %d of %d %s\n", attempt + 1, attempts,
                        result == 1 ? "succeeded" : "failed");
        if (result == 1) {
            return 1;
        }
        // Also after the last attempt: it brings the reader back into ROM code for the
        // erase below.
        if (!RecoverReader()) {
            break;
        }
    }
    // A half-written flash must not boot: leave it erased.
    VQ_TRACE_DETAIL("update: failed; erasing the flash\n");
    if (scheme == Scheme::k1) {
        EraseFlash1WithRetry();
    } else {
        EraseFlash2WithRetry();
    }
    return 0;
}
