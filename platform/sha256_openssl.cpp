/*
 * Hashes the bytes in one OpenSSL EVP call, giving nothing when that call fails.
 */
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace platform {

std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest;
    unsigned int length = 0;
    // Success is exactly 1; `digest` starts uninitialized, so it is returned only once all 32
    // bytes are reported written.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace platform
