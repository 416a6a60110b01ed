#pragma once

#include "reader/reader_library.h"

// The device library with every call traced: the operation, its arguments (handles,
// addresses, counts, and the 32-bit values that index and product-ID pointers point to; never
// the bytes of a buffer), its result and how long it took, e.g.
//   traced_library(NN): QDWriteFlash2(handle=3, address=0x1000, count=4096, data,
//   dataSize=4096) = 1 in 0.041 ms
// The calls go to `library`, which the traced table keeps; one traced table at a time.
ReaderLibrary TracedReaderLibrary(const ReaderLibrary& library);

// `library` itself, or, when VELQUIN_TRACE=1 asks for the trace, the traced table over it:
// without the variable nothing is traced and no call pays for it.
ReaderLibrary WithCallTrace(const ReaderLibrary& library);
