#include "reader/reader_library.h"

#include <string>

#include "platform/module_machine.h"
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

template <typename Function>
struct ArgumentCount;
template <typename Result, typename... Args>
struct ArgumentCount<Result(QDAPI*)(Args...)> {
    static constexpr std::size_t value = sizeof...(Args);
};

// The operation's address under its plain name, or under the names a 32-bit Windows
// compiler gives a __stdcall function: "_name@N" (Microsoft's) and "name@N" (GNU's), N being
// the bytes of its arguments, 4 each. A "@name@N" (__fastcall, arguments in registers) is not
// taken: such a function cannot be called this way.
void* Resolve(void* module, const char* name, std::size_t arguments) {
    if (void* symbol = platform::ModuleSymbol(module, name)) {
        return symbol;
    }
    const std::string bytes = "@" + std::to_string(4 * arguments);
    if (void* symbol = platform::ModuleSymbol(module, ("_" + std::string(name) + bytes).c_str())) {
        return symbol;
    }
    return platform::ModuleSymbol(module, (name + bytes).c_str());
}

ReaderLibrary g_library = FailingReaderLibrary();

}  // namespace

ReaderLibrary FailingReaderLibrary() {
    ReaderLibrary library;
#define VQ_FAIL_OPERATION(name) library.name = &Failing<decltype(&::name)>::Call;
    QDCRLIB_OPERATIONS(VQ_FAIL_OPERATION)
#undef VQ_FAIL_OPERATION
    return library;
}

std::string ReaderLibraryProblem::Describe() const {
    if (!reason.empty()) {
        return "cannot load the reader library " + file.string() + ": " + reason +
               (mismatch.empty() ? "" : ": " + mismatch);
    }
    std::string text = "the reader library " + file.string() + " lacks ";
    for (std::size_t i = 0; i < missingOperations.size(); ++i) {
        text += (i == 0 ? "" : ", ") + missingOperations[i];
    }
    return text;
}

LoadedReaderLibrary LoadReaderLibrary(const std::filesystem::path& path) {
    LoadedReaderLibrary loaded{FailingReaderLibrary(), std::nullopt};
    const std::string shown = path.string();
    // Any other name would let the loader search its own paths or the current directory,
    // for instance when the executable's own directory could not be found.
    if (!path.is_absolute()) {
        VQ_TRACE("reader library not loaded: \"%s\" is no absolute path\n", shown.c_str());
        loaded.problem = ReaderLibraryProblem{path, "not an absolute path", {}, {}};
        return loaded;
    }
    // Kept loaded for the rest of the process, like an imported library.
    std::string why;
    void* module = platform::OpenModule(path, why);
    if (module == nullptr) {
        VQ_TRACE("cannot load reader library %s: %s\n", shown.c_str(), why.c_str());
        loaded.problem = ReaderLibraryProblem{path, why, platform::ModuleMachineMismatch(path), {}};
        return loaded;
    }
    std::vector<std::string> missing;
#define VQ_RESOLVE_OPERATION(name)                                                        \
    if (void* symbol = Resolve(module, #name, ArgumentCount<decltype(&::name)>::value)) { \
        loaded.library.name = decltype(loaded.library.name)::Foreign(symbol);             \
    } else {                                                                              \
        VQ_TRACE("reader library %s has no operation " #name "\n", shown.c_str());        \
        missing.emplace_back(#name);                                                      \
    }
    QDCRLIB_OPERATIONS(VQ_RESOLVE_OPERATION)
#undef VQ_RESOLVE_OPERATION
    if (!missing.empty()) {
        loaded.problem = ReaderLibraryProblem{path, {}, {}, std::move(missing)};
    }
    return loaded;
}

const ReaderLibrary& Library() {
    return g_library;
}

void SetLibrary(const ReaderLibrary& library) {
    g_library = library;
}
