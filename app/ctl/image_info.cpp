#include "app/ctl/image_info.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "firmware/image_generator.h"
#include "platform/resources.h"
#include "reader/process_globals.h"
#include "sim/sha256.h"

namespace ctl {
namespace {

constexpr const char kImageResourceType[] = "BIN";
constexpr int kImageResourceId = 136;

}  // namespace

std::string VersionText(std::uint16_t version) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", version);
    return text;
}

ImageInfo LoadEmbeddedImage() {
    ImageInfo info;
    const auto image = platform::FindResource(kImageResourceType, kImageResourceId);
    if (image.empty()) {
        return info;
    }
    g_pImageData = new std::uint8_t[image.size()];
    std::memcpy(g_pImageData, image.data(), image.size());
    g_nImageLength = static_cast<std::int32_t>(image.size());

    info.present = true;
    info.size = g_nImageLength;
    if (image.size() > firmware::kVersionOffset + 1) {
        info.version = static_cast<std::uint16_t>(image[firmware::kVersionOffset] << 8 |
                                                  image[firmware::kVersionOffset + 1]);
    }
    if (const auto digest = sim::Sha256(std::vector<std::uint8_t>(image.begin(), image.end()))) {
        for (const std::uint8_t byte : *digest) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            info.sha256 += hex;
        }
    }
    return info;
}

}  // namespace ctl
