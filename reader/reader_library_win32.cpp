// Windows: the device library is loaded at run time by its full path in the executable's
// directory (LoadLibraryExW), never through the DLL search path and never from the current
// directory; its operations are found by name (GetProcAddress). An import-table entry
// would stop the program from starting at all without the DLL, and would search other
// directories too.
#include <windows.h>

#include "platform/trace.h"
#include "reader/reader_library.h"

namespace {

// A stand-in for an operation that could not be had: it fails (returns 0) on every call.
template <typename Function>
struct Failing;
template <typename Result, typename... Args>
struct Failing<Result(QDAPI*)(Args...)> {
    static Result QDAPI Call(Args...) { return Result{}; }
};

ReaderLibrary g_library = FailingReaderLibrary();

}  // namespace

ReaderLibrary FailingReaderLibrary() {
    ReaderLibrary library;
#define VQ_FAIL_OPERATION(name) library.name = &Failing<decltype(&::name)>::Call;
    QDCRLIB_OPERATIONS(VQ_FAIL_OPERATION)
#undef VQ_FAIL_OPERATION
    return library;
}

ReaderLibrary LoadReaderLibrary(const std::filesystem::path& path) {
    ReaderLibrary library = FailingReaderLibrary();
    const std::string shown = path.string();
    // Nothing this process loads later may come from the current directory either.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!path.is_absolute()) {
        VQ_TRACE("cannot load reader library %s: not a full path\n", shown.c_str());
        return library;
    }
    // The library's own dependencies come from its directory or the system's.
    const HMODULE module =
        ::LoadLibraryExW(path.wstring().c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        VQ_TRACE("cannot load reader library %s: error %lu\n", shown.c_str(),
                 static_cast<unsigned long>(::GetLastError()));
        return library;
    }
    // Kept loaded for the rest of the process, like an imported library.
#define VQ_RESOLVE_OPERATION(name)                                                                \
    if (const FARPROC symbol = ::GetProcAddress(module, #name)) {                                 \
        library.name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void (*)()>(symbol)); \
    } else {                                                                                      \
        VQ_TRACE("reader library %s has no operation " #name "\n", shown.c_str());                \
    }
    QDCRLIB_OPERATIONS(VQ_RESOLVE_OPERATION)
#undef VQ_RESOLVE_OPERATION
    return library;
}

const ReaderLibrary& Library() {
    return g_library;
}

void SetLibrary(const ReaderLibrary& library) {
    g_library = library;
}
