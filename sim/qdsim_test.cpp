#include <gtest/gtest.h>

#include "sim/sim_process_test.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Qdsim, StatusOfAFreshReaderThenUnplugPlugAndReset) {
    StateDirectory state;
    ASSERT_FALSE(std::filesystem::exists(state.State()));
    Outcome status = state.Qdsim("status");
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_THAT(status.out, HasSubstr("plugged: yes\n"));
    EXPECT_THAT(status.out, HasSubstr("code: flash code\n"));
    EXPECT_THAT(status.out, HasSubstr("scheme: 2 (extended status block)\n"));
    EXPECT_THAT(status.out, HasSubstr("version: 1140\n"));
    EXPECT_THAT(status.out, HasSubstr("flash sha256: "));
    const std::string freshHash = status.out.substr(status.out.find("flash sha256: "), 78);
    // The state file is private to the user.
    EXPECT_EQ(
        std::filesystem::status(state.State()).permissions() & std::filesystem::perms::group_all,
        std::filesystem::perms::none);

    ASSERT_EQ(state.Qdsim("unplug").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("plugged: no\n"));
    ASSERT_EQ(state.Qdsim("plug").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("plugged: yes\n"));

    ASSERT_EQ(state.Qdsim("reset --scheme 1 --version 0x1148").code, 0);
    status = state.Qdsim("status");
    EXPECT_THAT(status.out, HasSubstr("scheme: 1\n"));
    EXPECT_THAT(status.out, HasSubstr("version: 1148\n"));
    EXPECT_THAT(status.out, Not(HasSubstr(freshHash)));
    ASSERT_EQ(state.Qdsim("reset").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr(freshHash)) << "the same image again";
}

TEST(Qdsim, FaultsAreListedAndCleared) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("fault fail --op QDWriteFlash2 --at 3 --times always").code, 0);
    ASSERT_EQ(state.Qdsim("fault flip-bit --address 0xFEF0 --bit 1").code, 0);
    Outcome status = state.Qdsim("status");
    EXPECT_THAT(status.out, HasSubstr("fail --op QDWriteFlash2 --at 3 --times always"));
    EXPECT_THAT(status.out, HasSubstr("flip-bit --at 1 --times 1 --chance 1000 --address 0xfef0"));
    ASSERT_EQ(state.Qdsim("clear-faults").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("faults: none\n"));
}

TEST(Qdsim, BadInputFailsWithAMessageAndChangesNothing) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("reset --scheme 0").code, 0);
    const std::string before = ReadFileBytes(state.State());
    struct Case {
        const char* arguments;
        const char* message;
    };
    for (const Case& c :
         {Case{"", "usage: qdsim"}, Case{"frobnicate", "unknown command"},
          Case{"reset --scheme 3", "--scheme takes 0, 1 or 2"},
          Case{"reset --version 0x12345", "--version takes a 16-bit value"},
          Case{"reset --version", "needs a value"},
          Case{"reset --disks reader,floppy", "unknown disk kind 'floppy'"},
          Case{"fault", "a fault needs a kind"}, Case{"fault melt", "unknown fault kind 'melt'"},
          Case{"fault fail --op QDNothing", "unknown operation 'QDNothing'"},
          Case{"fault fail --at x", "bad value 'x' for --at"},
          Case{"plug now", "unexpected argument 'now'"}, Case{"seed", "seed: give one number"},
          Case{"log --everything", "unexpected argument"}}) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = state.Qdsim(c.arguments);
        EXPECT_NE(outcome.code, 0);
        EXPECT_THAT(outcome.err, HasSubstr(c.message));
    }
    EXPECT_EQ(ReadFileBytes(state.State()), before);

    // A state file that is not one is reported, not replaced.
    std::ofstream(state.State()) << "not a reader\n";
    const Outcome outcome = state.Qdsim("status");
    EXPECT_NE(outcome.code, 0);
    EXPECT_THAT(outcome.err, HasSubstr("not a simulated reader state"));
    EXPECT_EQ(ReadFileBytes(state.State()), "not a reader\n");
}

TEST(Qdsim, WithoutQdsimStateTheStateIsPrivateToTheUser) {
    StateDirectory state;
    const auto home = state.Directory() / "state-home";
    const Outcome outcome = state.Shell("unset QDSIM_STATE; XDG_STATE_HOME='" + home.string() +
                                        "' '" + VELQUIN_BUILD_DIR + "/qdsim' status");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const auto file = home / "velquin" / "qdsim.state";
    EXPECT_THAT(outcome.out, HasSubstr("state file: " + file.string() + "\n"));
    ASSERT_TRUE(std::filesystem::exists(file));
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(home / "velquin").permissions() & perms::all,
              perms::owner_all);
    EXPECT_EQ(std::filesystem::status(file).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
}

TEST(Qdsim, HelpForEveryCommand) {
    StateDirectory state;
    for (const char* command :
         {"status", "plug", "unplug", "reset", "fault", "clear-faults", "seed", "log"}) {
        SCOPED_TRACE(command);
        const Outcome outcome = state.Qdsim(std::string(command) + " --help");
        EXPECT_EQ(outcome.code, 0);
        EXPECT_THAT(outcome.out, HasSubstr(std::string("usage: qdsim ") + command));
    }
    EXPECT_FALSE(std::filesystem::exists(state.State())) << "help touches no reader";
    EXPECT_THAT(state.Qdsim("--help").out, HasSubstr("commands:"));
}

TEST(Qdsim, ConcurrentCommandsLoseNoChange) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("reset --no-latency").code, 0);
    const std::string qdsim = std::string("'") + VELQUIN_BUILD_DIR + "/qdsim'";
    const std::string loop =
        "for i in $(seq 25); do " + qdsim + " fault fail --op QDClose || exit 1; done";
    const Outcome outcome =
        state.Shell("( " + loop + " ) & ( " + loop + " ) & ( " + loop + " ) & wait");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const std::string status = state.Qdsim("status").out;
    std::size_t faults = 0;
    for (std::size_t at = status.find("fail --op QDClose"); at != std::string::npos;
         at = status.find("fail --op QDClose", at + 1)) {
        ++faults;
    }
    EXPECT_EQ(faults, 75u);
}

}  // namespace
}  // namespace sim::testing
