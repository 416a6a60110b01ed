// The update worker on POSIX: which signals wait for the update, and the POSIX ways to keep
// it from its lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/termination_hold.h"
#include "sim/testing/worker_fixture.h"

namespace {

using namespace testing_worker;

// A request to end the process is held while the update really runs, from the moment it has
// the lock to its end, and no sooner: while the update waits for other processes' polls to let
// go of the lock, SIGTERM ends the process at once; while it programs the reader, SIGTERM is
// carried out only after the update's end.
TEST_F(DLThreadTest, SignalsAreHeldOnlyWhileTheUpdateRuns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto startAndReport = [this](platform::Clock& clock) {
        platform::SetClock(&clock);
        worker_.m_bUpdating = true;
        worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
        worker_.PumpMessage();
        const auto results = dialog_.Results();
        std::fprintf(stderr, "update ended with %d\n",
                     results.empty() ? -1 : static_cast<int>(results.front().wParam));
        platform::EndIfTerminationPending();
        std::exit(0);
    };
    // The result box is skipped then: standard error says how the update ended, first.
    EXPECT_EXIT(
        {
            ActingClock clock(1, [] { std::raise(SIGTERM); });
            startAndReport(clock);
        },
        ::testing::KilledBySignal(SIGTERM),
        ": the update ended: Update Success!; a request to end the process came during it, so "
        "the process ends now\nupdate ended with 1\n");
    EXPECT_EXIT(
        {
            ActingClock clock(1, [this] {
                std::raise(SIGTERM);
                reader_.Unplug();
            });
            startAndReport(clock);
        },
        ::testing::KilledBySignal(SIGTERM),
        ": the update ended: Fail; a request to end the process came during it, so the process "
        "ends now\nupdate ended with 0\n");
    EXPECT_EXIT(
        {
            platform::UpdateLock otherProcess;
            otherProcess.TryLock(LockMode::kShared);
            ActingClock clock(1, [] { std::raise(SIGTERM); });
            startAndReport(clock);
        },
        ::testing::KilledBySignal(SIGTERM), "^$");
}

struct NoLockCase {
    const char* name;
    // Puts something under the lock file's name; `elsewhere` is a path outside its directory.
    std::function<void(const std::string& lockFile, const std::string& elsewhere)> plant;
};

TEST_F(DLThreadTest, WithoutTheLockTheUpdateFailsUntouchedAndSaysWhyOnPosix) {
    std::vector<NoLockCase> cases = {
        {"fifo", [](const std::string& file,
                    const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0); }},
        {"symbolic link",
         [](const std::string& file, const std::string& elsewhere) {
             testing_files::WriteFileBytes(elsewhere, "");
             std::filesystem::create_symlink(elsewhere, file);
         }},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another user's file", [](const std::string& file, const std::string&) {
                             testing_files::WriteFileBytes(file, "");
                             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                         }});
    }
    testing_files::TempDir other;
    for (const NoLockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lockFile = lockDir_.File("velquin-update.lock");
        c.plant(lockFile, other.File("target"));
        ExpectStartRefusedForWantOfTheLock(lockFile);
        std::filesystem::remove_all(lockFile);
        std::filesystem::remove_all(other.File("target"));
    }
}

// The worker's update leaves a record in the records' directory (the test's lock directory's
// own); one that cannot be saved changes nothing of the result and is said on standard error.
TEST_F(DLThreadTest, TheUpdateLeavesARecordAndAFailedSaveChangesNothing) {
    const std::filesystem::path records = lockDir_.Path() / "records";
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "records' directory others may write" : "records' directory");
        if (refused) {
            std::filesystem::remove_all(records);
            std::filesystem::create_directory(records);
            std::filesystem::permissions(records, std::filesystem::perms(0777));
        }
        dialog_.Take();
        worker_.m_bUpdating = true;
        worker_.PostThreadMessage(WM_DL_START_UPDATE, 0, 0);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(worker_.PumpMessage());
        platform::FlushTrace();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(dialog_.Results(), (std::vector<Posted>{{WM_DL_RESULT, 1, 0}}));
        const std::set<std::string> saved = testing_files::EntryNames(records);
        if (refused) {
            EXPECT_TRUE(saved.empty());
            EXPECT_EQ(errors, "velquin: the update's record was not saved: " + records.string() +
                                  ": others may write it\n");
            continue;
        }
        EXPECT_EQ(errors, "");
        ASSERT_EQ(saved.size(), 1u);
        std::string text = testing_files::ReadFileBytes(records / *saved.begin());
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.find("\"tool\":\"velquin\""), std::string::npos) << text.substr(0, 400);
        text.pop_back();
        const std::string last = text.substr(text.rfind('\n') + 1);
        EXPECT_NE(last.find("\"type\":\"result\""), std::string::npos) << last;
        EXPECT_NE(last.find("\"outcome\":\"updated\""), std::string::npos) << last;
    }
}

}  // namespace
