/*
 * Checks the naming and retention rules on plain lists of names, then saves and lists records in
 * real directories. The name tests build their input with NameAt, whose seconds decide which
 * record is older. The directory tests plant links, files, odd permissions or foreign owners under
 * a scratch directory, call SaveRecord or ListRecords, and compare the returned problem and what
 * is left on disk. Cases that need a directory or link of another user run only as root and are
 * otherwise reported as skipped.
 */
#include "platform/record_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"

namespace fs = std::filesystem;

namespace {

using testing_files::EntryNames;
using testing_files::ReadFileBytes;
using testing_files::TempDir;
using testing_files::WriteFileBytes;

// A user other than root, to own what the tests plant; chown takes the bare number, so no account
// of that number has to exist.
constexpr uid_t kNobody = 65534;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, set-id and sticky bits, so that the result can be compared with
// 0600 directly.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The name of a record that started `second` seconds into 2026-12-18 05:00 UTC.
std::string NameAt(int second, long pid = 100) {
    // The base is 05:00:00 UTC, so NameAt(60) is 20261218T050100Z-100.jsonl and a negative second
    // gives a name older than the base.
    return platform::RecordFileName(1797570000 + second, pid);
}

TEST(RecordNames, AreTheStartInUtcAndThePid) {
    EXPECT_EQ(platform::RecordFileName(1797573235, 4242), "20261218T055355Z-4242.jsonl");
    EXPECT_EQ(platform::RecordFileName(0, 1), "19700101T000000Z-1.jsonl");
    for (const char* name : {"20261218T055355Z-4242.jsonl", "19700101T000000Z-1.jsonl"}) {
        EXPECT_TRUE(platform::IsRecordFileName(name)) << name;
    }
    // These miss the form by one detail or so: no PID, another extension, no Z, a letter among the
    // digits, or a suffix or leading dot as a temporary file has.
    for (const char* name :
         {"", "20261218T055355Z-.jsonl", "20261218T055355Z-42.json", "20261218T055355-42.jsonl",
          "2026121xT055355Z-42.jsonl", "20261218T055355Z-42.jsonl.tmp",
          ".20261218T055355Z-42.jsonl.0", "20261218T055355Z-4a.jsonl", "KYV.log"}) {
        EXPECT_FALSE(platform::IsRecordFileName(name)) << name;
    }
}

TEST(RecordNames, TheNewestFiftyAreKeptAndOthersNeverRemoved) {
    std::vector<std::string> names = {"KYV.log", "notes.jsonl"};
    // With the two added below this makes 55 records, five more than are kept; the two foreign
    // names must not count towards the fifty.
    for (int second = 0; second < 53; ++second) {
        names.push_back(NameAt(second));
    }
    // Within one second a larger PID is the later process here too.
    names.push_back(NameAt(60, 99));
    // Compared as text, 1000 would sort before 99, because 1 is less than 9; the expected order
    // needs the PIDs compared as numbers.
    names.push_back(NameAt(60, 1000));
    const std::vector<std::string> removed = platform::RecordsBeyondKept(names);
    // The names to remove come newest first as well, so second 4 leads and second 0 ends the list.
    EXPECT_EQ(removed,
              (std::vector<std::string>{NameAt(4), NameAt(3), NameAt(2), NameAt(1), NameAt(0)}));
    const std::vector<std::string> newest = platform::RecordNamesNewestFirst(names);
    ASSERT_EQ(newest.size(), 55u);
    EXPECT_EQ(newest[0], NameAt(60, 1000));
    EXPECT_EQ(newest[1], NameAt(60, 99));
    EXPECT_TRUE(platform::RecordsBeyondKept({NameAt(1), NameAt(2)}).empty());
}

TEST(RecordDirectory, FollowsTheUsersStateDirectory) {
    struct Case {
        bool root;
        const char* stateHome;
        const char* home;
        const char* expected;
    };
    // Root ignores both variables. For others an unset, empty or relative state directory falls
    // back to the home directory, and without an absolute home there is no directory at all.
    for (const Case& c : std::vector<Case>{
             {true, "/home/ann/.state", "/home/ann", "/var/lib/velquin/records"},
             {false, "/home/ann/.state", "/home/ann", "/home/ann/.state/velquin/records"},
             {false, nullptr, "/home/ann", "/home/ann/.local/state/velquin/records"},
             {false, "relative/state", "/home/ann", "/home/ann/.local/state/velquin/records"},
             {false, "", "/home/ann", "/home/ann/.local/state/velquin/records"},
             {false, nullptr, nullptr, ""},
             {false, nullptr, "home/ann", ""},
         }) {
        // A std::string cannot be built from a null pointer, so unset values get a text of their
        // own in the trace.
        SCOPED_TRACE(std::string(c.stateHome ? c.stateHome : "(unset)") + " " +
                     (c.home ? c.home : "(unset)"));
        EXPECT_EQ(platform::UserRecordDirectory(c.root, c.stateHome, c.home), c.expected);
    }
}

// Tests keep their records in their private lock directory, never in the machine's or the
// user's; a lock directory that is not private gives no directory at all.
TEST(RecordDirectory, TheTestOverrideIsTheLockDirectorysRecords) {
    TempDir dir;
    testing_environment::Set("VELQUIN_LOCK_DIR", dir.Path().string());
    std::string problem;
    EXPECT_EQ(platform::RecordDirectory(problem), (dir.Path() / "records").string());
    EXPECT_EQ(problem, "");
    // Opening the directory to all makes it unfit as a lock directory, so the same call must now
    // return nothing and name the directory in the reason.
    fs::permissions(dir.Path(), fs::perms(0777));
    EXPECT_EQ(platform::RecordDirectory(problem), "");
    EXPECT_NE(problem.find(dir.Path().string()), std::string::npos) << problem;
    // The variable belongs to the whole process and would redirect later tests. Only EXPECT checks
    // come before this line, so a failed one still lets the test reach it.
    testing_environment::Unset("VELQUIN_LOCK_DIR");
}

// GoogleTest builds a new fixture for each test, so no test sees another's records. The records
// directory is not made here, because some tests need it missing or plant something else in its
// place.
class RecordStore : public testing::Test {
  protected:
    std::string Records() const { return scratch_.File("records"); }

    TempDir scratch_;
};

TEST_F(RecordStore, SavesWholeAndPrivateInADirectoryItMakes) {
    // Neither the directory nor the two above it exist yet, so the save has to make all three
    // levels.
    const std::string directory = scratch_.File("state/velquin/records");
    const platform::SavedRecord saved =
        platform::SaveRecord(directory, NameAt(1), "{\"type\":\"header\"}\n");
    ASSERT_EQ(saved.problem, "");
    EXPECT_EQ(saved.path, directory + "/" + NameAt(1));
    EXPECT_EQ(ReadFileBytes(saved.path), "{\"type\":\"header\"}\n");
    EXPECT_EQ(ModeOf(saved.path), 0600u);
    EXPECT_EQ(ModeOf(directory), 0700u);
    // No temporary file is left beside it.
    EXPECT_EQ(EntryNames(directory), (std::set<std::string>{NameAt(1)}));
}

// For each case something unfit is planted at the records path; saving and listing must both
// refuse it for the same reason, and nothing may be written there or behind a link.
TEST_F(RecordStore, ARefusedDirectoryGetsNothing) {
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path& records, const fs::path& elsewhere)> plant;
        const char* reason;
    };
    const fs::path elsewhere = scratch_.Path() / "elsewhere";
    const std::vector<Case> cases = {
        {"a link to a directory", false,
         [](const fs::path& records, const fs::path& target) {
             fs::create_directory(target);
             // The target itself is private, so the link is the only ground for refusing.
             fs::permissions(target, fs::perms(0700));
             fs::create_directory_symlink(target, records);
         },
         "a symbolic link"},
        {"a regular file", false,
         [](const fs::path& records, const fs::path&) { WriteFileBytes(records, "x"); },
         "no directory"},
        {"group-writable", false,
         [](const fs::path& records, const fs::path&) {
             fs::create_directory(records);
             // Set after the directory is made, because the umask could have taken away the
             // group's write bit at creation.
             fs::permissions(records, fs::perms(0770));
         },
         "others may write it"},
        {"world-writable", false,
         [](const fs::path& records, const fs::path&) {
             fs::create_directory(records);
             fs::permissions(records, fs::perms(0707));
         },
         "others may write it"},
        {"another user's", true,
         [](const fs::path& records, const fs::path&) {
             fs::create_directory(records);
             fs::permissions(records, fs::perms(0700));
             // A group of -1 leaves the group as it is. With mode 0700 already set, the owner is
             // the only thing wrong.
             ASSERT_EQ(::chown(records.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
         },
         "owned by another user"},
        {"root's but others may read it", true,
         [](const fs::path& records, const fs::path&) {
             fs::create_directory(records);
             // Nobody else may write here, so only the stricter rule for root refuses it; for
             // another user this mode would pass.
             fs::permissions(records, fs::perms(0755));
         },
         "not root's alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips just this case, so that the others still run for an ordinary user; the skip is
        // reported after the loop.
        if (c.needsRoot && ::geteuid() != 0) {
            continue;
        }
        c.plant(Records(), elsewhere);
        const platform::SavedRecord saved = platform::SaveRecord(Records(), NameAt(1), "x\n");
        EXPECT_EQ(saved.path, "");
        EXPECT_NE(saved.problem.find(Records()), std::string::npos) << saved.problem;
        EXPECT_NE(saved.problem.find(c.reason), std::string::npos) << saved.problem;
        std::string problem;
        EXPECT_TRUE(platform::ListRecords(Records(), problem).empty());
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        // Only the link case makes this directory; a file in it would mean that the save went
        // through the link.
        if (fs::is_directory(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere));
        }
        // symlink_status does not follow a link, so the check is left out for the planted link and
        // for the regular file.
        if (fs::is_directory(fs::symlink_status(Records()))) {
            EXPECT_TRUE(fs::is_empty(Records()));
        }
        // Removing a link leaves its target, so the target is removed separately; the next case
        // needs both paths free.
        fs::remove_all(Records());
        fs::remove_all(elsewhere);
    }
    // A failure recorded in the loop still counts as a failure after this skip.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the cases of another user's directory and of root's need root";
    }
}

// A link planted on the way to the directory by another user is not followed.
TEST_F(RecordStore, APlantedLinkOnTheWayIsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "planting a link of another user needs root";
    }
    const fs::path shared = scratch_.Path() / "shared";
    fs::create_directory(shared);
    // Writable by all with the sticky bit, as /tmp usually is: a place where another user could
    // plant a link.
    fs::permissions(shared, fs::perms(01777));
    const fs::path target = scratch_.Path() / "target";
    fs::create_directory(target);
    fs::create_directory_symlink(target, shared / "state");
    // lchown changes the owner of the link itself; chown would follow it and change the target.
    ASSERT_EQ(::lchown((shared / "state").c_str(), kNobody, static_cast<gid_t>(-1)), 0);
    // The link is a middle part of the path, not its end, so a check of the last part alone would
    // miss it.
    const platform::SavedRecord saved =
        platform::SaveRecord((shared / "state/records").string(), NameAt(1), "x\n");
    EXPECT_EQ(saved.path, "");
    EXPECT_NE(saved.problem.find("symbolic link"), std::string::npos) << saved.problem;
    EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(RecordStore, KeepsTheNewestFiftyRegularRecords) {
    fs::create_directory(Records());
    fs::permissions(Records(), fs::perms(0700));
    const fs::path records = Records();
    // Together with the record saved below these are 53 regular records, so seconds 0, 1 and 2
    // must go and 49 old ones stay beside the new one.
    for (int second = 0; second < 52; ++second) {
        WriteFileBytes(records / NameAt(second), "old\n");
    }
    // Older than any: a link, a directory and a file of another name are never removed, and
    // a link's target is never touched.
    const fs::path precious = scratch_.Path() / "precious";
    WriteFileBytes(precious, "precious");
    fs::create_symlink(precious, records / NameAt(-3));
    fs::create_directory(records / NameAt(-2));
    WriteFileBytes(records / "notes.txt", "mine");

    const platform::SavedRecord saved = platform::SaveRecord(Records(), NameAt(100), "new\n");
    ASSERT_EQ(saved.problem, "");
    std::set<std::string> expected = {NameAt(-3), NameAt(-2), "notes.txt", NameAt(100)};
    for (int second = 3; second < 52; ++second) {
        expected.insert(NameAt(second));
    }
    EXPECT_EQ(EntryNames(records), expected);
    EXPECT_EQ(ReadFileBytes(precious), "precious");

    std::string problem;
    const std::vector<platform::StoredRecord> listed = platform::ListRecords(Records(), problem);
    EXPECT_EQ(problem, "");
    // The 50 kept records plus the link and the directory, which bear record names and are listed
    // with a problem; notes.txt is left out.
    ASSERT_EQ(listed.size(), 52u);
    EXPECT_EQ(listed.front().name, NameAt(100));
    EXPECT_EQ(listed.front().lastLine, "new");
    // Newest first puts the directory of second -2 just before the link of second -3, which is
    // last.
    EXPECT_EQ(listed[listed.size() - 2].name, NameAt(-2));
    EXPECT_EQ(listed[listed.size() - 2].problem, "a symbolic link or no regular file");
    EXPECT_EQ(listed.back().problem, "a symbolic link or no regular file");
}

TEST_F(RecordStore, ListsFirstAndLastLinesAndNothingWhenMissing) {
    std::string problem;
    // A missing directory is an ordinary state, so the list is empty and no problem is set.
    EXPECT_TRUE(platform::ListRecords(Records(), problem).empty());
    EXPECT_EQ(problem, "");
    EXPECT_FALSE(fs::exists(Records())) << "a listing makes nothing";

    fs::create_directory(Records());
    fs::permissions(Records(), fs::perms(0700));
    WriteFileBytes(fs::path(Records()) / NameAt(1), "first\nmiddle\nlast\n");
    WriteFileBytes(fs::path(Records()) / NameAt(2), "only");
    WriteFileBytes(fs::path(Records()) / NameAt(3), "");
    // The first line is far longer than the bound while the last is short, so the last line can
    // only be right if it is read from the end of the file.
    WriteFileBytes(fs::path(Records()) / NameAt(4), std::string(200000, 'x') + "\nend\n");
    const std::vector<platform::StoredRecord> listed = platform::ListRecords(Records(), problem);
    EXPECT_EQ(problem, "");
    ASSERT_EQ(listed.size(), 4u);
    // The list is newest first, so index 3 is the record of second 1 and index 0 that of second 4.
    EXPECT_EQ(listed[3].firstLine, "first");
    EXPECT_EQ(listed[3].lastLine, "last");
    // Without any line feed the whole text is both the first and the last line.
    EXPECT_EQ(listed[2].firstLine, "only");
    EXPECT_EQ(listed[2].lastLine, "only");
    // An empty file gives two empty lines and is not a problem.
    EXPECT_EQ(listed[1].firstLine, "");
    EXPECT_EQ(listed[1].lastLine, "");
    EXPECT_EQ(listed[0].firstLine.size(), 65536u) << "a line is read only so far";
    EXPECT_EQ(listed[0].lastLine, "end");
}

}  // namespace
