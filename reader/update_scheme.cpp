/*
 * Scheme 2 needs a bit in both blocks and is tested first, so it wins over scheme 1.
 */
#include "reader/update_scheme.h"

FlashScheme ChooseFlashScheme(const READER_STATUS& status, const READER_STATUS_EX& extended) {
    if ((status.bytes[15] & 0x80) != 0 && (extended.bytes[29] & 0x02) != 0) {
        return FlashScheme::k2;
    }
    if ((status.bytes[14] & 0x01) != 0) {
        return FlashScheme::k1;
    }
    return FlashScheme::kDm;
}
