// Runs the real velquinctl with the simulated reader's shared library beside it, each test
// with a reader state and an update lock directory of its own, and no system bus.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/testing/pty_terminal.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "platform/update_lock.h"
#include "platform/sha256.h"
#include "sim/sim_process_test.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sim::testing::Outcome;
using testing::HasSubstr;
using testing::Not;

const std::string kCtl = VELQUIN_BUILD_DIR "/velquinctl";
const std::string kQdsim = VELQUIN_BUILD_DIR "/qdsim";
// A fresh reader whose resets and calls take no time worth waiting for.
const std::string kFast = " --comeback-ms 10 --no-latency";

class Velquinctl : public testing::Test {
  protected:
    // velquinctl with these arguments, nothing on its standard input, QDSIM and CTL naming
    // the programs for `before` (shell commands run first).
    Outcome Run(const std::string& arguments, const std::string& before = "",
                const std::string& program = kCtl) const {
        return sim_.Shell("Q='" + kQdsim + "'; C='" + program + "'; " + before +
                          " DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent timeout 120 \"$C\" " +
                          arguments + " </dev/null");
    }
    void Reader(const std::string& qdsimArguments) const {
        const Outcome outcome = sim_.Qdsim(qdsimArguments);
        ASSERT_EQ(outcome.code, 0) << outcome.err;
    }
    json SimStatus() const { return json::parse(sim_.Qdsim("status --json").out); }
    std::string StateBytes() const { return testing_files::ReadFileBytes(sim_.State()); }

    sim::testing::StateDirectory sim_;
};

// One update and what it must leave behind.
struct UpdateCase {
    const char* name;
    std::string setup;  // shell commands; $Q is qdsim, $C velquinctl
    std::string options;
    int exitCode;
    const char* outcome;
    bool changed;
    const char* failedStep;  // null: none
    json readerAfter;        // the fields of reader_after that must hold
    json simAfter;           // the fields of qdsim status that must hold
};

std::string Reset(const std::string& arguments) {
    return "\"$Q\" reset " + arguments + kFast + " >/dev/null && ";
}

const std::string kInRomCode =
    Reset("--scheme 2") +
    "\"$Q\" fault fail --op QDWriteFlash2 --times always >/dev/null && "
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \"$C\" update --yes >/dev/null; "
    "\"$Q\" clear-faults >/dev/null && ";

std::vector<UpdateCase> UpdateCases() {
    const json updated = {{"present", true}, {"mode", "flash"}, {"version", "1148"}};
    const json simUpdated = {{"code", "flash"}, {"version", "1148"}, {"flash_image_valid", true}};
    const json romCode = {{"present", true}, {"mode", "rom"}, {"version", "0000"}};
    return {
        {"Scheme0", Reset("--scheme 0 --version 1140"), "", 0, "updated", true, nullptr, updated,
         simUpdated},
        {"Scheme1", Reset("--scheme 1 --version 1140"), "", 0, "updated", true, nullptr, updated,
         simUpdated},
        {"Scheme2", Reset("--scheme 2 --version 1140"), "", 0, "updated", true, nullptr, updated,
         simUpdated},
        {"UpToDate", Reset("--version 1148"), "", 0, "up_to_date", false, nullptr, updated,
         simUpdated},
        {"UpToDateForced", Reset("--version 1148"), "--force", 0, "updated", true, nullptr, updated,
         simUpdated},
        {"NewerRefused",
         Reset("--version 1150"),
         "",
         5,
         "refused_older",
         false,
         nullptr,
         {{"mode", "flash"}, {"version", "1150"}},
         {{"version", "1150"}}},
        {"NewerAllowed", Reset("--version 1150"), "--allow-older", 0, "updated", true, nullptr,
         updated, simUpdated},
        {"RomCodeRepaired", kInRomCode, "", 0, "updated", true, nullptr, updated, simUpdated},
        {"NoReader",
         Reset("") + "\"$Q\" unplug >/dev/null && ",
         "",
         2,
         "no_reader",
         false,
         nullptr,
         {{"present", false}},
         {{"plugged", false}}},
        {"WriteAlwaysFails",
         Reset("--scheme 2") + "\"$Q\" fault fail --op QDWriteFlash2 --times always >/dev/null && ",
         "",
         1,
         "failed",
         true,
         "write",
         romCode,
         {{"code", "rom"}, {"version", "0000"}, {"flash_image_valid", false}}},
        {"UnpluggedWhileWriting",
         Reset("--scheme 1") + "\"$Q\" fault unplug --op QDWriteFlash --at 5 >/dev/null && ",
         "",
         1,
         "failed",
         true,
         "write",
         {{"present", false}},
         {{"plugged", false}}},
    };
}

class UpdateOutcome : public Velquinctl, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateOutcome, ExitCodeJsonAndTheReaderAfterwards) {
    const UpdateCase& c = GetParam();
    const Outcome outcome = Run("update --yes --json " + c.options, c.setup);
    ASSERT_EQ(outcome.code, c.exitCode) << outcome.out << outcome.err;
    const json result = json::parse(outcome.out);
    EXPECT_EQ(result["format_version"], 1);
    EXPECT_EQ(result["command"], "update");
    EXPECT_EQ(result["outcome"], c.outcome);
    EXPECT_EQ(result["exit_code"], c.exitCode);
    EXPECT_EQ(result["changed"], c.changed);
    EXPECT_EQ(result["failed_step"], c.failedStep == nullptr ? json() : json(c.failedStep));
    for (const auto& [field, value] : c.readerAfter.items()) {
        EXPECT_EQ(result["reader_after"][field], value) << field;
    }
    const json sim = SimStatus();
    for (const auto& [field, value] : c.simAfter.items()) {
        EXPECT_EQ(sim[field], value) << field;
    }
    if (c.changed) {
        EXPECT_GE(result["attempts"].get<int>(), 1);
        EXPECT_EQ(result["scheme"], sim["scheme"]);
    }
    if (c.failedStep != nullptr) {
        EXPECT_THAT(result["message"].get<std::string>(),
                    HasSubstr(std::string("at the ") + c.failedStep + " step"));
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, UpdateOutcome, testing::ValuesIn(UpdateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Velquinctl, AFailureNamesTheStepAndWhatToDoNext) {
    const Outcome outcome = Run("update --yes", Reset("--scheme 1") +
                                                    "\"$Q\" fault fail --op QDWriteFlash "
                                                    "--times always >/dev/null && ");
    EXPECT_EQ(outcome.code, 1);
    EXPECT_THAT(outcome.out, HasSubstr("the update failed at the write step after 3 attempts; "
                                       "the reader is in ROM code (0000): run the update again"));
    EXPECT_THAT(outcome.out, HasSubstr("reader afterwards: ROM code (0000)"));
}

TEST_F(Velquinctl, StatusTellsTheReaderTheImageAndWhetherAnUpdateIsNeeded) {
    Reader("reset --scheme 1 --version 1140" + kFast);
    Outcome outcome = Run("status --json");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    json status = json::parse(outcome.out);
    EXPECT_EQ(
        status["reader"],
        json(
            {{"present", true}, {"mode", "flash"}, {"product_id", "0x0120"}, {"version", "1140"}}));
    EXPECT_EQ(status["scheme"], 1);
    EXPECT_EQ(status["update_needed"], true);
    EXPECT_EQ(status["image"]["version"], "1148");

    Reader("reset --version 1148" + kFast);
    EXPECT_EQ(json::parse(Run("status --json").out)["update_needed"], false);

    Reader("unplug");
    outcome = Run("status --json");
    EXPECT_EQ(outcome.code, 2);
    status = json::parse(outcome.out);
    EXPECT_EQ(status["reader"], json({{"present", false}}));
    EXPECT_EQ(status["scheme"], nullptr);
    EXPECT_EQ(status["exit_code"], 2);
}

TEST_F(Velquinctl, ImageIsTheEmbeddedOne) {
    std::ifstream file(VELQUIN_FIRMWARE_IMAGE, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const auto digest = platform::Sha256(bytes);
    ASSERT_TRUE(digest);
    std::string hex;
    for (const std::uint8_t byte : *digest) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        hex += text;
    }
    const Outcome outcome = Run("image --json");
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(json::parse(outcome.out),
              json({{"format_version", 1},
                    {"command", "image"},
                    {"image", {{"version", "1148"}, {"size", bytes.size()}, {"sha256", hex}}},
                    {"exit_code", 0}}));
}

TEST_F(Velquinctl, AnotherUpdateHoldingTheLockGivesThreeAndTheReaderIsLeftAlone) {
    Reader("reset --version 1140" + kFast);
    testing_environment::Set("VELQUIN_LOCK_DIR", sim_.Directory().string());
    platform::UpdateLock lock;
    ASSERT_EQ(lock.TryLock(platform::UpdateLock::Mode::kExclusive),
              platform::UpdateLock::Result::kTaken);
    testing_environment::Unset("VELQUIN_LOCK_DIR");
    const std::string before = StateBytes();

    for (const char* options : {"", "--wait 1", "--wait=0"}) {
        SCOPED_TRACE(options);
        const Outcome outcome = Run(std::string("update --yes --json ") + options);
        EXPECT_EQ(outcome.code, 3);
        const json result = json::parse(outcome.out);
        EXPECT_EQ(result["outcome"], "locked");
        EXPECT_EQ(result["changed"], false);
    }
    EXPECT_EQ(Run("status").code, 3);
    EXPECT_EQ(StateBytes(), before);
}

TEST_F(Velquinctl, ALibraryThatCannotServeGivesFour) {
    testing_files::TempDir installation;
    fs::copy_file(kCtl, installation.Path() / "velquinctl");
    const std::string program = (installation.Path() / "velquinctl").string();
    // Without any library, then with one that lacks operations.
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial library" : "no library");
        if (partial) {
            fs::copy_file(fs::path(VELQUIN_BUILD_DIR) / "tests" / PARTIAL_LIBRARY_FILE_NAME,
                          installation.Path() / "libQdCRLib.so");
        }
        Outcome outcome = Run("update --yes --json", "", program);
        EXPECT_EQ(outcome.code, 4) << outcome.err;
        const json result = json::parse(outcome.out);
        EXPECT_EQ(result["outcome"], "library_unavailable");
        EXPECT_EQ(result["failed_step"], "library");
        EXPECT_THAT(result["message"].get<std::string>(), HasSubstr("reader library"));
        outcome = Run("status", "", program);
        EXPECT_EQ(outcome.code, 4);
    }
}

// Bad input: a clear message, the usage code, nothing on standard output, the reader untouched.
struct BadInput {
    const char* name;
    const char* arguments;
    const char* message;
};

class BadInputRun : public Velquinctl, public testing::WithParamInterface<BadInput> {};

TEST_P(BadInputRun, IsRefusedBeforeAnythingHappens) {
    Reader("reset --version 1140" + kFast);
    const std::string before = StateBytes();
    const Outcome outcome = Run(GetParam().arguments);
    EXPECT_EQ(outcome.code, 64);
    EXPECT_EQ(outcome.out, "");
    EXPECT_THAT(outcome.err, HasSubstr(GetParam().message));
    EXPECT_THAT(outcome.err, HasSubstr("Try 'velquinctl --help'"));
    EXPECT_EQ(StateBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputRun,
    testing::Values(
        BadInput{"NoCommand", "", "no command given"},
        BadInput{"UnknownCommand", "flash", "unknown command 'flash'"},
        BadInput{"UnknownLongOption", "update --bogus --yes", "unrecognized option '--bogus'"},
        BadInput{"UnknownShortOption", "-x status", "unrecognized option '-x'"},
        BadInput{"TwoCommands", "status update", "one command only"},
        BadInput{"TwoCommandsAroundAnOption", "update --yes image", "one command only"},
        BadInput{"JsonTwice", "status --json --json", "option '--json' given twice"},
        BadInput{"WaitNotANumber", "update --yes --wait ten", "not 'ten'"},
        BadInput{"WaitNegative", "update --yes --wait -5", "not '-5'"},
        BadInput{"WaitFraction", "update --yes --wait=1.5", "not '1.5'"},
        BadInput{"WaitWithoutValue", "update --yes --wait", "needs a number of seconds"},
        BadInput{"OptionOfAnotherCommand", "status --force",
                 "option '--force' is not one of 'status'"},
        BadInput{"YesOnImage", "image --yes", "option '--yes' is not one of 'image'"},
        BadInput{"OptionWithoutCommand", "--json", "option '--json' needs a command"},
        BadInput{"UpdateWithoutTerminalOrYes", "update --json",
                 "give --yes to update without asking"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Velquinctl, HelpAndVersionOnTheProgramAndEachCommand) {
    for (const char* command : {"", "status ", "update ", "image "}) {
        SCOPED_TRACE(command);
        Outcome outcome = Run(std::string(command) + "--help");
        EXPECT_EQ(outcome.code, 0);
        EXPECT_THAT(outcome.out, HasSubstr(std::string("Usage: velquinctl ") +
                                           (*command != 0 ? command : "COMMAND")));
        outcome = Run(std::string(command) + "--version");
        EXPECT_EQ(outcome.code, 0);
        EXPECT_THAT(outcome.out, testing::StartsWith("velquinctl "));
    }
}

TEST_F(Velquinctl, PipedOutputIsTheResultAlone) {
    const Outcome outcome = Run("update --yes", Reset("--scheme 2 --version 1140"));
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out.find('\r'), std::string::npos);
    EXPECT_THAT(outcome.out, testing::StartsWith("updated the reader from 1140 to 1148\n"));
}

// A request to end the process during the update waits for its end, as in the dialog: the
// reader is updated, the result printed, and then the process ends by that signal.
TEST_F(Velquinctl, ATerminationRequestWaitsForTheUpdate) {
    Reader("reset --scheme 2 --version 1140 --comeback-ms 10");
    const Outcome outcome = sim_.Shell("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent '" + kCtl +
                                       "' update --yes </dev/null & pid=$!; "
                                       "while ! '" +
                                       kQdsim +
                                       "' log | grep -q QDEraseFlash2; do sleep 0.05; done; "
                                       "kill -TERM $pid; wait $pid");
    EXPECT_EQ(outcome.code, 128 + SIGTERM);
    EXPECT_THAT(outcome.out, HasSubstr("updated the reader from 1140 to 1148"));
    EXPECT_EQ(SimStatus()["version"], "1148");
}

class PromptRun : public Velquinctl {
  protected:
    std::optional<int> RunInTerminal(const std::string& keys,
                                     const std::vector<std::string>& arguments = {"update"}) {
        terminal_.Type(keys);
        testing_terminal::RunOptions options;
        options.environment = {"QDSIM_STATE=" + sim_.State().string(),
                               "VELQUIN_LOCK_DIR=" + sim_.Directory().string(),
                               "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent"};
        options.timeout = std::chrono::seconds(120);
        return testing_terminal::RunInTerminal(terminal_, kCtl, arguments, options);
    }
    testing_terminal::PtyTerminal terminal_{24, 100};
};

TEST_F(PromptRun, YesUpdatesWithAProgressBarThatShowsTheSteps) {
    Reader("reset --scheme 2 --version 1140" + kFast);
    EXPECT_EQ(RunInTerminal("y\n"), 0);
    EXPECT_THAT(terminal_.Received(), HasSubstr("Update the reader from 1140 to 1148? [y/N] "));
    const std::string received = terminal_.Received();
    for (const char* step : {"reset", "erase", "write", "verify", "restart"}) {
        EXPECT_THAT(received, HasSubstr(std::string("%  ") + step)) << step;
    }
    EXPECT_THAT(received, HasSubstr("[########################################] 100%"));
    EXPECT_THAT(terminal_.Rows(), testing::Contains("updated the reader from 1140 to 1148"));
    EXPECT_EQ(SimStatus()["version"], "1148");
}

TEST_F(PromptRun, AnyOtherAnswerLeavesTheReaderAlone) {
    Reader("reset --scheme 2 --version 1140" + kFast);
    const std::string before = StateBytes();
    EXPECT_EQ(RunInTerminal("n\n"), 1);
    EXPECT_THAT(terminal_.Received(), HasSubstr("not updated: the answer was not yes"));
    EXPECT_EQ(SimStatus()["version"], "1140");
    EXPECT_THAT(terminal_.Received(), Not(HasSubstr("erase")));
}

TEST_F(PromptRun, ARomCodeReaderIsOfferedTheUpdate) {
    // The setup leaves the reader in ROM code.
    ASSERT_EQ(Run("status", kInRomCode).code, 0);
    ASSERT_EQ(SimStatus()["code"], "rom");
    EXPECT_EQ(RunInTerminal("yes\n"), 0);
    EXPECT_THAT(terminal_.Received(), HasSubstr("Update the reader from 0000 to 1148? [y/N] "));
}

TEST_F(PromptRun, JsonOnATerminalIsTheObjectAlone) {
    Reader("reset --scheme 2 --version 1140" + kFast);
    EXPECT_EQ(RunInTerminal("", {"update", "--yes", "--json"}), 0);
    const std::string received = terminal_.Received();
    EXPECT_THAT(received, Not(HasSubstr("\r[")));
    ASSERT_EQ(received.front(), '{');
    EXPECT_EQ(json::parse(received)["outcome"], "updated");
}

TEST_F(Velquinctl, WithTwoReadersAttachedNeitherIsTouched) {
    const std::string second = (sim_.Directory() / "second.state").string();
    for (const std::string& state : {sim_.State().string(), second}) {
        ASSERT_EQ(sim_.Qdsim("--state '" + state + "' reset --version 1140" + kFast).code, 0);
    }
    const Outcome outcome = sim_.Shell("QDSIM_STATE='" + sim_.State().string() + ":" + second +
                                       "' DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent '" + kCtl +
                                       "' update --yes --json </dev/null");
    EXPECT_EQ(outcome.code, 1);
    const json result = json::parse(outcome.out);
    EXPECT_EQ(result["changed"], false);
    EXPECT_THAT(result["message"].get<std::string>(), HasSubstr("more than one reader"));
    for (const std::string& state : {sim_.State().string(), second}) {
        EXPECT_EQ(json::parse(sim_.Qdsim("--state '" + state + "' status --json").out)["version"],
                  "1140");
    }
}

}  // namespace
