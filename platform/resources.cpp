/*
 * Finds an embedded resource by a linear search of the executable's table; the first entry
 * matching both id and type wins, and its bytes are not copied.
 */
#include "platform/resources.h"

#include <cstring>

namespace platform {

std::span<const std::uint8_t> FindResource(const char* type, int id) {
    // The function is a weak symbol, so its address is null where no executable defines it, and it
    // must not be called then.
    if (velquin_resource_table == nullptr) {
        return {};
    }
    std::size_t count = 0;
    const ResourceEntry* entries = velquin_resource_table(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].id == id && std::strcmp(entries[i].type, type) == 0) {
            return {entries[i].data, entries[i].size};
        }
    }
    return {};
}

}  // namespace platform
