#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How bytes read from the flash differ from the bytes meant to be there, for the trace: the
// first differing byte as an absolute flash address, what was expected and what was read, and
// how many bytes differ in all, e.g. "at 0xa011 (expected 0x5a, read 0x7e; 1 byte differs)".
// A flipped bit shows one byte; a write over an incomplete erase many, read as less than
// written. Empty when the bytes agree.
std::string DescribeByteDifference(std::uint32_t address, const std::uint8_t* expected,
                                   const std::uint8_t* read, std::size_t count);
