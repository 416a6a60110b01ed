/*
 * Turns the argument words into Options or into one message saying why they cannot be used.
 * ParseOptions walks the words once: a command goes through CommandOf, an option through
 * FindOption, whose table row says whether a flag is set or a value goes to TakeValue. The options
 * met are kept as pointers to table rows and checked against the command after the walk, because
 * the command may come last. The first problem ends the work with options partly filled, so
 * callers must look at error first.
 */
#include "app/ctl/options.h"

#include <algorithm>

namespace ctl {
namespace {

// One row of the option table. The pointer to member names the field to set, so a plain flag needs
// a new row but no new branch in ParseOptions.
struct KnownOption {
    const char* name;
    // 0 when the option has no short form.
    char shortName;
    bool Options::*flag;        // null for an option with a value (--wait, --record)
    std::vector<Command> for_;  // empty: every command and the program itself
};

const std::vector<KnownOption>& KnownOptions() {
    // Static, so the rows keep their addresses: ParseOptions holds pointers to them and recognizes
    // a repeated option by comparing these.
    static const std::vector<KnownOption> known = {
        {"help", 'h', &Options::help, {}},
        {"version", 0, &Options::version, {}},
        {"json",
         0,
         &Options::json,
         {Command::kStatus, Command::kUpdate, Command::kImage, Command::kRecords}},
        {"yes", 'y', &Options::yes, {Command::kUpdate}},
        {"force", 0, &Options::force, {Command::kUpdate}},
        {"allow-older", 0, &Options::allowOlder, {Command::kUpdate}},
        {"wait", 0, nullptr, {Command::kUpdate}},
        {"record", 0, nullptr, {Command::kUpdate}},
    };
    return known;
}

std::optional<Command> CommandOf(const std::string& word) {
    if (word == "status") {
        return Command::kStatus;
    }
    if (word == "update") {
        return Command::kUpdate;
    }
    if (word == "image") {
        return Command::kImage;
    }
    if (word == "records") {
        return Command::kRecords;
    }
    return std::nullopt;
}

// Whole seconds, digits only.
std::optional<unsigned> Seconds(const std::string& text) {
    // Six digits are enough for kMaxWaitSeconds and keep std::stoul far from overflow. "999999"
    // passes here and fails the range check below; "0000005" is refused for its length.
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    return value <= kMaxWaitSeconds ? std::optional<unsigned>(static_cast<unsigned>(value))
                                    : std::nullopt;
}

// The known option an argument names ("--name", "--name=value" or "-n"), with the value it
// gives in `value`; null when it names none.
const KnownOption* FindOption(const std::string& argument, std::optional<std::string>& value) {
    const KnownOption* known = nullptr;
    if (argument.rfind("--", 0) == 0) {
        const std::size_t equals = argument.find('=');
        // For "--wait=5" equals is 6, so the name is the four characters from position 2, "wait",
        // and the value is "5". "--wait=" gives an empty value, which is not the same as none.
        const std::string name =
            argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        }
        for (const KnownOption& candidate : KnownOptions()) {
            // The whole name has to match, so shortened forms such as "--forc" are not recognized.
            if (name == candidate.name) {
                known = &candidate;
            }
        }
    } else if (argument.size() == 2) {
        // Short options stand alone: "-y" is looked up, while a group such as "-yh" has three
        // characters and names no option.
        for (const KnownOption& candidate : KnownOptions()) {
            if (candidate.shortName != 0 && argument[1] == candidate.shortName) {
                known = &candidate;
            }
        }
    }
    return known;
}

// Takes the value of --record or --wait into the options; what is wrong with it, or "".
std::string TakeValue(bool record, const std::string& value, Options& options) {
    if (record) {
        if (value.empty()) {
            return "option '--record' needs a file name";
        }
        // Only the name is kept here; main creates the file once the whole command line has proved
        // good.
        options.recordFile = value;
        return {};
    }
    // 0 is a valid value and differs from an empty optional, which here means that the text was
    // refused.
    options.waitSeconds = Seconds(value);
    if (!options.waitSeconds) {
        return "option '--wait' needs a whole number of seconds from 0 to " +
               std::to_string(kMaxWaitSeconds) + ", not '" + value + "'";
    }
    return {};
}

// Options are checked against the command once it is known, wherever they stood: what does
// not fit, or "".
std::string CheckAgainstCommand(const std::vector<const KnownOption*>& given,
                                const Options& options) {
    // Goes through the options in the order given, so the first that does not fit is the one
    // reported.
    for (const KnownOption* known : given) {
        if (known->for_.empty()) {
            continue;
        }
        // Reached by "velquinctl --json", and also by "--json --help": asking for help does not
        // excuse an option that belongs to a command.
        if (options.command == Command::kNone) {
            return std::string("option '--") + known->name + "' needs a command";
        }
        if (std::find(known->for_.begin(), known->for_.end(), options.command) ==
            known->for_.end()) {
            return std::string("option '--") + known->name + "' is not one of '" +
                   CommandName(options.command) + "'";
        }
    }
    if (options.command == Command::kNone && !options.help && !options.version) {
        return "no command given";
    }
    return {};
}

}  // namespace

// The words must stay the same as those CommandOf accepts, since error messages quote them back to
// the user.
const char* CommandName(Command command) {
    switch (command) {
        case Command::kStatus:
            return "status";
        case Command::kUpdate:
            return "update";
        case Command::kImage:
            return "image";
        case Command::kRecords:
            return "records";
        case Command::kNone:
            break;
    }
    return "";
}

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& options = parsed.options;
    std::vector<const KnownOption*> given;
    bool optionsEnded = false;
    // Records the message and returns a copy of parsed, so each error exit below is a single
    // return.
    const auto fail = [&](std::string error) {
        parsed.error = std::move(error);
        return parsed;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty word and a lone "-" are treated as commands and so end as unknown ones. After
        // "--" the same happens to words with dashes, so "-- --json" is an unknown command.
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            const auto command = CommandOf(argument);
            if (!command) {
                return fail("unknown command '" + argument + "'");
            }
            // Also refuses the same command given twice.
            if (options.command != Command::kNone) {
                return fail(std::string("one command only: '") + CommandName(options.command) +
                            "' and '" + argument + "' were given");
            }
            options.command = *command;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }

        std::optional<std::string> value;
        const KnownOption* known = FindOption(argument, value);
        if (known == nullptr) {
            return fail("unrecognized option '" + argument + "'");
        }
        // Compares table rows, not spellings, so "-y --yes" counts as a repetition.
        if (std::find(given.begin(), given.end(), known) != given.end()) {
            return fail(std::string("option '--") + known->name + "' given twice");
        }
        given.push_back(known);

        if (known->flag != nullptr) {
            // "--json=1" is an error, and so is "--json=" with its empty value.
            if (value) {
                return fail(std::string("option '--") + known->name + "' takes no value");
            }
            options.*(known->flag) = true;
            continue;
        }
        const bool record = std::string(known->name) == "record";
        if (!value) {
            // Checked before ++i, which would otherwise step past the last argument.
            if (i + 1 == arguments.size()) {
                return fail(record ? "option '--record' needs a file name"
                                   : "option '--wait' needs a number of seconds");
            }
            // The next word is taken as the value whatever it looks like: "--record --json" names
            // a file "--json". Advancing i keeps it from being read again as an option.
            value = arguments[++i];
        }
        std::string problem = TakeValue(record, *value, options);
        if (!problem.empty()) {
            return fail(std::move(problem));
        }
    }
    // Must wait until the loop has ended, as "--json status" is valid although no command is known
    // when --json is met.
    std::string problem = CheckAgainstCommand(given, options);
    if (!problem.empty()) {
        return fail(std::move(problem));
    }
    return parsed;
}

}  // namespace ctl
