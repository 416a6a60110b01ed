#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/foreign_call.h"
#include "reader/qdcrlib.h"

// One operation of the device library. Either a function of the library as loaded, called
// so that the library's calling convention does not matter (platform/foreign_call.h), or a
// function of this program (a stand-in that fails, the simulated reader in-process).
template <typename Function>
class LibraryOperation;

template <typename... Args>
class LibraryOperation<std::int32_t(QDAPI*)(Args...)> {
  public:
    using Own = std::int32_t(QDAPI*)(Args...);
    static_assert(sizeof...(Args) > 0 && sizeof...(Args) <= platform::kMaxForeignArguments);

    LibraryOperation() = default;
    template <typename F>
    requires std::is_convertible_v<F, Own> LibraryOperation(F own) : own_(own) {}

    static LibraryOperation Foreign(void* function) {
        LibraryOperation operation;
        operation.foreign_ = function;
        return operation;
    }

    // The same function, called the same way: a table can be told from the one it was made from.
    bool operator==(const LibraryOperation&) const = default;

    std::int32_t operator()(Args... args) const {
        if (own_ != nullptr) {
            return own_(args...);
        }
        const std::uintptr_t words[] = {Word(args)...};
        return platform::CallForeign(foreign_, words, sizeof...(Args));
    }

  private:
    template <typename T>
    static std::uintptr_t Word(T value) {
        if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<std::uintptr_t>(value);
        } else {
            return static_cast<std::make_unsigned_t<T>>(value);
        }
    }

    Own own_ = nullptr;
    void* foreign_ = nullptr;
};

// The device library as a table of its operations. The product fills it by loading the
// library (QdCRLib.dll, libQdCRLib.so) by its full path at run time; tests may fill it with
// the simulated reader in-process.
struct ReaderLibrary {
#define VQ_READER_LIBRARY_MEMBER(name) LibraryOperation<decltype(&::name)> name;
    QDCRLIB_OPERATIONS(VQ_READER_LIBRARY_MEMBER)
#undef VQ_READER_LIBRARY_MEMBER
};

// A table whose every operation fails (returns 0): the tool then sees no reader.
ReaderLibrary FailingReaderLibrary();

// Why the device library at hand cannot do all of its work, in words for a person.
struct ReaderLibraryProblem {
    std::filesystem::path file;
    // The system's reason the library was not loaded; empty when it was.
    std::string reason;
    // When the library was built for another kind of machine: which, against this program.
    std::string mismatch;
    // The operations a loaded library does not offer, in the order of reader/qdcrlib.h.
    std::vector<std::string> missingOperations;

    // One line: "cannot load the reader library <file>: <reason>[: <mismatch>]", or "the
    // reader library <file> lacks <operation>, ...".
    std::string Describe() const;
};

struct LoadedReaderLibrary {
    // Every operation that could not be had fails on every call.
    ReaderLibrary library;
    std::optional<ReaderLibraryProblem> problem;
};

// Loads the shared library at this absolute path and resolves each operation by its name,
// or by the names a 32-bit Windows compiler gives a __stdcall function ("_QDClose@4", then
// "QDClose@4"). A library or an operation that cannot be had is no crash: the operations
// concerned fail on every call, a trace line says why, and the problem is returned. A path
// that is not absolute (a bare file name, which the loader would look up in the system's
// paths) loads nothing: every operation fails.
LoadedReaderLibrary LoadReaderLibrary(const std::filesystem::path& path);

// The file name of the device library on this platform, looked up only in the
// executable's own directory.
#ifdef _WIN32
inline constexpr const char* kReaderLibraryFileName = "QdCRLib.dll";
#else
inline constexpr const char* kReaderLibraryFileName = "libQdCRLib.so";
#endif

// The table that the reader code calls; every operation fails until one is installed.
const ReaderLibrary& Library();
void SetLibrary(const ReaderLibrary& library);
