// The records' store on Windows: a folder made private, records saved whole, the newest 50
// kept, and what is no record's regular file left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/record_store.h"
#include "platform/testing/temp_files.h"

namespace fs = std::filesystem;

namespace {

std::string NameAt(int second) {
    // The base is 05:00:00 UTC on 2026-12-18; the PID is fixed, so only the second decides the
    // order.
    return platform::RecordFileName(1797570000 + second, 100);
}

TEST(RecordStore, SavesKeepsTheNewestFiftyAndLists) {
    testing_files::TempDir scratch;
    const fs::path records = scratch.Path() / "records";
    // This save has to come first: it makes the folder that the files below are written into.
    platform::SavedRecord saved = platform::SaveRecord(records.string(), NameAt(0), "first\n");
    ASSERT_EQ(saved.problem, "");
    EXPECT_EQ(testing_files::ReadFileBytes(saved.path), "first\n");
    // With the saved record of second 0 these make 52.
    for (int second = 1; second < 52; ++second) {
        testing_files::WriteFileBytes(records / NameAt(second), "old\n");
    }
    // Older than all the records, so it would be the first to go if folders were counted.
    fs::create_directory(records / NameAt(-1));
    testing_files::WriteFileBytes(records / "notes.txt", "mine");

    saved = platform::SaveRecord(records.string(), NameAt(100), "header\nresult\n");
    ASSERT_EQ(saved.problem, "");
    std::set<std::string> expected = {NameAt(-1), "notes.txt", NameAt(100)};
    // The new record makes 53, so seconds 0, 1 and 2 go; 49 old ones and the new one are the
    // fifty.
    for (int second = 3; second < 52; ++second) {
        expected.insert(NameAt(second));
    }
    EXPECT_EQ(testing_files::EntryNames(records), expected);

    std::string problem;
    const auto listed = platform::ListRecords(records.string(), problem);
    EXPECT_EQ(problem, "");
    // The fifty records and the folder under a record's name; notes.txt is not listed.
    ASSERT_EQ(listed.size(), 51u);
    EXPECT_EQ(listed.front().name, NameAt(100));
    EXPECT_EQ(listed.front().firstLine, "header");
    EXPECT_EQ(listed.front().lastLine, "result");
    // Its time is 04:59:59, before all the others, so it comes last.
    EXPECT_EQ(listed.back().name, NameAt(-1));
    EXPECT_EQ(listed.back().problem, "a symbolic link or no regular file");

    // A file under the folder's name is no folder for records.
    testing_files::WriteFileBytes(scratch.Path() / "file", "x");
    saved = platform::SaveRecord((scratch.Path() / "file").string(), NameAt(1), "x\n");
    EXPECT_EQ(saved.path, "");
    EXPECT_NE(saved.problem.find("no directory"), std::string::npos) << saved.problem;
}

}  // namespace
