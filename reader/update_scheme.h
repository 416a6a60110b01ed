#pragma once

#include "reader/reader_device.h"

// The programming scheme a reader's status blocks call for: 0 (Dm packets), 1 or 2. Blocks
// that could not be read are zero and so call for scheme 0.
enum class FlashScheme { kDm = 0, k1 = 1, k2 = 2 };

FlashScheme ChooseFlashScheme(const READER_STATUS& status, const READER_STATUS_EX& extended);
