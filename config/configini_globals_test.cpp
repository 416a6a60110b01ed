// The parts of the configuration handling that run inside the process, on every platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/configini.h"
#include "config/inifile.h"
#include "platform/executable_path.h"
#include "platform/testing/temp_files.h"
#include "reader/process_globals.h"
#include "reader/reader_device.h"

using testing_files::TempDir;

namespace fs = std::filesystem;

namespace {

TEST(ReleaseGlobals, FreesTheProcessWideObjectsOnlyWhenTheIniObjectExists) {
    TempDir scratch;
    // Allocated with new[] because ReleaseGlobals frees it with delete[]; the early return on a
    // null g_pIniFile leaves it for the second call.
    g_pImageData = new std::uint8_t[8];
    g_nImageLength = 8;
    g_pReaderDevice = new CReaderDevice();

    CConfigIni::ReleaseGlobals();  // start-up ended before loading the configuration
    EXPECT_NE(g_pImageData, nullptr);
    EXPECT_NE(g_pReaderDevice, nullptr);

    g_pIniFile = new CIniFile(scratch.File("never.ini"));
    // The model now has content, yet g_bSaveAtExit is still false because only LoadConfig can set
    // it, so the release skips the save.
    g_pIniFile->AppendKey("a");
    CConfigIni::ReleaseGlobals();
    EXPECT_EQ(g_pIniFile, nullptr);
    EXPECT_EQ(g_pImageData, nullptr);
    EXPECT_EQ(g_pReaderDevice, nullptr);
    EXPECT_FALSE(fs::exists(scratch.File("never.ini"))) << "a model never loaded is not saved";

    // The pointer was reset to null, so a repeated call returns at once and frees nothing twice.
    CConfigIni::ReleaseGlobals();
    EXPECT_EQ(g_pIniFile, nullptr);
}

TEST(GetExeDir, IsTheExecutablesDirectoryWithItsSeparator) {
    std::string exeDir;
    GetExeDir(exeDir);
    // Joining a path with "" appends the separator, so "/b/tests" becomes "/b/tests/", ready for a
    // file name to be added.
    EXPECT_EQ(exeDir, platform::ExecutablePath().parent_path().string() +
                          static_cast<char>(fs::path::preferred_separator));
    EXPECT_EQ(fs::path(exeDir), fs::path(VELQUIN_BUILD_DIR) / "tests" / "");
}

}  // namespace
