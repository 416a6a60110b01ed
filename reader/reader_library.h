#pragma once

#include <filesystem>
#include <string>

#include "reader/qdcrlib.h"

// The device library as a table of its operations. The product fills it by loading the
// library (QdCRLib.dll, libQdCRLib.so) by its full path at run time; tests may fill it with
// the simulated reader in-process.
struct ReaderLibrary {
#define VQ_READER_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
    QDCRLIB_OPERATIONS(VQ_READER_LIBRARY_MEMBER)
#undef VQ_READER_LIBRARY_MEMBER
};

// A table whose every operation fails (returns 0): the tool then sees no reader.
ReaderLibrary FailingReaderLibrary();

// Loads the shared library at this absolute path and resolves each operation by name.
// A missing library or operation is no crash: that operation fails on every call, and a
// trace line says why; a library that cannot be loaded is also named on standard error,
// with the loader's reason. A path that is not absolute (a bare file name, which the loader
// would look up in the system's paths) loads nothing: every operation fails.
ReaderLibrary LoadReaderLibrary(const std::filesystem::path& path);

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
