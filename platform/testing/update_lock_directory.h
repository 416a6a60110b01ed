#pragma once
// Update lock tests: each test has a lock directory of its own, so parallel runs never meet.

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"

namespace testing_lock {

class UpdateLockTest : public ::testing::Test {
  protected:
    void SetUp() override { testing_environment::Set("VELQUIN_LOCK_DIR", dir_.Path().string()); }
    void TearDown() override { testing_environment::Unset("VELQUIN_LOCK_DIR"); }

    std::string LockFile() const { return dir_.File("velquin-update.lock"); }

    testing_files::TempDir dir_;
};

}  // namespace testing_lock
