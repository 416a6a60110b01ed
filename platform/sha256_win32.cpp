/*
 * Computes the digest with BCrypt: a provider is opened, a hash created on it, fed and finished,
 * and both handles are given back whether or not the steps succeeded.
 */
#include <windows.h>

#include <bcrypt.h>

#include "platform/sha256.h"

namespace platform {

std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return std::nullopt;
    }
    Sha256Digest digest;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The bytes go in one piece; a flash image is far below the ULONG limit.
    bool hashed = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // The first failed step short-circuits the rest, so a null hash is never fed.
    hashed = hashed &&
             BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(bytes.data()),
                                             static_cast<ULONG>(bytes.size()), 0)) &&
             BCRYPT_SUCCESS(
                 ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) {
        ::BCryptDestroyHash(hash);
    }
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    // After a failure the digest's bytes may be unset, so they are not returned.
    if (!hashed) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace platform
