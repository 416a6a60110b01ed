/*
 * Finds the card reader, holds its one handle, reads its status and moves it into ROM code by
 * resetting it. Open is the base: it drops the old handle, then tries the two ways the library
 * offers. SwitchToRomCode decides from the status whether a reset is needed and hands over to
 * ResetAndReopen, which runs Reset and then Open until the reader is back. A successful reset
 * makes the handle invalid, so callers must go by Handle() afterwards and not by a copy.
 */
#include "reader/reader_device.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/trace.h"
#include "reader/poll_trace.h"
#include "reader/reader_library.h"

CReaderDevice* g_pReaderDevice = nullptr;

void ReleaseReaderDevice() {
    // No library call: every user has closed its handle by now.
    delete g_pReaderDevice;
    g_pReaderDevice = nullptr;
}

namespace {

constexpr QDHANDLE kInvalidHandle = -1;
constexpr std::uint32_t kRegisterFE3A = 0xFE3A;
constexpr int kResetAttempts = 8;
constexpr unsigned kResetRetryWaitMs = 128;
constexpr unsigned kAfterResetsWaitMs = 256;
constexpr unsigned kBeforeResetWaitMs = 128;
constexpr unsigned kReaderLeavesBusWaitMs = 2000;
constexpr int kReopenTries = 96;
constexpr unsigned kAfterReopenWaitMs = 128;

bool HasExtendedBlock(const READER_STATUS& status) {
    return (status.bytes[15] & 0x80) != 0;
}

}  // namespace

// May be called in any state: 0 and -1 never reach the library, and the handle is 0 afterwards
// whatever QDClose returns, so a second call does nothing.
void CReaderDevice::Close() {
    if (m_hDevice != 0 && m_hDevice != kInvalidHandle) {
        Library().QDClose(m_hDevice);
    }
    m_hDevice = 0;
}

// Returns 1 with the reader's handle held, or 0 with none. A reader found by QDOpenVktUsbStor is
// taken at once; the disk search and its tests run only when that call gives 0.
int CReaderDevice::Open() {
    Close();

    std::uint32_t index = 0;
    if (QDHANDLE handle = Library().QDOpenVktUsbStor(&index); handle != 0) {
        m_hDevice = handle;
        m_foundAt = kFoundByVktUsbStor;
        VQ_TRACE_STEP("open: reader at handle %d (QDOpenVktUsbStor)\n", handle);
        return 1;
    }

    // One disk among the USB disks; candidates follow each other without a delay.
    for (index = 0;; ++index) {
        m_hDevice = Library().QDOpenUsbDisk(&index);
        if (m_hDevice != 0) {
            // The order of the tests matters: LooksLikeReader needs the inquiry data, whose first
            // 16 bytes the status read then overwrites. A disk that fails the inquiry test is
            // never sent the status command, and of that command only the success counts here.
            std::uint8_t buffer[36] = {};
            if (Library().QDInquiry(m_hDevice, buffer, sizeof buffer) != 0 &&
                LooksLikeReader(buffer) && Library().QDReadStatus(m_hDevice, buffer, 16) != 0) {
                m_foundAt = index;
                VQ_TRACE_STEP("open: reader at handle %d (USB disk %u)\n", m_hDevice, index);
                return 1;
            }
            VQ_TRACE_STEP("open: USB disk %u (handle %d) is not the reader\n", index, m_hDevice);
        }
        if (m_hDevice == 0) {
            VQ_TRACE_STEP("open: no reader among %u USB disks\n", index);
            return 0;
        }
        // A rejected disk is closed before the next is opened, so the search holds one handle at a
        // time. It ends at the first index for which the library returns 0.
        Close();
    }
}

bool CReaderDevice::ReadStatus(READER_STATUS& status, READER_STATUS_EX& extended) {
    std::memset(status.bytes, 0, sizeof status.bytes);
    std::memset(extended.bytes, 0, sizeof extended.bytes);
    if (Library().QDReadStatus(m_hDevice, status.bytes, sizeof status.bytes) == 0) {
        VQ_TRACE_STEP("status: the status block cannot be read (handle %d)\n", m_hDevice);
        return false;
    }
    VQ_TRACE_STEP(
        "status: product ID %02x%02x, version %02x%02x, byte 14 bit 0 %d, extended block %s\n",
        status.bytes[2], status.bytes[3], status.bytes[7], status.bytes[8], status.bytes[14] & 0x01,
        HasExtendedBlock(status) ? "available" : "absent");
    if (HasExtendedBlock(status)) {
        const bool read =
            Library().QDPpStatus(m_hDevice, extended.bytes, sizeof extended.bytes) != 0;
        VQ_TRACE_STEP(
            "status: extended block %s: byte 21 bit 6 (flash code) %d, byte 29 bit 6 (21 "
            "valid) %d, byte 29 bit 1 (scheme 2) %d\n",
            read ? "read" : "unreadable", (extended.bytes[21] >> 6) & 1,
            (extended.bytes[29] >> 6) & 1, (extended.bytes[29] >> 1) & 1);
        // On false here the basic block is still filled in; only the extended one is missing. A
        // reader without an extended block gives true and leaves that block all zero, so its flag
        // bits read as clear.
        return read;
    }
    return true;
}

std::uint16_t CReaderDevice::ReadFirmwareVersion() {
    // A failed open leaves handle 0, on which the status read fails.
    Open();
    READER_STATUS status;
    READER_STATUS_EX extended;
    if (!ReadStatus(status, extended)) {
        return kUnreadableVersion;
    }
    // The high byte comes first: bytes 0x11 and 0x40 give 0x1140.
    const auto version = static_cast<std::uint16_t>(status.bytes[7] << 8 | status.bytes[8]);
    Close();
    return version;
}

// Returns 1 when the reader runs its ROM code, at once if it already did, and 0 when the status
// cannot be read. Otherwise the result is that of the reset and reopen.
int CReaderDevice::SwitchToRomCode() {
    READER_STATUS status;
    READER_STATUS_EX extended;
    const bool statusRead = ReadStatus(status, extended);
    std::uint32_t productId = static_cast<std::uint32_t>(status.bytes[2] << 8 | status.bytes[3]);

    bool resetNeeded;
    // Byte 21 counts only when byte 29 bit 6 marks it valid. Failing that, the product ID decides:
    // bytes 2 and 3 of 0x01 and 0x05 make 0x0105, which means ROM code and no reset. With byte 14
    // bit 0 clear, the library is asked for the ID instead.
    if (HasExtendedBlock(status) && (extended.bytes[29] & 0x40) != 0) {
        resetNeeded = (extended.bytes[21] & 0x40) != 0;  // runs its flash code
    } else {
        if ((status.bytes[14] & 0x01) == 0) {
            Library().QDDmGetPID(m_hDevice, &productId);
        }
        resetNeeded = (productId & 0xFFFF) != kRomCodeProductId;
    }

    if (!statusRead) {
        VQ_TRACE_STEP("ROM code: the status cannot be read\n");
        return 0;
    }
    if (!resetNeeded) {
        VQ_TRACE_STEP("ROM code: the reader runs it already (product ID %04x)\n",
                      productId & 0xFFFF);
        return 1;
    }
    VQ_TRACE_STEP("ROM code: reset needed (product ID %04x, extended status %s)\n",
                  productId & 0xFFFF,
                  HasExtendedBlock(status) && (extended.bytes[29] & 0x40) != 0 ? "says flash code"
                                                                               : "not used");

    ReadStatus(status, extended);
    // With no extended block, byte 29 is zero and this branch is taken too. Only bit 0 of the
    // register is cleared, so 0x35 becomes 0x34, and if the register cannot be read nothing is
    // written. The reset follows in every case.
    if ((extended.bytes[29] & 0x02) == 0) {
        std::uint8_t value = 0;
        if (Library().QDReadMem(m_hDevice, kRegisterFE3A, 1, &value, 1) != 0) {
            value &= static_cast<std::uint8_t>(~0x01);
            Library().QDWriteMem(m_hDevice, kRegisterFE3A, 1, &value, 1);
        }
    }
    return ResetAndReopen(RESET_ROM);
}

// Returns the last library result, where 1 ends the attempts. An unknown kind calls nothing, yet
// still takes the full 8 x 128 + 256 = 1280 ms before it returns 0.
int CReaderDevice::Reset(std::uint8_t kind) {
    int result = 0;
    for (int attempt = 0; attempt < kResetAttempts; ++attempt) {
        std::uint8_t buffer[16] = {};
        switch (kind) {
            case RESET_SW:
                result = Library().QDSwReset(m_hDevice, buffer, sizeof buffer);
                break;
            case RESET_ROM:
                result = Library().QDResetRom(m_hDevice, buffer, sizeof buffer);
                break;
            case RESET_DM_ROM:
                result = Library().QDDmResetRom(m_hDevice);
                break;
            case RESET_DM_FLASH:
                result = Library().QDDmResetFlash(m_hDevice);
                break;
            case RESET_FLASH_CODE0:
                result = Library().QDRst2FlashCode(m_hDevice, 0);
                break;
            case RESET_FLASH_CODE1:
                result = Library().QDRst2FlashCode(m_hDevice, 1);
                break;
            default:
                result = 0;
                break;
        }
        if (result != 0) {
            // The reader has reset and left the bus: its handle is gone.
            Close();
            if (result == 1) {
                break;
            }
        }
        platform::SleepMs(kResetRetryWaitMs);
    }
    VQ_TRACE_STEP("reset kind 0x%02x: result %d\n", kind, result);
    platform::SleepMs(kAfterResetsWaitMs);
    return result;
}

// Blocks the calling thread: a reset and a reopen that both succeed first time sleep 128 + 256 +
// 2000 + 128 = 2512 ms, besides the time of the library calls.
int CReaderDevice::ResetAndReopen(std::uint8_t kind) {
    platform::SleepMs(kBeforeResetWaitMs);
    int result = Reset(kind);
    // If every attempt gave 0, the reader was not reset, and the handle from before is still held.
    if (result != 0) {
        platform::SleepMs(kReaderLeavesBusWaitMs);
        int tries = 0;
        bool another = false;
        while (tries < kReopenTries) {
            ++tries;
            // Failed tries follow each other without a sleep. Each Open also closes the
            // unanswering reader that the try before left open.
            result = Open();
            if (result != 1) {
                continue;
            }
            const ReaderCheck check = CheckReader();
            if (check == ReaderCheck::kAnother) {
                // It is left as it was found.
                Close();
                result = 0;
                another = true;
                break;
            }
            // A reader that does not answer may not be ready yet, or be leaving: open again.
            // When none answers, the last one stays open, as without the check.
            if (check == ReaderCheck::kUpdated || tries == kReopenTries) {
                break;
            }
            // Clears the 1 from Open, since a reader that opened but did not answer does not count
            // as back.
            result = 0;
        }
        VQ_TRACE_STEP("reopen after the reset: %s after %d of %d tries\n",
                      result == 1 ? "reader back"
                      : another   ? "another reader answered, left alone"
                                  : "reader lost: no reader answers",
                      tries, kReopenTries);
    }
    platform::SleepMs(kAfterReopenWaitMs);
    return result;
}
