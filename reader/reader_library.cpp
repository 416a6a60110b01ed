#include "reader/reader_library.h"

#include <cstdio>
#include <string>

#include "platform/executable_path.h"
#include "platform/shared_module.h"
#include "platform/trace.h"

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
    // Any other name would let the loader search its own paths or the current directory,
    // for instance when the executable's own directory could not be found.
    if (!path.is_absolute()) {
        VQ_TRACE("reader library not loaded: \"%s\" is no absolute path\n", shown.c_str());
        return library;
    }
    // Kept loaded for the rest of the process, like an imported library.
    std::string why;
    void* module = platform::OpenModule(path, why);
    if (module == nullptr) {
        VQ_TRACE("cannot load reader library %s: %s\n", shown.c_str(), why.c_str());
        // The tool then sees no reader; a person looking at standard error learns why.
        std::fprintf(stderr, "%s: cannot load the reader library %s: %s\n",
                     platform::ApplicationName().c_str(), shown.c_str(), why.c_str());
        return library;
    }
#define VQ_RESOLVE_OPERATION(name)                                                 \
    if (void* symbol = platform::ModuleSymbol(module, #name)) {                    \
        library.name = reinterpret_cast<decltype(&::name)>(symbol);                \
    } else {                                                                       \
        VQ_TRACE("reader library %s has no operation " #name "\n", shown.c_str()); \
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
