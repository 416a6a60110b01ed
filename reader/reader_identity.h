#pragma once

// What the library tells of a reader that stays the same while it is updated, so that an
// update touches only the reader it began on. No serial number reaches the tool: the inquiry
// data and the status blocks carry none. Two readers of one model therefore differ to it only
// in how they were found and in the firmware they run, which the update follows: once it has
// erased its reader, that reader runs ROM code, or the new image once its marker is written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Whether 36 bytes of inquiry data are those of a reader of this kind.
bool LooksLikeReader(const std::uint8_t* inquiry);

// How Open found the reader: by QDOpenVktUsbStor, else at this index of the USB disks.
inline constexpr std::int64_t kFoundByVktUsbStor = -1;

struct ReaderIdentity {
    std::int64_t foundAt = kFoundByVktUsbStor;
    // Inquiry bytes 0-31: device type, vendor and product; the revision after them follows
    // the firmware. Empty when the inquiry failed.
    std::optional<std::array<std::uint8_t, 32>> inquiry;
    // Status byte 14 bit 0, byte 15 bit 7 and extended byte 29 bits 6 and 1: the model's
    // scheme. Empty when the status blocks could not be read.
    std::optional<std::array<std::uint8_t, 3>> modelBits;
    // Whether it runs its ROM code, and the version it reports; empty when unread.
    std::optional<bool> romCode;
    std::optional<std::uint16_t> version;
};

// What an update knows of its reader.
struct UpdatedReader {
    ReaderIdentity identity;  // as it was when the update began
    std::optional<std::uint16_t> imageVersion;
    bool flashErased = false;
    bool imageMayRun = false;
    bool anotherFound = false;
};

// Why `now` is another reader than the updated one, comparing only what both reads gave;
// empty when nothing tells them apart.
std::string ReaderDifference(const UpdatedReader& update, const ReaderIdentity& now);

// The version the image reports once the reader runs it, when the image is long enough.
std::optional<std::uint16_t> ImageVersion(const std::uint8_t* image, std::int32_t length);
