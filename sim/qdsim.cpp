// qdsim: looks at and acts on the simulated reader that libQdCRLib.so (QdCRLib.dll) keeps in
// its state files, the way one would plug, unplug or swap a real reader.

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "reader/reader_library.h"
#include "sim/number_text.h"
#include "sim/qdsim_replay.h"
#include "sim/state_file.h"
#include "sim/state_store.h"
#include "sim/text_excerpt.h"

namespace {

using sim::SimulatedReader;

// Turns one command line into one action on the simulated reader's state file. main takes off
// --state, answers the help and version requests, checks the command against the pages of Help()
// and hands the rest to sim::RunReplay or RunCommand. RunCommand turns the arguments into a change
// or a fresh reader before the state is opened, then makes the visit through sim::WithState,
// sim::ReplaceState or the log functions. Messages travel back as strings, and what goes wrong in
// the code here ends in Fail, whose 2 becomes the exit status.
std::string Usage() {
    return std::string(
               "usage: qdsim [--state FILE] COMMAND [OPTIONS]\n"
               "       qdsim --version\n"
               "\n"
               "Acts on the simulated card reader behind ") +
           kReaderLibraryFileName + ". The state file is FILE, else\n$QDSIM_STATE, else " +
           std::string(sim::store::DefaultStatePlace()) +
           ";\n"
           "its flash, handles and calls sit beside it in FILE.flash and FILE.calls, its lock\n"
           "in FILE.lock. status and log only look; the other commands start from a fresh\n"
           "reader where there is none.\n"
           "\n"
           "commands:\n"
           "  status         show the reader: serial, plugged, code, scheme, version, flash "
           "SHA-256\n"
           "  plug           plug the reader in (it starts as after power-on)\n"
           "  unplug         pull the reader out (its handles die)\n"
           "  reset          replace the reader by another, fresh one\n"
           "  fault          add a fault\n"
           "  clear-faults   remove every fault\n"
           "  seed           set the seed that chance faults draw from\n"
           "  log            print the latest calls\n"
           "  replay         answer as an update record says, or compare two records\n"
           "\n"
           "`qdsim COMMAND --help` describes a command.\n";
}

// Every operation's name, and for each fault kind the operations it watches.
std::string FaultOperationsHelp() {
    std::string text = "  OPERATION, what --op takes:\n   ";
    // The column counts what already stands on the line, here the three blanks of the indentation;
    // it goes back to 3 after each line break for the same reason.
    std::size_t column = 3;
    for (std::size_t i = 0; i < sim::kOperationCount; ++i) {
        const std::string name(sim::OperationName(static_cast<sim::Operation>(i)));
        // The 1 is the blank in front of the name, so a line may fill 80 columns exactly: a name
        // of 6 letters at column 73 gives 80 and stays, at column 74 it gives 81 and starts the
        // next line.
        if (column + name.size() + 1 > 80) {
            text += "\n   ";
            column = 3;
        }
        text += " " + name;
        column += name.size() + 1;
    }
    text += "\n  Each kind watches (without --op, all of them):\n";
    for (std::size_t kind = 0; kind < sim::kFaultKindCount; ++kind) {
        // The loops turn indexes into enumerators, so the help depends on both enumerations
        // running from 0 up to their counts without gaps.
        const auto faultKind = static_cast<sim::FaultKind>(kind);
        std::string watched;
        std::size_t count = 0;
        for (std::size_t i = 0; i < sim::kOperationCount; ++i) {
            const auto operation = static_cast<sim::Operation>(i);
            if (sim::FaultCanStrike(faultKind, operation)) {
                // The count serves twice: at 0 it leaves out the comma before the first name, and
                // after the loop it tells whether the kind watches all operations, in which case
                // the long list gives way to "every operation".
                watched += (count++ == 0 ? "" : ", ") + std::string(sim::OperationName(operation));
            }
        }
        text += "    " + std::string(sim::FaultKindName(faultKind)) + ": " +
                (count == sim::kOperationCount ? "every operation" : watched) + "\n";
    }
    return text;
}

// The keys are also the list of commands that exist: main refuses a command that has no page here.
// A new command therefore needs a page, and unless it gets a branch of its own in main or
// RunCommand, an entry in kChangeCommands too.
std::map<std::string, std::string> Help() {
    return {
        {"status",
         "usage: qdsim status [--json]\n"
         "  Prints the reader's state; --json prints the same as one JSON object (its fields\n"
         "  are in qdsim(1)). Where there is no state it says so; nothing is made.\n"},
        {"plug",
         "usage: qdsim plug\n  Plugs the reader in (out and in again when it is away after a\n"
         "  reset): flash code when the flash holds a valid image, else ROM code.\n"},
        {"unplug", "usage: qdsim unplug\n  Pulls the reader out; every handle dies.\n"},
        {"reset",
         "usage: qdsim reset [--scheme N] [--version VVVV] [--extended-block]\n"
         "                   [--discovery vkt|disk] [--disks KIND,...] [--comeback-ms N]\n"
         "                   [--no-latency]\n"
         "  Another reader takes the place of the one there: fresh, plugged, of scheme N (0, 1\n"
         "  or 2; default 2), running flash code of version VVVV, in hex with or without 0x\n"
         "  (default 1140), with no faults, an empty log and the serial number after the old\n"
         "  one's. A state that cannot be read is replaced too (qdsim says so).\n"
         "  --extended-block   schemes 0 and 1 also have the extended status block\n"
         "  --discovery disk   found only by USB disk enumeration (default: vkt)\n"
         "  --disks            the enumerated disks in order (at most 16): reader, other,\n"
         "                     inquiry-fails, cannot-open (default: reader)\n"
         "  --comeback-ms N    time off the bus after a reset (default 1500, at most 3600000)\n"
         "  --no-latency       calls take no time\n"},
        {"fault",
         "usage: qdsim fault KIND [--op OPERATION] [--at N] [--times N|always] [--chance P]\n"
         "                   [--address A] [--bit B] [--value V]\n"
         "  KIND: fail, write-nothing, write-partial, flip-bit, unplug, reset-result,\n"
         "        no-comeback, comeback-after-opens, status-unreadable, erase-incomplete\n"
         "  Strikes the N-th call it watches (default 1) and the next times-1 (default 1 in\n"
         "  all; always or 0: every one from then on), each with a chance of P per mille\n"
         "  (default 1000) drawn from the seed. --address (in hex, with or without 0x) and\n"
         "  --bit place a flipped bit or an unerased sector; --value is the bytes a partial\n"
         "  write writes (0 to 4096), the result of a reset, or the open attempts before a\n"
         "  comeback.\n" +
             FaultOperationsHelp()},
        {"clear-faults", "usage: qdsim clear-faults\n  Removes every fault.\n"},
        {"seed", "usage: qdsim seed N\n  Sets the seed that chance faults draw from.\n"},
        {"log",
         "usage: qdsim log [--clear]\n"
         "  Prints the latest calls (up to 1000), oldest first, with the kinds of the faults\n"
         "  that struck them; --clear empties the log. Where there is no state it says so.\n"},
        {"replay", sim::ReplayHelp()},
    };
}

// Returns the exit status so that a caller can report and leave in one statement. The message goes
// to standard error, which keeps standard output free for what status and log print, JSON
// included.
int Fail(const std::string& message) {
    std::cerr << "qdsim: " << message << '\n';
    return 2;
}

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
    const auto digest = platform::Sha256(bytes);
    // A digest that cannot be had costs status this one field; the other facts are still printed.
    if (!digest) {
        return "(unavailable)";
    }
    std::string text;
    // Two digits and the terminating null. The %02x keeps the leading zero, so byte 10 becomes
    // "0a" and the text has two digits for every byte of the digest.
    char hex[3];
    for (const std::uint8_t byte : *digest) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text;
}

// The version of the layout of status --json: raised whenever a field changes its meaning or
// goes away (a new field leaves it as it is).
constexpr int kStatusJsonFormat = 1;

// What status reports, gathered inside the visit and printed once it has succeeded.
struct ReaderFacts {
    std::string stateFile;
    bool plugged = false;
    std::uint32_t serial = 0;
    // Not the same as plugged: a reader that is plugged but away after a reset has plugged true
    // and onBus false, which PrintStatus words as "no (after a reset)".
    bool onBus = false;
    bool romCode = false;
    int scheme = 0;
    bool extended = false;
    std::uint16_t version = 0;
    bool validImage = false;
    std::string sha256;
    std::uint8_t registerValue = 0;
    std::size_t openHandles = 0;
    std::vector<sim::Fault> faults;
    // Comes from the log and not from the reader, so GatherFacts leaves it at 0 and RunStatus
    // fills it in afterwards.
    std::uint64_t callsLogged = 0;
    // Empty when the reader is not answering from a record.
    std::optional<sim::ReplayProgress> replay;
};

// Runs inside the visit that RunStatus makes and takes copies, the flash reduced to its digest, so
// that printing needs neither the reader nor its state any more.
ReaderFacts GatherFacts(SimulatedReader& reader, const std::filesystem::path& path) {
    ReaderFacts status;
    status.stateFile = path.string();
    status.serial = reader.Serial();
    status.onBus = reader.OnBus();
    status.plugged = reader.Plugged();
    status.romCode = reader.State() == sim::CodeState::kRomCode;
    status.scheme = reader.Scheme();
    status.extended = reader.ExtendedBlock();
    status.version = reader.ReportedVersion();
    status.validImage = reader.FlashHasValidImage();
    status.sha256 = Sha256Hex(reader.Flash());
    status.registerValue = reader.Register();
    status.openHandles = reader.OpenHandles().size();
    status.faults = reader.Faults();
    status.replay = reader.GetReplay();
    return status;
}

// Pads with zeros to at least the given number of digits and adds no 0x: Hex(0x5, 2) gives "05",
// Hex(0x1148, 4) gives "1148". A larger value is not cut; a 32-bit one needs 8 digits and the
// null, which the 16 characters hold.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// Other code reads this text: sim/qdcrlib_update_test.cpp looks for whole line ends such as "code:
// ROM code", "version: 1148" and "open handles: 0", each with its line break. Changing a label, a
// value's wording or what follows it on the line breaks those tests.
void PrintStatus(const ReaderFacts& s) {
    std::printf("state file: %s\n", s.stateFile.c_str());
    std::printf("serial: %u\n", static_cast<unsigned>(s.serial));
    std::printf("plugged: %s\n", s.plugged ? "yes" : "no");
    std::printf("on bus: %s\n", s.onBus ? "yes" : (s.plugged ? "no (after a reset)" : "no"));
    std::printf("code: %s\n", s.romCode ? "ROM code" : "flash code");
    std::printf("scheme: %d%s\n", s.scheme, s.extended ? " (extended status block)" : "");
    std::printf("version: %s\n", Hex(s.version, 4).c_str());
    std::printf("flash image valid: %s\n", s.validImage ? "yes" : "no");
    std::printf("flash sha256: %s\n", s.sha256.c_str());
    std::printf("register 0xFE3A: 0x%s\n", Hex(s.registerValue, 2).c_str());
    std::printf("open handles: %zu\n", s.openHandles);
    // The width of std::uint64_t's underlying type name differs between platforms, so the cast
    // makes the argument match %llu on each of them.
    std::printf("calls logged: %llu\n", static_cast<unsigned long long>(s.callsLogged));
    // With faults present the line ends at the colon and each fault follows on an indented line of
    // its own, with how often it saw a call and how often it struck.
    std::printf("faults:%s\n", s.faults.empty() ? " none" : "");
    for (const sim::Fault& fault : s.faults) {
        std::printf("  %s  (seen %u, struck %u)\n", fault.ToString().c_str(), fault.seen,
                    fault.struck);
    }
    // The lines below read through s.replay, so a reader without a replay has to leave here.
    if (!s.replay) {
        std::printf("replay: none\n");
        return;
    }
    std::printf("replay: %s, call %zu of %zu, speed %u\n", s.replay->recordName.c_str(),
                s.replay->position, s.replay->total, static_cast<unsigned>(s.replay->speed));
    // Present once the calls made no longer match the record; the line then sets the recorded call
    // beside the one made.
    if (const auto& departure = s.replay->departure) {
        std::printf("departed at call %lld: recorded %s, made %s\n",
                    static_cast<long long>(departure->callNumber), departure->recorded.c_str(),
                    departure->made.c_str());
    }
}

// Gives JSON null for a missing replay, and likewise for a missing departure inside one, so both
// fields are there in every output and a script need not test for their presence.
nlohmann::ordered_json ReplayJson(const std::optional<sim::ReplayProgress>& replay) {
    if (!replay) {
        return nullptr;
    }
    nlohmann::ordered_json departure = nullptr;
    if (replay->departure) {
        departure = {
            {"call", replay->departure->callNumber},
            {"recorded", replay->departure->recorded},
            {"made", replay->departure->made},
        };
    }
    return {
        {"record", replay->recordName}, {"position", replay->position}, {"calls", replay->total},
        {"speed", replay->speed},       {"departure", departure},
    };
}

// Carries the same facts as PrintStatus, but not in the same form throughout: the version stays a
// text of four hex digits, while the register is a plain number, so a register of 0x3a is printed
// as 58. Renaming a field or changing its meaning calls for a higher kStatusJsonFormat.
void PrintStatusJson(const ReaderFacts& s) {
    // Made an array explicitly, because a default-made value would print as null, not as [], when
    // there are no faults.
    nlohmann::ordered_json faults = nlohmann::ordered_json::array();
    for (const sim::Fault& fault : s.faults) {
        // A list of pairs that each begin with a text becomes a JSON object, in the order written.
        // The op is null for a fault without --op, and times 0 is printed as "always", the word
        // the command line takes. Both arms of each choice are wrapped because the conditional
        // operator needs one common type.
        nlohmann::ordered_json entry = {
            {"kind", sim::FaultKindName(fault.kind)},
            {"op", fault.operation ? nlohmann::ordered_json(sim::OperationName(*fault.operation))
                                   : nlohmann::ordered_json(nullptr)},
            {"at", fault.first},
            {"times", fault.times == 0 ? nlohmann::ordered_json("always")
                                       : nlohmann::ordered_json(fault.times)},
            {"chance", fault.per_mille},
            {"address", fault.address},
            {"bit", fault.bit},
            {"value", fault.value},
            {"seen", fault.seen},
            {"struck", fault.struck},
        };
        faults.push_back(std::move(entry));
    }
    const nlohmann::ordered_json status = {
        {"format_version", kStatusJsonFormat},
        {"state_file", s.stateFile},
        {"serial", s.serial},
        {"plugged", s.plugged},
        {"on_bus", s.onBus},
        {"code", s.romCode ? "rom" : "flash"},
        {"scheme", s.scheme},
        {"extended_status_block", s.extended},
        {"version", Hex(s.version, 4)},
        {"flash_image_valid", s.validImage},
        {"flash_sha256", s.sha256},
        {"register_fe3a", s.registerValue},
        {"open_handles", s.openHandles},
        {"calls_logged", s.callsLogged},
        {"faults", faults},
        {"replay", ReplayJson(s.replay)},
    };
    // Replaced, not thrown at: the path is the only text that comes from outside.
    std::cout << status.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
}

// What `reset` makes of a fresh reader.
struct ResetOptions {
    // The reset page in Help() states these defaults in words (scheme 2, 1500 ms, one disk that is
    // the reader), so a change here has to be made there as well.
    int scheme = 2;
    std::uint16_t version = sim::kFreshVersion;
    bool extended = false;
    // True for --discovery vkt, false for --discovery disk.
    bool vkt = true;
    bool noLatency = false;
    std::uint32_t comebackMs = 1500;
    std::vector<sim::DiskKind> disks{sim::DiskKind::kReader};
};

// Splits the value at its commas and returns what is wrong, or an empty text. The options may be
// half filled on a mistake, which does no harm since MakeResetReader then gives them up.
std::string ReadDisks(const std::string& value, ResetOptions& options) {
    // Drops the default disk, or the list of an earlier --disks, so that the value given replaces
    // it and is not added to it.
    options.disks.clear();
    std::size_t start = 0;
    // The equal sign lets the name after the last comma be read even when it is empty: "reader,"
    // has size 7 and goes round again at 7 with an empty name, which is looked up like any other.
    // For "reader,other", of size 12, the rounds start at 0 and 7, and the next start, 13, ends
    // the loop.
    while (start <= value.size()) {
        // Without a further comma find gives npos, the largest value there is, and the minimum
        // turns that into the end of the text.
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string name = value.substr(start, comma - start);
        const auto kind = sim::DiskKindFromName(name);
        if (!kind) {
            return "unknown disk kind " + sim::Excerpt(name);
        }
        options.disks.push_back(*kind);
        start = comma + 1;
    }
    if (options.disks.size() > sim::kMaxDisks) {
        return "at most 16 disks";
    }
    return {};
}

// An option of `reset` that takes a value: `read` takes it into the options and returns what
// is wrong with it, or nothing.
struct ResetValueOption {
    std::string_view name;
    // A plain function pointer, which lambdas without captures convert to; that is what lets the
    // table below be constexpr.
    std::string (*read)(const std::string& value, ResetOptions& options);
};

constexpr std::array<ResetValueOption, 5> kResetValueOptions{{
    {"--scheme",
     [](const std::string& value, ResetOptions& options) -> std::string {
         // The order matters: the number is compared with the range once parsing has succeeded, so
         // options.scheme then holds the value given.
         if (!sim::ParseDecimal(value, options.scheme) || options.scheme < 0 ||
             options.scheme > 2) {
             return "--scheme takes 0, 1 or 2, not " + sim::Excerpt(value);
         }
         return {};
     }},
    {"--version",
     [](const std::string& value, ResetOptions& options) -> std::string {
         if (!sim::ParseHex(value, options.version)) {
             return "--version takes the version in hex, 0 to ffff (such as 1148 or 0x1148), "
                    "not " +
                    sim::Excerpt(value);
         }
         return {};
     }},
    {"--discovery",
     [](const std::string& value, ResetOptions& options) -> std::string {
         if (value != "vkt" && value != "disk") {
             return "--discovery takes vkt or disk, not " + sim::Excerpt(value);
         }
         // Just two words get past the check above, so whatever is not vkt is disk.
         options.vkt = value == "vkt";
         return {};
     }},
    {"--disks", ReadDisks},
    {"--comeback-ms",
     [](const std::string& value, ResetOptions& options) -> std::string {
         // The parsing rules out what does not fit the unsigned field, and the comparison sets the
         // upper end.
         if (!sim::ParseDecimal(value, options.comebackMs) ||
             options.comebackMs > sim::kLongestComebackMs) {
             return "--comeback-ms takes 0 to 3600000 milliseconds, not " + sim::Excerpt(value);
         }
         return {};
     }},
}};

// Reads the options of `reset` into a fresh reader; false with a message on bad input.
bool MakeResetReader(const std::vector<std::string>& args, SimulatedReader& reader,
                     std::string* error) {
    // The options are collected first and put on the reader after the loop, so their order on the
    // command line does not matter and a mistake returns before the reader is touched. Of an
    // option given twice, the last one counts.
    ResetOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--extended-block") {
            options.extended = true;
            continue;
        }
        if (option == "--no-latency") {
            options.noLatency = true;
            continue;
        }
        const auto known = std::find_if(
            kResetValueOptions.begin(), kResetValueOptions.end(),
            [&](const ResetValueOption& candidate) { return candidate.name == option; });
        if (known == kResetValueOptions.end()) {
            *error = "reset: unknown option " + sim::Excerpt(option);
            return false;
        }
        // The next argument is taken as the value whatever it looks like: "--scheme --no-latency"
        // hands "--no-latency" to the reader of --scheme. This test keeps the access below within
        // the arguments.
        if (i + 1 >= args.size()) {
            *error = "reset: " + option + " needs a value";
            return false;
        }
        // The increment steps over the value, so the loop goes on with the next option.
        const std::string problem = known->read(args[++i], options);
        if (!problem.empty()) {
            *error = "reset: " + problem;
            return false;
        }
    }
    // MakeFresh comes first because it sets up the reader as a whole; the calls after it lay the
    // chosen options over that.
    sim::MakeFresh(reader, options.scheme, options.version);
    reader.SetExtendedBlock(options.extended);
    reader.SetDiscovery(options.vkt, options.disks);
    reader.SetComebackTime(std::chrono::milliseconds(options.comebackMs));
    // Without --no-latency the reader keeps the latency it has from being made fresh.
    if (options.noLatency) {
        reader.SetLatency(sim::Latency{});
    }
    return true;
}

// A change of the reader in its state: the message of what the reader refused, or nothing.
using ReaderChange = std::function<std::string(SimulatedReader&)>;

// A command that changes the reader: `read` turns its arguments into the change, or into a
// message. The arguments are read before the state is touched, so a mistake changes nothing.
struct ChangeCommand {
    std::string_view name;
    // Returns no change and fills in the error when the arguments are wrong. The command's name is
    // passed along because WithoutArguments serves several commands and names the right one in its
    // message.
    std::optional<ReaderChange> (*read)(const std::string& command,
                                        const std::vector<std::string>& args, std::string* error);
};

// The change of a command that takes no arguments.
template <void (SimulatedReader::*kAct)()>
std::optional<ReaderChange> WithoutArguments(const std::string& command,
                                             const std::vector<std::string>& args,
                                             std::string* error) {
    if (!args.empty()) {
        *error = command + ": unexpected argument " + sim::Excerpt(args[0]);
        return std::nullopt;
    }
    // The method is a template argument and not a capture, so each instance is an ordinary
    // function whose address fits ChangeCommand::read. The empty text says that the reader refused
    // nothing, which these methods have no way to do.
    return [](SimulatedReader& reader) {
        (reader.*kAct)();
        return std::string();
    };
}

std::optional<ReaderChange> ReadFault(const std::string&, const std::vector<std::string>& args,
                                      std::string* error) {
    std::string problem;
    const std::optional<sim::Fault> fault = sim::Fault::Parse(args, &problem);
    if (!fault) {
        *error = "fault: " + problem;
        return std::nullopt;
    }
    // Holds its own copy of the fault, because the change runs later, inside the visit, when this
    // function has long returned.
    return [fault = *fault](SimulatedReader& reader) {
        // Whether there is room is known to the reader alone, so this refusal can come up no
        // earlier than in the visit; it is the reason a ReaderChange returns a message at all.
        if (!reader.AddFault(fault)) {
            return "fault: the reader holds " + std::to_string(sim::kMaxFaults) +
                   " faults already (qdsim clear-faults removes them)";
        }
        // Spelled out as a std::string because both returns of the lambda must have the same type
        // for it to be deduced.
        return std::string();
    };
}

std::optional<ReaderChange> ReadSeed(const std::string&, const std::vector<std::string>& args,
                                     std::string* error) {
    // The 64 bits set the range named in the message, whose upper end is 2^64 - 1. Each wrong case
    // below fills in the error and falls through to the single empty return at the end.
    std::uint64_t seed = 0;
    if (args.empty()) {
        *error = "seed needs a value N";
    } else if (args.size() > 1) {
        *error = "seed: unexpected argument " + sim::Excerpt(args[1]);
    } else if (!sim::ParseDecimal(args[0], seed)) {
        *error = "seed: N is a number from 0 to 18446744073709551615, not " + sim::Excerpt(args[0]);
    } else {
        return [seed](SimulatedReader& reader) {
            reader.SetSeed(seed);
            return std::string();
        };
    }
    return std::nullopt;
}

// RunCommand looks commands up here by name. status, log and reset are absent because they have
// functions of their own, and replay because main sends it elsewhere.
constexpr std::array<ChangeCommand, 5> kChangeCommands{{
    {"plug", WithoutArguments<&SimulatedReader::Plug>},
    {"unplug", WithoutArguments<&SimulatedReader::Unplug>},
    {"clear-faults", WithoutArguments<&SimulatedReader::ClearFaults>},
    {"fault", ReadFault},
    {"seed", ReadSeed},
}};

// Works in two steps, the reader's facts and then the log's count, and prints after both have
// succeeded, so a failure leaves no half-printed status.
int RunStatus(const std::filesystem::path& path, bool json) {
    ReaderFacts status;
    std::string error;
    // With kFail a missing state is an error. The visit in RunCommand leaves this argument out and
    // so starts from a fresh reader; status must not, since it makes nothing.
    if (!sim::WithState(
            path, [&](SimulatedReader& reader) { status = GatherFacts(reader, path); }, &error,
            sim::IfMissing::kFail)) {
        return Fail(error);
    }
    // Asks for 0 calls, because status needs the count and not the calls themselves.
    const auto log = sim::ReadStateLog(path, 0, &error);
    if (!log) {
        return Fail(error);
    }
    status.callsLogged = log->logged;
    if (json) {
        PrintStatusJson(status);
    } else {
        PrintStatus(status);
    }
    return 0;
}

int RunReset(const std::filesystem::path& path, const std::vector<std::string>& args) {
    // The new reader is built completely in memory, so a wrong option ends the command with the
    // old state still in place.
    SimulatedReader fresh;
    std::string error;
    if (!MakeResetReader(args, fresh, &error)) {
        return Fail(error);
    }
    std::string unreadable;
    // Uses ReplaceState and not a visit, since a reset must also work over a state that cannot be
    // read. The reason for that comes back separately from the error: it is a notice on standard
    // error, and the command still succeeds.
    if (!sim::ReplaceState(path, fresh, &unreadable, &error)) {
        return Fail(error);
    }
    if (!unreadable.empty()) {
        std::cerr << "qdsim: replaced the state, which could not be read: " << unreadable << '\n';
    }
    return 0;
}

int RunLog(const std::filesystem::path& path, bool clear) {
    std::string error;
    if (clear) {
        return sim::ClearStateLog(path, &error) ? 0 : Fail(error);
    }
    // Takes the latest calls up to the limit the log keeps, where RunStatus asks for none.
    const auto log = sim::ReadStateLog(path, sim::kStateLogLimit, &error);
    if (!log) {
        return Fail(error);
    }
    for (const sim::Call& call : log->calls) {
        std::printf("%s\n", call.ToString().c_str());
    }
    return 0;
}

// Runs a command other than replay on the reader in the state file.
int RunCommand(const std::string& command, const std::vector<std::string>& args,
               const std::optional<std::filesystem::path>& named) {
    // Each flag holds for its own command and as the sole argument, so "status --clear" sets
    // neither and is refused below, as is a second argument after --json.
    const bool json = command == "status" && args.size() == 1 && args[0] == "--json";
    const bool clear = command == "log" && args.size() == 1 && args[0] == "--clear";
    if ((command == "status" || command == "log") && !args.empty() && !json && !clear) {
        return Fail(command + ": unexpected argument " + sim::Excerpt(args[0]));
    }
    std::string error;
    const auto changer =
        std::find_if(kChangeCommands.begin(), kChangeCommands.end(),
                     [&](const ChangeCommand& candidate) { return candidate.name == command; });
    // Stays empty for status, log and reset, which have to return before the visit at the end
    // dereferences it.
    std::optional<ReaderChange> change;
    if (changer != kChangeCommands.end()) {
        change = changer->read(command, args, &error);
        if (!change) {
            return Fail(error);
        }
    }

    // StatePath reports failure by an empty path and a message. A path from --state is never
    // empty, as main turns an empty FILE away.
    const std::filesystem::path path = named ? *named : sim::StatePath(&error);
    if (path.empty()) {
        return Fail(error);
    }
    // status and log only look; the other commands act on a fresh reader where there is none,
    // as the library does on its first call.
    if (command == "status") {
        return RunStatus(path, json);
    }
    if (command == "log") {
        return RunLog(path, clear);
    }
    if (command == "reset") {
        return RunReset(path, args);
    }
    std::string refused;
    // Two things can go wrong here and are kept apart: the visit itself, which fills in the error,
    // and the reader turning the change down, whose message is carried out of the callback in
    // refused and reported after the visit.
    if (!sim::WithState(
            path, [&](SimulatedReader& reader) { refused = (*change)(reader); }, &error)) {
        return Fail(error);
    }
    if (!refused.empty()) {
        return Fail(refused);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = sim::store::CommandArguments(argc, argv);
    std::optional<std::filesystem::path> named;
    // Recognised in first place only; after the command, --state is an argument like any other.
    // Both words are then erased, so that the command stands at args[0] with or without them.
    if (!args.empty() && args[0] == "--state") {
        if (args.size() < 2 || args[1].empty()) {
            return Fail("--state needs a FILE (see qdsim --help)");
        }
        named = sim::store::PathFromUtf8(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    // A missing command is a mistake, so the usage goes to standard error with status 2, while
    // --help prints the same text to standard output with status 0.
    if (args.empty()) {
        std::cerr << Usage();
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << Usage();
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "qdsim " << VELQUIN_VERSION << '\n';
        return 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    const auto help = Help();
    const auto page = help.find(command);
    if (page == help.end()) {
        return Fail("unknown command " + sim::Excerpt(command) + " (see qdsim --help)");
    }
    // Answered before any path is worked out, so the page can be read without a state. It counts
    // directly after the command, not behind other arguments.
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << page->second;
        return 0;
    }
    if (command == "replay") {
        // The path is passed as a function, so it is worked out when RunReplay asks for it and not
        // before. The capture by reference holds because the call ends before main does.
        return sim::RunReplay(
            args, [&](std::string* message) { return named ? *named : sim::StatePath(message); });
    }
    return RunCommand(command, args, named);
}
