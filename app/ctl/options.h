#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ctl {

enum class Command { kNone, kStatus, kUpdate, kImage, kRecords };

// What the command line asks for.
struct Options {
    Command command = Command::kNone;
    bool help = false;
    bool version = false;
    bool json = false;
    bool yes = false;
    bool force = false;
    bool allowOlder = false;
    // How long to wait for another update to end; none: not at all.
    std::optional<unsigned> waitSeconds;
    // Where to write the update's record as well; none: only in the records' directory.
    std::optional<std::string> recordFile;
};

// Either the options or why the command line cannot be used.
struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is good
};

// GNU-style: one command (status, update, image, records) and its options in any order,
// "--opt=value" or "--opt value" for --wait and --record, "--" ending the options. --help and
// --version are taken before and after a command. Every option may be given once only.
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

const char* CommandName(Command command);

// The largest --wait accepted: a bit more than a day.
inline constexpr unsigned kMaxWaitSeconds = 100000;

}  // namespace ctl
