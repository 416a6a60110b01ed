/*
 * Ties the generator to the committed image file, to the fixed offsets of its layout and to the
 * marker search. A change to the bytes generated for the shipped version also needs a new
 * committed image.
 */
#include "firmware/image_generator.h"

#include <gtest/gtest.h>

#include "firmware/image_marker.h"
#include "platform/testing/temp_files.h"

namespace {

TEST(FirmwareImage, CommittedImageIsWhatTheGeneratorMakes) {
    const std::string committed =
        testing_files::ReadFileBytes(VELQUIN_SOURCE_DIR "/firmware/image.bin");
    const auto generated = firmware::GenerateFirmwareImage(firmware::kShippedVersion);
    // Building the string from iterators keeps zero bytes, which a C string would end at.
    EXPECT_EQ(committed, std::string(generated.begin(), generated.end()));
}

TEST(FirmwareImage, LayoutHoldsMarkerVersionAndPadding) {
    for (std::uint16_t version : {std::uint16_t{0x1148}, std::uint16_t{0x1140}}) {
        const auto image = firmware::GenerateFirmwareImage(version);
        ASSERT_EQ(image.size(), 131072u);
        EXPECT_EQ(image[0xFEF0], 0x55);
        EXPECT_EQ(image[0xFEF1], 0xAA);
        EXPECT_EQ(image[0xFF00], 0x55);
        EXPECT_EQ(image[0xFF01], 0xAA);
        EXPECT_EQ(image[0xFEF2], version >> 8);
        EXPECT_EQ(image[0xFEF3], version & 0xFF);
        // The second bank's code stops at 0x16C00, so the last byte is still padding.
        EXPECT_EQ(image.back(), 0xFF);
        // The search from the end meets its first 0x55 0xAA at 0xFF00, the marker 16 before.
        EXPECT_EQ(FindImageMarker(image.data(), static_cast<std::int32_t>(image.size())),
                  std::optional<std::int32_t>(0xFEF0));
    }
}

TEST(FirmwareImage, CodeLooksVariedAndVersionsDiffer) {
    const auto image = firmware::GenerateFirmwareImage(0x1148);
    std::array<int, 256> counts{};
    // 0xB800 is where the first bank's code ends, so the long run of padding after it is not
    // counted.
    for (std::size_t i = 0; i < 0xB800; ++i) {
        ++counts[image[i]];
    }
    int distinct = 0;
    for (int c : counts) {
        distinct += c > 0;
    }
    EXPECT_GT(distinct, 200);
    // The version also seeds the random numbers, so more than the two version bytes depends on it.
    EXPECT_NE(image, firmware::GenerateFirmwareImage(0x1140));
}

}  // namespace
