// Foreign calls on Windows reach functions of either calling convention of 32-bit x86 (on
// x64 both names mean the one convention): __stdcall functions take their arguments off the
// stack themselves, __cdecl ones leave that to the caller, and the caller's stack is the same
// afterwards either way, also when a function takes off more than it was given.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/foreign_call.h"

namespace {

using W = std::uintptr_t;

std::int32_t __stdcall StdcallOne(std::int32_t a) {
    return a + 1;
}
std::int32_t __stdcall StdcallThree(std::int32_t a, std::int32_t b, std::int32_t c) {
    return a * 100 + b * 10 + c;
}
std::int32_t __stdcall StdcallFive(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                                   std::int32_t e) {
    return a + b + c + d + e;
}
std::int32_t __cdecl CdeclFive(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                               std::int32_t e) {
    return a * b - c * d + e;
}
// Built for two arguments, called with one: it takes eight bytes off the stack.
std::int32_t __stdcall StdcallTwo(std::int32_t a, std::int32_t) {
    return a;
}

template <typename Function>
void* Address(Function function) {
    return reinterpret_cast<void*>(function);
}

struct ConventionCase {
    const char* name;
    void* function;
    std::vector<W> arguments;
    std::int32_t result;
};

TEST(ForeignCallOnWindows, EitherConventionGivesItsResult) {
    const ConventionCase cases[] = {
        {"stdcall 1", Address(&StdcallOne), {41}, 42},
        {"stdcall 3", Address(&StdcallThree), {1, 2, 3}, 123},
        {"stdcall 5", Address(&StdcallFive), {1, 2, 3, 4, 5}, 15},
        {"cdecl 5", Address(&CdeclFive), {6, 7, 2, 3, 1}, 37},
        {"stdcall 2 given 1", Address(&StdcallTwo), {9}, 9},
    };
    for (const ConventionCase& c : cases) {
        EXPECT_EQ(platform::CallForeign(c.function, c.arguments.data(), c.arguments.size()),
                  c.result)
            << c.name;
    }
}

// Many calls in a row, with values the compiler keeps in registers and on the stack across
// them: a stack pointer left wrong by any call would show in these values or end the test.
TEST(ForeignCallOnWindows, TheCallersStackIsTheSameAfterEveryCall) {
    std::vector<std::int32_t> results;
    volatile std::int32_t guard = 0x5A5A5A5A;
    const W five[] = {1, 2, 3, 4, 5};
    const W one[] = {1};
    for (int i = 0; i < 10000; ++i) {
        std::int32_t sum = platform::CallForeign(Address(&StdcallFive), five, 5);
        sum += platform::CallForeign(Address(&CdeclFive), five, 5);
        sum += platform::CallForeign(Address(&StdcallTwo), one, 1);
        results.push_back(sum);
    }
    EXPECT_EQ(guard, 0x5A5A5A5A);
    EXPECT_EQ(std::accumulate(results.begin(), results.end(), std::int64_t{0}),
              std::int64_t{10000} * (15 + (1 * 2 - 3 * 4 + 5) + 1));
}

}  // namespace
