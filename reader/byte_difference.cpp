/*
 * One pass over both buffers keeps the first differing index and counts the differences, and the
 * text is built from these two.
 */
#include "reader/byte_difference.h"

#include <cinttypes>
#include <cstdio>

std::string DescribeByteDifference(std::uint32_t address, const std::uint8_t* expected,
                                   const std::uint8_t* read, std::size_t count) {
    std::size_t first = count;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (expected[i] != read[i]) {
            if (differing == 0) {
                first = i;
            }
            ++differing;
        }
    }
    if (differing == 0) {
        return "";
    }
    char text[80];
    // Here first is a valid index, as at least one byte differs; address 0xa000 with first 17
    // prints as 0xa011.
    std::snprintf(text, sizeof text, "at 0x%" PRIx32 " (expected 0x%02x, read 0x%02x; ",
                  static_cast<std::uint32_t>(address + first), expected[first], read[first]);
    return text + std::to_string(differing) +
           (differing == 1 ? " byte differs)" : " bytes differ)");
}
