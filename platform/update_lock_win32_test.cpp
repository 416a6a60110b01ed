// The update lock on Windows: held by another process, released by its death, the machine's
// folder in the program data, and the override.
#include "platform/update_lock.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// The SDDL of an entry's owner and access list.
std::wstring Security(const fs::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"";
    }
    LPWSTR text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
        nullptr);
    std::wstring sddl = text != nullptr ? text : L"";
    ::LocalFree(text);
    ::LocalFree(descriptor);
    return sddl;
}

// Gives the entry this owner and access list (SDDL), as its maker could.
void SetSecurity(const fs::path& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<LPWSTR>(path.wstring().c_str()), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION,
                                      owner, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(descriptor);
}

// A user of the machine who is neither the system, nor an administrator, nor this process.
constexpr wchar_t kOtherUser[] = L"S-1-5-21-1000000001-1000000002-1000000003-1001";

fs::path MachineFolder() {
    wchar_t programData[MAX_PATH] = {};
    EXPECT_GT(::GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH), 0u);
    return fs::path(programData) / "Velquin";
}

struct MachineFolderCase {
    const char* name;
    // Leaves the machine's folder (`folder`) as another user, or a careless one, might have;
    // false when this system could not keep what it set.
    std::function<bool(const fs::path& folder)> prepare;
    bool security;  // whether the case sets an owner or an access list
};

// Without the override the lock lives in the machine's program data, in a folder that only
// the system and the administrators may change. Whatever another user made of that folder
// before, the run (with the administrators' rights) takes it over: the folder becomes the
// administrators' own, with an access list of its own that lets no one else change it, and
// another user's lock file goes. A wine prefix keeps no owners or access lists on its files
// (it shows ones made from the Unix modes), so there the cases that set them are left out.
TEST_F(UpdateLockTest, TheMachinesLockIsInAFolderOnlyAdministratorsMayChange) {
    testing_environment::Unset("VELQUIN_LOCK_DIR");
    const std::wstring otherOwns = std::wstring(L"O:") + kOtherUser + L"D:P(A;OICI;FA;;;" +
                                   kOtherUser + L")(A;OICI;0x1200a9;;;WD)";
    const std::vector<MachineFolderCase> cases = {
        {"missing", [](const fs::path&) { return true; }, false},
        {"a file in its place",
         [](const fs::path& f) {
             testing_files::WriteFileBytes(f, "squatted");
             return true;
         },
         false},
        {"another user's folder",
         [&](const fs::path& f) {
             fs::create_directory(f);
             SetSecurity(f, otherOwns.c_str());
             return Security(f).find(kOtherUser) != std::wstring::npos;
         },
         true},
        {"a folder everyone may change",
         [](const fs::path& f) {
             fs::create_directory(f);
             SetSecurity(f, L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)");
             return Security(f).find(L"FA;;;WD)") != std::wstring::npos;
         },
         true},
        {"a lock file of another user",
         [&](const fs::path& f) {
             fs::create_directory(f);
             testing_files::WriteFileBytes(f / "velquin-update.lock", "");
             SetSecurity(f / "velquin-update.lock", otherOwns.c_str());
             return Security(f / "velquin-update.lock").find(kOtherUser) != std::wstring::npos;
         },
         true},
    };
    for (const MachineFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        fs::remove_all(MachineFolder(), error);
        if (!c.prepare(MachineFolder())) {
            std::printf("left out (no security kept here): %s\n", c.name);
            continue;
        }
        UpdateLock lock;
        ASSERT_EQ(lock.TryLock(Mode::kShared), Result::kTaken) << lock.Problem();
        EXPECT_TRUE(fs::is_directory(MachineFolder()));
        EXPECT_TRUE(fs::is_regular_file(MachineFolder() / "velquin-update.lock"));
        EXPECT_FALSE(fs::exists(LockFile()));
        const std::wstring folder = Security(MachineFolder());
        EXPECT_EQ(folder.find(kOtherUser), std::wstring::npos);
        if (c.security) {
            EXPECT_EQ(folder.find(L"FA;;;WD)"), std::wstring::npos);
            EXPECT_NE(folder.find(L"D:P"), std::wstring::npos) << "it inherits nothing";
        }
        EXPECT_EQ(Security(MachineFolder() / "velquin-update.lock").find(kOtherUser),
                  std::wstring::npos);
    }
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
