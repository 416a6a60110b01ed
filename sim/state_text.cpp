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

// The keys of a state, each on one line; "fault" lines come after them, any number.
constexpr std::array<std::string_view, 16> kKeys{{
    "serial",
    "plugged",
    "vkt-usb-stor",
    "disks",
    "scheme",
    "extended",
    "state",
    "register",
    "away",
    "comeback-ms",
    "latency-us",
    "seed",
    "replay",
    "replay-record",
    "departure",
    "fault",
}};

// Text a replay keeps in the state: a record's name or a call's description, on one line.
constexpr std::size_t kLongestReplayText = 4096;
constexpr std::string_view kDepartureSeparator = " | ";

bool ReplayText(std::string_view text) {
    return text.size() <= kLongestReplayText && std::none_of(text.begin(), text.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
           });
}

void WriteReplay(std::ostream& out, const std::optional<ReplayProgress>& replay) {
    if (!replay) {
        out << "replay 0\nreplay-record\ndeparture 0\n";
        return;
    }
    out << "replay 1 " << replay->position << ' ' << replay->total << ' ' << replay->speed << '\n';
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

}  // namespace

std::string SimulatedReader::Serialize() const {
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
    out << "register " << int{register_} << '\n';
    out << "away " << absence.away << ' ' << absence.untilPlugged << ' ' << absence.backAt.count()
        << ' ' << absence.opensBeforeBack << ' ' << StateName(absence.backState) << '\n';
    out << "comeback-ms " << bus_.ComebackTime().count() << '\n';
    out << "latency-us " << latency_.open.count() << ' ' << latency_.command.count() << ' '
        << latency_.block_write.count() << ' ' << latency_.block_read.count() << ' '
        << latency_.erase.count() << ' ' << latency_.reset.count() << '\n';
    out << "seed " << faultPlan_.Seed() << ' ' << faultPlan_.Draws() << '\n';
    WriteReplay(out, replay_ ? std::optional(replay_->Progress()) : std::nullopt);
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
        if (first.substr(0, kMagicName.size() + 1) == std::string(kMagicName) + " ") {
            return fail("a state of another qdsim version (" + Excerpt(first) +
                        "); this one reads '" + std::string(kMagic) + "'");
        }
        return fail("not a simulated reader state (it begins " + Excerpt(first) + ")");
    }
    // Parsed into fresh values first, so a bad text changes nothing.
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
    bool replaying = false;
    ReplayProgress replay;
    std::array<bool, kKeys.size()> seen{};
    std::size_t lineNumber = 1;
    for (std::size_t at = firstEnd + 1; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.empty()) {
            return fail(where + "an empty line");
        }
        const std::size_t space = std::min(line.find(' '), line.size());
        const std::string_view key = line.substr(0, space);
        const std::string_view rest = line.substr(std::min(space + 1, line.size()));
        const std::vector<std::string_view> values = Words(rest);
        const auto known = std::find(kKeys.begin(), kKeys.end(), key);
        if (known == kKeys.end()) {
            return fail(where + "unknown key " + Excerpt(line));
        }
        auto& once = seen[static_cast<std::size_t>(known - kKeys.begin())];
        if (once && key != "fault") {
            return fail(where + "a second '" + std::string(key) + "' line");
        }
        once = true;
        auto bad = [&] { return fail(where + "bad " + std::string(key) + ": " + Excerpt(line)); };
        auto count = [&](std::size_t n) { return values.size() == n; };
        if (key == "serial") {
            if (!count(1) || !ParseNumber(values[0], std::uint32_t{1}, kLastSerial, serial))
                return bad();
        } else if (key == "plugged") {
            if (!count(1) || !ParseFlag(values[0], plugged))
                return bad();
        } else if (key == "vkt-usb-stor") {
            if (!count(1) || !ParseFlag(values[0], vktUsbStor))
                return bad();
        } else if (key == "disks") {
            if (values.size() > kMaxDisks)
                return bad();
            for (std::string_view word : values) {
                auto disk = DiskKindFromName(word);
                if (!disk)
                    return bad();
                disks.push_back(*disk);
            }
        } else if (key == "scheme") {
            if (!count(1) || !ParseNumber(values[0], 0, 2, scheme))
                return bad();
        } else if (key == "extended") {
            if (!count(1) || !ParseFlag(values[0], extended))
                return bad();
        } else if (key == "state") {
            const auto named = count(1) ? StateFromName(values[0]) : std::nullopt;
            if (!named)
                return bad();
            state = *named;
        } else if (key == "register") {
            int value = 0;
            if (!count(1) || !ParseNumber(values[0], 0, 255, value))
                return bad();
            registerValue = static_cast<std::uint8_t>(value);
        } else if (key == "away") {
            std::int64_t backAt = 0;
            const auto backState = count(5) ? StateFromName(values[4]) : std::nullopt;
            if (!backState || !ParseFlag(values[0], absence.away) ||
                !ParseFlag(values[1], absence.untilPlugged) ||
                !ParseNumber(values[2], std::int64_t{0}, kLatestClockUs, backAt) ||
                !ParseNumber(values[3], std::uint32_t{0}, kMostOpenAttempts,
                             absence.opensBeforeBack))
                return bad();
            absence.backAt = std::chrono::microseconds(backAt);
            absence.backState = *backState;
        } else if (key == "comeback-ms") {
            if (!count(1) ||
                !ParseNumber(values[0], std::int64_t{0}, kLongestComebackMs, comebackMs))
                return bad();
        } else if (key == "latency-us") {
            std::int64_t v[6] = {};
            if (!count(6))
                return bad();
            for (std::size_t i = 0; i < 6; ++i) {
                if (!ParseNumber(values[i], std::int64_t{0}, kLongestLatencyUs, v[i]))
                    return bad();
            }
            using std::chrono::microseconds;
            latency = {microseconds(v[0]), microseconds(v[1]), microseconds(v[2]),
                       microseconds(v[3]), microseconds(v[4]), microseconds(v[5])};
        } else if (key == "seed") {
            constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
            if (!count(2) || !ParseNumber(values[0], std::uint64_t{0}, kAny, seed) ||
                !ParseNumber(values[1], std::uint64_t{0}, kAny, draws))
                return bad();
        } else if (key == "replay") {
            const bool on = count(4) && values[0] == "1";
            if (!(count(1) && values[0] == "0") &&
                !(on && ParseNumber(values[2], std::size_t{0}, kLargestRecord, replay.total) &&
                  ParseNumber(values[1], std::size_t{0}, replay.total, replay.position) &&
                  ParseNumber(values[3], std::uint32_t{1}, kFastestReplay, replay.speed)))
                return bad();
            replaying = on;
        } else if (key == "replay-record") {
            if (!ReplayText(rest))
                return bad();
            replay.recordName = rest;
        } else if (key == "departure") {
            if (!ParseDeparture(rest, replay.departure))
                return bad();
        } else {
            if (faults.size() >= kMaxFaults) {
                return fail(where + "more than " + std::to_string(kMaxFaults) + " faults");
            }
            std::string message;
            const std::vector<std::string> words(values.begin(), values.end());
            auto fault = Fault::Parse(words, &message);
            if (!fault)
                return fail(where + message);
            faults.push_back(*fault);
        }
    }
    for (std::size_t i = 0; i + 1 < kKeys.size(); ++i) {
        if (!seen[i]) {
            return fail("no '" + std::string(kKeys[i]) + "' line");
        }
    }
    std::lock_guard lock(mutex_);
    serial_ = serial;
    bus_.SetPlugged(plugged);
    bus_.SetDiscovery(vktUsbStor, std::move(disks));
    bus_.SetAbsence(absence);
    bus_.SetComebackTime(std::chrono::milliseconds(comebackMs));
    scheme_ = scheme;
    extended_ = extended || scheme_ == 2;
    state_ = state;
    register_ = registerValue;
    latency_ = latency;
    pendingLatency_ = std::chrono::microseconds(0);
    faultPlan_.Resume(seed, draws);
    faultPlan_.Clear();
    for (const Fault& fault : faults) {
        faultPlan_.Add(fault);
    }
    if (replaying) {
        replay_.emplace(std::move(replay));
    } else {
        replay_.reset();
    }
    return true;
}

}  // namespace sim
