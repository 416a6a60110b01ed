#pragma once

#include <cstdint>
#include <vector>

namespace firmware {

inline constexpr std::size_t kImageSize = 131072;
inline constexpr std::size_t kMarkerOffset = 0xFEF0;
inline constexpr std::size_t kMarkerAnchorOffset = 0xFF00;
inline constexpr std::size_t kVersionOffset = 0xFEF2;
inline constexpr std::uint16_t kShippedVersion = 0x1148;

// Builds a 128 KiB reader firmware image for the given version, byte for byte the same on
// every run: an interrupt vector table, two banks of 8051-style code, 0xFF padding, the
// marker 0x55 0xAA at 0xFEF0 and 0xFF00, and the version (high byte first) at 0xFEF2.
std::vector<std::uint8_t> GenerateFirmwareImage(std::uint16_t version);

}  // namespace firmware
