#pragma once
// Update lock tests: each test has a lock directory of its own, so parallel runs never meet.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "platform/update_lock.h"

namespace testing_lock {

// Something made under the lock file's name; `elsewhere` is a path outside the directory.
struct PlantedCase {
    const char* name;
    std::function<void(const std::string& lockFile, const std::filesystem::path& elsewhere)> plant;
};

class UpdateLockTest : public ::testing::Test {
  protected:
    void SetUp() override { testing_environment::Set("VELQUIN_LOCK_DIR", dir_.Path().string()); }
    void TearDown() override { testing_environment::Unset("VELQUIN_LOCK_DIR"); }

    std::string LockFile() const { return dir_.File("velquin-update.lock"); }

    // Whatever else stands under the lock file's name is never taken as the lock, and nothing
    // is created or changed through it.
    void ExpectNoLockUnderItsName(std::initializer_list<PlantedCase> cases) {
        namespace fs = std::filesystem;
        using platform::UpdateLock;
        testing_files::TempDir other;
        const fs::path target = other.Path() / "target";
        for (const PlantedCase& c : cases) {
            SCOPED_TRACE(c.name);
            c.plant(LockFile(), target);
            const bool targetExisted = fs::exists(target);
            UpdateLock lock;
            EXPECT_EQ(lock.TryLock(UpdateLock::Mode::kExclusive), UpdateLock::Result::kUnavailable);
            EXPECT_EQ(lock.TryLock(UpdateLock::Mode::kShared), UpdateLock::Result::kUnavailable);
            EXPECT_FALSE(lock.Held());
            EXPECT_NE(lock.Problem().find("velquin-update.lock"), std::string::npos)
                << lock.Problem();
            EXPECT_EQ(fs::exists(target), targetExisted);
            if (targetExisted) {
                EXPECT_EQ(testing_files::ReadFileBytes(target), "precious");
            }
            fs::remove_all(LockFile());
            fs::remove_all(target);
        }
    }

    testing_files::TempDir dir_;
};

}  // namespace testing_lock
