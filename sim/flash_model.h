#pragma once

// The reader's 128 KiB of NOR flash: an erase sets every byte to 0xFF, programming only
// clears bits. Its bytes may come from a source sector by sector, only where they are first
// needed, and it keeps the span that changed until that is taken.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sim {

inline constexpr std::size_t kFlashSize = 131072;
inline constexpr std::size_t kBlockSize = 4096;

// The bytes [begin, end) of the flash that changed; empty when begin == end.
struct FlashChange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool Empty() const { return begin >= end; }
};

// Reads `count` bytes of the flash from `offset` (whole 4096-byte sectors) when a call first
// needs them; false when it cannot.
using FlashSource = std::function<bool(std::size_t offset, std::uint8_t* bytes, std::size_t count)>;

class FlashModel {
  public:
    // Erased; the bytes are made when first used, as a flash about to be restored may never
    // need them.
    FlashModel() = default;
    // These bytes, padded with 0xFF to the flash's size.
    explicit FlashModel(std::vector<std::uint8_t> bytes);

    // The flash, with the sectors of [begin, end) read from the source if not yet.
    const std::uint8_t* Read(std::size_t begin, std::size_t end) const;
    // The whole flash, read from the source where not yet.
    const std::vector<std::uint8_t>& Bytes() const;
    // Whether the flash holds a programmed image: its marker found as the tool finds it, as
    // the boot code does before it starts the flash code.
    bool HasValidImage() const;

    // NOR programming: each of the `count` bytes from `address` becomes old AND new.
    void Program(std::size_t address, const std::uint8_t* data, std::size_t count);
    // Every byte to 0xFF, but for the 4096-byte sector that holds `kept` when one is given.
    void Erase(std::optional<std::size_t> kept);
    // These bytes, padded with 0xFF; all of them count as changed.
    void Set(std::vector<std::uint8_t> bytes);

    // From now on the bytes are read from `source`; nothing has changed yet.
    void SetSource(FlashSource source);
    // The span that changed since the last take (or since SetSource).
    FlashChange TakeChange();

  private:
    void Changed(std::size_t begin, std::size_t end);

    mutable std::vector<std::uint8_t> bytes_;
    mutable FlashSource source_;
    mutable std::uint32_t loadedSectors_ = 0;  // bit per 4096-byte sector, with a source
    FlashChange change_;
};

}  // namespace sim
