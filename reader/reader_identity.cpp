#include "reader/reader_identity.h"

#include <cstdio>

#include "firmware/image_generator.h"

namespace {

std::string Way(std::int64_t foundAt) {
    return foundAt == kFoundByVktUsbStor ? "by QDOpenVktUsbStor"
                                         : "as USB disk " + std::to_string(foundAt);
}

std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace

bool LooksLikeReader(const std::uint8_t* inquiry) {
    return (inquiry[1] & 0x0D) == 0x0D && (inquiry[5] & 0x03) != 0;
}

std::string ReaderDifference(const UpdatedReader& update, const ReaderIdentity& now) {
    const ReaderIdentity& began = update.identity;
    // A reader that answers QDOpenVktUsbStor is a USB disk as well, and is found that way
    // when the first call fails; among the disks, its place stays.
    if (now.foundAt != kFoundByVktUsbStor && began.foundAt != kFoundByVktUsbStor &&
        now.foundAt != began.foundAt) {
        return "found " + Way(now.foundAt) + ", the updated one " + Way(began.foundAt);
    }
    if (began.inquiry && now.inquiry && *began.inquiry != *now.inquiry) {
        return "its inquiry data name another device";
    }
    if (began.modelBits && now.modelBits && *began.modelBits != *now.modelBits) {
        return "its status blocks tell another programming scheme";
    }
    // ROM code runs no firmware, so its version tells nothing.
    if (now.romCode == false && now.version) {
        // A reader that began in ROM code told no version of the firmware in its flash.
        const bool oldUnknown = !began.version || began.romCode != false;
        const bool oldFirmware =
            !update.flashErased && (oldUnknown || *began.version == *now.version);
        const bool newFirmware = update.imageMayRun && update.imageVersion == *now.version;
        if (!oldFirmware && !newFirmware) {
            return "it runs firmware " + Hex4(*now.version) +
                   ", which the updated reader cannot run now";
        }
    }
    return "";
}

std::optional<std::uint16_t> ImageVersion(const std::uint8_t* image, std::int32_t length) {
    if (image == nullptr || length < 0 ||
        static_cast<std::size_t>(length) < firmware::kVersionOffset + 2) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(image[firmware::kVersionOffset] << 8 |
                                      image[firmware::kVersionOffset + 1]);
}
