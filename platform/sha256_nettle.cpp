#include <nettle/sha2.h>

#include "platform/sha256.h"

namespace platform {

// Nettle's digest cannot fail: the result is always there.
std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    Sha256Digest digest;
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

}  // namespace platform
