// The resource table of an executable that embeds a firmware image (see resources.S.in).
#include "platform/resources.h"

extern "C" const unsigned char velquin_resource_bin_136[];
extern "C" const unsigned char velquin_resource_bin_136_end[];

extern "C" const platform::ResourceEntry* velquin_resource_table(std::size_t* count) {
    static const platform::ResourceEntry entries[] = {
        {"BIN", 136, velquin_resource_bin_136,
         static_cast<std::size_t>(velquin_resource_bin_136_end - velquin_resource_bin_136)},
    };
    *count = sizeof(entries) / sizeof(entries[0]);
    return entries;
}
