/*
 * Checks the POSIX side of the platform file functions against real entries in a fresh scratch
 * directory: first-match search, bounded reading, the read-only state and the replacement of
 * contents. Scratch makes files with exact permission bits and reads those bits back.
 * ReadRegularFile builds on it: the name of a case selects the entry that Entry() creates, and the
 * read is then checked against the same case. Several refusals are followed by a look at what is
 * left on disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/directory_search.h"
#include "platform/file_attributes.h"
#include "platform/file_read.h"
#include "platform/file_replace.h"
#include "platform/testing/read_cases.h"
#include "platform/testing/temp_files.h"

namespace fs = std::filesystem;

namespace {

class Scratch : public testing::Test {
  protected:
    std::string Make(const std::string& name, const std::string& bytes, mode_t mode) {
        std::string path = (root / name).string();
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before chmod can take away write access. Setting the mode afterwards also keeps the
        // umask out of it.
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
        return path;
    }
    static mode_t Mode(const std::string& path) {
        struct stat status {};
        // The mask drops the file type and keeps setuid, setgid and sticky with the nine
        // permission bits. A failed stat gives 0, the same as a file of mode 0000.
        return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
    }

    testing_files::TempDir scratch_;
    // Initialized from scratch_, so it must stay declared after it.
    const fs::path root = scratch_.Path();
};

TEST_F(Scratch, FirstMatchIsTheFirstInNameOrderAndCountsEveryKindOfEntry) {
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), std::nullopt);
    Make("notes.txt", "", 0644);
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), std::nullopt);
    // Many names, so that the order the file system lists them in is not the name order.
    for (const char* name : {"zeta.ini", "Beta.INI", "gamma.ini", "delta.ini", "Epsilon.ini",
                             "eta.ini", "theta.ini", "iota.ini", "kappa.ini", "mu.ini"}) {
        Make(name, "", 0644);
    }
    EXPECT_EQ(platform::FindFirstMatch(root.string() + "/", "*.ini"), "Beta.INI");
    fs::create_directory(root / "b.ini");
    // The order ignores case: "b.ini" precedes "beta.ini" because '.' (0x2E) sorts before 'e'
    // (0x65). By plain bytes "Beta.INI" would still come first, 'B' being less than 'b'.
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), "b.ini");
    ASSERT_EQ(::mkfifo((root / "a.ini").c_str(), 0644), 0);
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "*.ini"), "a.ini");
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "ZETA.ini"), "zeta.ini");
    Make("ZETA.INI", "", 0644);
    // The two names differ only in case, so the tie is expected to fall to byte order, where 'Z'
    // (0x5A) precedes 'z' (0x7A).
    EXPECT_EQ(platform::FindFirstMatch(root.string(), "zeta.ini"), "ZETA.INI");
    EXPECT_EQ(platform::FindFirstMatch((root / "none").string(), "*"), std::nullopt);
    EXPECT_EQ(platform::FindFirstMatch("", "*"), std::nullopt) << "never the current directory";
}

using testing_files::ReadCase;

class ReadRegularFile : public Scratch, public testing::WithParamInterface<ReadCase> {
  protected:
    // The entry the case reads, made in the scratch directory.
    std::string Entry() {
        const std::string name = GetParam().name;
        const std::string path = (root / "entry").string();
        if (name == "Fifo") {
            EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);  // no writer: a read would wait
        } else if (name == "LinkToDevZero") {
            fs::create_symlink("/dev/zero", path);
        } else if (name == "LinkToFifo") {
            EXPECT_EQ(::mkfifo((root / "fifo").c_str(), 0644), 0);
            // A relative target resolves from the link's own directory, so this reaches root /
            // "fifo" whatever the current directory is.
            fs::create_symlink("fifo", path);
        } else if (name == "DanglingLink") {
            fs::create_symlink("none", path);
        } else if (name == "LinkToFile") {
            Make("file", GetParam().content, 0644);
            fs::create_symlink("file", path);
        } else {
            return testing_files::MakeCommonEntry(GetParam(), root);
        }
        return path;
    }
};

TEST_P(ReadRegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
    testing_files::ExpectRead(Entry(), GetParam());
}

// Links, FIFOs and devices, besides the cases of every platform.
std::vector<ReadCase> ReadCases() {
    using platform::FileReadResult;
    std::vector<ReadCase> cases = testing_files::ReadCasesOfEveryPlatform();
    cases.insert(cases.end(),
                 {ReadCase{"LinkToFile", "[a]\r\n", 10, FileReadResult::kRead},
                  ReadCase{"DanglingLink", "", 10, FileReadResult::kMissing},
                  ReadCase{"Fifo", "", 10, FileReadResult::kUnreadable},
                  ReadCase{"LinkToFifo", "", 10, FileReadResult::kUnreadable},
                  ReadCase{"LinkToDevZero", "", 1 << 20, FileReadResult::kUnreadable}});
    return cases;
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits; Entry() also branches on it.
INSTANTIATE_TEST_SUITE_P(Entries, ReadRegularFile, testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of /proc reports no size; the limit still holds while it is read.
TEST(ReadRegularFileOfProc, GrowsWithoutASizeButNotPastTheLimit) {
    platform::FileBytes bytes;
    ASSERT_EQ(platform::ReadRegularFile("/proc/self/status", 1 << 20, bytes),
              platform::FileReadResult::kRead);
    EXPECT_EQ(std::string(bytes.data.get(), 5), "Name:");
    EXPECT_EQ(platform::ReadRegularFile("/proc/self/status", 100, bytes),
              platform::FileReadResult::kUnreadable);
}

TEST_F(Scratch, ClearingReadOnlyAddsOnlyTheOwnersWriteBit) {
    // None has the owner's write bit, and 04454 carries setuid: adding 0200 must give 04654, with
    // setuid and the group's execute bit intact.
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
    // Clearing what is already clear succeeds and changes no bits.
    std::string writable = Make("w", "x", 0640);
    EXPECT_TRUE(platform::ClearReadOnly(writable));
    EXPECT_EQ(Mode(writable), 0640u);

    // Other kinds of entries keep their permissions, also behind a link.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0444), 0);
    fs::create_directory(root / "dir");
    ::chmod((root / "dir").c_str(), 0555);
    fs::create_symlink("fifo", root / "fifo_link");
    for (const char* name : {"fifo", "fifo_link", "dir"}) {
        EXPECT_FALSE(platform::ClearReadOnly((root / name).string())) << name;
    }
    EXPECT_EQ(Mode((root / "fifo").string()), 0444u);
    EXPECT_EQ(Mode((root / "dir").string()), 0555u);
    ::chmod((root / "dir").c_str(), 0755);

    std::string missing = (root / "missing").string();
    EXPECT_FALSE(platform::EntryExists(missing));
    EXPECT_FALSE(platform::IsReadOnly(missing));
    EXPECT_FALSE(platform::ClearReadOnly(missing));
}

TEST_F(Scratch, ReplacementKeepsModeFollowsLinksAndLeavesNothingBehind) {
    // Under the common umask 022 a newly created file gets 0644, so 0604 afterwards shows that the
    // mode was carried over.
    std::string path = Make("target.ini", "old", 0604);
    ASSERT_TRUE(platform::ReplaceFileContents(path, "new"));
    EXPECT_EQ(testing_files::ReadFileBytes(path), "new");
    EXPECT_EQ(Mode(path), 0604u);

    fs::create_symlink("target.ini", root / "link.ini");
    ASSERT_TRUE(platform::ReplaceFileContents((root / "link.ini").string(), "via link"));
    // Replacing the link's own name would leave a regular file here and the old text in
    // target.ini.
    EXPECT_TRUE(fs::is_symlink(root / "link.ini"));
    EXPECT_EQ(testing_files::ReadFileBytes(path), "via link");

    std::string created = (root / "created.ini").string();
    ASSERT_TRUE(platform::ReplaceFileContents(created, ""));
    EXPECT_TRUE(fs::is_regular_file(created));
    EXPECT_EQ(fs::file_size(created), 0u);

    // A temporary file left by any of the three replacements would show up as a fourth name.
    EXPECT_EQ(testing_files::EntryNames(root),
              (std::set<std::string>{"created.ini", "link.ini", "target.ini"}));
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
        // The file itself is writable, but its directory admits no new entry, and the replacement
        // is expected to fail rather than fall back to writing in place. The directory's write
        // permission is given back afterwards, since its entries cannot be removed without it.
        EXPECT_FALSE(platform::ReplaceFileContents(path, "new"));
        ::chmod(root.c_str(), 0700);
        EXPECT_EQ(testing_files::ReadFileBytes(path), "old");
    }
}

}  // namespace
