// The log file on Windows: text mode, and only a file of the disk gets the entry.
#include "platform/log_file.h"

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

}  // namespace
