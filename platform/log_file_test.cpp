#include "platform/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/testing/temp_files.h"

namespace fs = std::filesystem;

namespace {

using testing_files::ReadFileBytes;
using testing_files::TempDir;
using testing_files::WriteFileBytes;

constexpr uid_t kNobody = 65534;

class LogFile : public testing::Test {
  protected:
    // A directory with this mode and owner, in the scratch directory.
    fs::path Directory(const std::string& name, mode_t mode, uid_t owner) {
        const fs::path path = scratch_.Path() / name;
        fs::create_directory(path);
        EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }
    // A symbolic link of this owner.
    static void Link(const std::string& target, const fs::path& link, uid_t owner) {
        fs::create_symlink(target, link);
        EXPECT_EQ(::lchown(link.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }

    TempDir scratch_;
};

TEST_F(LogFile, CreatesThenAppendsWithCrLf) {
    const std::string path = scratch_.File("KYV.log");
    EXPECT_TRUE(platform::AppendToLogFile(path, "one\n"));
    EXPECT_TRUE(platform::AppendToLogFile(path, "two\nthree"));
    EXPECT_EQ(ReadFileBytes(path), "one\r\ntwo\r\nthree");
    EXPECT_FALSE(platform::AppendToLogFile("", "x\n"));
}

TEST_F(LogFile, OnlyARegularFileGetsTheEntry) {
    fs::create_directory(scratch_.Path() / "dir");
    ASSERT_EQ(::mkfifo(scratch_.File("fifo").c_str(), 0666), 0);
    // No reader: an open that waited for one would never end.
    EXPECT_FALSE(platform::AppendToLogFile(scratch_.File("fifo"), "x\n"));
    EXPECT_FALSE(platform::AppendToLogFile(scratch_.File("dir"), "x\n"));
    EXPECT_FALSE(platform::AppendToLogFile(scratch_.File("missing/KYV.log"), "x\n"));
    EXPECT_TRUE(fs::is_empty(scratch_.Path() / "dir"));
}

// A FIFO that has a reader would open for writing: under the name or at a link's end, it is
// refused without ever being opened (its reader sees no writer come and go).
TEST_F(LogFile, AFifoWithAReaderIsNeverOpened) {
    const std::string fifo = scratch_.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    Link(fifo, scratch_.Path() / "KYV.log", ::geteuid());
    Link("/dev/null", scratch_.Path() / "null.log", ::geteuid());
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& path : {fifo, scratch_.File("KYV.log"), scratch_.File("null.log")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(platform::AppendToLogFile(path, "x\n"));
    }
    pollfd hangUp{reader, POLLIN, 0};
    EXPECT_EQ(::poll(&hangUp, 1, 0), 0) << "a writer opened the FIFO";
    ::close(reader);
}

struct ShortWriteCase {
    const char* name;
    std::optional<std::string> before;  // the log before the entry; none: no log yet
    std::size_t room;                   // bytes the file may still grow by
};

// The file system takes only a part of an entry (here the file's size limit, as a full file
// system would): the part is cut off again, whether the log held entries, was empty or was
// made for this entry, and the next entry starts on a line of its own.
TEST_F(LogFile, AnEntryIsWrittenWholeOrNotAtAll) {
    const std::string path = scratch_.File("KYV.log");
    const std::string old = "old\r\n";
    for (const ShortWriteCase& c :
         {ShortWriteCase{"no room", old, 0}, ShortWriteCase{"a few bytes", old, 4},
          ShortWriteCase{"all but the line feed", old, 9},
          ShortWriteCase{"an empty log, a few bytes", "", 4},
          ShortWriteCase{"an empty log, all but the line feed", "", 13},
          ShortWriteCase{"a new log, a few bytes", std::nullopt, 4},
          ShortWriteCase{"a new log, all but the line feed", std::nullopt, 13}}) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        if (c.before) {
            WriteFileBytes(path, *c.before);
        }
        const std::size_t size = c.before ? c.before->size() : 0;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then only fails
            const rlimit limit{size + c.room, size + c.room};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(platform::AppendToLogFile(path, "Cmd Line :-w\n") ? 1 : 0);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the entry counted as written";
        const std::string kept = c.before.value_or("");
        EXPECT_EQ(ReadFileBytes(path), kept);

        EXPECT_TRUE(platform::AppendToLogFile(path, "next\n"));
        EXPECT_EQ(ReadFileBytes(path), kept + "next\r\n");
    }
}

TEST_F(LogFile, LinksOfTheProcessUserAreFollowedThroughChainsAndCreateTheirTarget) {
    fs::create_directories(scratch_.Path() / "a" / "b");
    WriteFileBytes(scratch_.Path() / "a" / "b" / "real.log", "old\r\n");
    fs::create_directory_symlink("a", scratch_.Path() / "to_a");
    Link("to_a/b/../b/real.log", scratch_.Path() / "relative.log", ::geteuid());
    Link(scratch_.File("relative.log"), scratch_.Path() / "absolute.log", ::geteuid());
    Link("created.log", scratch_.Path() / "dangling.log", ::geteuid());

    EXPECT_TRUE(platform::AppendToLogFile(scratch_.File("absolute.log"), "new\n"));
    EXPECT_EQ(ReadFileBytes(scratch_.Path() / "a" / "b" / "real.log"), "old\r\nnew\r\n");
    EXPECT_TRUE(fs::is_symlink(scratch_.Path() / "absolute.log"));
    EXPECT_TRUE(platform::AppendToLogFile(scratch_.File("dangling.log"), "first\n"));
    EXPECT_EQ(ReadFileBytes(scratch_.Path() / "created.log"), "first\r\n");

    Link("loop2.log", scratch_.Path() / "loop1.log", ::geteuid());
    Link("loop1.log", scratch_.Path() / "loop2.log", ::geteuid());
    EXPECT_FALSE(platform::AppendToLogFile(scratch_.File("loop1.log"), "x\n"));
}

struct LinkCase {
    const char* name;
    mode_t directoryMode;
    bool directoryOfNobody;  // else of the process's user
    bool followed;
};

class PlantedLink : public LogFile, public testing::WithParamInterface<LinkCase> {};

// A link owned by another user (nobody), in a directory of each kind.
TEST_P(PlantedLink, IsFollowedOnlyWhereNoOneElseCouldHavePlantedIt) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making files of another user needs root";
    }
    const LinkCase& c = GetParam();
    const fs::path victim = scratch_.Path() / "victim";
    WriteFileBytes(victim, "kept\n");
    const fs::path shared =
        Directory("shared", c.directoryMode, c.directoryOfNobody ? kNobody : ::geteuid());
    Link(victim.string(), shared / "KYV.log", kNobody);

    EXPECT_EQ(platform::AppendToLogFile((shared / "KYV.log").string(), "entry\n"), c.followed);
    EXPECT_EQ(ReadFileBytes(victim), c.followed ? "kept\nentry\r\n" : "kept\n");
    EXPECT_TRUE(fs::is_symlink(shared / "KYV.log"));

    // The same link met further on, behind a link of the process's own user.
    const fs::path own = Directory("own", 0755, ::geteuid());
    Link((shared / "KYV.log").string(), own / "KYV.log", ::geteuid());
    EXPECT_EQ(platform::AppendToLogFile((own / "KYV.log").string(), "again\n"), c.followed);

    // And a planted link to a directory on the way.
    const fs::path elsewhere = Directory("elsewhere", 0755, ::geteuid());
    WriteFileBytes(elsewhere / "KYV.log", "");
    Link(elsewhere.string(), shared / "dir", kNobody);
    EXPECT_EQ(platform::AppendToLogFile((shared / "dir" / "KYV.log").string(), "x\n"), c.followed);
    EXPECT_EQ(ReadFileBytes(elsewhere / "KYV.log"), c.followed ? "x\r\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Directories, PlantedLink,
    testing::Values(LinkCase{"StickyWorldWritableOfTheProcessUser", 01777, false, false},
                    LinkCase{"WorldWritableNotSticky", 0777, false, false},
                    LinkCase{"StickyWorldWritableOfTheLinksOwner", 01777, true, true},
                    LinkCase{"NotWritableByOthers", 0755, false, true},
                    LinkCase{"GroupWritable", 0775, false, false},
                    LinkCase{"StickyGroupWritableOfTheLinksOwner", 01775, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
