/*
 * Puts the resource's bytes in a heap buffer and records its address and length in the process
 * globals.
 */
#include "reader/embedded_image.h"

#include <cstring>

#include "platform/resources.h"
#include "reader/process_globals.h"

namespace {

constexpr const char kImageResourceType[] = "BIN";
constexpr int kImageResourceId = 136;

}  // namespace

bool CopyEmbeddedImage() {
    const auto image = platform::FindResource(kImageResourceType, kImageResourceId);
    if (image.empty()) {
        return false;
    }
    // The buffer comes from new[], so whoever releases it must use delete[].
    g_pImageData = new std::uint8_t[image.size()];
    std::memcpy(g_pImageData, image.data(), image.size());
    g_nImageLength = static_cast<std::int32_t>(image.size());
    return true;
}
