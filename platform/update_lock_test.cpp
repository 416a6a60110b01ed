// The update lock on every platform: what a holder lets others take, and what is no lock.
#include "platform/update_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/testing/update_lock_directory.h"

namespace {

using platform::UpdateLock;
using testing_lock::UpdateLockTest;
using Mode = UpdateLock::Mode;
using Result = UpdateLock::Result;

struct HolderCase {
    const char* name;
    Mode held;
    Mode wanted;
    Result result;
};

// Two lock objects stand for two processes (the lock belongs to its open file).
TEST_F(UpdateLockTest, AnUpdateExcludesEverythingAndPollsExcludeOnlyAnUpdate) {
    for (const HolderCase& c : {
             HolderCase{"update, then update", Mode::kExclusive, Mode::kExclusive,
                        Result::kUpdateRunning},
             HolderCase{"update, then poll", Mode::kExclusive, Mode::kShared,
                        Result::kUpdateRunning},
             HolderCase{"poll, then poll", Mode::kShared, Mode::kShared, Result::kTaken},
             HolderCase{"poll, then update", Mode::kShared, Mode::kExclusive,
                        Result::kPollsRunning},
         }) {
        SCOPED_TRACE(c.name);
        UpdateLock holder;
        UpdateLock other;
        ASSERT_EQ(holder.TryLock(c.held), Result::kTaken);
        EXPECT_TRUE(holder.Held());
        EXPECT_EQ(other.TryLock(c.wanted), c.result);
        EXPECT_EQ(other.Held(), c.result == Result::kTaken);
        other.Unlock();

        // Probing for polls left nothing behind: once the holder lets go, anyone takes it.
        holder.Unlock();
        EXPECT_FALSE(holder.Held());
        EXPECT_EQ(other.TryLock(Mode::kExclusive), Result::kTaken);
    }
}

using testing_lock::PlantedCase;

TEST_F(UpdateLockTest, APlantedDirectoryOrSecondNameIsNoLock) {
    namespace fs = std::filesystem;
    ExpectNoLockUnderItsName({
        PlantedCase{"second name of another file",
                    [](const std::string& file, const fs::path& elsewhere) {
                        testing_files::WriteFileBytes(elsewhere, "precious");
                        fs::create_hard_link(elsewhere, file);
                    }},
        PlantedCase{"directory",
                    [](const std::string& file, const fs::path&) { fs::create_directory(file); }},
    });
}

}  // namespace
