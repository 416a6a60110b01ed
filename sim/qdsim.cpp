// qdsim: looks at and acts on the simulated reader that libQdCRLib.so keeps in its state
// file, the way one would plug, unplug or swap a real reader.

#include <openssl/evp.h>

#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/state_file.h"

namespace {

using sim::SimulatedReader;

constexpr const char* kUsage =
    "usage: qdsim [--state FILE] COMMAND [OPTIONS]\n"
    "\n"
    "Acts on the simulated card reader behind libQdCRLib.so. The state file is FILE, else\n"
    "$QDSIM_STATE, else $XDG_STATE_HOME/velquin/qdsim.state or "
    "~/.local/state/velquin/qdsim.state.\n"
    "\n"
    "commands:\n"
    "  status         show the reader: plugged, code state, scheme, version, flash SHA-256\n"
    "  plug           plug the reader in (it starts as after power-on)\n"
    "  unplug         pull the reader out (its handles die)\n"
    "  reset          replace the reader by a fresh one\n"
    "  fault          add a fault\n"
    "  clear-faults   remove every fault\n"
    "  seed           set the seed that chance faults draw from\n"
    "  log            print the latest calls\n"
    "\n"
    "`qdsim COMMAND --help` describes a command.\n";

const std::map<std::string, std::string> kHelp = {
    {"status", "usage: qdsim status\n  Prints the reader's state.\n"},
    {"plug",
     "usage: qdsim plug\n  Plugs the reader in (out and in again when it is away after a\n"
     "  reset): flash code when the flash holds a valid image, else ROM code.\n"},
    {"unplug", "usage: qdsim unplug\n  Pulls the reader out; every handle dies.\n"},
    {"reset",
     "usage: qdsim reset [--scheme N] [--version 0xVVVV] [--extended-block]\n"
     "                   [--discovery vkt|disk] [--disks KIND,...] [--comeback-ms N]\n"
     "                   [--no-latency]\n"
     "  A fresh plugged reader of scheme N (0, 1 or 2; default 2) running flash code of\n"
     "  version 0xVVVV (default 0x1140), with no faults and an empty log.\n"
     "  --extended-block   schemes 0 and 1 also have the extended status block\n"
     "  --discovery disk   found only by USB disk enumeration (default: vkt)\n"
     "  --disks            the enumerated disks in order: reader, other, inquiry-fails,\n"
     "                     cannot-open (default: reader)\n"
     "  --comeback-ms N    time off the bus after a reset (default 1500)\n"
     "  --no-latency       calls take no time\n"},
    {"fault",
     "usage: qdsim fault KIND [--op OPERATION] [--at N] [--times N|always] [--chance P]\n"
     "                   [--address A] [--bit B] [--value V]\n"
     "  KIND: fail, write-nothing, write-partial, flip-bit, unplug, reset-result,\n"
     "        no-comeback, comeback-after-opens, status-unreadable, erase-incomplete\n"
     "  Strikes the N-th call it watches (default 1) and the next times-1 (default 1 in\n"
     "  all), each with a chance of P per mille (default 1000) drawn from the seed.\n"
     "  --op names the operation watched (e.g. QDWriteFlash2); --address and --bit place\n"
     "  a flipped bit or an unerased sector; --value is the bytes a partial write writes,\n"
     "  the result of a reset, or the open attempts before a comeback.\n"},
    {"clear-faults", "usage: qdsim clear-faults\n  Removes every fault.\n"},
    {"seed", "usage: qdsim seed N\n  Sets the seed that chance faults draw from.\n"},
    {"log",
     "usage: qdsim log [--clear]\n  Prints the latest calls, oldest first; --clear empties "
     "the log.\n"},
};

int Fail(const std::string& message) {
    std::cerr << "qdsim: " << message << '\n';
    return 2;
}

std::string Sha256(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return "(unavailable)";
    }
    std::string text;
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

template <typename Int>
bool ParseNumber(const std::string& text, Int& value) {
    try {
        std::size_t used = 0;
        const long long parsed = std::stoll(text, &used, 0);
        if (used != text.size() || parsed < 0 ||
            static_cast<unsigned long long>(parsed) > std::numeric_limits<Int>::max()) {
            return false;
        }
        value = static_cast<Int>(parsed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void PrintStatus(SimulatedReader& reader, const std::filesystem::path& path) {
    const bool onBus = reader.OnBus();
    std::printf("state file: %s\n", path.c_str());
    std::printf("plugged: %s\n", reader.Plugged() ? "yes" : "no");
    std::printf("on bus: %s\n", onBus ? "yes" : (reader.Plugged() ? "no (after a reset)" : "no"));
    std::printf("code: %s\n",
                reader.State() == sim::CodeState::kRomCode ? "ROM code" : "flash code");
    std::printf("scheme: %d%s\n", reader.Scheme(),
                reader.ExtendedBlock() ? " (extended status block)" : "");
    std::printf("version: %04x\n", reader.ReportedVersion());
    std::printf("flash image valid: %s\n", reader.FlashHasValidImage() ? "yes" : "no");
    std::printf("flash sha256: %s\n", Sha256(reader.Flash()).c_str());
    std::printf("register 0xFE3A: 0x%02x\n", reader.Register());
    std::printf("open handles: %zu\n", reader.OpenHandles().size());
    const auto faults = reader.Faults();
    std::printf("faults:%s\n", faults.empty() ? " none" : "");
    for (const sim::Fault& fault : faults) {
        std::printf("  %s  (seen %u, struck %u)\n", fault.ToString().c_str(), fault.seen,
                    fault.struck);
    }
}

int Reset(const std::vector<std::string>& args, SimulatedReader& reader, std::string* error) {
    int scheme = 2;
    std::uint16_t version = sim::kFreshVersion;
    bool extended = false;
    bool vkt = true;
    bool noLatency = false;
    std::uint32_t comebackMs = 1500;
    std::vector<sim::DiskKind> disks{sim::DiskKind::kReader};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--extended-block") {
            extended = true;
            continue;
        }
        if (option == "--no-latency") {
            noLatency = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            *error = "reset: option '" + option + "' needs a value (or is unknown)";
            return 2;
        }
        const std::string& value = args[++i];
        if (option == "--scheme") {
            if (!ParseNumber(value, scheme) || scheme > 2) {
                *error = "reset: --scheme takes 0, 1 or 2, not '" + value + "'";
                return 2;
            }
        } else if (option == "--version") {
            if (!ParseNumber(value, version)) {
                *error = "reset: --version takes a 16-bit value like 0x1148, not '" + value + "'";
                return 2;
            }
        } else if (option == "--discovery") {
            if (value != "vkt" && value != "disk") {
                *error = "reset: --discovery takes vkt or disk, not '" + value + "'";
                return 2;
            }
            vkt = value == "vkt";
        } else if (option == "--disks") {
            disks.clear();
            std::size_t start = 0;
            while (start <= value.size()) {
                const std::size_t comma = std::min(value.find(',', start), value.size());
                const std::string name = value.substr(start, comma - start);
                const auto kind = sim::DiskKindFromName(name);
                if (!kind) {
                    *error = "reset: unknown disk kind '" + name + "'";
                    return 2;
                }
                disks.push_back(*kind);
                start = comma + 1;
            }
        } else if (option == "--comeback-ms") {
            if (!ParseNumber(value, comebackMs)) {
                *error = "reset: --comeback-ms takes milliseconds, not '" + value + "'";
                return 2;
            }
        } else {
            *error = "reset: unknown option '" + option + "'";
            return 2;
        }
    }
    sim::MakeFresh(reader, scheme, version);
    reader.SetExtendedBlock(extended);
    reader.SetDiscovery(vkt, disks);
    reader.SetComebackTime(std::chrono::milliseconds(comebackMs));
    if (noLatency) {
        reader.SetLatency(sim::Latency{});
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::filesystem::path path = sim::StatePath();
    if (args.size() >= 2 && args[0] == "--state") {
        path = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        return 0;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    const auto help = kHelp.find(command);
    if (help == kHelp.end()) {
        return Fail("unknown command '" + command + "' (see qdsim --help)");
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << help->second;
        return 0;
    }
    const bool takesNoArguments = command == "status" || command == "plug" || command == "unplug" ||
                                  command == "clear-faults";
    if (takesNoArguments && !args.empty()) {
        return Fail(command + ": unexpected argument '" + args[0] + "'");
    }
    // Bad input is found before the state is touched, so a mistake changes nothing.
    std::optional<sim::Fault> fault;
    std::uint64_t seed = 0;
    std::string error;
    if (command == "fault") {
        fault = sim::Fault::Parse(args, &error);
        if (!fault) {
            return Fail("fault: " + error);
        }
    } else if (command == "seed") {
        if (args.size() != 1 || !ParseNumber(args[0], seed)) {
            return Fail("seed: give one number");
        }
    } else if (command == "log" && !args.empty() && (args.size() != 1 || args[0] != "--clear")) {
        return Fail("log: unexpected argument '" + args[0] + "'");
    }

    int result = 0;
    const bool ok = sim::WithState(
        path,
        [&](SimulatedReader& reader) {
            if (command == "status") {
                PrintStatus(reader, path);
            } else if (command == "plug") {
                reader.Plug();
            } else if (command == "unplug") {
                reader.Unplug();
            } else if (command == "reset") {
                result = Reset(args, reader, &error);
            } else if (command == "fault") {
                reader.AddFault(*fault);
            } else if (command == "clear-faults") {
                reader.ClearFaults();
            } else if (command == "seed") {
                reader.SetSeed(seed);
            } else if (command == "log") {
                if (args.empty()) {
                    for (const sim::Call& call : reader.Log()) {
                        std::printf("%s\n", call.ToString().c_str());
                    }
                } else {
                    reader.ClearLog();
                }
            }
        },
        &error);
    if (!ok) {
        return Fail(error);
    }
    if (result != 0) {
        return Fail(error);
    }
    return 0;
}
