// Writes a firmware image made by the generator: generate_image OUTPUT [VERSION]
// VERSION is hexadecimal (default 1148).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "firmware/image_generator.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: generate_image OUTPUT [VERSION_HEX]\n");
        return 2;
    }
    unsigned long version = firmware::kShippedVersion;
    if (argc == 3) {
        char* end = nullptr;
        version = std::strtoul(argv[2], &end, 16);
        if (*end != '\0' || version > 0xFFFF) {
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
