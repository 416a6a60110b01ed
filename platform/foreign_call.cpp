// Where there is one C calling convention (x86-64, and every POSIX system): a call through a
// pointer of the function's shape. Each argument of up to a word travels in a register or a
// stack slot of its own, so a function of 32-bit integers and pointers is called correctly as
// one of words.
#include "platform/foreign_call.h"

namespace platform {

std::int32_t CallForeign(void* function, const std::uintptr_t* a, std::size_t count) {
    using W = std::uintptr_t;
    switch (count) {
        case 0:
            return reinterpret_cast<std::int32_t (*)()>(function)();
        case 1:
            return reinterpret_cast<std::int32_t (*)(W)>(function)(a[0]);
        case 2:
            return reinterpret_cast<std::int32_t (*)(W, W)>(function)(a[0], a[1]);
        case 3:
            return reinterpret_cast<std::int32_t (*)(W, W, W)>(function)(a[0], a[1], a[2]);
        case 4:
            return reinterpret_cast<std::int32_t (*)(W, W, W, W)>(function)(a[0], a[1], a[2], a[3]);
        case 5:
            return reinterpret_cast<std::int32_t (*)(W, W, W, W, W)>(function)(a[0], a[1], a[2],
                                                                               a[3], a[4]);
        default:
            return 0;
    }
}

}  // namespace platform
