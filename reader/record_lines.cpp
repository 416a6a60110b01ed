/*
 * Appends JSON values to the end of a caller's line and keeps no state between calls. Commas and
 * keys between values are the caller's business; AppendDiffers writes only those inside its own
 * array, and uses AppendHex for each run.
 */
#include "reader/record_lines.h"

#include <cstring>

namespace record_lines {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::uint8_t ImageByte(const std::uint8_t* image, std::size_t imageSize, std::size_t at) {
    return image != nullptr && at < imageSize ? image[at] : 0xFF;
}

}  // namespace

void AppendString(std::string& line, std::string_view text) {
    line += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                line += "\\\"";
                break;
            case '\\':
                line += "\\\\";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\t':
                line += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    line += "\\u00";
                    line += kHexDigits[static_cast<unsigned char>(c) >> 4];
                    line += kHexDigits[c & 0x0F];
                } else {
                    line += c;
                }
        }
    }
    line += '"';
}

void AppendHex(std::string& line, const std::uint8_t* bytes, std::size_t size) {
    line += '"';
    const std::size_t at = line.size();
    // Grows the line once, then fills two digits per byte in place.
    line.resize(at + 2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        line[at + 2 * i] = kHexDigits[bytes[i] >> 4];
        line[at + 2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    line += '"';
}

void AppendDiffers(std::string& line, const std::uint8_t* bytes, std::size_t size,
                   std::uint32_t address, const std::uint8_t* image, std::size_t imageSize) {
    line += '[';
    // The usual read: the image's bytes, seen at once.
    if (image != nullptr && address <= imageSize && size <= imageSize - address &&
        std::memcmp(bytes, image + address, size) == 0) {
        line += ']';
        return;
    }
    // Example: image 01 02 03 04, address 2, bytes 03 05 ff 00. Offset 0 matches; offset 1 differs
    // from 04; offset 2 lies past the image and equals the assumed ff, which ends the run; offset
    // 3 differs from ff. The result is [[1,"05"],[3,"00"]].
    bool first = true;
    std::size_t i = 0;
    while (i < size) {
        if (bytes[i] == ImageByte(image, imageSize, std::size_t{address} + i)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < size &&
               bytes[end] != ImageByte(image, imageSize, std::size_t{address} + end)) {
            ++end;
        }
        if (!first) {
            line += ',';
        }
        first = false;
        line += '[';
        line += std::to_string(i);
        line += ',';
        AppendHex(line, bytes + i, end - i);
        line += ']';
        i = end;
    }
    line += ']';
}

}  // namespace record_lines
