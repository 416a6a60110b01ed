// The reader's state as text, for the state store's state file: one "key values" line each
// and a line per fault. The flash, the call counters and the call log live in files of
// their own.
// The text is untrusted: every key must appear once, every number within its range, and a
// message quotes at most a short, escaped excerpt of a bad line.

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <sstream>

#include "sim/simulated_reader.h"
#include "sim/text_excerpt.h"

namespace sim {
namespace {

// Restore wants exactly this first line, so a change to what the lines hold means a new number
// here. kMagicName must stay its beginning.
constexpr std::string_view kMagic = "qdsim-state 4";
constexpr std::string_view kMagicName = "qdsim-state";
// A clock reading further ahead than this is no time of any clock.
constexpr std::int64_t kLatestClockUs = std::int64_t{1} << 62;

std::string_view StateName(CodeState state) {
    return state == CodeState::kRomCode ? "rom" : "flash";
}

std::optional<CodeState> StateFromName(std::string_view name) {
    if (name == "rom") {
        return CodeState::kRomCode;
    }
    if (name == "flash") {
        return CodeState::kFlashCode;
    }
    return std::nullopt;
}

// Splits at spaces and drops empty pieces, so "1  2" gives two words and an empty text none. Tabs
// and carriage returns do not separate: "scheme 1\r" keeps the word "1\r", which ParseNumber then
// refuses. The words are views into `text` and last no longer than it.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            words.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

// A decimal number in [low, high], nothing else.
template <typename Int>
bool ParseNumber(std::string_view text, Int low, Int high, Int& value) {
    Int parsed{};
    const char* end = text.data() + text.size();
    // from_chars takes no leading space or plus sign, takes a minus for signed types, and reports
    // a number too big for Int through `ec`. It stops at the first character that does not fit, so
    // comparing `stop` with `end` refuses "1x". A failure leaves `value` alone.
    auto [stop, ec] = std::from_chars(text.data(), end, parsed);
    if (text.empty() || ec != std::errc() || stop != end || parsed < low || parsed > high) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseFlag(std::string_view text, bool& value) {
    int number = 0;
    if (!ParseNumber(text, 0, 1, number)) {
        return false;
    }
    value = number == 1;
    return true;
}

// Text a replay keeps in the state: a record's name or a call's description, on one line.
constexpr std::size_t kLongestReplayText = 4096;
constexpr std::string_view kDepartureSeparator = " | ";

bool ReplayText(std::string_view text) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and be
    // refused as a control character. An empty text passes, so a caller that needs some text must
    // check for it.
    return text.size() <= kLongestReplayText && std::none_of(text.begin(), text.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
           });
}

void WriteReplay(std::ostream& out, const std::optional<ReplayProgress>& replay) {
    // ParseLines wants these three keys even without a replay, so they are written with empty
    // values. The name line has no space after its key and reads back as an empty name.
    if (!replay) {
        out << "replay 0\nreplay-record\ndeparture 0\n";
        return;
    }
    out << "replay 1 " << replay->total << ' ' << replay->speed << '\n';
    out << "replay-record " << replay->recordName << '\n';
    if (replay->departure) {
        out << "departure " << replay->departure->callNumber << ' ' << replay->departure->recorded
            << kDepartureSeparator << replay->departure->made << '\n';
    } else {
        out << "departure 0\n";
    }
}

// "departure N RECORDED | MADE", or "departure 0".
bool ParseDeparture(std::string_view rest, std::optional<Departure>& departure) {
    const std::size_t space = rest.find(' ');
    // Just the bare "0" means no departure. A text such as "0 a | b" goes on to the number check
    // below, where the lowest call number is 1, and is refused.
    if (rest == "0") {
        departure.reset();
        return true;
    }
    const std::size_t separator = rest.find(kDepartureSeparator);
    if (space == std::string_view::npos || separator == std::string_view::npos ||
        separator < space) {
        return false;
    }
    Departure parsed;
    const std::string_view recorded = rest.substr(space + 1, separator - space - 1);
    const std::string_view made = rest.substr(separator + kDepartureSeparator.size());
    if (!ParseNumber(rest.substr(0, space), std::int64_t{1},
                     std::numeric_limits<std::int64_t>::max(), parsed.callNumber) ||
        recorded.empty() || made.empty() || !ReplayText(recorded) || !ReplayText(made)) {
        return false;
    }
    parsed.recorded = recorded;
    parsed.made = made;
    departure = std::move(parsed);
    return true;
}

// A state's values, parsed into fresh ones first, so a bad text changes nothing.
struct StateValues {
    std::uint32_t serial = 0;
    bool plugged = false;
    bool vktUsbStor = false;
    std::vector<DiskKind> disks;
    int scheme = 0;
    bool extended = false;
    CodeState state = CodeState::kFlashCode;
    std::uint8_t registerValue = 0;
    Absence absence;
    std::int64_t comebackMs = 0;
    Latency latency;
    std::uint64_t seed = 0;
    std::uint64_t draws = 0;
    std::vector<Fault> faults;
    // Kept apart from `replay` because three separate lines fill that one, in whatever order they
    // come. Restore looks at this flag to decide whether `replay` is used.
    bool replaying = false;
    ReplayProgress replay;
};

// One key's line after the key: its words, and the rest as it stands (for texts with spaces).
struct KeyLine {
    std::vector<std::string_view> values;
    std::string_view rest;

    bool Count(std::size_t n) const { return values.size() == n; }
};

bool ParseDisks(const KeyLine& line, StateValues& state) {
    // A bare "disks" has no words and passes with an empty list, which is what Serialize writes
    // for a reader without disks.
    if (line.values.size() > kMaxDisks) {
        return false;
    }
    for (std::string_view word : line.values) {
        const auto disk = DiskKindFromName(word);
        if (!disk) {
            return false;
        }
        state.disks.push_back(*disk);
    }
    return true;
}

bool ParseAway(const KeyLine& line, StateValues& state) {
    Absence& absence = state.absence;
    std::int64_t backAt = 0;
    // The count is tested first, and a missing backState ends the condition below before it uses
    // an index, so a short line cannot read past its words. The clock's bound is 2^62:
    // 9223372036854775807, or 2^63 - 1, fits the type and is still refused.
    const auto backState = line.Count(5) ? StateFromName(line.values[4]) : std::nullopt;
    if (!backState || !ParseFlag(line.values[0], absence.away) ||
        !ParseFlag(line.values[1], absence.untilPlugged) ||
        !ParseNumber(line.values[2], std::int64_t{0}, kLatestClockUs, backAt) ||
        !ParseNumber(line.values[3], std::uint32_t{0}, kMostOpenAttempts,
                     absence.opensBeforeBack)) {
        return false;
    }
    absence.backAt = std::chrono::microseconds(backAt);
    absence.backState = *backState;
    return true;
}

bool ParseLatency(const KeyLine& line, StateValues& state) {
    std::int64_t v[6] = {};
    if (!line.Count(6)) {
        return false;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        if (!ParseNumber(line.values[i], std::int64_t{0}, kLongestLatencyUs, v[i])) {
            return false;
        }
    }
    using std::chrono::microseconds;
    // The six numbers go in by position, in the order Serialize writes them: open, command, block
    // write, block read, erase, reset. Reordering one side would swap times without a parse error.
    state.latency = {microseconds(v[0]), microseconds(v[1]), microseconds(v[2]),
                     microseconds(v[3]), microseconds(v[4]), microseconds(v[5])};
    return true;
}

// "replay 0", or "replay 1 TOTAL SPEED".
bool ParseReplay(const KeyLine& line, StateValues& state) {
    const bool on = line.Count(3) && line.values[0] == "1";
    if (!(line.Count(1) && line.values[0] == "0") &&
        !(on && ParseNumber(line.values[1], std::size_t{0}, kLargestRecord, state.replay.total) &&
          ParseNumber(line.values[2], std::uint32_t{1}, kFastestReplay, state.replay.speed))) {
        return false;
    }
    state.replaying = on;
    return true;
}

// A row of the table that drives ParseLines: a key, and the function that checks its line and
// stores the values. A new key needs a row, a line in Serialize and a larger array size. A size
// beyond the rows would leave an empty key, which ParseLines would report as missing.
struct KeyRule {
    std::string_view key;
    bool (*parse)(const KeyLine&, StateValues&);
};

// The keys of a state in the order they are written, each on one line; "fault" lines come
// after them, any number.
constexpr std::array<KeyRule, 15> kKeys{{
    {"serial",
     [](const KeyLine& line, StateValues& state) {
         return line.Count(1) &&
                ParseNumber(line.values[0], std::uint32_t{1}, kLastSerial, state.serial);
     }},
    {"plugged",
     [](const KeyLine& line, StateValues& state) {
         return line.Count(1) && ParseFlag(line.values[0], state.plugged);
     }},
    {"vkt-usb-stor",
     [](const KeyLine& line, StateValues& state) {
         return line.Count(1) && ParseFlag(line.values[0], state.vktUsbStor);
     }},
    {"disks", ParseDisks},
    {"scheme",
     [](const KeyLine& line, StateValues& state) {
         return line.Count(1) && ParseNumber(line.values[0], 0, 2, state.scheme);
     }},
    {"extended",
     [](const KeyLine& line, StateValues& state) {
         return line.Count(1) && ParseFlag(line.values[0], state.extended);
     }},
    {"state",
     [](const KeyLine& line, StateValues& state) {
         const auto named = line.Count(1) ? StateFromName(line.values[0]) : std::nullopt;
         if (named) {
             state.state = *named;
         }
         return named.has_value();
     }},
    {"register",
     [](const KeyLine& line, StateValues& state) {
         int value = 0;
         // Checked as an int before it is narrowed, so 256 is refused instead of wrapping to 0.
         if (!line.Count(1) || !ParseNumber(line.values[0], 0, 255, value)) {
             return false;
         }
         state.registerValue = static_cast<std::uint8_t>(value);
         return true;
     }},
    {"away", ParseAway},
    {"comeback-ms",
     [](const KeyLine& line, StateValues& state) {
         return line.Count(1) &&
                ParseNumber(line.values[0], std::int64_t{0}, kLongestComebackMs, state.comebackMs);
     }},
    {"latency-us", ParseLatency},
    {"seed",
     [](const KeyLine& line, StateValues& state) {
         constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
         return line.Count(2) && ParseNumber(line.values[0], std::uint64_t{0}, kAny, state.seed) &&
                ParseNumber(line.values[1], std::uint64_t{0}, kAny, state.draws);
     }},
    {"replay", ParseReplay},
    {"replay-record",
     [](const KeyLine& line, StateValues& state) {
         // The rest of the line is used instead of its words, so a name keeps its spaces. An empty
         // name is allowed, as Serialize writes one when there is no replay.
         if (!ReplayText(line.rest)) {
             return false;
         }
         state.replay.recordName = line.rest;
         return true;
     }},
    {"departure",
     [](const KeyLine& line, StateValues& state) {
         return ParseDeparture(line.rest, state.replay.departure);
     }},
}};

// The lines after the first into `state`; the first problem, with its line, into `error`.
bool ParseLines(std::string_view text, StateValues& state, std::string& error) {
    // One mark per row of kKeys, under the same index. It catches a repeated key at once and,
    // after the last line, a missing one.
    std::array<bool, kKeys.size()> seen{};
    std::size_t lineNumber = 1;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.empty()) {
            error = where + "an empty line";
            return false;
        }
        const std::size_t space = std::min(line.find(' '), line.size());
        const std::string_view key = line.substr(0, space);
        // Clamped because substr throws when the start lies past the end: for a bare "disks",
        // `space` is 5 and 6 would be too far, so both parts start at 5 and are empty.
        const KeyLine keyLine{Words(line.substr(std::min(space + 1, line.size()))),
                              line.substr(std::min(space + 1, line.size()))};
        // Taken before the table is searched, because faults may repeat. They are accepted between
        // the keys too, since the order of lines is not checked.
        if (key == "fault") {
            if (state.faults.size() >= kMaxFaults) {
                error = where + "more than " + std::to_string(kMaxFaults) + " faults";
                return false;
            }
            const std::vector<std::string> words(keyLine.values.begin(), keyLine.values.end());
            auto fault = Fault::Parse(words, &error);
            if (!fault) {
                error = where + error;
                return false;
            }
            state.faults.push_back(*fault);
            continue;
        }
        const auto rule = std::find_if(kKeys.begin(), kKeys.end(),
                                       [&](const KeyRule& r) { return r.key == key; });
        if (rule == kKeys.end()) {
            error = where + "unknown key " + Excerpt(line);
            return false;
        }
        bool& once = seen[static_cast<std::size_t>(rule - kKeys.begin())];
        if (once) {
            // The key can be quoted whole here: it matched a row of kKeys, so it is one of the
            // short names there. An unknown key may have any length, which is why that message
            // uses Excerpt.
            error = where + "a second '" + std::string(key) + "' line";
            return false;
        }
        once = true;
        if (!rule->parse(keyLine, state)) {
            error = where + "bad " + std::string(key) + ": " + Excerpt(line);
            return false;
        }
    }
    // Waits for the last line, since a key may stand anywhere. If several are missing, the first
    // in the table's order is named.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (!seen[i]) {
            error = "no '" + std::string(kKeys[i].key) + "' line";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string SimulatedReader::Serialize() const {
    // Held until the text is built, so its lines describe one moment. The values written must lie
    // within the ranges the parsers check, or a reader could not load its own text.
    std::lock_guard lock(mutex_);
    const Absence& absence = bus_.GetAbsence();
    std::ostringstream out;
    out << kMagic << '\n';
    out << "serial " << serial_ << '\n';
    out << "plugged " << bus_.Plugged() << '\n';
    out << "vkt-usb-stor " << bus_.VktUsbStor() << '\n';
    out << "disks";
    for (DiskKind disk : bus_.Disks()) {
        out << ' ' << DiskKindName(disk);
    }
    out << '\n';
    out << "scheme " << scheme_ << '\n';
    out << "extended " << extended_ << '\n';
    out << "state " << StateName(state_) << '\n';
    // Widened to int because a byte would stream as a character: 0x5A must come out as "90", not
    // "Z".
    out << "register " << int{register_} << '\n';
    out << "away " << absence.away << ' ' << absence.untilPlugged << ' ' << absence.backAt.count()
        << ' ' << absence.opensBeforeBack << ' ' << StateName(absence.backState) << '\n';
    out << "comeback-ms " << bus_.ComebackTime().count() << '\n';
    out << "latency-us " << latency_.open.count() << ' ' << latency_.command.count() << ' '
        << latency_.block_write.count() << ' ' << latency_.block_read.count() << ' '
        << latency_.erase.count() << ' ' << latency_.reset.count() << '\n';
    out << "seed " << faultPlan_.Seed() << ' ' << faultPlan_.Draws() << '\n';
    WriteReplay(out, replay_ ? std::optional(replay_->Progress()) : std::nullopt);
    // Both counts go along so that a restored fault continues where it was: one due at the second
    // matching call and already seen once strikes at the next.
    for (const Fault& fault : faultPlan_.Faults()) {
        out << "fault " << fault.ToString() << " --seen " << fault.seen << " --struck "
            << fault.struck << '\n';
    }
    return out.str();
}

bool SimulatedReader::Restore(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) {
            *error = message;
        }
        return false;
    };
    if (text.empty()) {
        return fail("the state is empty");
    }
    const std::size_t firstEnd = std::min(text.find('\n'), text.size());
    const std::string_view first = text.substr(0, firstEnd);
    if (first != kMagic) {
        // The space after the name must match too, so "qdsim-state 1" gets the version message
        // while "qdsim-states" counts as a foreign file. substr cuts a shorter line without
        // throwing.
        if (first.substr(0, kMagicName.size() + 1) == std::string(kMagicName) + " ") {
            return fail("a state of another qdsim version (" + Excerpt(first) +
                        "); this one reads '" + std::string(kMagic) + "'");
        }
        return fail("not a simulated reader state (it begins " + Excerpt(first) + ")");
    }
    // The reader is not touched until the whole text has parsed, and the mutex is taken after
    // that, so parsing a long text does not hold up calls that need the lock.
    StateValues parsed;
    std::string problem;
    if (!ParseLines(text.substr(std::min(firstEnd + 1, text.size())), parsed, problem)) {
        return fail(problem);
    }
    std::lock_guard lock(mutex_);
    serial_ = parsed.serial;
    bus_.SetPlugged(parsed.plugged);
    bus_.SetDiscovery(parsed.vktUsbStor, std::move(parsed.disks));
    bus_.SetAbsence(parsed.absence);
    bus_.SetComebackTime(std::chrono::milliseconds(parsed.comebackMs));
    scheme_ = parsed.scheme;
    // Scheme 2 brings the extended block with it: "scheme 2" with "extended 0" still sets
    // extended_.
    extended_ = parsed.extended || scheme_ == 2;
    state_ = parsed.state;
    register_ = parsed.registerValue;
    latency_ = parsed.latency;
    // Pending latency is not in the text, so what this reader had built up before is dropped.
    pendingLatency_ = std::chrono::microseconds(0);
    faultPlan_.Resume(parsed.seed, parsed.draws);
    // Without this the restored faults would join those the reader had before.
    faultPlan_.Clear();
    for (const Fault& fault : parsed.faults) {
        faultPlan_.Add(fault);
    }
    // After "replay 0", a name or departure on the other two lines has been checked but is thrown
    // away, and a replay this reader was in ends.
    if (parsed.replaying) {
        replay_.emplace(std::move(parsed.replay));
    } else {
        replay_.reset();
    }
    return true;
}

}  // namespace sim
