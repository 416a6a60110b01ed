#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/directory_search.h"
#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "platform/testing/temp_files.h"

namespace fs = std::filesystem;

namespace {

class Scratch : public testing::Test {
  protected:
    std::string Make(const std::string& name, const std::string& bytes, mode_t mode) {
        std::string path = (root / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
        return path;
    }
    static mode_t Mode(const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
    }

    testing_files::TempDir scratch_;
    const fs::path root = scratch_.Path();
};

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(WildcardMatch, Table) {
    const WildcardCase cases[] = {
        {"*.ini", "config.ini", true},
        {"*.ini", "CONFIG.INI", true},
        {"*.ini", ".ini", true},
        {"*.ini", "a.ini.bak", false},
        {"*.ini", "a.inix", false},
        {"*.ini", "ini", false},
        {"*.ini", "a.b.ini", true},
        {"*.ini", "a.ini.ini", true},
        {"?.ini", "a.ini", true},
        {"?.ini", "ab.ini", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*.\xC4ni", "x.\xE4ni", false},
    };
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.matches)
            << c.pattern << " / " << c.name;
    }
}

TEST_F(Scratch, FirstMatchFollowsTheEnumerationOrderAndCountsDirectories) {
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), std::nullopt);
    Make("notes.txt", "", 0644);
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), std::nullopt);
    fs::create_directory(root / "dir.ini");
    Make("b.ini", "", 0644);
    Make("a.INI", "", 0644);

    std::string first;
    for (const auto& entry : fs::directory_iterator(root)) {  // readdir order as well
        std::string name = entry.path().filename().string();
        if (first.empty() && platform::WildcardMatch("*.ini", name)) {
            first = name;
        }
    }
    EXPECT_EQ(platform::FindFirstMatch(root.string() + "/", "*.ini"), first);
    EXPECT_EQ(platform::FindFirstMatch((root / "none").string(), "*"), std::nullopt);
    EXPECT_EQ(platform::FindFirstMatch("", "*"), std::nullopt) << "never the current directory";
}

TEST_F(Scratch, ClearingReadOnlyAddsOnlyTheOwnersWriteBit) {
    const mode_t modes[] = {0444, 0400, 0555, 04454, 0000};
    for (mode_t mode : modes) {
        std::string path = Make("f", "x", mode);
        EXPECT_TRUE(platform::EntryExists(path));
        EXPECT_TRUE(platform::IsReadOnly(path)) << std::oct << mode;
        EXPECT_TRUE(platform::ClearReadOnly(path));
        EXPECT_EQ(Mode(path), mode | 0200) << std::oct << mode;
        EXPECT_FALSE(platform::IsReadOnly(path));
        fs::remove(path);
    }
    std::string writable = Make("w", "x", 0640);
    EXPECT_TRUE(platform::ClearReadOnly(writable));
    EXPECT_EQ(Mode(writable), 0640u);

    std::string missing = (root / "missing").string();
    EXPECT_FALSE(platform::EntryExists(missing));
    EXPECT_FALSE(platform::IsReadOnly(missing));
    EXPECT_FALSE(platform::ClearReadOnly(missing));
}

TEST_F(Scratch, ReplacementKeepsModeFollowsLinksAndLeavesNothingBehind) {
    std::string path = Make("target.ini", "old", 0604);
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new"));
    EXPECT_EQ(testing_files::ReadFileBytes(path), "new");
    EXPECT_EQ(Mode(path), 0604u);

    fs::create_symlink("target.ini", root / "link.ini");
    ASSERT_TRUE(platform::ReplaceFileContents((root / "link.ini").string(), "via link"));
    EXPECT_TRUE(fs::is_symlink(root / "link.ini"));
    EXPECT_EQ(testing_files::ReadFileBytes(path), "via link");

    std::string created = (root / "created.ini").string();
    ASSERT_TRUE(platform::ReplaceFileContents(created, ""));
    EXPECT_TRUE(fs::is_regular_file(created));
    EXPECT_EQ(fs::file_size(created), 0u);

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"created.ini", "link.ini", "target.ini"}));
}

TEST_F(Scratch, FailedReplacementLeavesTheOldFile) {
    fs::create_directory(root / "dir.ini");
    EXPECT_FALSE(platform::ReplaceFileContents((root / "dir.ini").string(), "x"));
    EXPECT_TRUE(fs::is_directory(root / "dir.ini"));
    EXPECT_FALSE(platform::ReplaceFileContents((root / "no" / "x.ini").string(), "x"));
    EXPECT_FALSE(platform::ReplaceFileContents("", "x"));

    if (::geteuid() != 0) {  // root writes into any directory
        std::string path = Make("kept.ini", "old", 0644);
        ::chmod(root.c_str(), 0555);
        EXPECT_FALSE(platform::ReplaceFileContents(path, "new"));
        ::chmod(root.c_str(), 0700);
        EXPECT_EQ(testing_files::ReadFileBytes(path), "old");
    }
}

}  // namespace
