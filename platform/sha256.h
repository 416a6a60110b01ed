#pragma once

// The SHA-256 digest, from the system's own cryptography: Nettle on Linux
// (sha256_nettle.cpp), BCrypt on Windows (sha256_win32.cpp).

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Nothing when the system cannot compute it.
std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes);

}  // namespace platform
