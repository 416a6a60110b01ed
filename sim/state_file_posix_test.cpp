// The state store on POSIX: the modes of the files it makes, links planted in its way, and
// the temporary files of processes that ended.

#include <sys/wait.h>
#include <unistd.h>

#include "sim/testing/state_store_fixture.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

// Both levels above the state are missing, so the visit has to make them. Masking with perms::all
// leaves only the nine permission bits, so a set-group-id bit inherited from the parent does not
// spoil the comparison.
TEST_F(StateStore, FirstUseMakesFilesOfTheUsersOwn) {
    const fs::path state = directory_.Path() / "new" / "velquin" / "reader.state";
    std::string error;
    ASSERT_TRUE(WithState(
        state, [](SimulatedReader&) {}, &error))
        << error;
    using fs::perms;
    EXPECT_EQ(fs::status(state.parent_path()).permissions() & perms::all, perms::owner_all);
    for (const auto& [suffix, entry] : Snapshot(state)) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(fs::status(state.string() + suffix).permissions() & perms::all,
                  perms::owner_read | perms::owner_write);
    }
}

// The state is made first, so the first refusal can only come from a temporary file and not from a
// missing state.
TEST_F(StateStore, NoFileIsEverMadeOrWrittenThroughALink) {
    ASSERT_TRUE(MakeState(State()));
    const fs::path victim = directory_.Path() / "victim";
    testing_files::WriteFileBytes(victim, "precious");
    // Every name a temporary file of this process can take, taken by a link.
    const std::string prefix = State().string() + ".tmp." + std::to_string(::getpid()) + ".";
    for (int n = 0; n < 2000; ++n) {
        fs::create_symlink(victim, prefix + std::to_string(n));
    }
    const auto before = Snapshot(State());
    // Unplugging changes the text, which is replaced through a temporary file. An empty change
    // would need none and would get past the links.
    EXPECT_FALSE(Visit([](SimulatedReader& reader) { reader.Unplug(); }));
    EXPECT_THAT(error_, HasSubstr("cannot create " + prefix));
    EXPECT_EQ(Snapshot(State()), before);
    EXPECT_TRUE(fs::is_symlink(prefix + "0")) << "a live process's names are not removed";

    // The old lock has to go before a link can take its name. The empty change leaves the lock as
    // the only cause of failure.
    fs::remove(State().string() + ".lock");
    fs::create_symlink(victim, State().string() + ".lock");
    EXPECT_FALSE(Visit([](SimulatedReader&) {}));
    EXPECT_THAT(error_,
                HasSubstr(".lock is a symbolic link; the lock is not taken through a link"));
    EXPECT_EQ(testing_files::ReadFileBytes(victim), "precious");
}

TEST_F(StateStore, TemporariesOfProcessesThatEndedAreRemoved) {
    ASSERT_TRUE(MakeState(State()));
    // The child leaves by _exit, so it runs none of the test program's exit handlers. Until
    // waitpid reaps it, its id would still count as an existing process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    ExpectTemporariesOfEndedProcessesRemoved(static_cast<std::uint32_t>(child),
                                             static_cast<std::uint32_t>(::getppid()), 0);
}

}  // namespace
}  // namespace sim::testing
