// The update lock on Windows: held by another process, released by its death, the machine's
// folder in the program data, and the override.
#include "platform/update_lock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/executable_path.h"
#include "platform/testing/environment.h"
#include "platform/testing/process_win32.h"
#include "platform/testing/temp_files.h"
#include "platform/testing/update_lock_directory.h"

namespace {

using platform::UpdateLock;
using testing_lock::UpdateLockTest;
using Mode = UpdateLock::Mode;
using Result = UpdateLock::Result;
namespace fs = std::filesystem;

testing_process::HolderProcess Holder(const wchar_t* mode) {
    return testing_process::HolderProcess(platform::ExecutableDirectory() / "lock_holder.exe",
                                          std::wstring(L"update ") + mode);
}

struct ProcessCase {
    const char* name;
    const wchar_t* held;
    Result shared;
    Result exclusive;
};

TEST_F(UpdateLockTest, AnotherProcessHoldsItUntilItDies) {
    for (const ProcessCase& c : {
             ProcessCase{"updating", L"exclusive", Result::kUpdateRunning, Result::kUpdateRunning},
             ProcessCase{"polling", L"shared", Result::kTaken, Result::kPollsRunning},
         }) {
        SCOPED_TRACE(c.name);
        testing_process::HolderProcess holder = Holder(c.held);
        ASSERT_TRUE(holder.Holding());
        UpdateLock lock;
        EXPECT_EQ(lock.TryLock(Mode::kShared), c.shared);
        EXPECT_EQ(lock.TryLock(Mode::kExclusive), c.exclusive);
        EXPECT_FALSE(lock.Held());
        holder.End();
        EXPECT_EQ(lock.TryLock(Mode::kExclusive), Result::kTaken);
    }
}

// Without the override the lock lives in the machine's program data (here the test prefix's).
TEST_F(UpdateLockTest, TheMachinesLockIsInTheProgramData) {
    testing_environment::Unset("VELQUIN_LOCK_DIR");
    UpdateLock lock;
    ASSERT_EQ(lock.TryLock(Mode::kShared), Result::kTaken) << lock.Problem();
    wchar_t programData[MAX_PATH] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH), 0u);
    EXPECT_TRUE(fs::is_regular_file(fs::path(programData) / "Velquin" / "velquin-update.lock"));
    EXPECT_FALSE(fs::exists(LockFile()));
}

// An override that names no folder is ignored: the machine's lock is used instead.
TEST_F(UpdateLockTest, AnOverrideThatIsNoFolderIsIgnored) {
    testing_files::WriteFileBytes(dir_.Path() / "file", "");
    for (const std::string& override :
         {dir_.File("file"), dir_.File("missing"), std::string("relative")}) {
        SCOPED_TRACE(override);
        testing_environment::Set("VELQUIN_LOCK_DIR", override);
        UpdateLock lock;
        EXPECT_EQ(lock.TryLock(Mode::kShared), Result::kTaken) << lock.Problem();
        lock.Unlock();
        EXPECT_FALSE(fs::exists(fs::path(override) / "velquin-update.lock"));
    }
}

}  // namespace
