// The INI file and the POSIX permission bits: an unreadable file, and the bits a save keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/inifile.h"
#include "platform/testing/temp_files.h"

using testing_files::ReadFileBytes;
using testing_files::TempDir;
using testing_files::WriteFileBytes;

namespace {

TEST(IniLoad, FileWithoutReadPermissionLeavesTheModelAlone) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    TempDir dir;
    CIniFile ini(dir.File("none.ini"));
    // Gives the model something to lose: the same single comment in the output at the end shows
    // that the failed load neither cleared nor added anything.
    ini.AddHeaderComment("kept");
    std::string locked = dir.File("locked.ini");
    WriteFileBytes(locked, "[a]\nx=1\n");
    ::chmod(locked.c_str(), 0200);
    ini.SetFilePath(locked);
    EXPECT_FALSE(ini.Load());
    EXPECT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kUnreadable);
    EXPECT_EQ(ini.Serialize(), ";kept\r\n\r\n");
}

TEST(IniSave, ReplacesTheFileKeepingItsPermissions) {
    TempDir dir;
    std::string path = dir.File("x.ini");
    WriteFileBytes(path, "[a]\nx=1\n");
    ::chmod(path.c_str(), 0640);
    CIniFile ini(path);
    ASSERT_TRUE(ini.Load());
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFileBytes(path), "[a]\r\nx=1\r\n\r\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, set-ID and sticky
    // bits, so the comparison is with the mode alone.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // The folder held one file before the save, so a count of 1 means that nothing was left beside
    // the replaced file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "no temporary file is left behind";
}

}  // namespace
