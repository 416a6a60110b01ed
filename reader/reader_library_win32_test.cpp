// The device library on Windows is loaded only by its full path in the executable's
// directory: a QdCRLib.dll planted in the current directory is never loaded, neither by
// the tool nor by a later bare-name load of the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/executable_path.h"
#include "platform/testing/temp_files.h"
#include "reader/reader_library.h"

namespace fs = std::filesystem;

namespace {

class LibraryPlacement : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::string(kReaderLibraryFileName), "QdCRLib.dll");
        // A library that answers QDOpenVktUsbStor with 7: the decoy in the current
        // directory, and the one beside a stand-in for the executable.
        const fs::path partial = platform::ExecutableDirectory() / PARTIAL_LIBRARY_FILE_NAME;
        ASSERT_TRUE(fs::exists(partial));
        fs::create_directories(cwd);
        fs::create_directories(exeDir);
        fs::copy_file(partial, cwd / kReaderLibraryFileName);
        previous_ = fs::current_path();
        fs::current_path(cwd);
    }
    void TearDown() override { fs::current_path(previous_); }

    static bool Loaded() { return ::GetModuleHandleW(L"QdCRLib.dll") != nullptr; }
    static int OpenResult(const ReaderLibrary& library) {
        std::uint32_t index = 0;
        return library.QDOpenVktUsbStor(&index);
    }

    testing_files::TempDir scratch_;
    const fs::path cwd = scratch_.Path() / "cwd";
    const fs::path exeDir = scratch_.Path() / "bin";
    fs::path previous_;
};

TEST_F(LibraryPlacement, DecoyInTheCurrentDirectoryIsNeverLoaded) {
    const ReaderLibrary library = LoadReaderLibrary(exeDir / kReaderLibraryFileName);
    EXPECT_EQ(OpenResult(library), 0) << "no library beside the executable: no reader";
    EXPECT_FALSE(Loaded());

    // Nor through the search path, which the loader restricted to the system directory.
    const HMODULE bare = ::LoadLibraryW(L"QdCRLib.dll");
    EXPECT_EQ(bare, nullptr);
    EXPECT_FALSE(Loaded());
}

TEST_F(LibraryPlacement, BareOrRelativeNamesAreRefused) {
    for (const fs::path& path :
         {fs::path(kReaderLibraryFileName), fs::path(".") / kReaderLibraryFileName}) {
        const ReaderLibrary library = LoadReaderLibrary(path);
        EXPECT_EQ(OpenResult(library), 0) << path;
        EXPECT_FALSE(Loaded()) << path;
    }
}

TEST_F(LibraryPlacement, TheLibraryBesideTheExecutableIsLoaded) {
    fs::copy_file(cwd / kReaderLibraryFileName, exeDir / kReaderLibraryFileName);
    fs::remove(cwd / kReaderLibraryFileName);
    const ReaderLibrary library = LoadReaderLibrary(exeDir / kReaderLibraryFileName);
    EXPECT_EQ(OpenResult(library), 7);
    EXPECT_TRUE(Loaded());
}

}  // namespace
