/*
 * Copies the embedded firmware into the global g_pImageData and takes size, version and SHA-256
 * from that copy. The buffer stays allocated for a following update; main deletes it after
 * printing the result.
 */
#include "app/ctl/image_info.h"

#include <cstdio>
#include <span>

#include "platform/sha256.h"
#include "reader/embedded_image.h"
#include "reader/process_globals.h"
#include "reader/reader_identity.h"

namespace ctl {

std::string VersionText(std::uint16_t version) {
    char text[8];
    // The version is printed in hexadecimal, padded to four digits: 0x1148 gives "1148", 0 gives
    // "0000".
    std::snprintf(text, sizeof text, "%04x", version);
    return text;
}

ImageInfo LoadEmbeddedImage() {
    ImageInfo info;
    if (!CopyEmbeddedImage()) {
        return info;
    }
    info.present = true;
    info.size = g_nImageLength;
    info.version = ImageVersion(g_pImageData, g_nImageLength).value_or(0);
    if (const auto digest = platform::Sha256(std::span<const std::uint8_t>(
            g_pImageData, static_cast<std::size_t>(g_nImageLength)))) {
        for (const std::uint8_t byte : *digest) {
            // Two digits and the terminating null.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            info.sha256 += hex;
        }
    }
    return info;
}

}  // namespace ctl
