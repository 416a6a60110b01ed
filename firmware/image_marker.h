#pragma once

#include <cstdint>
#include <optional>

// The image marker: two bytes the reader's boot code looks for before it runs the flash
// code. Schemes 1 and 2 write it last, so that an interrupted update of theirs never leaves a
// bootable half image; scheme 0 writes the image in order, marker included.
inline constexpr std::uint8_t kImageMarker[2] = {0x55, 0xAA};

// The offset of the image's marker, if it has one. The search looks at every 256-byte
// boundary counted back from the end, takes the first 0x55 0xAA it meets, and accepts the
// marker 16 bytes before it when those bytes are 0x55 0xAA as well.
std::optional<std::int32_t> FindImageMarker(const std::uint8_t* image, std::int32_t length);
