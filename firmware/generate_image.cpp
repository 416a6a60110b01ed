// Writes a firmware image made by the generator: generate_image OUTPUT [VERSION]
// VERSION is hexadecimal (default 1148).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "firmware/image_generator.h"

namespace {

constexpr const char* kUsage =
    "usage: generate_image OUTPUT [VERSION_HEX]\n"
    "Writes the firmware image of the given version (hexadecimal, default 1148) to OUTPUT.\n"
    "An OUTPUT that begins with '-' is written as ./-name.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // An option it does not know is refused, never taken for the file to write.
    if (argc < 2 || argc > 3 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    unsigned long version = firmware::kShippedVersion;
    if (argc == 3) {
        char* end = nullptr;
        version = std::strtoul(argv[2], &end, 16);
        if (end == argv[2] || *end != '\0' || argv[2][0] == '-' || version > 0xFFFF) {
            std::fprintf(stderr, "generate_image: bad version '%s'\n", argv[2]);
            return 2;
        }
    }
    const auto image = firmware::GenerateFirmwareImage(static_cast<std::uint16_t>(version));
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "generate_image: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
