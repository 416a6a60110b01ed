#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// One resource embedded in the executable, found by type name and numeric identifier.
struct ResourceEntry {
    const char* type;
    int id;
    const unsigned char* data;
    std::size_t size;
};

// The bytes of the executable's resource of that type and identifier; an empty span when
// the executable holds no such resource.
std::span<const std::uint8_t> FindResource(const char* type, int id);

}  // namespace platform

// Defined by executables that embed resources; absent elsewhere.
extern "C" const platform::ResourceEntry* velquin_resource_table(std::size_t* count)
    __attribute__((weak));
