// qdsim on POSIX: the modes of the state's files, links planted in its way, temporary files
// of processes that ended, and commands of several processes at once.

#include <sys/wait.h>
#include <unistd.h>

#include "sim/testing/broken_states.h"
#include "sim/testing/sim_process.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;

TEST(Qdsim, TheStateIsPrivateToTheUser) {
    // The state directory starts without a state, so plug has to make one, and the modes checked
    // below are the ones qdsim itself gives its files.
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("plug").code, 0);
    // The state's companion files are named by appending a suffix to its full path. A file that is
    // absent fails as well, because status then reports perms::unknown, which has the group and
    // other bits set.
    for (const char* suffix : {"", ".flash", ".calls", ".lock"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(std::filesystem::status(state.State().string() + suffix).permissions() &
                      (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none);
    }
}

// A QDSIM_STATE that names a bench of several readers names no one state: qdsim asks for
// --state, makes nothing, and acts on the state --state names.
TEST(Qdsim, ABenchInQdsimStateNeedsTheStateNamed) {
    StateDirectory state;
    // The assignment puts two quoted paths, joined by a colon, before the command, so it holds for
    // that one run. The trailing blank lets each use append its arguments, and timeout turns a
    // hang into a failing exit code.
    const std::string bench = "QDSIM_STATE=" + StateDirectory::Quoted(state.State()) + ":" +
                              StateDirectory::Quoted(state.Directory() / "second.state") +
                              " timeout 60 '" + VELQUIN_BUILD_DIR + "/qdsim' ";
    const Outcome status = state.Shell(bench + "reset");
    EXPECT_EQ(status.code, 2);
    EXPECT_THAT(status.err, HasSubstr("QDSIM_STATE names several readers: name one of them with "
                                      "--state"));
    // Neither candidate may appear. A reset that silently picked the first or the last path of the
    // list would leave one of these files behind.
    EXPECT_FALSE(std::filesystem::exists(state.State()));
    EXPECT_FALSE(std::filesystem::exists(state.Directory() / "second.state"));
    // The variable still names two readers here, so success shows that --state takes precedence
    // over it.
    EXPECT_EQ(
        state.Shell(bench + "--state " + StateDirectory::Quoted(state.State()) + " reset").code, 0);
    EXPECT_TRUE(std::filesystem::exists(state.State()));
}

TEST(Qdsim, ResetNeverReplacesALinkNorWritesThroughIt) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("reset").code, 0);
    const fs::path real = state.Directory() / "real.state";
    // Moving a sound state aside and linking to it gives reset a target it could read and
    // overwrite if it followed the link.
    fs::rename(state.State(), real);
    fs::create_symlink(real, state.State());
    const auto before = Snapshot(real);
    const Outcome outcome = state.Qdsim("reset");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_THAT(outcome.err,
                HasSubstr(state.State().string() +
                          " is a symbolic link; it is not replaced (remove it first)"));
    // Two kinds of damage are ruled out: a rename over the link would turn it into a regular file,
    // and a write through it would change the bytes of the real state.
    EXPECT_TRUE(fs::is_symlink(state.State()));
    EXPECT_EQ(Snapshot(real).at(""), before.at(""));
}

TEST(Qdsim, APlantedLockLinkIsRefusedAndLeftoverTemporariesAreRemoved) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("reset").code, 0);
    // The child exists only to supply a process id that is no longer in use. It leaves by _exit so
    // that it neither runs the test program's exit handlers nor flushes its copied output buffers.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // The name carries the id of the ended child, which waitpid has already reaped; an unreaped
    // child would still count as an existing process. The next command that acts on the state is
    // expected to sweep the file away.
    const fs::path leftover = state.State().string() + ".tmp." + std::to_string(child) + ".0";
    testing_files::WriteFileBytes(leftover, "half a state");
    ASSERT_EQ(state.Qdsim("unplug").code, 0);
    EXPECT_FALSE(fs::exists(leftover)) << "its process ended";

    const fs::path victim = state.Directory() / "victim";
    testing_files::WriteFileBytes(victim, "precious");
    // Earlier commands have left a real lock file here, and create_symlink fails on a name that is
    // taken, so it has to go first.
    fs::remove(state.State().string() + ".lock");
    fs::create_symlink(victim, state.State().string() + ".lock");
    const Outcome outcome = state.Qdsim("reset");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_THAT(outcome.err, HasSubstr(".lock is a symbolic link; the lock is not taken through"));
    // Opening the lock through the link with truncation, or writing to it, would have destroyed
    // this text.
    EXPECT_EQ(ReadFileBytes(victim), "precious");
}

// The default place, too, gets a state only from a command that acts on the reader.
TEST(Qdsim, WithoutQdsimStateTheStateIsPrivateToTheUser) {
    StateDirectory state;
    const auto home = state.Directory() / "state-home";
    // Unsetting the variable in the shell makes qdsim fall back to its default place, and
    // XDG_STATE_HOME moves that place into the test's directory, away from the state of the user
    // who runs the tests.
    const auto qdsim = [&](const std::string& command) {
        return state.Shell("unset QDSIM_STATE; XDG_STATE_HOME='" + home.string() + "' '" +
                           VELQUIN_BUILD_DIR + "/qdsim' " + command);
    };
    const auto file = home / "velquin" / "qdsim.state";
    Outcome outcome = qdsim("status");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.err,
              "qdsim: no reader state at " + file.string() + " (qdsim reset makes one there)\n");
    // The check is on the topmost directory, so it also catches a status that only creates the
    // directories leading to the file.
    EXPECT_FALSE(std::filesystem::exists(home));
    ASSERT_EQ(qdsim("plug").code, 0);
    outcome = qdsim("status");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("state file: " + file.string() + "\n"));
    ASSERT_TRUE(std::filesystem::exists(file));
    using std::filesystem::perms;
    // The modes are compared exactly, 0700 for the directory and 0600 for the file. Masking with
    // perms::all drops the set-id and sticky bits, which a directory can inherit from its parent
    // on some systems.
    EXPECT_EQ(std::filesystem::status(home / "velquin").permissions() & perms::all,
              perms::owner_all);
    EXPECT_EQ(std::filesystem::status(file).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
}

TEST(Qdsim, ConcurrentCommandsLoseNoChange) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("reset --no-latency").code, 0);
    const std::string qdsim = std::string("'") + VELQUIN_BUILD_DIR + "/qdsim'";
    // Each command adds one more fault, so each has to read the state, extend it and write it
    // back. Two that overlapped without a lock would both start from the same list, and one
    // addition would vanish.
    const std::string loop =
        "for i in $(seq 25); do " + qdsim + " fault fail --op QDClose || exit 1; done";
    const Outcome outcome =
        state.Shell("( " + loop + " ) & ( " + loop + " ) & ( " + loop + " ) & wait");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const std::string status = state.Qdsim("status").out;
    // Each occurrence in the status text stands for one stored fault; searching on from at + 1
    // steps past the match just counted. Three loops of 25 commands must give 75.
    std::size_t faults = 0;
    for (std::size_t at = status.find("fail --op QDClose"); at != std::string::npos;
         at = status.find("fail --op QDClose", at + 1)) {
        ++faults;
    }
    EXPECT_EQ(faults, 75u);
}

}  // namespace
}  // namespace sim::testing
