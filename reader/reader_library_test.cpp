/*
 * Checks how the device library is loaded at run time, and that whatever cannot be loaded turns
 * into operations that return 0. Three situations are covered: no library file, a library with a
 * single operation, and paths that are not absolute. Each test loads a table with
 * LoadReaderLibrary, calls operations through it directly, and compares the returned problem and
 * the trace lines. The first two also install the table with SetLibrary and run the reader device
 * and the flash updates on it, to show that the failure reaches their results.
 */
#include "reader/reader_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/executable_path.h"
#include "platform/trace.h"
#include "reader/flash_update.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"

namespace {

// Calls every operation of the table with harmless arguments and keeps each result.
std::vector<std::int64_t> CallEveryOperation(const ReaderLibrary& library) {
    std::uint32_t index = 0;
    std::uint32_t id = 0;
    // As large as the longest length passed below, 4096 bytes, so that an operation which did use
    // the buffer would stay inside it.
    std::uint8_t buffer[4096] = {};
    return {
        library.QDOpenVktUsbStor(&index),
        library.QDOpenUsbDisk(&index),
        library.QDClose(1),
        library.QDInquiry(1, buffer, 36),
        library.QDReadStatus(1, buffer, 16),
        library.QDPpStatus(1, buffer, 32),
        library.QDDmGetPID(1, &id),
        library.QDReadMem(1, 0xFE3A, 1, buffer, 1),
        library.QDWriteMem(1, 0xFE3A, 1, buffer, 1),
        library.QDSwReset(1, buffer, 16),
        library.QDResetRom(1, buffer, 16),
        library.QDDmResetRom(1),
        library.QDDmResetFlash(1),
        library.QDRst2FlashCode(1, 1),
        library.QDEraseFlash(1, 1),
        library.QDEraseFlash2(1, 1, 0),
        library.QDDmEraseFlash(1),
        library.QDWriteFlash(1, 0, 4096, buffer, 4096),
        library.QDWriteFlash2(1, 0, 4096, buffer, 4096),
        library.QDReadFlash(1, 0, 4096, buffer, 4096),
        library.QDReadFlash2(1, 0, 4096, buffer, 4096),
        library.QDDmWriteFlashWithRetry(1, buffer, 16),
        library.QDDmVerifyFlashWithRetry(1, buffer, 16),
    };
}

// Collects trace lines and puts a virtual clock in place for each test. The sink, the clock, the
// library table and the device pointer are shared by the whole process, so TearDown has to put
// each of them back.
class LibraryLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetTraceSink(
            [this](std::string_view, int, std::string_view text) { traces_.emplace_back(text); });
        platform::SetClock(&clock_);
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture and the clock is one of its members, so both
        // must be taken out before the fixture is destroyed.
        platform::SetTraceSink({});
        platform::SetClock(nullptr);
        SetLibrary(FailingReaderLibrary());
        // The tests point this at a device on their own stack, which is gone by the time TearDown
        // runs.
        g_pReaderDevice = nullptr;
    }

    // Matches a part of a line, so callers need not repeat the whole message.
    bool Traced(const std::string& part) const {
        for (const std::string& line : traces_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> traces_;
    platform::VirtualClock clock_;
};

TEST_F(LibraryLoading, MissingLibraryBesideTheExecutableMeansNoReaderAndSaysWhy) {
    // The test binaries' directory holds no device library.
    const std::filesystem::path path = platform::ExecutableDirectory() / kReaderLibraryFileName;
    ASSERT_FALSE(std::filesystem::exists(path));

    const LoadedReaderLibrary loaded = LoadReaderLibrary(path);
    const ReaderLibrary& library = loaded.library;
    EXPECT_TRUE(Traced("cannot load reader library " + path.string()));
    ASSERT_TRUE(loaded.problem);
    EXPECT_EQ(loaded.problem->file, path);
    // The reason is the system's own text and differs between platforms, so it is only required
    // not to be empty and is then reused in the expected description.
    EXPECT_NE(loaded.problem->reason, "");
    EXPECT_EQ(loaded.problem->mismatch, "") << "no file, no machine to tell";
    // With an empty mismatch the description ends after the reason, without a further colon.
    EXPECT_EQ(loaded.problem->Describe(),
              "cannot load the reader library " + path.string() + ": " + loaded.problem->reason);
    for (std::int64_t result : CallEveryOperation(library)) {
        EXPECT_EQ(result, 0);
    }

    // The whole tool then behaves as with no reader attached.
    SetLibrary(library);
    CReaderDevice device;
    g_pReaderDevice = &device;
    EXPECT_EQ(device.Open(), 0);
    EXPECT_EQ(device.Handle(), 0);
    // No open succeeds on this table, so the version read gives the same value as for a status
    // that cannot be read.
    EXPECT_EQ(device.ReadFirmwareVersion(), kUnreadableVersion);
    EXPECT_EQ(device.SwitchToRomCode(), 0);
    const std::vector<std::uint8_t> image(2 * kFlashBlockSize, 0x5A);
    EXPECT_EQ(Flash_Update2(image.data(), static_cast<std::int32_t>(image.size())), 0);
    EXPECT_EQ(Flash_UpdateDm(image.data(), static_cast<std::int32_t>(image.size())), 0);
}

TEST_F(LibraryLoading, OperationsMissingFromTheLibraryFailAndAreNamed) {
    const std::filesystem::path path = platform::ExecutableDirectory() / PARTIAL_LIBRARY_FILE_NAME;
    ASSERT_TRUE(std::filesystem::exists(path));

    const LoadedReaderLibrary loaded = LoadReaderLibrary(path);
    const ReaderLibrary& library = loaded.library;
    std::uint32_t index = 5;
    EXPECT_EQ(library.QDOpenVktUsbStor(&index), 7);  // the one it has
    const std::vector<std::int64_t> results = CallEveryOperation(library);
    // Starts at 1 because entry 0 is QDOpenVktUsbStor, the one operation this library has.
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i], 0) << "operation " << i;
    }
    EXPECT_FALSE(Traced("no operation QDOpenVktUsbStor"));
    for (const char* missing :
         {"QDOpenUsbDisk", "QDReadStatus", "QDRst2FlashCode", "QDDmVerifyFlashWithRetry"}) {
        EXPECT_TRUE(Traced(std::string("has no operation ") + missing)) << missing;
    }
    // The problem names all 22 it lacks, in the interface's order.
    ASSERT_TRUE(loaded.problem);
    // An empty reason means that the library itself was loaded, and it makes Describe list the
    // missing operations instead.
    EXPECT_EQ(loaded.problem->reason, "");
    // CallEveryOperation makes 23 calls, one for each operation; without the one present, 22 are
    // left.
    ASSERT_EQ(loaded.problem->missingOperations.size(), 22u);
    EXPECT_EQ(loaded.problem->missingOperations.front(), "QDOpenUsbDisk");
    EXPECT_EQ(loaded.problem->missingOperations.back(), "QDDmVerifyFlashWithRetry");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with this prefix.
    EXPECT_EQ(loaded.problem->Describe().rfind(
                  "the reader library " + path.string() + " lacks QDOpenUsbDisk, QDClose, ", 0),
              0u)
        << loaded.problem->Describe();

    // An update through it is never reported as done.
    SetLibrary(library);
    CReaderDevice device;
    g_pReaderDevice = &device;
    const std::vector<std::uint8_t> image(2 * kFlashBlockSize, 0x5A);
    EXPECT_EQ(device.Open(), 1) << "its one operation finds a reader";
    // The open succeeds because its handle is taken untested, but the status read behind it
    // returns 0, so the switch stops there and the update below cannot succeed either.
    EXPECT_EQ(device.SwitchToRomCode(), 0);
    EXPECT_EQ(Flash_Update2(image.data(), static_cast<std::int32_t>(image.size())), 0);
}

// Only the library beside the executable is ever loaded: when the executable's directory is
// unknown, the name alone is left, and no search for it may take place.
TEST_F(LibraryLoading, NameWithoutAnAbsolutePathLoadsNothing) {
    const std::filesystem::path directory = platform::ExecutableDirectory();
    ASSERT_TRUE(std::filesystem::exists(directory / PARTIAL_LIBRARY_FILE_NAME));
    // The current directory belongs to the whole process, so it is kept here and put back after
    // the loop.
    const std::filesystem::path previous = std::filesystem::current_path();
    // From here the partial library can be found by its bare name or through \".\", so only the
    // check for an absolute path keeps it from being loaded.
    std::filesystem::current_path(directory);
    const std::filesystem::path names[] = {
        std::filesystem::path() / kReaderLibraryFileName,        // an unknown directory
        SYSTEM_LIBRARY_FILE_NAME,                                // found by the loader's search
        std::filesystem::path(".") / PARTIAL_LIBRARY_FILE_NAME,  // found in the current directory
        PARTIAL_LIBRARY_FILE_NAME,
        "",
    };
    for (const auto& name : names) {
        traces_.clear();
        const LoadedReaderLibrary loaded = LoadReaderLibrary(name);
        std::uint32_t index = 0;
        EXPECT_EQ(loaded.library.QDOpenVktUsbStor(&index), 0) << name;
        ASSERT_TRUE(loaded.problem) << name;
        EXPECT_EQ(loaded.problem->reason, "not an absolute path") << name;
        EXPECT_TRUE(Traced("not loaded")) << name;
        // That line is traced only after a module has been opened. The partial library would give
        // 22 of them, so their absence shows that the path was refused before the loader was
        // asked.
        EXPECT_FALSE(Traced("has no operation")) << name << ": the loader found something";
    }
    std::filesystem::current_path(previous);
}

}  // namespace
