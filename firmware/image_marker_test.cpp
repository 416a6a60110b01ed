/*
 * Runs the marker search over zero-filled images with marker pairs planted at chosen offsets, then
 * over one generated image. The table covers which anchor decides, how the steps are counted and
 * what happens near offset zero.
 */
#include "firmware/image_marker.h"

#include <gtest/gtest.h>

#include <vector>

#include "firmware/image_generator.h"

namespace {

struct MarkerCase {
    const char* name;
    std::int32_t length;
    std::vector<std::int32_t> markerAt;  // offsets holding 0x55 0xAA
    std::optional<std::int32_t> expected;

    // GoogleTest finds this through argument-dependent lookup and prints the case's name in place
    // of its raw contents.
    friend void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }
};

class MarkerSearch : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerSearch, FindsTheMarkerAsTheReaderExpectsIt) {
    const MarkerCase& c = GetParam();
    std::vector<std::uint8_t> image(c.length, 0x00);
    // Each offset needs room for two bytes, so it must be at most length - 2.
    for (std::int32_t offset : c.markerAt) {
        image[offset] = 0x55;
        image[offset + 1] = 0xAA;
    }
    EXPECT_EQ(FindImageMarker(image.data(), c.length), c.expected);
}

// With length 1000 the steps are 744, 488 and 232, so an anchor at 744 gives 728 while one at 768
// is passed over. Length 528 steps through 272 to 16, the lowest anchor with room for a marker, at
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerSearch,
    ::testing::Values(
        MarkerCase{"NoMarker", 65536, {}, std::nullopt},
        MarkerCase{"AnchorAndMarker", 65536, {0x8000, 0x7FF0}, 0x7FF0},
        MarkerCase{"AnchorWithoutMarker", 65536, {0x8000}, std::nullopt},
        // Only the first anchor from the end counts, even when a lower one has a marker.
        MarkerCase{"FirstAnchorDecides", 65536, {0x8000, 0x4000, 0x3FF0}, std::nullopt},
        MarkerCase{"HighestAnchorWins", 65536, {0x8000, 0x7FF0, 0x4000, 0x3FF0}, 0x7FF0},
        // Anchors sit on 256-byte steps back from the end, not on absolute boundaries.
        MarkerCase{"StepsFromTheEnd", 1000, {744, 728}, 728},
        MarkerCase{"OffTheSteps", 1000, {768, 752}, std::nullopt},
        MarkerCase{"AnchorAtZeroHasNoRoom", 512, {0}, std::nullopt},
        MarkerCase{"AnchorBelowSixteen", 512 + 8, {8}, std::nullopt},
        MarkerCase{"AnchorAtSixteen", 512 + 16, {16, 0}, 0},
        MarkerCase{"ShorterThanOneStep", 255, {0}, std::nullopt},
        MarkerCase{"EmptyImage", 0, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The version bytes start at 0xFEF2, straight after the marker pair.
TEST(MarkerSearch, EmbeddedImageKeepsItsMarkerBelowTheVersion) {
    const std::vector<std::uint8_t> image = firmware::GenerateFirmwareImage(0x1148);
    EXPECT_EQ(FindImageMarker(image.data(), static_cast<std::int32_t>(image.size())),
              std::optional<std::int32_t>(0xFEF0));
}

}  // namespace
