// The file system seams on Windows: the read-only attribute, the wildcard search of the
// system, and the one-step replacement that keeps the file's attributes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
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
    std::string Make(const std::string& name, const std::string& bytes, DWORD attributes = 0) {
        const fs::path path = root / name;
        testing_files::WriteFileBytes(path, bytes);
        if (attributes != 0) {
            ::SetFileAttributesW(path.wstring().c_str(), attributes);
        }
        return path.string();
    }
    static DWORD Attributes(const std::string& path) {
        return ::GetFileAttributesW(fs::path(path).wstring().c_str());
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    testing_files::TempDir scratch_;
    const fs::path root = scratch_.Path();
};

TEST_F(Scratch, ReadOnlyIsTheAttributeBit) {
    const std::string path = Make("f.ini", "x", FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(platform::EntryExists(path));
    EXPECT_TRUE(platform::IsReadOnly(path));
    EXPECT_TRUE(platform::ClearReadOnly(path));
    EXPECT_FALSE(platform::IsReadOnly(path));
    EXPECT_EQ(Attributes(path) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_TRUE(platform::ClearReadOnly(path)) << "already writable";

    const std::string missing = (root / "missing").string();
    EXPECT_FALSE(platform::EntryExists(missing));
    EXPECT_FALSE(platform::IsReadOnly(missing));
    EXPECT_FALSE(platform::ClearReadOnly(missing));
    EXPECT_TRUE(platform::EntryExists(root.string())) << "a directory is an entry too";
}

TEST_F(Scratch, NamesCompareWithoutRegardToCase) {
    Make("CONFIG.INI", "x");
    EXPECT_TRUE(platform::EntryExists((root / "config.ini").string()));
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), "CONFIG.INI");
}

TEST_F(Scratch, SearchTakesWholeLongNamesOnlyAndNeverTheCurrentDirectory) {
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), std::nullopt);
    Make("settings.inix", "");  // its short name ends in ".INI"
    Make("a.ini.bak", "");
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), std::nullopt);
    fs::create_directory(root / "dir.ini");
    EXPECT_EQ(platform::FindFirstMatch(root.string() + "/", "*.ini"), "dir.ini");
    EXPECT_EQ(platform::FindFirstMatch((root / "none").string(), "*"), std::nullopt);

    const fs::path previous = fs::current_path();
    fs::current_path(root);
    EXPECT_EQ(platform::FindFirstMatch("", "*.ini"), std::nullopt);
    fs::current_path(previous);
}

TEST_F(Scratch, ReplacementKeepsAttributesAndLeavesNothingBehind) {
    const std::string path = Make("target.ini", "old", FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new"));
    EXPECT_EQ(testing_files::ReadFileBytes(path), "new");
    EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_ARCHIVE, 0u);

    const std::string created = (root / "created.ini").string();
    ASSERT_TRUE(platform::ReplaceFileContents(created, ""));
    EXPECT_TRUE(fs::is_regular_file(created));
    EXPECT_EQ(fs::file_size(created), 0u);
    EXPECT_EQ(Names(), (std::set<std::string>{"created.ini", "target.ini"}));
}

TEST_F(Scratch, FailedReplacementLeavesTheOldFile) {
    fs::create_directory(root / "dir.ini");
    EXPECT_FALSE(platform::ReplaceFileContents((root / "dir.ini").string(), "x"));
    EXPECT_TRUE(fs::is_directory(root / "dir.ini"));
    EXPECT_FALSE(platform::ReplaceFileContents((root / "no" / "x.ini").string(), "x"));
    EXPECT_FALSE(platform::ReplaceFileContents("", "x"));

    // A read-only file is not replaced: the system refuses it.
    const std::string kept = Make("kept.ini", "old", FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(platform::ReplaceFileContents(kept, "new"));
    EXPECT_EQ(testing_files::ReadFileBytes(kept), "old");
    EXPECT_EQ(Names(), (std::set<std::string>{"dir.ini", "kept.ini"}));
}

}  // namespace
