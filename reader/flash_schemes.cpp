#include <algorithm>
#include <cstring>
#include <vector>

#include "firmware/image_marker.h"
#include "platform/trace.h"
#include "reader/byte_difference.h"
#include "reader/flash_steps.h"
#include "reader/flash_update.h"
#include "reader/reader_device.h"

namespace {

constexpr int kDmCycles = 3;

// What tells schemes 1 and 2 apart.
struct SchemeSteps {
    int (*eraseWithRetry)();
    int (*writeWithReadBack)(std::uint32_t, std::uint32_t, const std::uint8_t*);
    flash_steps::ReadFlashOperation read;
    // Block 0 is written last so that the reader cannot start half-written code.
    bool holdBackFirstBlock;
    // Scheme 1 runs the bar from 20 again while reading back; scheme 2 jumps to 100.
    bool progressWhileReadingBack;
};

std::int32_t BlockSize(std::int32_t offset, std::int32_t length) {
    return std::min(kFlashBlockSize, length - offset);
}

int RestartInFlashCode(std::uint8_t kind) {
    return g_pReaderDevice != nullptr && g_pReaderDevice->ResetAndReopen(kind) == 1 ? 1 : 0;
}

int WriteAndVerify(const SchemeSteps& steps, const std::uint8_t* image, std::int32_t length) {
    if (steps.eraseWithRetry() == 0) {
        return 0;
    }
    const std::optional<std::int32_t> marker = FindImageMarker(image, length);
    if (image == nullptr || length <= 0) {
        return 0;
    }

    // The image as the main passes write it: the marker stays erased until the rest is
    // known good. A copy, so the shared image is never touched.
    std::vector<std::uint8_t> written(image, image + length);
    if (marker) {
        written[*marker] = 0xFF;
        written[*marker + 1] = 0xFF;
    }

    for (std::int32_t offset = 0; offset < length; offset += kFlashBlockSize) {
        const std::int32_t size = BlockSize(offset, length);
        if (!(steps.holdBackFirstBlock && offset == 0) &&
            steps.writeWithReadBack(offset, size, written.data() + offset) == 0) {
            return 0;
        }
        flash_steps::PostProgress(flash_steps::PassProgress(offset + size, length));
    }
    if (steps.holdBackFirstBlock &&
        steps.writeWithReadBack(0, BlockSize(0, length), written.data()) == 0) {
        return 0;
    }

    std::vector<std::uint8_t> readBack(length, 0xFF);
    for (std::int32_t offset = 0; offset < length; offset += kFlashBlockSize) {
        const std::int32_t size = BlockSize(offset, length);
        if (flash_steps::ReadFlashWithRetry(steps.read, offset, size, readBack.data() + offset) ==
            0) {
            return 0;
        }
        if (steps.progressWhileReadingBack) {
            flash_steps::PostProgress(flash_steps::PassProgress(offset + size, length));
        }
    }
    if (!steps.progressWhileReadingBack) {
        flash_steps::PostProgress(100);
    }
    if (readBack != written) {
        VQ_TRACE_DETAIL(
            "verification: the flash differs from the image %s\n",
            DescribeByteDifference(0, written.data(), readBack.data(), written.size()).c_str());
        return 0;
    }
    VQ_TRACE_DETAIL("verification: the flash holds the image (%d bytes)\n", length);

    if (marker) {
        if (g_pReaderDevice != nullptr) {
            g_pReaderDevice->NoteImageMayRun();
        }
        if (steps.writeWithReadBack(*marker, 2, kImageMarker) == 0) {
            return 0;
        }
        std::uint8_t markerBack[2] = {};
        if (flash_steps::ReadFlashWithRetry(steps.read, *marker, 2, markerBack) == 0) {
            VQ_TRACE_DETAIL("marker at 0x%x: cannot be read back\n", *marker);
            return 0;
        }
        if (std::memcmp(markerBack, kImageMarker, 2) != 0) {
            VQ_TRACE_DETAIL("marker at 0x%x: read back other bytes %s\n", *marker,
                            DescribeByteDifference(static_cast<std::uint32_t>(*marker),
                                                   kImageMarker, markerBack, 2)
                                .c_str());
            return 0;
        }
        VQ_TRACE_DETAIL("marker at 0x%x: written and read back\n", *marker);
    }
    const int restarted = RestartInFlashCode(RESET_FLASH_CODE1);
    VQ_TRACE_DETAIL("restart in flash code: %s\n", restarted == 1 ? "reader back" : "failed");
    return restarted;
}

// Packets of scheme 0: a sequence number (8 bits, from 0 for the image's first block)
// and then the block.
int SendDmPackets(decltype(ReaderLibrary::QDDmWriteFlashWithRetry) ReaderLibrary::*operation,
                  const std::uint8_t* image, std::int32_t length) {
    std::vector<std::uint8_t> packet(1 + kFlashBlockSize);
    std::uint8_t sequence = 0;
    for (std::int32_t offset = 0; offset < length; offset += kFlashBlockSize, ++sequence) {
        const std::int32_t size = BlockSize(offset, length);
        packet[0] = sequence;
        std::memcpy(packet.data() + 1, image + offset, size);
        if ((Library().*operation)(flash_steps::Handle(), packet.data(), size + 1) == 0) {
            VQ_TRACE_DETAIL(
                "scheme 0: %s of packet %u (offset 0x%x) failed\n",
                operation == &ReaderLibrary::QDDmWriteFlashWithRetry ? "write" : "verify",
                static_cast<unsigned>(sequence), static_cast<unsigned>(offset));
            return 0;
        }
    }
    return 1;
}

int DmCycle(const std::uint8_t* image, std::int32_t length) {
    if (DmEraseFlashWithRetry() == 0) {
        return 0;
    }
    // Nothing to write is no success: the reader would be left without code.
    if (image == nullptr || length <= 0) {
        return 0;
    }
    // Written in order, the image boots as soon as its marker's block is in.
    if (g_pReaderDevice != nullptr) {
        g_pReaderDevice->NoteImageMayRun();
    }
    if (SendDmPackets(&ReaderLibrary::QDDmWriteFlashWithRetry, image, length) == 0 ||
        SendDmPackets(&ReaderLibrary::QDDmVerifyFlashWithRetry, image, length) == 0) {
        return 0;
    }
    // The image is written and verified: that is the success. The restart into the new
    // code is a courtesy (QDDmResetFlash, the restart of the Dm command family these readers
    // speak); when it fails the reader starts the image at its next power-on, whereas
    // erasing a verified image would only take a working firmware away.
    if (const int restarted = RestartInFlashCode(RESET_DM_FLASH); restarted != 1) {
        VQ_TRACE("image verified, but the restart in flash code failed: %d\n", restarted);
    }
    return 1;
}

}  // namespace

int Flash_Update1(const std::uint8_t* image, std::int32_t length) {
    static constexpr SchemeSteps kScheme1 = {&EraseFlash1WithRetry, &WriteFlash1WithReadBack,
                                             &ReaderLibrary::QDReadFlash, false, true};
    return WriteAndVerify(kScheme1, image, length);
}

int Flash_Update2(const std::uint8_t* image, std::int32_t length) {
    static constexpr SchemeSteps kScheme2 = {&EraseFlash2WithRetry, &WriteFlash2WithReadBack,
                                             &ReaderLibrary::QDReadFlash2, true, false};
    return WriteAndVerify(kScheme2, image, length);
}

int Flash_UpdateDm(const std::uint8_t* image, std::int32_t length) {
    for (int cycle = 0; cycle < kDmCycles; ++cycle) {
        if (DmCycle(image, length) == 1) {
            return 1;
        }
        if (!RecoverReader()) {
            break;
        }
    }
    DmEraseFlashWithRetry();
    return 0;
}
