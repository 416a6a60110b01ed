#include "firmware/image_generator.h"

#include <array>

namespace firmware {
namespace {

constexpr std::size_t kBank0CodeEnd = 0xB800;
constexpr std::size_t kBank1Start = 0x10000;
constexpr std::size_t kBank1CodeEnd = 0x16C00;

// xorshift32: tiny, deterministic and good enough to make code look varied.
class Random {
  public:
    explicit Random(std::uint32_t seed) : state_(seed ? seed : 1) {}
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 24); }

  private:
    std::uint32_t state_;
};

// Opcodes with their lengths, weighted towards the common moves, calls and jumps of
// 8051 firmware.
struct Opcode {
    std::uint8_t code;
    int length;
};
constexpr std::array<Opcode, 24> kOpcodes{{
    {0x74, 2}, {0xE5, 2}, {0xF5, 2}, {0x90, 3}, {0xE0, 1}, {0xF0, 1}, {0x12, 3}, {0x02, 3},
    {0x80, 2}, {0x60, 2}, {0x70, 2}, {0xB4, 3}, {0x24, 2}, {0x54, 2}, {0x44, 2}, {0xC3, 1},
    {0xA3, 1}, {0xD3, 1}, {0xE4, 1}, {0x22, 1}, {0x75, 3}, {0x85, 3}, {0xC2, 2}, {0xD2, 2},
}};

void FillCode(std::vector<std::uint8_t>& image, std::size_t begin, std::size_t end, Random& rng) {
    std::size_t pos = begin;
    while (pos < end) {
        const Opcode& op = kOpcodes[rng.Next() % kOpcodes.size()];
        image[pos++] = op.code;
        for (int i = 1; i < op.length && pos < end; ++i) {
            image[pos++] = rng.Byte();
        }
    }
}

}  // namespace

std::vector<std::uint8_t> GenerateFirmwareImage(std::uint16_t version) {
    std::vector<std::uint8_t> image(kImageSize, 0xFF);
    Random rng(0x5EED0000u | version);

    // Reset vector and interrupt vectors: LJMP to handlers in bank 0.
    for (std::size_t vector = 0; vector < 0x33; vector += 8) {
        const std::uint16_t target = static_cast<std::uint16_t>(0x0100 + rng.Next() % 0x0800);
        image[vector] = 0x02;
        image[vector + 1] = static_cast<std::uint8_t>(target >> 8);
        image[vector + 2] = static_cast<std::uint8_t>(target & 0xFF);
    }
    FillCode(image, 0x0100, kBank0CodeEnd, rng);
    FillCode(image, kBank1Start, kBank1CodeEnd, rng);

    image[kMarkerOffset] = 0x55;
    image[kMarkerOffset + 1] = 0xAA;
    image[kVersionOffset] = static_cast<std::uint8_t>(version >> 8);
    image[kVersionOffset + 1] = static_cast<std::uint8_t>(version & 0xFF);
    image[kMarkerAnchorOffset] = 0x55;
    image[kMarkerAnchorOffset + 1] = 0xAA;

    // The marker search looks at every 256th offset from the end; only the anchor may
    // hold 0x55 0xAA among the offsets it passes on its way down to 0xFF00.
    for (std::size_t p = kImageSize - 256; p > kMarkerAnchorOffset; p -= 256) {
        if (image[p] == 0x55 && image[p + 1] == 0xAA) {
            image[p] = 0x54;
        }
    }
    return image;
}

}  // namespace firmware
