/*
 * Runs the qdsim program as a separate process and judges it by its exit code, its output and the
 * files it leaves. Each test works in a StateDirectory of its own, usually makes a state with
 * reset, plug or fault, and then looks at the effect through a later status. That order matters,
 * because status refuses to run where no state exists. Tests of refused input also compare the
 * state's bytes from before and after. The tables of cases pair a command line with the text it
 * must produce, and SCOPED_TRACE names the failing row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "sim/testing/broken_states.h"
#include "sim/testing/record_text.h"
#include "sim/testing/sim_process.h"

namespace sim::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Qdsim, StatusOfAFreshReaderThenUnplugPlugAndReset) {
    StateDirectory state;
    ASSERT_FALSE(std::filesystem::exists(state.State()));
    // The plug is here for its side effect: status does not make a missing state, so a command
    // that acts on the reader has to come first.
    ASSERT_EQ(state.Qdsim("plug").code, 0) << "a fresh reader, plugged already";
    Outcome status = state.Qdsim("status");
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_THAT(status.out, HasSubstr("plugged: yes\n"));
    EXPECT_THAT(status.out, HasSubstr("code: flash code\n"));
    EXPECT_THAT(status.out, HasSubstr("scheme: 2 (extended status block)\n"));
    EXPECT_THAT(status.out, HasSubstr("version: 1140\n"));
    EXPECT_THAT(status.out, HasSubstr("flash sha256: "));
    // The label "flash sha256: " has 14 characters and the digest 64 hex digits, so 78 takes both
    // and stops before the line's end.
    const std::string freshHash = status.out.substr(status.out.find("flash sha256: "), 78);

    ASSERT_EQ(state.Qdsim("unplug").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("plugged: no\n"));
    ASSERT_EQ(state.Qdsim("plug").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("plugged: yes\n"));

    ASSERT_EQ(state.Qdsim("reset --scheme 1 --version 0x1148").code, 0);
    status = state.Qdsim("status");
    EXPECT_THAT(status.out, HasSubstr("scheme: 1\n"));
    EXPECT_THAT(status.out, HasSubstr("version: 1148\n"));
    // Another scheme and version must mean another flash image. The plain reset that follows has
    // to give the first hash again, so the image may depend on nothing but the options.
    EXPECT_THAT(status.out, Not(HasSubstr(freshHash)));
    ASSERT_EQ(state.Qdsim("reset").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr(freshHash)) << "the same image again";
}

// A reset puts another reader in the place: numbered after the one it replaces, the number
// kept by every other command and by the library's calls.
TEST(Qdsim, ResetPutsAnotherReaderWithASerialOfItsOwnInThePlace) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("reset").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("serial: 1\n"));
    // These commands all rewrite the state without replacing the reader, so the number has to
    // survive each of them.
    ASSERT_EQ(state.Qdsim("unplug").code, 0);
    ASSERT_EQ(state.Qdsim("plug").code, 0);
    ASSERT_EQ(state.Qdsim("fault fail").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("serial: 1\n")) << "the same reader";
    // Each reset adds one to the number of the reader it replaces, whatever options it is given,
    // which makes the sequence 1, 2, 3.
    ASSERT_EQ(state.Qdsim("reset --scheme 0").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("serial: 2\n"));
    ASSERT_EQ(state.Qdsim("reset").code, 0);
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("serial: 3\n"));
}

TEST(Qdsim, FaultsAreListedAndCleared) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("fault fail --op QDWriteFlash2 --at 3 --times always").code, 0);
    // Given without --at, --times or --chance, so that the status line below shows the defaults
    // filled in, and the address printed in lowercase.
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
    // Taken once before the table; the comparison after the loop then covers all the rows, because
    // nothing restores the state in between.
    const std::string before = ReadFileBytes(state.State());
    struct Case {
        std::string arguments;
        const char* message;
    };
    // Several rows sit just past a limit: 17 disks where 16 are allowed, and 3600001 ms where
    // 3600000 is the most. The unknown disk kind of 96 characters is matched by its opening only,
    // so the message is free to shorten it.
    for (const Case& c :
         {Case{"", "usage: qdsim"},
          Case{"frobnicate", "unknown command"},
          Case{"--state", "qdsim: --state needs a FILE"},
          Case{"--state " + StateDirectory::Quoted("") + " status", "qdsim: --state needs a FILE"},
          Case{"reset --scheme 3", "--scheme takes 0, 1 or 2"},
          Case{"reset --version", "reset: --version needs a value"},
          Case{"reset --scheme", "reset: --scheme needs a value"},
          Case{"reset --frobnicate", "reset: unknown option '--frobnicate'"},
          Case{"reset --disks reader,floppy", "unknown disk kind 'floppy'"},
          Case{"fault", "a fault needs a kind"},
          Case{"fault melt", "unknown fault kind 'melt'"},
          Case{"fault fail --op QDNothing", "unknown operation 'QDNothing'"},
          Case{"fault fail --at x", "bad value 'x' for --at"},
          Case{"fault fail --at", "fault: --at needs a value"},
          Case{"fault fail --frobnicate", "fault: unknown option '--frobnicate'"},
          Case{"fault flip-bit --op QDEraseFlash",
               "fault: a flip-bit fault cannot strike QDEraseFlash"},
          Case{"plug now", "qdsim: plug: unexpected argument 'now'"},
          Case{"unplug now", "qdsim: unplug: unexpected argument 'now'"},
          Case{"clear-faults all", "qdsim: clear-faults: unexpected argument 'all'"},
          Case{"reset --discovery usb", "reset: --discovery takes vkt or disk, not 'usb'"},
          Case{"seed", "qdsim: seed needs a value N"},
          Case{"seed -1", "seed: N is a number from 0 to 18446744073709551615, not '-1'"},
          Case{"seed 1 2", "seed: unexpected argument '2'"},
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
        // Only a failure is asked for here, not a particular code; the message is what tells the
        // rows apart.
        EXPECT_NE(outcome.code, 0);
        EXPECT_THAT(outcome.err, HasSubstr(c.message));
    }
    EXPECT_EQ(ReadFileBytes(state.State()), before);
}

// Versions and addresses are shown in hex, and taken in hex with or without 0x; anything
// else is refused, saying what is taken.
TEST(Qdsim, HexQuantitiesAreReadAsHex) {
    struct Case {
        std::string arguments;
        // A null pointer marks a row that must be refused, and the loop branches on it.
        const char* shown;  // in status; null: refused
    };
    const char* const kVersionRefused = "reset: --version takes the version in hex, 0 to ffff";
    const char* const kAddressRefused = "fault: --address takes a flash address in hex, 0 to 1ffff";
    // The refused quantities include numbers that are well formed but too large: 11480 exceeds
    // ffff, and 20000 in hex is 131072, one past the last flash address 1ffff. The blank after an
    // expected address marks the end of the number, so a longer one with the same beginning does
    // not match.
    for (const Case& c :
         {Case{"reset --version 1148", "version: 1148\n"},
          Case{"reset --version 0x1148", "version: 1148\n"},
          Case{"reset --version 0X47c", "version: 047c\n"},
          Case{"reset --version ABCD", "version: abcd\n"},
          Case{"reset --version 0", "version: 0000\n"}, Case{"reset --version 11480", nullptr},
          Case{"reset --version 0x12345", nullptr}, Case{"reset --version 11.48", nullptr},
          Case{"reset --version v1148", nullptr}, Case{"reset --version -1", nullptr},
          Case{"reset --version 0x", nullptr},
          Case{"fault flip-bit --address fef0", "--address 0xfef0 "},
          Case{"fault flip-bit --address 0x1FFFF", "--address 0x1ffff "},
          Case{"fault flip-bit --address 20000", nullptr},
          Case{"fault flip-bit --address 0xfeg0", nullptr},
          Case{"fault flip-bit --address +10", nullptr}}) {
        SCOPED_TRACE(c.arguments);
        StateDirectory state;
        // The starting version is one that no row expects, so a command that changed nothing
        // cannot pass as a success.
        ASSERT_EQ(state.Qdsim("reset --version 0x1140").code, 0);
        const std::string before = ReadFileBytes(state.State());
        const Outcome outcome = state.Qdsim(c.arguments);
        if (c.shown == nullptr) {
            EXPECT_EQ(outcome.code, 2);
            // rfind with position 0 can match only at the start, so this asks whether the command
            // begins with "reset" and chooses the message for a version or for an address.
            EXPECT_THAT(
                outcome.err,
                HasSubstr(c.arguments.rfind("reset", 0) == 0 ? kVersionRefused : kAddressRefused));
            // The last word of the command is the offending value. For "reset --version 11.48"
            // that is 11.48, and the message has to quote it.
            EXPECT_THAT(outcome.err, HasSubstr(c.arguments.substr(c.arguments.rfind(' ') + 1)));
            EXPECT_EQ(ReadFileBytes(state.State()), before);
        } else {
            EXPECT_EQ(outcome.code, 0) << outcome.err;
            EXPECT_THAT(state.Qdsim("status").out, HasSubstr(c.shown));
        }
    }
}

TEST(Qdsim, ABrokenStateIsReportedNamingTheFileAndLeftAsItIs) {
    // A copy of the shared table, to which this test adds damage to the flash file.
    std::vector<BrokenState> cases = BrokenStates();
    // status reads the flash, too.
#ifndef _WIN32
    cases.push_back({"a FIFO for the flash",
                     [](const fs::path& state) { Fifo(state.string() + ".flash"); }, ".flash",
                     "is a FIFO, not a regular file"});
#endif
    // 65536 is exactly half of the 131072 bytes a flash file holds. The file remains readable, so
    // only a check of its size can tell that it is wrong.
    cases.push_back(
        {"half a flash",
         [](const fs::path& state) { fs::resize_file(state.string() + ".flash", 65536); }, ".flash",
         "holds 65536 bytes, not 131072"});
    for (const BrokenState& broken : cases) {
        SCOPED_TRACE(broken.name);
        StateDirectory state;
        // Each case starts from a sound state made directly by the helper, so the damage done next
        // is the only thing wrong with it.
        ASSERT_TRUE(MakeState(state.State()));
        broken.breakIt(state.State());
        // Taken after the damage, since the broken files are what status must leave alone.
        const auto before = Snapshot(state.State());
        const Outcome outcome = state.Qdsim("status");
        // Opening a FIFO for reading blocks until a writer comes, so a status that opened the file
        // before checking its kind would hang until the timeout ended it with 124.
        EXPECT_EQ(outcome.code, 2) << "2: refused; 124: it hangs";
        EXPECT_THAT(outcome.err, HasSubstr("qdsim: "));
        // The message must name the very file that is broken, which is the state's path with the
        // suffix given in the table.
        EXPECT_THAT(outcome.err, HasSubstr(state.State().string() + broken.file));
        EXPECT_THAT(outcome.err, HasSubstr(broken.message));
        // The limit keeps a message from quoting a damaged file at length.
        EXPECT_LT(outcome.err.size(), 400u);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(Snapshot(state.State()), before);
    }
}

TEST(Qdsim, ResetReplacesAStateThatCannotBeReadAndSaysSo) {
    StateDirectory state;
    // The file exists but does not hold a state. This is the one situation in which reset has
    // something to report about what it replaced.
    testing_files::WriteFileBytes(state.State(), "not a reader\n");
    Outcome outcome = state.Qdsim("reset --scheme 1");
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // The whole of stderr is compared, so the warning must be the only thing printed, and it
    // quotes the start of the old content without its line end.
    EXPECT_EQ(outcome.err,
              "qdsim: replaced the state, which could not be read: " + state.State().string() +
                  ": not a simulated reader state (it begins 'not a reader')\n");
    EXPECT_THAT(state.Qdsim("status").out, HasSubstr("scheme: 1\n"));
    // The reset above has left a sound state, so replacing it must print nothing.
    EXPECT_EQ(state.Qdsim("reset").err, "") << "a sound state is replaced without a word";
}

// Whether a missing state is made depends on the command alone, not on how the state file is
// named: status and log only look; the others act on a fresh reader where there is none.
TEST(Qdsim, OnlyCommandsThatActOnTheReaderMakeAMissingState) {
    struct Case {
        std::string command;
        bool makes;
    };
    for (const Case& c : {Case{"status", false}, Case{"status --json", false}, Case{"log", false},
                          Case{"log --clear", false}, Case{"plug", true}, Case{"unplug", true},
                          Case{"fault fail", true}, Case{"clear-faults", true},
                          Case{"seed 7", true}, Case{"reset", true}}) {
        // Each command runs once with the path on the command line and once with it taken from the
        // environment, and both runs must have the same outcome.
        for (const bool onCommandLine : {true, false}) {
            SCOPED_TRACE(c.command + (onCommandLine ? ", named by --state" : ", by QDSIM_STATE"));
            StateDirectory state;
            // A typo in a directory name must not leave directories behind either.
            const fs::path named = state.Directory() / "sttae" / "deeper" / "reader.state";
            // The path for --state lies two missing directories deep, so a command that makes the
            // state has to create those directories too. The other path sits directly in the
            // test's directory.
            const fs::path file = onCommandLine ? named : state.State();
            const Outcome outcome = state.Qdsim(
                onCommandLine ? "--state " + StateDirectory::Quoted(named) + " " + c.command
                              : c.command);
            if (c.makes) {
                EXPECT_EQ(outcome.code, 0) << outcome.err;
                EXPECT_TRUE(fs::is_regular_file(file));
                // Reading the new file back through --state shows that it is a complete state and
                // not just a file of the right name.
                EXPECT_EQ(state.Qdsim("--state " + StateDirectory::Quoted(file) + " status").code,
                          0);
            } else {
                EXPECT_EQ(outcome.code, 2);
                EXPECT_EQ(outcome.err, "qdsim: no reader state at " + file.string() +
                                           " (qdsim reset makes one there)\n");
                EXPECT_EQ(outcome.out, "");
                // Looking at the upper of the two missing directories catches a command that
                // created the path and only then refused.
                EXPECT_FALSE(fs::exists(state.Directory() / "sttae"));
                EXPECT_FALSE(fs::exists(state.State()));
            }
        }
    }
}

// An empty QDSIM_STATE names no file: it is refused, not read as the default place.
TEST(Qdsim, AnEmptyQdsimStateIsAnError) {
    // Commands that would otherwise make a state are listed beside those that only look, because
    // the empty variable has to stop both kinds.
    for (const char* command : {"status", "log", "plug", "fault fail", "seed 1", "reset"}) {
        SCOPED_TRACE(command);
        StateDirectory state;
        const Outcome outcome = state.QdsimWithEmptyStateVariable(command);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.err,
                  "qdsim: QDSIM_STATE is set but empty: name the state file, or unset it\n");
        // Treating an empty variable like an unset one would have made a state in this place.
        EXPECT_FALSE(fs::exists(state.DefaultPlace()));
    }
    // A file named on the command line needs no QDSIM_STATE, and help needs no state.
    StateDirectory state;
    // The variable is still empty here, so success shows that it is not consulted, or at least
    // does not matter, once --state is given.
    EXPECT_EQ(state
                  .QdsimWithEmptyStateVariable("--state " + StateDirectory::Quoted(state.State()) +
                                               " reset")
                  .code,
              0);
    EXPECT_TRUE(fs::is_regular_file(state.State()));
    EXPECT_EQ(state.QdsimWithEmptyStateVariable("status --help").code, 0);
}

// The state is set away from the defaults, with scheme 1, version 1148 and one fault, so that the
// values compared are ones the commands put there.
TEST(Qdsim, StatusAsJsonHoldsTheSameFacts) {
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("reset --scheme 1 --version 0x1148").code, 0);
    ASSERT_EQ(state.Qdsim("fault fail --op QDWriteFlash2 --at 3 --times always").code, 0);
    const Outcome text = state.Qdsim("status");
    const Outcome json = state.Qdsim("status --json");
    ASSERT_EQ(json.code, 0) << json.err;
    const auto facts = nlohmann::json::parse(json.out);
    EXPECT_EQ(facts["format_version"], 1);
    EXPECT_EQ(facts["state_file"], state.State().string());
    EXPECT_EQ(facts["serial"], 1);
    EXPECT_EQ(facts["plugged"], true);
    EXPECT_EQ(facts["on_bus"], true);
    EXPECT_EQ(facts["code"], "flash");
    EXPECT_EQ(facts["scheme"], 1);
    EXPECT_EQ(facts["extended_status_block"], false);
    // The version is a string of hex digits without 0x. As a JSON number, 1148 would read as
    // decimal.
    EXPECT_EQ(facts["version"], "1148");
    EXPECT_EQ(facts["flash_image_valid"], true);
    // The hash is not known in advance, so the two forms of status are checked against each other.
    EXPECT_THAT(text.out, HasSubstr("flash sha256: " + facts["flash_sha256"].get<std::string>()));
    EXPECT_EQ(facts["register_fe3a"], 1);
    EXPECT_EQ(facts["open_handles"], 0);
    EXPECT_EQ(facts["calls_logged"], 0);
    ASSERT_EQ(facts["faults"].size(), 1u);
    EXPECT_EQ(facts["faults"][0]["kind"], "fail");
    EXPECT_EQ(facts["faults"][0]["op"], "QDWriteFlash2");
    EXPECT_EQ(facts["faults"][0]["at"], 3);
    // "times" holds a word here, while "at" is a number, so a reader of this JSON must not count
    // on a number in "times".
    EXPECT_EQ(facts["faults"][0]["times"], "always");
    EXPECT_THAT(text.out, HasSubstr("fail --op QDWriteFlash2 --at 3 --times always "));
}

// Every field's name, depth first: each object's fields after its own name, a list of
// objects by its first one.
void FieldNames(const nlohmann::ordered_json& object, std::vector<std::string>& names) {
    // The ordered JSON type keeps the fields as they stand in the text, which the comparison with
    // the manual relies on. For {"serial":1,"faults":[{"kind":"fail"}],"replay":{"speed":2}} the
    // names come out as serial, faults, kind, replay, speed.
    for (const auto& [key, value] : object.items()) {
        names.push_back(key);
        if (value.is_object()) {
            FieldNames(value, names);
        } else if (value.is_array() && !value.empty() && value[0].is_object()) {
            FieldNames(value[0], names);
        }
    }
}

// The fields of status --json, in order, are those qdsim(1) describes under STATUS AS JSON:
// a field added or renamed without its description fails here.
TEST(Qdsim, StatusAsJsonIsTheLayoutTheManualDescribes) {
    const std::string page = ReadFileBytes(std::string(VELQUIN_SOURCE_DIR) + "/docs/man/qdsim.1");
    const std::size_t begin = page.find(".SH STATUS AS JSON\n");
    ASSERT_NE(begin, std::string::npos);
    // The section ends where the next .SH heading begins. If it is the last one, find gives npos,
    // and substr cuts the resulting huge length down to the end of the page.
    const std::string section = page.substr(begin, page.find("\n.SH ", begin + 1) - begin);
    std::vector<std::string> described;
    for (std::size_t at = section.find(".TP\n.B "); at != std::string::npos;
         at = section.find(".TP\n.B ", at + 1)) {
        // The marker ".TP\n.B " is 7 characters long, counting its line end as one. What follows
        // it, up to the end of that line, is the field's name.
        const std::size_t name = at + 7;
        described.push_back(section.substr(name, section.find('\n', name) - name));
    }

    // A fault, and a replay that departed, so that every field has a value to show.
    StateDirectory state;
    ASSERT_EQ(state.Qdsim("fault flip-bit").code, 0);
    const std::string record = (state.Directory() / "update.jsonl").string();
    std::ofstream(record, std::ios::binary) << SmallUpdate();
    ASSERT_EQ(state.Qdsim("replay " + record).code, 0);
    std::string error;
    // The reader is called directly in this process. The record does not expect this call at this
    // point, which makes the replay depart and fills in the departure object checked below.
    ASSERT_TRUE(WithState(
        state.State(), [](SimulatedReader& reader) { reader.QDDmEraseFlash(3); }, &error))
        << error;
    const Outcome json = state.Qdsim("status --json");
    ASSERT_EQ(json.code, 0) << json.err;
    const auto facts = nlohmann::ordered_json::parse(json.out);
    // Without an element in the list and an object under departure, their inner fields would be
    // left out of the walk, and the comparison would fail for a reason other than the manual.
    ASSERT_EQ(facts["faults"].size(), 1u);
    ASSERT_TRUE(facts["replay"]["departure"].is_object());
    std::vector<std::string> fields;
    FieldNames(facts, fields);
    // Vectors are compared element by element, so a changed order fails as well as an added,
    // missing or renamed field.
    EXPECT_EQ(fields, described);
}

TEST(Qdsim, VersionAndTheOperationsAFaultWatches) {
    StateDirectory state;
    const Outcome version = state.Qdsim("--version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("qdsim ") + VELQUIN_VERSION + "\n");
    const std::string help = state.Qdsim("fault --help").out;
    // Going through the operations by number means that one added to the enumeration has to show
    // up in the help without a change here. The blank in front keeps a name from matching in the
    // middle of a longer word.
    for (std::size_t i = 0; i < kOperationCount; ++i) {
        EXPECT_THAT(help, HasSubstr(" " + std::string(OperationName(static_cast<Operation>(i)))));
    }
    // The line end in the expected text closes the list, so a further operation named after these
    // would fail the test.
    EXPECT_THAT(help, HasSubstr("flip-bit: QDReadFlash, QDReadFlash2, QDDmVerifyFlashWithRetry\n"));
    EXPECT_THAT(help, HasSubstr("fail: every operation\n"));
    // Neither the version nor the help may need a reader, and nothing before this point made one.
    EXPECT_FALSE(fs::exists(state.State()));
}

TEST(Qdsim, HelpForEveryCommand) {
    StateDirectory state;
    // A new command has to be added to this list by hand to be covered. The usage line must name
    // the command itself, so general help printed in its place would not pass.
    for (const char* command :
         {"status", "plug", "unplug", "reset", "fault", "clear-faults", "seed", "log", "replay"}) {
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
