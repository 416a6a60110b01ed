/*
 * Keeps the flash as one array in memory that is filled lazily. Read is the gate the other methods
 * use before they touch old bytes: it loads the missing sectors of a span from the source and
 * marks them in a mask. Program, Erase and Set then alter the array and widen one pending span,
 * which TakeChange hands over and clears. The array, source and mask are mutable, so const reads
 * load too.
 */
#include "sim/flash_model.h"

#include <algorithm>
#include <utility>

#include "firmware/image_marker.h"

namespace sim {
namespace {

constexpr std::size_t kSectors = kFlashSize / kBlockSize;
static_assert(kSectors == 32, "one bit per sector in a 32-bit mask");
constexpr std::uint32_t kAllSectors = 0xFFFFFFFFu;

bool SectorLoaded(std::uint32_t loaded, std::size_t sector) {
    return (loaded >> sector & 1u) != 0;
}

}  // namespace

FlashModel::FlashModel(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    bytes_.resize(kFlashSize, 0xFF);
}

// The pointer returned is to byte 0 of the flash, not to begin, so callers index it by flash
// address.
const std::uint8_t* FlashModel::Read(std::size_t begin, std::size_t end) const {
    if (bytes_.empty()) {
        bytes_.assign(kFlashSize, 0xFF);
    }
    if (!source_) {
        return bytes_.data();
    }
    for (std::size_t sector = begin / kBlockSize; sector < kSectors && sector * kBlockSize < end;) {
        if (SectorLoaded(loadedSectors_, sector)) {
            ++sector;
            continue;
        }
        std::size_t last = sector;
        // Neighbouring missing sectors are joined into one source call, stopping at the first
        // loaded one.
        while (last + 1 < kSectors && (last + 1) * kBlockSize < end &&
               !SectorLoaded(loadedSectors_, last + 1)) {
            ++last;
        }
        const std::size_t offset = sector * kBlockSize;
        const std::size_t count = (last - sector + 1) * kBlockSize;
        // A source that fails leaves those bytes erased; its owner discards the call.
        if (!source_(offset, bytes_.data() + offset, count)) {
            std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), count, 0xFF);
        }
        // Marked even after a failed read, so the source is not asked again for them.
        for (; sector <= last; ++sector) {
            loadedSectors_ |= 1u << sector;
        }
    }
    if (loadedSectors_ == kAllSectors) {
        source_ = nullptr;
    }
    return bytes_.data();
}

const std::vector<std::uint8_t>& FlashModel::Bytes() const {
    Read(0, kFlashSize);
    return bytes_;
}

bool FlashModel::HasValidImage() const {
    const std::vector<std::uint8_t>& bytes = Bytes();
    return FindImageMarker(bytes.data(), static_cast<std::int32_t>(bytes.size())).has_value();
}

void FlashModel::Program(std::size_t address, const std::uint8_t* data, std::size_t count) {
    // The old bytes must be in place before the AND; a sector loaded later would overwrite what
    // was programmed.
    Read(address, address + count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes_[address + i] &= data[i];
    }
    Changed(address, address + count);
}

void FlashModel::Erase(std::optional<std::size_t> kept) {
    std::vector<std::uint8_t> keptBytes;
    std::size_t keptAt = 0;
    if (kept) {
        // Rounds down to the sector start: 41000 / 4096 is 10, so 40960. It is copied out before
        // the array is wiped.
        keptAt = *kept / kBlockSize * kBlockSize;
        const std::uint8_t* sector = Read(keptAt, keptAt + kBlockSize);
        keptBytes.assign(sector + keptAt, sector + keptAt + kBlockSize);
    }
    // Nothing of the old flash is needed: it is all erased.
    source_ = nullptr;
    bytes_.assign(kFlashSize, 0xFF);
    std::copy(keptBytes.begin(), keptBytes.end(), bytes_.begin() + keptAt);
    Changed(0, kFlashSize);
}

void FlashModel::Set(std::vector<std::uint8_t> bytes) {
    bytes.resize(kFlashSize, 0xFF);
    bytes_ = std::move(bytes);
    source_ = nullptr;
    Changed(0, kFlashSize);
}

void FlashModel::SetSource(FlashSource source) {
    source_ = std::move(source);
    loadedSectors_ = 0;
    change_ = {};
}

FlashChange FlashModel::TakeChange() {
    return std::exchange(change_, FlashChange{});
}

void FlashModel::Changed(std::size_t begin, std::size_t end) {
    if (change_.Empty()) {
        change_ = {begin, end};
    } else {
        // One span covers both changes, with any untouched bytes between them.
        change_ = {std::min(change_.begin, begin), std::max(change_.end, end)};
    }
}

}  // namespace sim
