#pragma once

// ThreadSanitizer cannot see Qt's own locks (futexes, in a library built without it), so an
// object that one thread hands to another through Qt's event queue looks unordered to it.
// HandOver, after the object is written and before it is posted, and TakeOver, where the
// receiving thread first touches it, tell it what the queue guarantees, and no more: a write
// after the hand-over still races. Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

inline void HandOver(void* object) {
    __tsan_release(object);
}
inline void TakeOver(void* object) {
    __tsan_acquire(object);
}
#else
inline void HandOver(void*) {}
inline void TakeOver(void*) {}
#endif
