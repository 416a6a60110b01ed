#include "ui/centre_window.h"

#include <gtest/gtest.h>

#include <ostream>

inline std::ostream& operator<<(std::ostream& os, const ScreenRect& r) {
    return os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

struct CentreCase {
    const char* name;
    ScreenRect window;
    ScreenRect over;
    ScreenRect area;
    ScreenRect expected;
};

// A work area of 1024 x 728 below a 40-pixel panel, as the main dialog sees it, and owners
// within it or partly off it, as the About box sees them.
constexpr ScreenRect kWorkArea{0, 40, 1024, 768};

const CentreCase kCases[] = {
    // (0 + 1024) / 2 - 280 / 2 = 372; (40 + 768) / 2 - 222 / 2 = 293
    {"OnTheWorkArea", {0, 0, 280, 222}, kWorkArea, kWorkArea, {372, 293, 652, 515}},
    // The middle and the half size are each rounded down: 512 - 140, 404 - 111 (not 371 and
    // 292, which halving what is left over would give).
    {"OddSizesRoundAsTheFrameworkDoes",
     {5, 5, 286, 228},
     kWorkArea,
     kWorkArea,
     {372, 293, 653, 516}},
    {"OverItsOwner", {0, 0, 255, 101}, {372, 293, 652, 515}, kWorkArea, {385, 354, 640, 455}},
    {"AnOwnerPartlyOffTheRightIsLeftForTheArea",
     {0, 0, 255, 101},
     {900, 100, 1180, 322},
     kWorkArea,
     {769, 161, 1024, 262}},
    {"AnOwnerAboveTheAreaIsLeftForTheArea",
     {0, 0, 255, 101},
     {100, -200, 380, 22},
     kWorkArea,
     {113, 40, 368, 141}},
    {"AWorkAreaOffTheOrigin",
     {0, 0, 280, 222},
     {-1024, 0, 0, 728},
     {-1024, 0, 0, 728},
     {-652, 253, -372, 475}},
    {"AWindowLargerThanTheAreaKeepsItsTopLeftInIt",
     {0, 0, 1200, 900},
     kWorkArea,
     kWorkArea,
     {0, 40, 1200, 940}},
};

class CentreWindowTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentreWindowTest, CentresThenKeepsTheWindowInTheWorkArea) {
    const CentreCase& c = GetParam();
    EXPECT_EQ(CentreWindow(c.window, c.over, c.area), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CentreWindowTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
