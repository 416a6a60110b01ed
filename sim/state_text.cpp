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

constexpr std::string_view kMagic = "qdsim-state 2";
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
constexpr std::array<std::string_view, 12> kKeys{{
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
    "fault",
}};

}  // namespace

std::string SimulatedReader::Serialize() const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    out << kMagic << '\n';
    out << "plugged " << plugged_ << '\n';
    out << "vkt-usb-stor " << vktUsbStor_ << '\n';
    out << "disks";
    for (DiskKind disk : disks_) {
        out << ' ' << DiskKindName(disk);
    }
    out << '\n';
    out << "scheme " << scheme_ << '\n';
    out << "extended " << extended_ << '\n';
    out << "state " << StateName(state_) << '\n';
    out << "register " << int{register_} << '\n';
    out << "away " << away_ << ' ' << awayForever_ << ' ' << backAt_.count() << ' '
        << opensBeforeBack_ << ' ' << StateName(backState_) << '\n';
    out << "comeback-ms " << comeback_.count() << '\n';
    out << "latency-us " << latency_.open.count() << ' ' << latency_.command.count() << ' '
        << latency_.block_write.count() << ' ' << latency_.block_read.count() << ' '
        << latency_.erase.count() << ' ' << latency_.reset.count() << '\n';
    out << "seed " << seed_ << ' ' << rng_ << '\n';
    for (const Fault& fault : faults_) {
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
    // Parsed into a fresh copy of every field first, so a bad text changes nothing.
    SimulatedReader next{ErasedFlash{}};
    next.disks_.clear();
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
        if (key == "plugged") {
            if (!count(1) || !ParseFlag(values[0], next.plugged_))
                return bad();
        } else if (key == "vkt-usb-stor") {
            if (!count(1) || !ParseFlag(values[0], next.vktUsbStor_))
                return bad();
        } else if (key == "disks") {
            if (values.size() > kMaxDisks)
                return bad();
            for (std::string_view word : values) {
                auto disk = DiskKindFromName(word);
                if (!disk)
                    return bad();
                next.disks_.push_back(*disk);
            }
        } else if (key == "scheme") {
            if (!count(1) || !ParseNumber(values[0], 0, 2, next.scheme_))
                return bad();
        } else if (key == "extended") {
            if (!count(1) || !ParseFlag(values[0], next.extended_))
                return bad();
        } else if (key == "state") {
            const auto state = count(1) ? StateFromName(values[0]) : std::nullopt;
            if (!state)
                return bad();
            next.state_ = *state;
        } else if (key == "register") {
            int value = 0;
            if (!count(1) || !ParseNumber(values[0], 0, 255, value))
                return bad();
            next.register_ = static_cast<std::uint8_t>(value);
        } else if (key == "away") {
            std::int64_t backAt = 0;
            const auto state = count(5) ? StateFromName(values[4]) : std::nullopt;
            if (!state || !ParseFlag(values[0], next.away_) ||
                !ParseFlag(values[1], next.awayForever_) ||
                !ParseNumber(values[2], std::int64_t{0}, kLatestClockUs, backAt) ||
                !ParseNumber(values[3], std::uint32_t{0}, kMostOpenAttempts, next.opensBeforeBack_))
                return bad();
            next.backAt_ = std::chrono::microseconds(backAt);
            next.backState_ = *state;
        } else if (key == "comeback-ms") {
            std::int64_t ms = 0;
            if (!count(1) || !ParseNumber(values[0], std::int64_t{0}, kLongestComebackMs, ms))
                return bad();
            next.comeback_ = std::chrono::milliseconds(ms);
        } else if (key == "latency-us") {
            std::int64_t v[6] = {};
            if (!count(6))
                return bad();
            for (std::size_t i = 0; i < 6; ++i) {
                if (!ParseNumber(values[i], std::int64_t{0}, kLongestLatencyUs, v[i]))
                    return bad();
            }
            using std::chrono::microseconds;
            next.latency_ = {microseconds(v[0]), microseconds(v[1]), microseconds(v[2]),
                             microseconds(v[3]), microseconds(v[4]), microseconds(v[5])};
        } else if (key == "seed") {
            constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
            if (!count(2) || !ParseNumber(values[0], std::uint64_t{0}, kAny, next.seed_) ||
                !ParseNumber(values[1], std::uint64_t{0}, kAny, next.rng_))
                return bad();
        } else {
            if (next.faults_.size() >= kMaxFaults) {
                return fail(where + "more than " + std::to_string(kMaxFaults) + " faults");
            }
            std::string message;
            const std::vector<std::string> words(values.begin(), values.end());
            auto fault = Fault::Parse(words, &message);
            if (!fault)
                return fail(where + message);
            next.faults_.push_back(*fault);
        }
    }
    for (std::size_t i = 0; i + 1 < kKeys.size(); ++i) {
        if (!seen[i]) {
            return fail("no '" + std::string(kKeys[i]) + "' line");
        }
    }
    std::lock_guard lock(mutex_);
    plugged_ = next.plugged_;
    vktUsbStor_ = next.vktUsbStor_;
    disks_ = std::move(next.disks_);
    scheme_ = next.scheme_;
    extended_ = next.extended_ || scheme_ == 2;
    state_ = next.state_;
    register_ = next.register_;
    away_ = next.away_;
    awayForever_ = next.awayForever_;
    backAt_ = next.backAt_;
    opensBeforeBack_ = next.opensBeforeBack_;
    backState_ = next.backState_;
    comeback_ = next.comeback_;
    latency_ = next.latency_;
    pendingLatency_ = std::chrono::microseconds(0);
    seed_ = next.seed_;
    rng_ = next.rng_;
    faults_ = std::move(next.faults_);
    return true;
}

}  // namespace sim
