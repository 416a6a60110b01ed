// The update's watch over its reader: it learns the reader when the update begins and checks
// every reader it opens again, so that resets, recovery and erases reach no other one.

#include <algorithm>
#include <string>

#include "platform/trace.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"

namespace {

constexpr QDHANDLE kInvalidHandle = -1;

// A disk that passes Open's reader test; the handle stays open.
bool IsReaderDisk(QDHANDLE handle) {
    std::uint8_t buffer[36] = {};
    return Library().QDInquiry(handle, buffer, sizeof buffer) != 0 && LooksLikeReader(buffer) &&
           Library().QDReadStatus(handle, buffer, 16) != 0;
}

}  // namespace

int CReaderDevice::CountReaders() {
    int readers = 0;
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t asked = index;
        const QDHANDLE handle = Library().QDOpenUsbDisk(&asked);
        if (handle == 0) {
            break;
        }
        if (handle != kInvalidHandle) {
            readers += IsReaderDisk(handle) ? 1 : 0;
            Library().QDClose(handle);
        }
    }
    if (readers == 0) {
        // A reader that is found only this way cannot be counted beyond one.
        std::uint32_t index = 0;
        if (const QDHANDLE handle = Library().QDOpenVktUsbStor(&index); handle != 0) {
            Library().QDClose(handle);
            readers = 1;
        }
    }
    VQ_TRACE_DETAIL("readers attached: %d\n", readers);
    return readers;
}

ReaderIdentity CReaderDevice::ReadIdentity() {
    ReaderIdentity identity;
    identity.foundAt = m_foundAt;
    std::uint8_t inquiry[36] = {};
    if (Library().QDInquiry(m_hDevice, inquiry, sizeof inquiry) != 0) {
        identity.inquiry.emplace();
        std::copy(inquiry, inquiry + identity.inquiry->size(), identity.inquiry->begin());
    }
    READER_STATUS status;
    READER_STATUS_EX extended;
    if (ReadStatus(status, extended)) {
        identity.modelBits = {static_cast<std::uint8_t>(status.bytes[14] & 0x01),
                              static_cast<std::uint8_t>(status.bytes[15] & 0x80),
                              static_cast<std::uint8_t>(extended.bytes[29] & 0x42)};
        identity.version = static_cast<std::uint16_t>(status.bytes[7] << 8 | status.bytes[8]);
        // As SwitchToRomCode tells it.
        if ((status.bytes[15] & 0x80) != 0 && (extended.bytes[29] & 0x40) != 0) {
            identity.romCode = (extended.bytes[21] & 0x40) == 0;
        } else {
            std::uint32_t productId =
                static_cast<std::uint32_t>(status.bytes[2] << 8 | status.bytes[3]);
            // Without an answer of QDDmGetPID, the code it runs is not known.
            if ((status.bytes[14] & 0x01) != 0 ||
                Library().QDDmGetPID(m_hDevice, &productId) != 0) {
                identity.romCode = (productId & 0xFFFF) == kRomCodeProductId;
            }
        }
    }
    return identity;
}

void CReaderDevice::BeginUpdate(const std::uint8_t* image, std::int32_t length) {
    m_update.reset();
    UpdatedReader update;
    update.identity = ReadIdentity();
    update.imageVersion = ImageVersion(image, length);
    VQ_TRACE_DETAIL("update: the reader %s, %s, %s\n",
                    update.identity.foundAt == kFoundByVktUsbStor ? "found by QDOpenVktUsbStor"
                                                                  : "found as a USB disk",
                    update.identity.inquiry ? "inquiry read" : "inquiry unreadable",
                    update.identity.modelBits ? "status read" : "status unreadable");
    m_update = update;
}

void CReaderDevice::NoteFlashErased() {
    if (m_update) {
        m_update->flashErased = true;
    }
}

void CReaderDevice::NoteImageMayRun() {
    if (m_update) {
        m_update->imageMayRun = true;
    }
}

CReaderDevice::ReaderCheck CReaderDevice::CheckReader() {
    if (!m_update) {
        return ReaderCheck::kUpdated;
    }
    if (m_update->anotherFound) {
        return ReaderCheck::kAnother;
    }
    // Counted first and read last, so that a reader that leaves during the check does not
    // answer it.
    const int readers = CountReaders();
    const ReaderIdentity now = ReadIdentity();
    std::string difference = ReaderDifference(*m_update, now);
    if (difference.empty() && readers > 1) {
        difference = std::to_string(readers) + " readers are attached";
    }
    if (difference.empty() && (readers == 0 || !now.modelBits)) {
        VQ_TRACE_DETAIL("update: the reader opened does not answer (%d readers found)\n", readers);
        return ReaderCheck::kUnanswered;
    }
    if (difference.empty()) {
        return ReaderCheck::kUpdated;
    }
    m_update->anotherFound = true;
    VQ_TRACE("another reader was found (%s): it is not touched, and this update fails.\n",
             difference.c_str());
    return ReaderCheck::kAnother;
}

bool CReaderDevice::EndUpdate() {
    const bool anotherFound = m_update && m_update->anotherFound;
    m_update.reset();
    return anotherFound;
}
