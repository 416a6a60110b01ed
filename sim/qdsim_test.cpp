#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/broken_states_test.h"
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
        std::string arguments;
        const char* message;
    };
    for (const Case& c :
         {Case{"", "usage: qdsim"},
          Case{"frobnicate", "unknown command"},
          Case{"reset --scheme 3", "--scheme takes 0, 1 or 2"},
          Case{"reset --version 0x12345", "--version takes a 16-bit value"},
          Case{"reset --version", "needs a value"},
          Case{"reset --disks reader,floppy", "unknown disk kind 'floppy'"},
          Case{"fault", "a fault needs a kind"},
          Case{"fault melt", "unknown fault kind 'melt'"},
          Case{"fault fail --op QDNothing", "unknown operation 'QDNothing'"},
          Case{"fault fail --at x", "bad value 'x' for --at"},
          Case{"plug now", "unexpected argument 'now'"},
          Case{"seed", "seed: give one number"},
          Case{"seed -1", "seed: give one number"},
          Case{"reset --comeback-ms 3600001", "--comeback-ms takes 0 to 3600000"},
          Case{"reset --disks " + std::string(16 * 6, 'x'), "unknown disk kind 'xxxx"},
          Case{"reset --disks other,other,other,other,other,other,other,other,other,other,"
               "other,other,other,other,other,other,other",
               "at most 16 disks"},
          Case{"fault write-partial --value 5000", "write-partial takes --value 0 to 4096"},
          Case{"fault comeback-after-opens --value 0", "needs --value K"},
          Case{"status --xml", "unexpected argument '--xml'"},
          Case{"log --everything", "unexpected argument"}}) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = state.Qdsim(c.arguments);
        EXPECT_NE(outcome.code, 0);
        EXPECT_THAT(outcome.err, HasSubstr(c.message));
    }
    EXPECT_EQ(ReadFileBytes(state.State()), before);
}

TEST(Qdsim, ABrokenStateIsReportedNamingTheFileAndLeftAsItIs) {
    std::vector<BrokenState> cases = BrokenStates();
    // status reads the flash, too.
#ifndef _WIN32
    cases.push_back({"a FIFO for the flash",
                     [](const fs::path& state) { Fifo(state.string() + ".flash"); }, ".flash",
                     "is a FIFO, not a regular file"});
#endif
    cases.push_back(
        {"half a flash",
         [](const fs::path& state) { fs::resize_file(state.string() + ".flash", 65536); }, ".flash",
         "holds 65536 bytes, not 131072"});
    for (const BrokenState& broken : cases) {
        SCOPED_TRACE(broken.name);
        StateDirectory state;
        ASSERT_TRUE(MakeState(state.State()));
        broken.breakIt(state.State());
        const auto before = Snapshot(state.State());
        const Outcome outcome = state.Qdsim("status");
        EXPECT_EQ(outcome.code, 2) << "2: refused; 124: it hangs";
        EXPECT_THAT(outcome.err, HasSubstr("qdsim: "));
        EXPECT_THAT(outcome.err, HasSubstr(state.State().string() + broken.file));
        EXPECT_THAT(outcome.err, HasSubstr(broken.message));
        EXPECT_LT(outcome.err.size(), 400u);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(Snapshot(state.State()), before);
    }
}

TEST(Qdsim, ResetReplacesAStateThatCannotBeReadAndSaysSo) {
    StateDirectory state;
    testing_files::WriteFileBytes(state.State(), "not a reader\n");
    Outcome outcome = state.Qdsim("reset --scheme 1");
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.err,
              "qdsim: replaced the state, which could not be read: " + state.State().string() +
                  ": not a simulated reader state (it begins 'not a reader')\n");
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("scheme: 1\n"));
    EXPECT_EQ(state.Qdsim("reset").err, "") << "a sound state is replaced without a word";
}

TEST(Qdsim, StatusAndLogMakeNothingAtAStatePathGivenOnTheCommandLine) {
    StateDirectory state;
    const fs::path typo = state.Directory() / "sttae" / "deeper" / "reader.state";
    for (const std::string command : {"status", "status --json", "log"}) {
        SCOPED_TRACE(command);
        const Outcome outcome = state.Qdsim("--state " + state.Quoted(typo) + " " + command);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.err, "qdsim: no reader state at " + typo.string() +
                                   " (qdsim reset makes one there)\n");
        EXPECT_FALSE(fs::exists(state.Directory() / "sttae"));
        const fs::path beside = state.Directory() / "reader.state";
        EXPECT_EQ(state.Qdsim("--state " + state.Quoted(beside) + " " + command).code, 2);
        EXPECT_FALSE(fs::exists(beside));
    }
    // A state there is looked at; the default state is made on first use.
    ASSERT_EQ(state.Qdsim("--state " + state.Quoted(typo) + " reset").code, 0);
    EXPECT_EQ(state.Qdsim("--state " + state.Quoted(typo) + " status").code, 0);
    EXPECT_EQ(state.Qdsim("status").code, 0);
    EXPECT_TRUE(fs::exists(state.State()));
}

TEST(Qdsim, StatusAsJsonHoldsTheSameFacts) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("reset --scheme 1 --version 0x1148").code, 0);
    ASSERT_EQ(state.Qdsim("fault fail --op QDWriteFlash2 --at 3 --times always").code, 0);
    const Outcome text = state.Qdsim("status");
    const Outcome json = state.Qdsim("status --json");
    ASSERT_EQ(json.code, 0) << json.err;
    const auto facts = nlohmann::json::parse(json.out);
    EXPECT_EQ(facts["state_file"], state.State().string());
    EXPECT_EQ(facts["plugged"], true);
    EXPECT_EQ(facts["on_bus"], true);
    EXPECT_EQ(facts["code"], "flash");
    EXPECT_EQ(facts["scheme"], 1);
    EXPECT_EQ(facts["extended_status_block"], false);
    EXPECT_EQ(facts["version"], "1148");
    EXPECT_EQ(facts["flash_image_valid"], true);
    EXPECT_THAT(text.out, HasSubstr("flash sha256: " + facts["flash_sha256"].get<std::string>()));
    EXPECT_EQ(facts["register_fe3a"], 1);
    EXPECT_EQ(facts["open_handles"], 0);
    EXPECT_EQ(facts["calls_logged"], 0);
    ASSERT_EQ(facts["faults"].size(), 1u);
    EXPECT_EQ(facts["faults"][0]["kind"], "fail");
    EXPECT_EQ(facts["faults"][0]["op"], "QDWriteFlash2");
    EXPECT_EQ(facts["faults"][0]["at"], 3);
    EXPECT_EQ(facts["faults"][0]["times"], "always");
    EXPECT_THAT(text.out, HasSubstr("fail --op QDWriteFlash2 --at 3 --times always "));
}

TEST(Qdsim, VersionAndTheOperationsAFaultWatches) {
    StateDirectory state;
    const Outcome version = state.Qdsim("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("qdsim ") + VELQUIN_VERSION + "\n");
    const std::string help = state.Qdsim("fault --help").out;
    for (std::size_t i = 0; i < kOperationCount; ++i) {
        EXPECT_THAT(help, HasSubstr(" " + std::string(OperationName(static_cast<Operation>(i)))));
    }
    EXPECT_THAT(help, HasSubstr("flip-bit: QDReadFlash, QDReadFlash2, QDDmVerifyFlashWithRetry\n"));
    EXPECT_THAT(help, HasSubstr("fail: every operation\n"));
    EXPECT_FALSE(fs::exists(state.State()));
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

}  // namespace
}  // namespace sim::testing
