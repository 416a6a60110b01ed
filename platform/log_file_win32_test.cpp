// The log file on Windows: text mode, only a file of the disk gets the entry, and a link
// planted at the log's name leads nowhere.
#include "platform/log_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/temp_files.h"

namespace fs = std::filesystem;

namespace {

TEST(LogFile, OnlyAFileOfTheDiskGetsTheEntryInTextMode) {
    testing_files::TempDir scratch;
    const std::string path = scratch.File("KYV.log");
    EXPECT_TRUE(platform::AppendToLogFile(path, "one\n"));
    EXPECT_TRUE(platform::AppendToLogFile(path, "two\nthree"));
    EXPECT_EQ(testing_files::ReadFileBytes(path), "one\r\ntwo\r\nthree");

    fs::create_directory(scratch.Path() / "dir");
    EXPECT_FALSE(platform::AppendToLogFile(scratch.File("dir"), "x\n"));
    EXPECT_FALSE(platform::AppendToLogFile(scratch.File("missing/KYV.log"), "x\n"));
    EXPECT_FALSE(platform::AppendToLogFile("NUL", "x\n")) << "a device";
    EXPECT_FALSE(platform::AppendToLogFile("", "x\n"));
    EXPECT_TRUE(fs::is_empty(scratch.Path() / "dir"));
}

// Anyone may make a hard link to a file they can read: "KYV.log" as a second name of another
// file gets no entry, and that file stays as it was. Once the other name is gone, the file
// is the log's own again.
TEST(LogFile, AFileWithAnotherNameGetsNoEntry) {
    testing_files::TempDir scratch;
    const fs::path other = scratch.Path() / "settings.txt";
    const fs::path log = scratch.Path() / "KYV.log";
    testing_files::WriteFileBytes(other, "keep\r\n");
    ASSERT_TRUE(::CreateHardLinkW(log.wstring().c_str(), other.wstring().c_str(), nullptr));

    EXPECT_FALSE(platform::AppendToLogFile(log.string(), "Cmd Line :-w\n"));
    EXPECT_EQ(testing_files::ReadFileBytes(other), "keep\r\n");

    fs::remove(other);
    EXPECT_TRUE(platform::AppendToLogFile(log.string(), "Cmd Line :-w\n"));
    EXPECT_EQ(testing_files::ReadFileBytes(log), "keep\r\nCmd Line :-w\r\n");
}

// A symbolic link at the log's name is not followed, wherever it points.
TEST(LogFile, ASymbolicLinkIsNotFollowed) {
    testing_files::TempDir scratch;
    const fs::path other = scratch.Path() / "settings.txt";
    const fs::path log = scratch.Path() / "KYV.log";
    testing_files::WriteFileBytes(other, "keep\r\n");
    ::CreateSymbolicLinkW(log.wstring().c_str(), other.wstring().c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = ::GetFileAttributesW(log.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this system made no symbolic link (wine makes none)";
    }
    EXPECT_FALSE(platform::AppendToLogFile(log.string(), "Cmd Line :-w\n"));
    EXPECT_EQ(testing_files::ReadFileBytes(other), "keep\r\n");
}

}  // namespace
