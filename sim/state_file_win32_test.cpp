// The state store on Windows: the private directory it makes, the default place in
// %LOCALAPPDATA%, links and decoys planted in its way, a lock that another process holds, and
// the temporary files of processes that ended.

#include <windows.h>

#include <aclapi.h>

#include <chrono>
#include <future>

#include "platform/executable_path.h"
#include "platform/testing/environment.h"
#include "platform/testing/process_win32.h"
#include "sim/testing/state_store_fixture.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

// The helper program is looked up beside the running test, so the current directory does not
// matter.
std::filesystem::path LockHolder() {
    return platform::ExecutableDirectory() / "state_lock_holder.exe";
}

TEST_F(StateStore, FirstUseMakesADirectoryOnlyTheUserAndTheSystemMayEnter) {
    const fs::path state = directory_.Path() / "new" / "velquin" / "reader.state";
    std::string error;
    ASSERT_TRUE(WithState(
        state, [](SimulatedReader&) {}, &error))
        << error;
    // Its access list allows the system and this process's user, nobody else.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // On success `acl` points into `descriptor`, so it is never freed by itself, and the
    // descriptor is released only after the last entry has been looked at.
    ASSERT_EQ(::GetNamedSecurityInfoW(state.parent_path().wstring().c_str(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                                      &descriptor),
              ERROR_SUCCESS);
    // A null access list would not mean "nobody": Windows then grants everyone full access.
    ASSERT_NE(acl, nullptr);
    HANDLE token = nullptr;
    ASSERT_NE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token), 0);
    char user[256];
    DWORD size = sizeof user;
    ASSERT_NE(::GetTokenInformation(token, TokenUser, user, size, &size), 0);
    ::CloseHandle(token);
    // The SID lies in the `user` buffer behind the TOKEN_USER, so it stays valid after the token
    // is closed but not beyond that buffer.
    const PSID userSid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    EXPECT_EQ(acl->AceCount, 2);
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_NE(::GetAce(acl, i, reinterpret_cast<void**>(&ace)), 0);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // SidStart is just the first DWORD of a SID that runs on past the structure, so its
        // address serves as the SID.
        const PSID sid = &ace->SidStart;
        EXPECT_TRUE(::IsWellKnownSid(sid, WinLocalSystemSid) || ::EqualSid(sid, userSid)) << i;
    }
    ::LocalFree(descriptor);
}

// QDSIM_STATE is unset first because it would win over the default place.
TEST_F(StateStore, WithoutQdsimStateTheStateLivesInLocalAppData) {
    testing_environment::Unset("QDSIM_STATE");
    testing_environment::Set("LOCALAPPDATA", directory_.Path().string());
    const fs::path expected = directory_.Path() / "velquin" / "qdsim.state";
    std::string error;
    EXPECT_EQ(StatePath(&error), expected);
    ASSERT_TRUE(WithState(
        StatePath(&error), [](SimulatedReader&) {}, &error))
        << error;
    EXPECT_TRUE(fs::is_regular_file(expected));
    // A value that is no full path is not taken: the user's known folder is.
    testing_environment::Set("LOCALAPPDATA", "relative");
    // Where the known folder lies depends on the user, so only the last two parts of the path are
    // checked. No visit runs on it, so the test does not touch the user's own state.
    const fs::path known = StatePath(&error);
    EXPECT_TRUE(known.is_absolute()) << known;
    EXPECT_EQ(known.filename(), "qdsim.state");
    EXPECT_EQ(known.parent_path().filename(), "velquin");
}

// A link is planted first in place of the lock, then in place of the text.
TEST_F(StateStore, AReparsePointInPlaceOfAFileIsRefused) {
    ASSERT_TRUE(MakeState(State()));
    const fs::path victim = directory_.Path() / "victim";
    testing_files::WriteFileBytes(victim, "precious");
    const fs::path lock = State().string() + ".lock";
    fs::remove(lock);
    ::CreateSymbolicLinkW(lock.wstring().c_str(), victim.wstring().c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // The attributes are those of the link itself, not of its target, so the reparse flag tells
    // whether a link was really made. The result of the creating call is not enough for that.
    const DWORD attributes = ::GetFileAttributesW(lock.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "this system makes no symbolic link (wine 8 reports success and makes "
                        "none)";
    }
    EXPECT_FALSE(Visit([](SimulatedReader&) {}));
    EXPECT_THAT(error_,
                HasSubstr(".lock is a symbolic link; the lock is not taken through a link"));
    // The lock is taken before the state is loaded, so its link has to go or it would be refused
    // first again. The second link leads to a sound state, so the refusal is due to the link and
    // not to the contents.
    fs::remove(lock);
    fs::rename(State(), directory_.Path() / "elsewhere");
    ::CreateSymbolicLinkW(State().wstring().c_str(),
                          (directory_.Path() / "elsewhere").wstring().c_str(),
                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    EXPECT_EQ(Open(), 0);
    EXPECT_THAT(error_, HasSubstr("is a symbolic link, not a regular file"));
    EXPECT_EQ(testing_files::ReadFileBytes(victim), "precious");
}

// The decoys are regular files, so it is not enough to refuse links: a temporary file may only be
// made under a name that is still free.
TEST_F(StateStore, DecoysUnderEveryTemporaryNameAreNeverWrittenThrough) {
    ASSERT_TRUE(MakeState(State()));
    // Every name a temporary file of this process can take, taken by a file of someone else.
    const std::string prefix =
        State().string() + ".tmp." + std::to_string(::GetCurrentProcessId()) + ".";
    for (int n = 0; n < 2000; ++n) {
        testing_files::WriteFileBytes(prefix + std::to_string(n), "decoy");
    }
    const auto before = Snapshot(State());
    // Unplugging changes the text and so needs a temporary file. With all 2000 names taken the
    // visit fails and the state stays as it was.
    EXPECT_FALSE(Visit([](SimulatedReader& reader) { reader.Unplug(); }));
    EXPECT_THAT(error_, HasSubstr("cannot create " + prefix));
    EXPECT_EQ(Snapshot(State()), before);
    EXPECT_EQ(testing_files::ReadFileBytes(prefix + "0"), "decoy");
    EXPECT_EQ(testing_files::ReadFileBytes(prefix + "1999"), "decoy");

    // A folder in the place of the lock is no lock.
    fs::remove(State().string() + ".lock");
    fs::create_directory(State().string() + ".lock");
    EXPECT_FALSE(Visit([](SimulatedReader&) {}));
    EXPECT_THAT(error_, HasSubstr(".lock is a directory; the lock must be a regular file"));
}

// The visit runs on a thread of its own, since it blocks until the holder ends and this thread has
// to end it.
TEST_F(StateStore, AVisitWaitsWhileAnotherProcessHoldsTheLock) {
    ASSERT_TRUE(MakeState(State()));
    testing_process::HolderProcess holder(LockHolder(), L"\"" + State().wstring() + L"\"");
    ASSERT_TRUE(holder.Holding());
    // With std::launch::async the visit starts at once. A deferred one would make wait_for return
    // `deferred` instead of `timeout`.
    auto visit = std::async(std::launch::async, [this] {
        return Visit([](SimulatedReader& reader) { reader.Unplug(); });
    });
    // A timeout means that the visit is still waiting after half a second, neither finished nor
    // failed.
    EXPECT_EQ(visit.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    holder.End();  // its death releases the lock
    EXPECT_TRUE(visit.get()) << error_;
    // Starts as true, so the false expected below can only come from the state that the waiting
    // visit wrote.
    bool plugged = true;
    ASSERT_TRUE(Visit([&](SimulatedReader& reader) { plugged = reader.Plugged(); }));
    EXPECT_FALSE(plugged);
}

TEST_F(StateStore, TemporariesOfProcessesThatEndedAreRemoved) {
    ASSERT_TRUE(MakeState(State()));
    // It ends at once; the open handle keeps its id from being given to another process.
    testing_process::HolderProcess ended(LockHolder(), L"");
    // Started without a state to lock, the helper holds nothing, and only its process id is of use
    // here.
    ASSERT_FALSE(ended.Holding());
    // The first id belongs to the ended helper, the second to this test, which is still running.
    ExpectTemporariesOfEndedProcessesRemoved(ended.Id(), ::GetCurrentProcessId(), 7);
}

}  // namespace
}  // namespace sim::testing
