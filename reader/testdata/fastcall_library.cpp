// A device library built for __fastcall, whose first two arguments travel in registers. A
// 32-bit Windows compiler exports its functions as "@name@N"; the tool takes none of them.
#include <cstdint>

extern "C" __declspec(dllexport) std::int32_t __fastcall QDOpenVktUsbStor(std::uint32_t* index) {
    *index = 0;
    return 7;
}

extern "C" __declspec(dllexport) std::int32_t __fastcall QDClose(std::int32_t handle) {
    return handle != 0 ? 1 : 0;
}
