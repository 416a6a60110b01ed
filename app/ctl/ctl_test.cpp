// Runs the real velquinctl with the simulated reader's shared library beside it, each test
// with a reader state and an update lock directory of its own, and no system bus.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/testing/pty_terminal.h"
#include "platform/sha256.h"
#include "platform/testing/environment.h"
#include "platform/testing/temp_files.h"
#include "platform/update_lock.h"
#include "sim/testing/kept_records.h"
#include "sim/testing/sim_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sim::testing::Outcome;
using testing::HasSubstr;
using testing::Not;

// VELQUIN_BUILD_DIR has to expand to a string literal, since the path is put together by joining
// adjacent literals. Both programs are thus taken from one build tree.
const std::string kCtl = VELQUIN_BUILD_DIR "/velquinctl";
const std::string kQdsim = VELQUIN_BUILD_DIR "/qdsim";
// A fresh reader whose resets and calls take no time worth waiting for.
const std::string kFast = " --comeback-ms 10 --no-latency";

// GoogleTest makes a new fixture object for each test, so sim_ and the reader state in it are
// never shared between tests. Run and Reader both go through sim_, which is how the tool and qdsim
// come to act on the same simulated reader.
class Velquinctl : public testing::Test {
  protected:
    // velquinctl with these arguments, nothing on its standard input, QDSIM and CTL naming
    // the programs for `before` (shell commands run first).
    Outcome Run(const std::string& arguments, const std::string& before = "",
                const std::string& program = kCtl) const {
        // `before` is pasted directly in front of the command's environment assignments. It must
        // therefore end in "&& " or "; " when it holds commands, or be a bare assignment such as
        // VELQUIN_TRACE=1, which then joins the others. After "&&" a failed setup command keeps
        // velquinctl from running, and its exit code is the one returned. With /dev/null as
        // standard input the tool sees no terminal, so an update needs --yes here.
        return sim_.Shell("Q='" + kQdsim + "'; C='" + program + "'; " + before +
                          " DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent timeout 120 \"$C\" " +
                          arguments + " </dev/null");
    }
    // ASSERT_EQ needs a function returning void and leaves only this helper: after a failed qdsim
    // command the test is marked failed, but its next lines still run.
    void Reader(const std::string& qdsimArguments) const {
        const Outcome outcome = sim_.Qdsim(qdsimArguments);
        ASSERT_EQ(outcome.code, 0) << outcome.err;
    }
    // Asks qdsim, not velquinctl, so what the tool claims can be held against the simulator's own
    // account. Output that is no JSON makes parse throw, which fails the test.
    json SimStatus() const { return json::parse(sim_.Qdsim("status --json").out); }
    // The raw state file, taken before and after a run. Equal bytes show that the run changed
    // nothing in the stored reader state, which is stricter than comparing the version.
    std::string StateBytes() const { return testing_files::ReadFileBytes(sim_.State()); }

    sim::testing::StateDirectory sim_;
};

// One update and what it must leave behind.
struct UpdateCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Goes to Run as `before`, so it has to end in a separator such as "&& ".
    std::string setup;  // shell commands; $Q is qdsim, $C velquinctl
    std::string options;
    int exitCode;
    const char* outcome;
    // Whether the reader was programmed, not whether the update succeeded: a failed write also has
    // true here. The test also takes from it whether a record must have been saved.
    bool changed;
    const char* failedStep;  // null: none
    // A subset: fields not named here are not compared, so a row can check just {"present", false}
    // for a reader that is gone.
    json readerAfter;        // the fields of reader_after that must hold
    json simAfter;           // the fields of qdsim status that must hold
};

// Reset("--scheme 2") gives `"$Q" reset --scheme 2 --comeback-ms 10 --no-latency >/dev/null && `.
// The output is thrown away because the shell's standard output must hold velquinctl's JSON alone,
// and the ending lets further commands or the tool follow directly.
std::string Reset(const std::string& arguments) {
    return "\"$Q\" reset " + arguments + kFast + " >/dev/null && ";
}

// Brings the reader into ROM code by an update whose writes all fail. That update is followed by
// ";" and not "&&" because it is meant to exit with an error. The faults are then cleared so that
// the next update can succeed. Reset reads kFast, which must stay defined above this line, as
// constants in one source file are initialized in order.
const std::string kInRomCode =
    Reset("--scheme 2") +
    "\"$Q\" fault fail --op QDWriteFlash2 --times always >/dev/null && "
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \"$C\" update --yes >/dev/null; "
    "\"$Q\" clear-faults >/dev/null && ";

// The embedded image is 1148, so 1140 is older, 1148 up to date and 1150 newer. For example, 1150
// without options gives exit code 5 and "refused_older", while the same reader with --allow-older
// is taken down to 1148. The write faults name the operation that belongs to the scheme:
// QDWriteFlash for scheme 1, QDWriteFlash2 for scheme 2.
std::vector<UpdateCase> UpdateCases() {
    // Also serves the up-to-date row, where the reader has this version from the start and only
    // `changed` tells the two apart.
    const json updated = {{"present", true}, {"mode", "flash"}, {"version", "1148"}};
    // The same state in qdsim's words: what velquinctl reports as "mode" is "code" in the
    // simulator's status.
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

// Velquinctl brings the test base class and the helpers, WithParamInterface brings GetParam;
// TEST_P needs both.
class UpdateOutcome : public Velquinctl, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateOutcome, ExitCodeJsonAndTheReaderAfterwards) {
    // Each row is checked from two sides: first the JSON that velquinctl printed, then the state
    // that qdsim reports after the tool has ended.
    const UpdateCase& c = GetParam();
    const Outcome outcome = Run("update --yes --json " + c.options, c.setup);
    ASSERT_EQ(outcome.code, c.exitCode) << outcome.out << outcome.err;
    // parse refuses anything but white space after the object, so this also shows that no progress
    // or prompt text got into the JSON output.
    const json result = json::parse(outcome.out);
    EXPECT_EQ(result["format_version"], 1);
    EXPECT_EQ(result["command"], "update");
    EXPECT_EQ(result["outcome"], c.outcome);
    EXPECT_EQ(result["exit_code"], c.exitCode);
    EXPECT_EQ(result["changed"], c.changed);
    // A null pointer has to become JSON null by way of json(); handing it to json's string
    // constructor would read through the null pointer.
    EXPECT_EQ(result["failed_step"], c.failedStep == nullptr ? json() : json(c.failedStep));
    for (const auto& [field, value] : c.readerAfter.items()) {
        EXPECT_EQ(result["reader_after"][field], value) << field;
    }
    // Read only after Run has returned, so it is the state the update left behind.
    const json sim = SimStatus();
    for (const auto& [field, value] : c.simAfter.items()) {
        EXPECT_EQ(sim[field], value) << field;
    }
    // A record is saved for every update that programmed the reader, and only then.
    EXPECT_EQ(result["record"].is_string(), c.changed) << result["record"];
    // Attempts and scheme are checked just for runs that programmed the reader. The scheme is
    // compared with the simulator's because some rows reset the reader without naming one.
    if (c.changed) {
        EXPECT_GE(result["attempts"].get<int>(), 1);
        EXPECT_EQ(result["scheme"], sim["scheme"]);
    }
    // With failedStep "write" the message must hold "at the write step".
    if (c.failedStep != nullptr) {
        EXPECT_THAT(result["message"].get<std::string>(),
                    HasSubstr(std::string("at the ") + c.failedStep + " step"));
    }
}

// The row's name replaces the default numeric suffix, so a failure reads as .../NewerRefused and
// one row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Readers, UpdateOutcome, testing::ValuesIn(UpdateCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The text a person sees without --json. The write fault never goes away, so the tool uses up its
// three attempts, and the reader is left in ROM code, from where a further update can start.
TEST_F(Velquinctl, AFailureNamesTheStepAndWhatToDoNext) {
    const Outcome outcome = Run("update --yes", Reset("--scheme 1") +
                                                    "\"$Q\" fault fail --op QDWriteFlash "
                                                    "--times always >/dev/null && ");
    EXPECT_EQ(outcome.code, 1);
    EXPECT_THAT(outcome.out, HasSubstr("the update failed at the write step after 3 attempts; "
                                       "the reader is in ROM code (0000): run the update again"));
    EXPECT_THAT(outcome.out, HasSubstr("reader afterwards: ROM code (0000)"));
}

// One test walks the reader through three states: older than the image, equal to it, and
// unplugged. Each Reader call replaces the state left by the one before, so the order of the
// blocks matters.
TEST_F(Velquinctl, StatusTellsTheReaderTheImageAndWhetherAnUpdateIsNeeded) {
    Reader("reset --scheme 1 --version 1140" + kFast);
    Outcome outcome = Run("status --json");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    json status = json::parse(outcome.out);
    // Compares the whole object, so a field added to "reader" fails here as well as a missing one.
    EXPECT_EQ(
        status["reader"],
        json(
            {{"present", true}, {"mode", "flash"}, {"product_id", "0x0120"}, {"version", "1140"}}));
    EXPECT_EQ(status["scheme"], 1);
    EXPECT_EQ(status["update_needed"], true);
    EXPECT_EQ(status["image"]["version"], "1148");

    Reader("reset --version 1148" + kFast);
    // The same version as the image means that no update is needed; here only that field is of
    // interest.
    EXPECT_EQ(json::parse(Run("status --json").out)["update_needed"], false);

    Reader("unplug");
    outcome = Run("status --json");
    // A missing reader gives exit code 2, yet the JSON is still printed in full and repeats the
    // code in "exit_code".
    EXPECT_EQ(outcome.code, 2);
    status = json::parse(outcome.out);
    // Without a reader the object holds "present" alone: no mode, product or version may be left
    // in it.
    EXPECT_EQ(status["reader"], json({{"present", false}}));
    EXPECT_EQ(status["scheme"], nullptr);
    EXPECT_EQ(status["exit_code"], 2);
}

// Works out size and SHA-256 from the firmware file itself and expects the tool to report the
// same, so a program built with other image bytes fails.
TEST_F(Velquinctl, ImageIsTheEmbeddedOne) {
    std::ifstream file(VELQUIN_FIRMWARE_IMAGE, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration. The empty braces
    // make a default iterator, which marks the end of the stream.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const auto digest = platform::Sha256(bytes);
    ASSERT_TRUE(digest);
    std::string hex;
    for (const std::uint8_t byte : *digest) {
        // Two hex digits and the terminating null. "%02x" keeps a leading zero, so byte 0x0a gives
        // "0a"; without it the digest would come out too short.
        char text[3];
        std::snprintf(text, sizeof text, "%02x", byte);
        hex += text;
    }
    const Outcome outcome = Run("image --json");
    ASSERT_EQ(outcome.code, 0);
    // The whole answer is compared, so the command may print no fields beyond these.
    EXPECT_EQ(json::parse(outcome.out),
              json({{"format_version", 1},
                    {"command", "image"},
                    {"image", {{"version", "1148"}, {"size", bytes.size()}, {"sha256", hex}}},
                    {"exit_code", 0}}));
}

TEST_F(Velquinctl, AnotherUpdateHoldingTheLockGivesThreeAndTheReaderIsLeftAlone) {
    Reader("reset --version 1140" + kFast);
    // The test process takes the lock itself, in the directory that the velquinctl runs use. The
    // variable must be set before the lock object is made and is removed afterwards, so that it
    // does not reach later tests in this process.
    testing_environment::Set("VELQUIN_LOCK_DIR", sim_.Directory().string());
    // Must stay in scope until the last run below, since this object is what holds the lock
    // against them.
    platform::UpdateLock lock;
    ASSERT_EQ(lock.TryLock(platform::UpdateLock::Mode::kExclusive),
              platform::UpdateLock::Result::kTaken);
    testing_environment::Unset("VELQUIN_LOCK_DIR");
    const std::string before = StateBytes();

    // Covers the default, a wait that runs out, and a wait of zero. Both spellings of an option
    // value are used, with a space and with "=".
    for (const char* options : {"", "--wait 1", "--wait=0"}) {
        SCOPED_TRACE(options);
        const Outcome outcome = Run(std::string("update --yes --json ") + options);
        EXPECT_EQ(outcome.code, 3);
        const json result = json::parse(outcome.out);
        EXPECT_EQ(result["outcome"], "locked");
        EXPECT_EQ(result["changed"], false);
    }
    // Status changes nothing but talks to the reader too, so it has to keep away from a running
    // update and gives the same code.
    EXPECT_EQ(Run("status").code, 3);
    EXPECT_EQ(StateBytes(), before);
}

TEST_F(Velquinctl, ALibraryThatCannotServeGivesFour) {
    testing_files::TempDir installation;
    // The program is copied without the library that stands beside it in the build directory, so
    // nothing is found next to the copy.
    fs::copy_file(kCtl, installation.Path() / "velquinctl");
    const std::string program = (installation.Path() / "velquinctl").string();
    // Without any library, then with one that lacks operations.
    for (const bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial library" : "no library");
        if (partial) {
            // Copied under the real library's file name, so that the tool loads it and finds out
            // only then that operations are missing.
            fs::copy_file(fs::path(VELQUIN_BUILD_DIR) / "tests" / PARTIAL_LIBRARY_FILE_NAME,
                          installation.Path() / "libQdCRLib.so");
        }
        Outcome outcome = Run("update --yes --json", "", program);
        EXPECT_EQ(outcome.code, 4) << outcome.err;
        const json result = json::parse(outcome.out);
        EXPECT_EQ(result["outcome"], "library_unavailable");
        EXPECT_EQ(result["failed_step"], "library");
        EXPECT_THAT(result["message"].get<std::string>(), HasSubstr("reader library"));
        // Status depends on the library just as update does and ends with the same code.
        outcome = Run("status", "", program);
        EXPECT_EQ(outcome.code, 4);
    }
}

// Bad input: a clear message, the usage code, nothing on standard output, the reader untouched.
struct BadInput {
    const char* name;
    // Pasted unquoted into the shell line, so the shell splits it into words as it would a typed
    // command.
    const char* arguments;
    const char* message;
};

class BadInputRun : public Velquinctl, public testing::WithParamInterface<BadInput> {};

// The reader starts at 1140, for which an update would have work to do. A command line that
// slipped through with "update --yes" would therefore show up as changed state bytes.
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

// Options stand before, after and between commands, as their place must not matter. "--wait -5"
// checks that -5 is taken as the value and refused as such, not read as an option.
// UpdateWithoutTerminalOrYes relies on Run's /dev/null: with no terminal to ask on, the tool must
// refuse and not wait for an answer.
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
                 "give --yes to update without asking"},
        BadInput{"RecordWithoutFile", "update --yes --record", "'--record' needs a file name"},
        BadInput{"RecordEmptyFile", "update --yes --record=", "'--record' needs a file name"},
        BadInput{"RecordOnStatus", "status --record x", "option '--record' is not one of 'status'"},
        BadInput{"RecordsWithYes", "records --yes", "option '--yes' is not one of 'records'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Velquinctl, HelpAndVersionOnTheProgramAndEachCommand) {
    // The trailing space separates the command from the option and also makes the usage check
    // match a whole word. The empty string stands for the program itself, whose usage line says
    // COMMAND instead.
    for (const char* command : {"", "status ", "update ", "image ", "records "}) {
        SCOPED_TRACE(command);
        Outcome outcome = Run(std::string(command) + "--help");
        EXPECT_EQ(outcome.code, 0);
        EXPECT_THAT(outcome.out, HasSubstr(std::string("Usage: velquinctl ") +
                                           (*command != 0 ? command : "COMMAND")));
        outcome = Run(std::string(command) + "--version");
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.out, std::string("velquinctl ") + VELQUIN_VERSION + "\n");
    }
}

TEST_F(Velquinctl, PipedOutputIsTheResultAlone) {
    const Outcome outcome = Run("update --yes", Reset("--scheme 2 --version 1140"));
    ASSERT_EQ(outcome.code, 0);
    // The progress bar redraws its line with carriage returns, so none may appear when the output
    // is not a terminal.
    EXPECT_EQ(outcome.out.find('\r'), std::string::npos);
    EXPECT_THAT(outcome.out, testing::StartsWith("updated the reader from 1140 to 1148\n"));
}

// A request to end the process during the update waits for its end, as in the dialog: the
// reader is updated, the result printed, and then the process ends by that signal.
TEST_F(Velquinctl, ATerminationRequestWaitsForTheUpdate) {
    // Leaves out --no-latency, unlike kFast, so that the calls take time and the update is still
    // running when the signal arrives.
    Reader("reset --scheme 2 --version 1140 --comeback-ms 10");
    // Written out by hand because Run waits for the tool in the foreground. The shell starts the
    // update in the background, polls qdsim's log until the scheme 2 erase shows up, and only then
    // sends the signal, so it lands in the middle of programming. `wait` hands on the way the tool
    // ended.
    const Outcome outcome = sim_.Shell("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent '" + kCtl +
                                       "' update --yes </dev/null & pid=$!; "
                                       "while ! '" +
                                       kQdsim +
                                       "' log | grep -q QDEraseFlash2; do sleep 0.05; done; "
                                       "kill -TERM $pid; wait $pid");
    // A shell reports a child ended by a signal as 128 plus its number, here 128 + 15 = 143. A
    // plain exit with 0 after the update would fail this.
    EXPECT_EQ(outcome.code, 128 + SIGTERM);
    EXPECT_THAT(outcome.out, HasSubstr("updated the reader from 1140 to 1148"));
    EXPECT_EQ(SimStatus()["version"], "1148");
}

class PromptRun : public Velquinctl {
  protected:
    // The keys are typed before the program starts and wait in the terminal until it reads them.
    // The result is optional, and an empty one equals no exit code, so comparing it with a number
    // fails the test.
    std::optional<int> RunInTerminal(const std::string& keys,
                                     const std::vector<std::string>& arguments = {"update"}) {
        terminal_.Type(keys);
        testing_terminal::RunOptions options;
        // These runs do not go through sim_.Shell, so the reader state and lock directory of this
        // test have to be named here.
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
    // Received holds the raw bytes, including bar states that were overwritten later; Rows, used
    // below, holds what stands on the screen at the end.
    const std::string received = terminal_.Received();
    for (const char* step : {"reset", "erase", "write", "verify", "restart"}) {
        // The percent sign and two spaces tie the word to the progress line, so the step's name
        // elsewhere in the output does not count.
        EXPECT_THAT(received, HasSubstr(std::string("%  ") + step)) << step;
    }
    EXPECT_THAT(received, HasSubstr("[########################################] 100%"));
    // Contains asks for a row equal to this text, so remains of the progress bar on the same row
    // would fail it.
    EXPECT_THAT(terminal_.Rows(), testing::Contains("updated the reader from 1140 to 1148"));
    EXPECT_EQ(SimStatus()["version"], "1148");
}

TEST_F(PromptRun, AnyOtherAnswerLeavesTheReaderAlone) {
    Reader("reset --scheme 2 --version 1140" + kFast);
    const std::string before = StateBytes();
    // Declining is not a success: the exit code is 1, so a script can tell it from an update that
    // was done.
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
    // ROM code reports version 0000, and the prompt shows it like any other version. The answer
    // here is the full word "yes", where the earlier test gives "y".
    EXPECT_THAT(terminal_.Received(), HasSubstr("Update the reader from 0000 to 1148? [y/N] "));
}

TEST_F(PromptRun, JsonOnATerminalIsTheObjectAlone) {
    Reader("reset --scheme 2 --version 1140" + kFast);
    // Nothing is typed, since --yes leaves no question to answer.
    EXPECT_EQ(RunInTerminal("", {"update", "--yes", "--json"}), 0);
    const std::string received = terminal_.Received();
    // Looks for a carriage return followed by the bar's bracket. A carriage return alone would
    // prove nothing, as terminals commonly turn each newline into "\r\n".
    EXPECT_THAT(received, Not(HasSubstr("\r[")));
    ASSERT_EQ(received.front(), '{');
    EXPECT_EQ(json::parse(received)["outcome"], "updated");
}

// With two readers the tool cannot know which one is meant, so it must stop before programming
// either.
TEST_F(Velquinctl, WithTwoReadersAttachedNeitherIsTouched) {
    const std::string second = (sim_.Directory() / "second.state").string();
    for (const std::string& state : {sim_.State().string(), second}) {
        ASSERT_EQ(sim_.Qdsim("--state '" + state + "' reset --version 1140" + kFast).code, 0);
    }
    // QDSIM_STATE takes several state files separated by colons, each standing for one attached
    // reader. It is set on the command itself, in place of the single state that the other tests
    // use.
    const Outcome outcome = sim_.Shell("QDSIM_STATE='" + sim_.State().string() + ":" + second +
                                       "' DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent '" + kCtl +
                                       "' update --yes --json </dev/null");
    EXPECT_EQ(outcome.code, 1);
    const json result = json::parse(outcome.out);
    EXPECT_EQ(result["changed"], false);
    EXPECT_THAT(result["message"].get<std::string>(), HasSubstr("more than one reader"));
    // Each reader is asked by its own --state, so a change to just one of them is noticed.
    for (const std::string& state : {sim_.State().string(), second}) {
        EXPECT_EQ(json::parse(sim_.Qdsim("--state '" + state + "' status --json").out)["version"],
                  "1140");
    }
}

// The trace's first line says when it began by the wall clock, in UTC, to the millisecond;
// no other line does, not even one of the simulated reader's library, which carries a trace
// of its own (its note of a fault struck is in the trace).
TEST_F(Velquinctl, TheTracesFirstLineIsTheWallClockTimeInUtc) {
    Reader("reset" + kFast);
    // Makes the simulated library write a note into the trace, which the check for
    // "simulated_reader(" further down depends on.
    Reader("fault fail --op QDClose");
    using namespace std::chrono;
    // Cut down to milliseconds because the trace shows no more. If the run began at .1234 s and
    // the trace said .123, an uncut `before` would lie after it and the check would fail. `after`
    // needs no cut, as dropping digits cannot make the traced time later.
    const auto before = floor<milliseconds>(system_clock::now());
    // An assignment without a separator: it lands in front of the command and becomes part of
    // velquinctl's environment.
    const Outcome outcome = Run("status", "VELQUIN_TRACE=1");
    const auto after = system_clock::now();
    ASSERT_EQ(outcome.code, 0) << outcome.err;

    const std::regex start(
        R"(trace: started (\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})Z \(velquinctl\)\n)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(outcome.err, found, start)) << outcome.err.substr(0, 400);
    // regex_search accepts a match anywhere, so position 0 is what shows that this is the very
    // first line.
    EXPECT_EQ(found.position(0), 0) << outcome.err.substr(0, 400);
    const auto field = [&](int i) { return std::stoi(found[i].str()); };
    // sys_days counts days in UTC, so adding the hours down to the milliseconds below gives a time
    // that compares directly with system_clock, whatever the local time zone.
    const sys_days day =
        year(field(1)) / month(static_cast<unsigned>(field(2))) / static_cast<unsigned>(field(3));
    const auto when =
        day + hours(field(4)) + minutes(field(5)) + seconds(field(6)) + milliseconds(field(7));
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
    // All that follows the first line; a second start line from either library would be found in
    // it.
    const std::string rest = found.suffix();
    EXPECT_THAT(rest, HasSubstr("traced_library("));
    EXPECT_THAT(rest, HasSubstr("simulated_reader("));
    EXPECT_THAT(rest, Not(HasSubstr("trace: started")));
}

// The records: velquinctl keeps them in its lock directory's "records" (VELQUIN_LOCK_DIR is
// the test's own), and `update --record FILE` writes one to FILE as well.
class Records : public Velquinctl {
  protected:
    // Not made by the fixture: tests that need it beforehand create it, and others check that the
    // tool did not.
    fs::path RecordsDirectory() const { return sim_.Directory() / "records"; }

    // Drops the newlines, and a newline at the end adds no empty line: "a\nb\n" gives two lines.
    // Empty text gives none, so callers must not use front or back on it.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Apart from sim_'s directory, so that files given to --record never mix with the records the
    // tool saves itself.
    testing_files::TempDir files_;
};

TEST_F(Records, AnUpdateSavesItsRecordAndWritesItToTheFileAsked) {
    Reader("reset --scheme 2 --version 1140" + kFast);
    const std::string file = files_.File("update.jsonl");
    const Outcome outcome = Run("update --yes --record '" + file + "'");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    // The human output names it in one line.
    std::smatch named;
    // The leading newline in the pattern means the record line cannot be the first one, and the
    // group takes the path up to the line's end.
    ASSERT_TRUE(std::regex_search(outcome.out, named, std::regex("\nrecord: ([^\n]*)\n")))
        << outcome.out;
    const fs::path saved = named[1].str();
    EXPECT_EQ(saved.parent_path(), RecordsDirectory());
    // A UTC time, a dash, a number and the ending, as in 20261218T055355Z-10.jsonl. Names of this
    // form sort by time.
    EXPECT_THAT(saved.filename().string(),
                testing::MatchesRegex("[0-9]{8}T[0-9]{6}Z-[0-9]+\\.jsonl"));
    const std::string text = testing_files::ReadFileBytes(saved);
    // Both copies must agree byte for byte, so either one can be used in place of the other.
    EXPECT_EQ(testing_files::ReadFileBytes(file), text);
    const std::vector<std::string> lines = Lines(text);
    // A record has at least a header and a result, and the checks below need these to be two
    // different lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines.front())["type"], "header");
    EXPECT_EQ(json::parse(lines.front())["tool"], "velquinctl");
    const json last = json::parse(lines.back());
    EXPECT_EQ(last["type"], "result");
    EXPECT_EQ(last["outcome"], "updated");

    const Outcome listed = Run("records --json");
    ASSERT_EQ(listed.code, 0) << listed.err;
    const json records = json::parse(listed.out);
    EXPECT_EQ(records["command"], "records");
    EXPECT_EQ(records["directory"], RecordsDirectory().string());
    ASSERT_EQ(records["records"].size(), 1u);
    const json& record = records["records"][0];
    EXPECT_EQ(record["file"], saved.string());
    EXPECT_EQ(record["record"], true);
    // The listing takes "started" and "tool" from the record's first line, "outcome" and "text"
    // from its last.
    EXPECT_EQ(record["started"], json::parse(lines.front())["started"]);
    EXPECT_EQ(record["tool"], "velquinctl");
    EXPECT_EQ(record["outcome"], "updated");
    EXPECT_EQ(record["text"], last["text"]);
}

// No update, no record: the file made for --record is taken away again.
TEST_F(Records, AnUpdateThatProgramsNothingLeavesNoRecord) {
    // Already at the image's version, so the update ends without programming anything.
    Reader("reset --version 1148" + kFast);
    const std::string file = files_.File("update.jsonl");
    const Outcome outcome = Run("update --yes --json --record '" + file + "'");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(json::parse(outcome.out)["record"], nullptr);
    // symlink_status does not follow links, so even a dangling link left under the name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    EXPECT_FALSE(fs::exists(RecordsDirectory()));
}

// A record that cannot be saved changes nothing of the update; it is said on standard error.
TEST_F(Records, ASaveThatFailsLeavesTheOutcome) {
    Reader("reset --scheme 1 --version 1140" + kFast);
    fs::create_directory(RecordsDirectory());
    // Set in a step of its own because the umask would take write permission for others from a
    // newly created directory. Being writable by others is what makes the tool refuse it.
    fs::permissions(RecordsDirectory(), fs::perms(0777));
    const std::string file = files_.File("update.jsonl");
    const Outcome outcome = Run("update --yes --json --record '" + file + "'");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const json result = json::parse(outcome.out);
    EXPECT_EQ(result["outcome"], "updated");
    EXPECT_EQ(result["record"], nullptr);
    // Compares the whole of standard error: this one line and nothing else.
    EXPECT_EQ(Lines(outcome.err),
              std::vector<std::string>{"velquinctl: the update's record was not saved: " +
                                       RecordsDirectory().string() + ": others may write it"});
    EXPECT_TRUE(fs::is_empty(RecordsDirectory()));
    // The --record file does not depend on the records directory and is complete down to its
    // result line.
    EXPECT_EQ(json::parse(Lines(testing_files::ReadFileBytes(file)).back())["type"], "result");
    EXPECT_EQ(SimStatus()["version"], "1148");
}

struct RecordFileRefusal {
    const char* name;
    // Makes what stands under the name in `dir`; returns the FILE to give.
    std::function<std::string(const fs::path& dir)> plant;
    // Follows the quoted file name in the tool's message, so it is worded as the rest of that
    // sentence: "'FILE' exists already".
    const char* message;
    bool unwritable;  // the place is one the user cannot write
};

class RecordFileRefused : public Records, public testing::WithParamInterface<RecordFileRefusal> {};

// Refused like a bad command line, before the reader is touched, and nothing under the name
// or behind a link is changed.
TEST_P(RecordFileRefused, BeforeTheReaderIsTouched) {
    const RecordFileRefusal& c = GetParam();
    Reader("reset --scheme 2 --version 1140" + kFast);
    const std::string before = StateBytes();
    // The name is planted before the tool runs, and the file name comes back as the tool must
    // repeat it in its message.
    const std::string file = c.plant(files_.Path());
    // Root may write anywhere: the unwritable place is tried as another user.
    const std::string as = c.unwritable && ::geteuid() == 0
                               ? "setpriv --reuid=65534 --regid=65534 --clear-groups "
                               : "";
    // Not done through Run, since the user switch has to stand in front of the whole command. `as`
    // is either empty or ends in a space.
    const Outcome outcome = sim_.Shell(as + "timeout 60 '" + kCtl + "' update --yes --record '" +
                                       file + "' </dev/null");
    EXPECT_EQ(outcome.code, 64) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_THAT(outcome.err,
                HasSubstr("velquinctl: update: --record: '" + file + "' " + c.message));
    EXPECT_THAT(outcome.err, HasSubstr("Try 'velquinctl --help'"));
    EXPECT_EQ(StateBytes(), before);
    EXPECT_EQ(SimStatus()["version"], "1140");
    EXPECT_FALSE(fs::exists(RecordsDirectory()));
    // Just some of the cases plant these files, hence the check that they exist. In the others
    // there is nothing to compare.
    for (const char* name : {"precious", "locked/precious"}) {
        if (fs::exists(files_.Path() / name)) {
            EXPECT_EQ(testing_files::ReadFileBytes(files_.Path() / name), "precious") << name;
        }
    }
    // Opening the dangling link for writing would create its target, so its absence shows that the
    // link was not followed.
    EXPECT_FALSE(fs::exists(files_.Path() / "nowhere"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordFileRefused,
    testing::Values(
        RecordFileRefusal{"ExistingFile",
                          [](const fs::path& dir) {
                              testing_files::WriteFileBytes(dir / "precious", "precious");
                              return (dir / "precious").string();
                          },
                          "exists already", false},
        RecordFileRefusal{"LinkToAFile",
                          [](const fs::path& dir) {
                              testing_files::WriteFileBytes(dir / "precious", "precious");
                              fs::create_symlink(dir / "precious", dir / "link");
                              return (dir / "link").string();
                          },
                          "exists already", false},
        RecordFileRefusal{"LinkToNowhere",
                          [](const fs::path& dir) {
                              // The target is deliberately never made. A test for existence that
                              // follows links would take the name for free.
                              fs::create_symlink(dir / "nowhere", dir / "link");
                              return (dir / "link").string();
                          },
                          "exists already", false},
        RecordFileRefusal{"Directory",
                          [](const fs::path& dir) {
                              // Lies in files_, not in the lock directory, so it does not disturb
                              // the check that no records directory was made.
                              fs::create_directory(dir / "records");
                              return (dir / "records").string();
                          },
                          "exists already", false},
        RecordFileRefusal{"MissingDirectory",
                          [](const fs::path& dir) { return (dir / "missing/record").string(); },
                          "cannot be made: No such file or directory", false},
        RecordFileRefusal{"UnwritableDirectory",
                          [](const fs::path& dir) {
                              // The file goes in before write permission is taken away, as an
                              // ordinary user could not add it afterwards. Read permission stays,
                              // so the test can still look at it.
                              fs::create_directory(dir / "locked");
                              testing_files::WriteFileBytes(dir / "locked/precious", "precious");
                              fs::permissions(dir / "locked", fs::perms(0555));
                              return (dir / "locked/record").string();
                          },
                          "cannot be made: Permission denied", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The listing reads each file's first and last line: whatever stands among the records is
// listed as what it is, and never takes the listing down or writes to the terminal.
TEST_F(Records, AListingTellsRecordsFromWhatIsNot) {
    // The directory does not exist yet, which counts as having no records and not as an error.
    EXPECT_EQ(Run("records").out, "no records in " + RecordsDirectory().string() + "\n");
    fs::create_directory(RecordsDirectory());
    // Closed to others, since the tool refuses a directory that others may write, as the end of
    // this test shows.
    fs::permissions(RecordsDirectory(), fs::perms(0700));
    const auto put = [&](const char* name, const std::string& bytes) {
        testing_files::WriteFileBytes(RecordsDirectory() / name, bytes);
    };
    const std::string header =
        R"({"type":"header","format":"velquin-record","format_version":1,"tool":"velquin",)"
        R"("started":"2026-12-18T05:53:55Z"})";
    // The one ordinary record, header and result both sound; the entries after it each differ from
    // it in some way.
    put("20261218T055355Z-10.jsonl",
        header + "\n" +
            R"({"type":"result","outcome":"failed","text":"result: failed at write 0xa000"})" +
            "\n");
    put("20261218T055356Z-11.jsonl", header + "\n{\"type\":\"call\"}\n");
    // The length is given because the text holds a null byte, at which the string would otherwise
    // end: six bytes, the null and the seven of "garbage" make 14.
    put("20261218T055357Z-12.jsonl", std::string("\xff\xfe\x1b[2J\0garbage", 14));
    put("20261218T055358Z-13.jsonl", "");
    // A real record with awkward contents: the outcome is a number, and the text holds an escape
    // and a carriage return once its JSON is decoded. It must be listed as a record but do nothing
    // to a terminal.
    put("20261218T055359Z-14.jsonl",
        header + "\n" + R"({"type":"result","outcome":7,"text":"\u001b[2Jcleared\r"})" + "\n");
    // Points to the sound record, so a listing that followed links would wrongly accept it.
    fs::create_symlink(RecordsDirectory() / "20261218T055355Z-10.jsonl",
                       RecordsDirectory() / "20261218T055400Z-15.jsonl");
    fs::create_directory(RecordsDirectory() / "20261218T055401Z-16.jsonl");
    put("notes.txt", "not listed");

    const Outcome outcome = Run("records --json");
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const json listed = json::parse(outcome.out)["records"];
    // Eight entries stand in the directory; notes.txt does not have a record's name and is left
    // out.
    ASSERT_EQ(listed.size(), 7u) << outcome.out;
    // Newest first, which is the reverse order of the names as they begin with the time. An empty
    // second part marks a file that must be accepted as a record.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"20261218T055401Z-16.jsonl", "a symbolic link or no regular file"},
        {"20261218T055400Z-15.jsonl", "a symbolic link or no regular file"},
        {"20261218T055359Z-14.jsonl", ""},
        {"20261218T055358Z-13.jsonl", "its first line is no record's header"},
        {"20261218T055357Z-12.jsonl", "its first line is no record's header"},
        {"20261218T055356Z-11.jsonl", "its last line is no result"},
        {"20261218T055355Z-10.jsonl", ""},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(listed[i]["file"], (RecordsDirectory() / expected[i].first).string());
        EXPECT_EQ(listed[i]["record"], expected[i].second.empty());
        if (!expected[i].second.empty()) {
            EXPECT_EQ(listed[i]["problem"], expected[i].second);
        }
    }
    // Index 6 is the oldest entry, the sound record ending in -10.
    EXPECT_EQ(listed[6]["started"], "2026-12-18T05:53:55Z");
    EXPECT_EQ(listed[6]["tool"], "velquin");
    EXPECT_EQ(listed[6]["outcome"], "failed");
    EXPECT_EQ(listed[6]["text"], "result: failed at write 0xa000");
    // Index 2 is the file whose outcome is the number 7: anything but a string is reported as
    // null, and the file still counts as a record.
    EXPECT_EQ(listed[2]["outcome"], nullptr);

    const Outcome human = Run("records");
    ASSERT_EQ(human.code, 0) << human.err;
    EXPECT_THAT(human.out,
                HasSubstr("20261218T055355Z-10.jsonl  2026-12-18T05:53:55Z  velquin  failed  "
                          "result: failed at write 0xa000\n"));
    EXPECT_THAT(human.out,
                HasSubstr("20261218T055356Z-11.jsonl  not a record: its last line is no result\n"));
    // The escape and the carriage return each come out as "?", while the harmless "[2J" between
    // them stays as plain text.
    EXPECT_THAT(human.out, HasSubstr("?[2Jcleared?\n"));
    EXPECT_EQ(human.out.find('\x1b'), std::string::npos);

    // A directory that others may write is not used, for listing either.
    fs::permissions(RecordsDirectory(), fs::perms(0777));
    const Outcome refused = Run("records --json");
    EXPECT_EQ(refused.code, 1);
    EXPECT_THAT(json::parse(refused.out)["message"].get<std::string>(),
                HasSubstr("others may write it"));
}

// The records kept in the sources, made by each platform's build (sim/testdata/records/) and
// the README's (docs/records/), replayed: velquinctl meets each replay as the tool that made
// the record met its reader, call by call, and ends as it did.

class KeptRecordReplayed : public Records, public testing::WithParamInterface<fs::path> {};

TEST_P(KeptRecordReplayed, TheToolTakesTheRecordedPath) {
    const fs::path& original = GetParam();
    const std::vector<std::string> lines = Lines(testing_files::ReadFileBytes(original));
    ASSERT_GE(lines.size(), 2u);
    const json recorded = json::parse(lines.back());
    // The reset gives the replay a fresh reader to start from, whatever the record holds.
    Reader("reset" + kFast);
    Reader("replay --speed 1000000 '" + original.string() + "'");

    const std::string file = files_.File("again.jsonl");
    const Outcome outcome = Run("update --yes --json --record '" + file + "'");
    // A kept record may end in a failure, and the replay then has to fail too, with exit code 1.
    EXPECT_EQ(outcome.code, recorded["outcome"] == "updated" ? 0 : 1) << outcome.err;
    // qdsim compares the new record with the kept one. The fields checked below come from the new
    // record's result line, so a difference there is named directly.
    const Outcome checked = sim_.Qdsim("replay --check '" + file + "' '" + original.string() + "'");
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    EXPECT_THAT(checked.out, HasSubstr("the records agree"));
    const json again = json::parse(Lines(testing_files::ReadFileBytes(file)).back());
    for (const char* field : {"outcome", "attempts", "scheme", "reader_after", "from_version"}) {
        EXPECT_EQ(again[field], recorded[field]) << field;
    }
    const json replay = SimStatus()["replay"];
    // No departure means that the tool made no call other than the recorded one. Position equal to
    // calls means that the record was used to its end; without that check a tool that stopped
    // early would pass.
    EXPECT_EQ(replay["departure"], nullptr) << replay;
    EXPECT_EQ(replay["position"], replay["calls"]) << replay;
}

INSTANTIATE_TEST_SUITE_P(Kept, KeptRecordReplayed,
                         testing::ValuesIn(testing_records::KeptRecords()), [](const auto& info) {
                             std::string name = info.param.stem().string();
                             // Test names may not hold dashes, so linux-x86_64-flipped-bit-scheme2
                             // becomes linux_x86_64_flipped_bit_scheme2. The file names must still
                             // differ after this change.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// One format on every platform: the Linux and the Windows x64 build, updating alike faulty
// readers, make the same calls and meet the same answers.
TEST(KeptRecords, OfEachPlatformHoldTheSameCalls) {
    const fs::path folder = fs::path(VELQUIN_SOURCE_DIR) / "sim/testdata/records";
    // Needed only to run qdsim: the check reads the two kept files, and no velquinctl takes part.
    sim::testing::StateDirectory sim;
    const Outcome checked = sim.Qdsim(
        "replay --check '" + (folder / "windows-x86_64-flipped-bit-scheme2.jsonl").string() +
        "' '" + (folder / "linux-x86_64-flipped-bit-scheme2.jsonl").string() + "'");
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    EXPECT_THAT(checked.out, HasSubstr("the records agree"));
}

}  // namespace
