#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Pieces of the update record's JSON lines (docs/record-format.md), appended to a line in
// place: the record is written while the update runs, so nothing here allocates beyond the
// line's own growth.
namespace record_lines {

// A JSON string, quotes included; bytes that are not valid UTF-8 pass as they are.
void AppendString(std::string& line, std::string_view text);

// Lower-case hex without separators, quotes included.
void AppendHex(std::string& line, const std::uint8_t* bytes, std::size_t size);

// [[OFFSET,"hex"],...]: the runs of `bytes` (read at `address`) that differ from the image at
// that address, where the image reads 0xff beyond its end.
void AppendDiffers(std::string& line, const std::uint8_t* bytes, std::size_t size,
                   std::uint32_t address, const std::uint8_t* image, std::size_t imageSize);

}  // namespace record_lines
