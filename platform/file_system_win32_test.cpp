// The file system seams on Windows: the read-only attribute, the wildcard search of the
// system in name order, reading only files of the disk, and the one-step replacement that
// keeps the file's attributes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/directory_search.h"
#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "platform/testing/read_cases.h"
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
    std::set<std::string> Names() const { return testing_files::EntryNames(root); }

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

    // A directory is no file to make writable, whatever its attributes.
    fs::create_directory(root / "dir.ini");
    EXPECT_FALSE(platform::ClearReadOnly((root / "dir.ini").string()));
}

TEST_F(Scratch, NamesCompareWithoutRegardToCase) {
    Make("CONFIG.INI", "x");
    EXPECT_TRUE(platform::EntryExists((root / "config.ini").string()));
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), "CONFIG.INI");
}

TEST_F(Scratch, FirstMatchIsTheFirstInNameOrder) {
    // Many names, so that the order the search returns them in is not the name order.
    for (const char* name : {"zeta.ini", "Beta.INI", "gamma.ini", "delta.ini", "Epsilon.ini",
                             "eta.ini", "theta.ini", "iota.ini", "kappa.ini", "mu.ini"}) {
        Make(name, "");
    }
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), "Beta.INI");
    // Letters compare as capitals: "AB" comes before "A_", so "ab" before "A_" too.
    Make("A_.ini", "");
    Make("ab.ini", "");
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), "ab.ini");
    fs::create_directory(root / "a.ini");
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), "a.ini");
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "ZETA.ini"), "zeta.ini");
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

using testing_files::ReadCase;

class ReadRegularFile : public Scratch, public testing::WithParamInterface<ReadCase> {
  protected:
    void TearDown() override {
        if (pipe_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(pipe_);
        }
    }
    // The entry the case reads.
    std::string Entry() {
        const std::string name = GetParam().name;
        if (name == "NulDevice") {
            return "NUL";
        }
        if (name == "PipeWithoutWriter") {
            // A pipe whose server never writes: a read of it would wait for ever.
            const std::wstring pipe =
                L"\\\\.\\pipe\\velquin-read-" + std::to_wstring(::GetCurrentProcessId());
            pipe_ = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0,
                                       0, nullptr);
            EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
            return std::string(pipe.begin(), pipe.end());
        }
        return testing_files::MakeCommonEntry(GetParam(), root);
    }

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
};

TEST_P(ReadRegularFile, ReadsOnlyFilesOfTheDiskWithinTheLimit) {
    testing_files::ExpectRead(Entry(), GetParam());
}

// Devices and pipes, besides the cases of every platform.
std::vector<ReadCase> ReadCases() {
    using platform::FileReadResult;
    std::vector<ReadCase> cases = testing_files::ReadCasesOfEveryPlatform();
    cases.insert(cases.end(), {ReadCase{"NulDevice", "", 10, FileReadResult::kUnreadable},
                               ReadCase{"PipeWithoutWriter", "", 10, FileReadResult::kUnreadable}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Entries, ReadRegularFile, testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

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
