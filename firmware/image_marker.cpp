/*
 * Finds the marker in two steps: an anchor pair on a 256-byte step from the end, then the pair 16
 * bytes below it.
 */
#include "firmware/image_marker.h"

namespace {

bool IsMarkerAt(const std::uint8_t* image, std::int32_t offset) {
    return image[offset] == kImageMarker[0] && image[offset + 1] == kImageMarker[1];
}

}  // namespace

std::optional<std::int32_t> FindImageMarker(const std::uint8_t* image, std::int32_t length) {
    if (image == nullptr) {
        return std::nullopt;
    }
    // A length under 256 starts negative, so the loop never reads a short image.
    for (std::int32_t offset = length - 256; offset >= 0; offset -= 256) {
        if (!IsMarkerAt(image, offset)) {
            continue;
        }
        // Only the first hit counts, whatever its candidate holds.
        if (offset >= 16 && IsMarkerAt(image, offset - 16)) {
            return offset - 16;
        }
        return std::nullopt;
    }
    return std::nullopt;
}
