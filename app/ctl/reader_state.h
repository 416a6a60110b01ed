#pragma once

#include <cstdint>

#include "reader/update_scheme.h"

namespace ctl {

// What one look at the reader found.
struct ReaderState {
    bool present = false;
    bool statusRead = false;  // false: mode, product ID and version are unknown
    bool romCode = false;
    std::uint16_t productId = 0;
    std::uint16_t version = 0;
    FlashScheme scheme = FlashScheme::kDm;
};

// Opens the reader through g_pReaderDevice, reads its status and closes it again, as a poll
// of the dialog does. The caller holds the update lock (shared or alone).
ReaderState LookAtReader();

}  // namespace ctl
