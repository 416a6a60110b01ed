// A device library that offers only one operation, to show that the others then fail.
#include "reader/qdcrlib.h"

#ifdef _WIN32
#define VQ_EXPORT __declspec(dllexport)
#else
#define VQ_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VQ_EXPORT int32_t QDAPI QDOpenVktUsbStor(uint32_t* index) {
    *index = 0;
    return 7;
}
