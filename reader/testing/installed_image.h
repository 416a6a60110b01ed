#pragma once

// The firmware image of an update under test: the worker and Flash_Update read it from the
// process's globals, which the tool's start-up fills from the embedded image.

#include <cstdint>
#include <vector>

#include "reader/process_globals.h"

namespace testing_image {

// The update reads `image` until RemoveImage; the caller keeps it alive until then.
inline void InstallImage(std::vector<std::uint8_t>& image) {
    g_pImageData = image.data();
    g_nImageLength = static_cast<std::int32_t>(image.size());
}

inline void RemoveImage() {
    g_pImageData = nullptr;
    g_nImageLength = 0;
}

}  // namespace testing_image
