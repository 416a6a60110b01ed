// Foreign calls with words for arguments reach functions of 32-bit integers and pointers
// exactly as a direct call would.
#include "platform/foreign_call.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::int32_t None() {
    return 42;
}
std::int32_t Negate(std::int32_t a) {
    return -a;
}
std::int32_t Store(std::int32_t handle, std::uint32_t* out) {
    *out = 0xCAFEF00Du;
    return handle;
}
// Each argument has a weight of its own, so a wrong or swapped one changes the sum: 7, the byte 2
// and 36 give 7000 + 20 + 36 = 7056.
std::int32_t Three(std::int32_t a, const std::uint8_t* b, std::uint32_t c) {
    return a * 1000 + b[1] * 10 + static_cast<std::int32_t>(c);
}
// The first argument is the only one not subtracted, so it cannot trade places with another
// unnoticed: 100 - 1 - 2 - 3 = 94.
std::int32_t Four(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return static_cast<std::int32_t>(a - b - c - d);
}
std::int32_t Five(std::int32_t handle, std::uint32_t address, std::uint32_t count,
                  std::uint8_t* buffer, std::uint32_t size) {
    for (std::uint32_t i = 0; i < count && i < size; ++i) {
        buffer[i] = static_cast<std::uint8_t>(address + i);
    }
    // The handle shows only in the result: -7 means that it arrived as -1 in 32 bits, and other
    // handles give the count.
    return handle == -1 ? -7 : static_cast<std::int32_t>(count);
}

template <typename Function>
void* Address(Function function) {
    return reinterpret_cast<void*>(function);
}

TEST(ForeignCall, PassesEveryArgumentAndReturnsTheResult) {
    using W = std::uintptr_t;
    EXPECT_EQ(platform::CallForeign(Address(&None), nullptr, 0), 42);

    // The cast through 32 unsigned bits leaves the upper half of a 64-bit word zero: the word is
    // 0xFFFFFFFB, without the sign carried on.
    const W negative[] = {static_cast<W>(static_cast<std::uint32_t>(-5))};
    EXPECT_EQ(platform::CallForeign(Address(&Negate), negative, 1), 5);

    std::uint32_t out = 0;
    const W store[] = {9, reinterpret_cast<W>(&out)};
    EXPECT_EQ(platform::CallForeign(Address(&Store), store, 2), 9);
    EXPECT_EQ(out, 0xCAFEF00Du);

    const std::uint8_t bytes[] = {1, 2, 3};
    const W three[] = {7, reinterpret_cast<W>(bytes), 36};
    EXPECT_EQ(platform::CallForeign(Address(&Three), three, 3), 7056);

    const W four[] = {100, 1, 2, 3};
    EXPECT_EQ(platform::CallForeign(Address(&Four), four, 4), 94);

    std::uint8_t buffer[4] = {};
    const W five[] = {static_cast<W>(static_cast<std::uint32_t>(-1)), 0xFE3A, 4,
                      reinterpret_cast<W>(buffer), sizeof buffer};
    EXPECT_EQ(platform::CallForeign(Address(&Five), five, 5), -7);
    // Five keeps the low byte of each sum: 0xFE3A gives 0x3A, and 0xFE3A + 3 gives 0x3D in the
    // last place.
    EXPECT_EQ(buffer[0], 0x3A);
    EXPECT_EQ(buffer[3], 0x3D);
}

TEST(ForeignCall, MoreArgumentsThanItTakesCallNothing) {
    const std::uintptr_t six[6] = {};
    // None returns 42 whenever it runs, so 0 can only come from CallForeign itself.
    EXPECT_EQ(platform::CallForeign(Address(&None), six, platform::kMaxForeignArguments + 1), 0);
}

}  // namespace
