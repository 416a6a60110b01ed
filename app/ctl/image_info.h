#pragma once

#include <cstdint>
#include <string>

namespace ctl {

// The firmware image embedded in this program.
struct ImageInfo {
    bool present = false;
    std::uint16_t version = 0;  // from its version bytes; 0 when it has none
    std::int32_t size = 0;
    std::string sha256;  // 64 lower-case hex digits; empty when the system cannot compute it
};

// Copies the embedded image into g_pImageData (for the flash routines, as start-up does
// for the dialog) and describes it. Not present when the program carries no image.
ImageInfo LoadEmbeddedImage();

// Four hex digits, as the dialog shows versions.
std::string VersionText(std::uint16_t version);

}  // namespace ctl
