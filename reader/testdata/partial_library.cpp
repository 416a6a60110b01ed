// A device library that offers only one operation, to show that the others then fail.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t QDOpenVktUsbStor(
    std::uint32_t* index) {
    *index = 0;
    return 7;
}
