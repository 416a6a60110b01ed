// The INI file and POSIX: permission bits (an unreadable file, the bits a save keeps) and
// kinds of entry that no other system has.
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
    ini.AddHeaderComment("kept");
    std::string locked = dir.File("locked.ini");
    WriteFileBytes(locked, "[a]\nx=1\n");
    ::chmod(locked.c_str(), 0200);
    ini.SetFilePath(locked);
    EXPECT_FALSE(ini.Load());
    EXPECT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kUnreadable);
    EXPECT_EQ(ini.Serialize(), ";kept\r\n\r\n");
}

// A FIFO is never opened: the load would wait for a writer.
TEST(IniLoad, FifoIsUnreadableWithoutAWait) {
    TempDir dir;
    const std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    CIniFile ini(fifo);
    EXPECT_FALSE(ini.Load());
    EXPECT_EQ(ini.LastLoadStatus(), CIniFile::LoadStatus::kUnreadable);
    EXPECT_TRUE(ini.Keys().empty());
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
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "no temporary file is left behind";
}

// A file that already holds the model's bytes is not replaced (same inode); one that differs,
// even by a byte at its end, is.
TEST(IniSave, LeavesAFileThatAlreadyHoldsTheBytes) {
    TempDir dir;
    std::string path = dir.File("x.ini");
    WriteFileBytes(path, "[a]\r\nx=1\r\n\r\n");
    const auto inode = [&] {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status.st_ino;
    };
    const auto before = inode();
    CIniFile ini(path);
    ASSERT_TRUE(ini.Load());
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(inode(), before);

    WriteFileBytes(path, "[a]\r\nx=1\r\n\r\n\r\n");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFileBytes(path), "[a]\r\nx=1\r\n\r\n");
    EXPECT_NE(inode(), before);
}

}  // namespace
