// The device library on Windows is loaded only by its full path in the executable's
// directory: a QdCRLib.dll planted in the current directory is never loaded, neither by
// the tool nor by a later bare-name load of the process. A library the tool cannot use (of
// the other bitness, or built for a calling convention it cannot call) is told apart.

// The reader's headers before windows.h, whose macros would take the messages' names.
#include "reader/flash_update.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"
#include "reader/reader_library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/executable_path.h"
#include "platform/testing/temp_files.h"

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
    const ReaderLibrary library = LoadReaderLibrary(exeDir / kReaderLibraryFileName).library;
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
        const ReaderLibrary library = LoadReaderLibrary(path).library;
        EXPECT_EQ(OpenResult(library), 0) << path;
        EXPECT_FALSE(Loaded()) << path;
    }
}

TEST_F(LibraryPlacement, TheLibraryBesideTheExecutableIsLoaded) {
    fs::copy_file(cwd / kReaderLibraryFileName, exeDir / kReaderLibraryFileName);
    fs::remove(cwd / kReaderLibraryFileName);
    const ReaderLibrary library = LoadReaderLibrary(exeDir / kReaderLibraryFileName).library;
    EXPECT_EQ(OpenResult(library), 7);
    EXPECT_TRUE(Loaded());
}

// Every operation fails, the reader is never found, and an update is never reported as done.
void ExpectNothingWorks(const ReaderLibrary& library) {
    SetLibrary(library);
    CReaderDevice device;
    g_pReaderDevice = &device;
    EXPECT_EQ(device.Open(), 0);
    EXPECT_EQ(device.SwitchToRomCode(), 0);
    const std::vector<std::uint8_t> image(2 * kFlashBlockSize, 0x5A);
    EXPECT_EQ(Flash_Update2(image.data(), static_cast<std::int32_t>(image.size())), 0);
    EXPECT_EQ(Flash_UpdateDm(image.data(), static_cast<std::int32_t>(image.size())), 0);
    g_pReaderDevice = nullptr;
    SetLibrary(FailingReaderLibrary());
}

// A 64-bit library beside the 32-bit tool (and a 32-bit one beside the 64-bit tool) cannot be
// loaded; the problem names the file, the system's reason and both kinds of machine.
TEST(UnusableLibrary, OfTheOtherBitnessIsNamedWithBothMachines) {
    const fs::path path =
        platform::ExecutableDirectory() / "other_bitness" / kReaderLibraryFileName;
    ASSERT_TRUE(fs::exists(path));
    const LoadedReaderLibrary loaded = LoadReaderLibrary(path);
    ASSERT_TRUE(loaded.problem);
    EXPECT_NE(loaded.problem->reason, "");
    EXPECT_EQ(loaded.problem->mismatch,
              sizeof(void*) == 4 ? "it is for x64 (64-bit); this program is for x86 (32-bit)"
                                 : "it is for x86 (32-bit); this program is for x64 (64-bit)");
    EXPECT_EQ(loaded.problem->Describe(), "cannot load the reader library " + path.string() + ": " +
                                              loaded.problem->reason + ": " +
                                              loaded.problem->mismatch);
    ExpectNothingWorks(loaded.library);
}

// Exported as "@name@N", a __fastcall function is never taken for the operation: called with
// its arguments on the stack it would read others from its registers.
TEST(UnusableLibrary, BuiltForFastcallOffersNoOperation) {
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "64-bit Windows has one calling convention";
    }
    const fs::path path = platform::ExecutableDirectory() / FASTCALL_LIBRARY_FILE_NAME;
    const LoadedReaderLibrary loaded = LoadReaderLibrary(path);
    ASSERT_TRUE(loaded.problem);
    EXPECT_EQ(loaded.problem->reason, "");
    EXPECT_EQ(loaded.problem->missingOperations.size(), 23u);
    ExpectNothingWorks(loaded.library);
}

}  // namespace
