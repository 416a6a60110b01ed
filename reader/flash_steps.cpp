/*
 * Wraps the reader library's erase, write and read calls in bounded retries, from which the
 * programming schemes build an update. One template carries the retry loop for the three erase
 * commands, and one function writes a block and checks it by reading it back. The handle is
 * fetched from g_pReaderDevice for every call rather than kept, since RecoverReader closes and
 * reopens the device between attempts. A result of 1 ends a loop early; otherwise the last try's
 * result goes back to the caller.
 */
#include "reader/flash_steps.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "reader/messages.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"

namespace flash_steps {

QDHANDLE Handle() {
    return g_pReaderDevice != nullptr ? g_pReaderDevice->Handle() : 0;
}

void PostProgress(int position) {
    if (g_pMainDlg != nullptr) {
        g_pMainDlg->PostMessage(WM_DL_PROGRESS, static_cast<WPARAM>(position), 0);
    }
}

// Maps a pass onto 20 to 90: 0x10000 of 0x20000 bytes gives 20 + 35 = 55. The 64-bit count keeps
// the product from overflowing, and length must not be zero.
int PassProgress(std::int64_t bytesPassed, std::int32_t length) {
    return static_cast<int>(20 + bytesPassed * 70 / length);
}

int ReadFlashWithRetry(ReadFlashOperation read, std::uint32_t address, std::uint32_t count,
                       std::uint8_t* buffer) {
    int result = 0;
    for (int tries = 0; tries < kFlashStepTries && result != 1; ++tries) {
        result = (Library().*read)(Handle(), address, count, buffer, count);
    }
    return result;
}

}  // namespace flash_steps

namespace {

constexpr int kEraseTries = kFlashStepTries;
constexpr unsigned kEraseRetryWaitMs = 128;
constexpr int kWriteTries = kFlashStepTries;
constexpr unsigned kAfterRecoveryEraseWaitMs = 128;

// The device hears of the erase only on a result of 1. Each failed try is followed by the wait,
// the last one included.
template <typename Erase>
int EraseWithRetry(Erase erase) {
    int result = 0;
    int tries = 0;
    while (tries < kEraseTries) {
        ++tries;
        result = erase(flash_steps::Handle());
        if (result == 1) {
            if (g_pReaderDevice != nullptr) {
                g_pReaderDevice->NoteFlashErased();
            }
            break;
        }
        platform::SleepMs(kEraseRetryWaitMs);
    }
    VQ_TRACE_DETAIL("erase: %s after %d of %d tries (result %d)\n",
                    result == 1 ? "erased" : "failed", tries, kEraseTries, result);
    return result;
}

int WriteWithReadBack(flash_steps::WriteFlashOperation write, flash_steps::ReadFlashOperation read,
                      std::uint32_t address, std::uint32_t count, const std::uint8_t* data) {
    int result = 0;
    int tries = 0;
    while (tries < kWriteTries && result != 1) {
        ++tries;
        result = (Library().*write)(flash_steps::Handle(), address, count, data, count);
        // Only 0 counts as not written; after any other result the read-back decides, and its
        // result replaces the write's.
        if (result == 0) {
            VQ_TRACE_DETAIL("write 0x%x (%u bytes) try %d: not written\n", address, count, tries);
            continue;
        }
        // A fresh buffer for each try, so bytes from an earlier read cannot pass for this one's.
        std::vector<std::uint8_t> readBack(count, 0);
        result = (Library().*read)(flash_steps::Handle(), address, count, readBack.data(), count);
        if (result != 0 && !std::equal(readBack.begin(), readBack.end(), data)) {
            VQ_TRACE_DETAIL("write 0x%x (%u bytes) try %d: read back other bytes\n", address, count,
                            tries);
            // A mismatch becomes 0, which repeats the write as well as the read and, on the last
            // try, reports failure to callers that test for 0.
            result = 0;
        }
    }
    if (result != 1) {
        VQ_TRACE_DETAIL("write 0x%x (%u bytes): failed after %d tries (result %d)\n", address,
                        count, tries, result);
    }
    return result;
}

}  // namespace

int EraseFlash1WithRetry() {
    return EraseWithRetry([](QDHANDLE handle) { return Library().QDEraseFlash(handle, 1); });
}

int EraseFlash2WithRetry() {
    return EraseWithRetry([](QDHANDLE handle) { return Library().QDEraseFlash2(handle, 1, 0); });
}

int DmEraseFlashWithRetry() {
    return EraseWithRetry([](QDHANDLE handle) { return Library().QDDmEraseFlash(handle); });
}

int WriteFlash1WithReadBack(std::uint32_t address, std::uint32_t count, const std::uint8_t* data) {
    return WriteWithReadBack(&ReaderLibrary::QDWriteFlash, &ReaderLibrary::QDReadFlash, address,
                             count, data);
}

int WriteFlash2WithReadBack(std::uint32_t address, std::uint32_t count, const std::uint8_t* data) {
    return WriteWithReadBack(&ReaderLibrary::QDWriteFlash2, &ReaderLibrary::QDReadFlash2, address,
                             count, data);
}

// True means a reader is open for another attempt, not that the switch or erase worked: DmCycle
// erases again itself and stops if that returns 0.
bool RecoverReader() {
    if (g_pReaderDevice == nullptr) {
        return false;
    }
    g_pReaderDevice->Close();
    if (g_pReaderDevice->Open() != 1) {
        VQ_TRACE_DETAIL("recovery: the reader cannot be opened again\n");
        return false;
    }
    // Whatever comes first on the bus need not be the reader this update began on. One
    // that does not answer its status read is taken for it, as nothing tells otherwise.
    if (g_pReaderDevice->CheckReader() == CReaderDevice::ReaderCheck::kAnother) {
        // Flash_UpdateDm still runs a final erase after a false return, and that must not reach
        // another reader's flash.
        g_pReaderDevice->Close();
        return false;
    }
    VQ_TRACE_DETAIL("recovery: reader open again; back to ROM code, then erase\n");
    // Whatever the switch says, the erase below is what the next attempt relies on.
    g_pReaderDevice->SwitchToRomCode();
    EraseFlash2WithRetry();
    platform::SleepMs(kAfterRecoveryEraseWaitMs);
    return true;
}
