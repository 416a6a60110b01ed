/*
 * Decides which planned faults strike a simulated call, and converts faults to and from their text
 * form. Strikes is asked about one kind of fault for one call; it filters the plan through
 * Eligible, advances each matching fault's counter, applies its window and chance, and notes the
 * strike in the call. Parse and ToString share one syntax, a kind followed by options with values.
 * The counters and the random generator's state live in the plan, so the outcome depends on the
 * order in which calls are put to it.
 */
#include "sim/fault_plan.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>

#include "sim/bus.h"
#include "sim/flash_model.h"
#include "sim/number_text.h"
#include "sim/text_excerpt.h"

namespace sim {
namespace {

// Indexed by the numeric value of FaultKind, so the order must follow the enum. Parse looks the
// same names up, so renaming one makes fault texts that use the old name unreadable.
constexpr std::array<std::string_view, kFaultKindCount> kFaultKindNames{{
    "fail",
    "write-nothing",
    "write-partial",
    "flip-bit",
    "unplug",
    "reset-result",
    "no-comeback",
    "comeback-after-opens",
    "status-unreadable",
    "erase-incomplete",
}};

using Op = Operation;

bool IsWrite(Op op) {
    return op == Op::QDWriteFlash || op == Op::QDWriteFlash2 || op == Op::QDDmWriteFlashWithRetry ||
           op == Op::QDWriteMem;
}
bool IsRead(Op op) {
    return op == Op::QDReadFlash || op == Op::QDReadFlash2 || op == Op::QDDmVerifyFlashWithRetry;
}
bool IsReset(Op op) {
    return op == Op::QDSwReset || op == Op::QDResetRom || op == Op::QDDmResetRom ||
           op == Op::QDDmResetFlash || op == Op::QDRst2FlashCode;
}
bool IsErase(Op op) {
    return op == Op::QDEraseFlash || op == Op::QDEraseFlash2 || op == Op::QDDmEraseFlash;
}
bool IsStatus(Op op) {
    return op == Op::QDReadStatus || op == Op::QDPpStatus;
}

// Which calls a fault of this kind can strike.
bool Applies(FaultKind kind, Op op) {
    // The switch has no default, which lets a compiler warn when a new kind is not handled; a
    // value outside the enum falls through to false.
    switch (kind) {
        case FaultKind::kFail:
        case FaultKind::kUnplug:
            return true;
        case FaultKind::kWriteNothing:
        case FaultKind::kWritePartial:
            return IsWrite(op);
        case FaultKind::kFlipBit:
            return IsRead(op);
        case FaultKind::kResetResult:
        case FaultKind::kNoComeback:
        case FaultKind::kComebackAfterOpens:
            return IsReset(op);
        case FaultKind::kStatusUnreadable:
            return IsStatus(op);
        case FaultKind::kEraseIncomplete:
            return IsErase(op);
    }
    return false;
}

// A call turned away here does not count towards the fault's `--at` and `--times`, since Strikes
// skips it before advancing `seen`.
bool Eligible(const Fault& fault, FaultKind kind, Op op, std::uint32_t address,
              std::uint32_t count) {
    if (fault.kind != kind || !Applies(kind, op)) {
        return false;
    }
    if (fault.operation && *fault.operation != op) {
        return false;
    }
    if (kind == FaultKind::kFlipBit) {
        // The end is exclusive: a read of 4096 bytes at 4096 covers 4096 to 8191, and a fault at
        // 8192 waits for another read. A count of 0 covers nothing.
        return fault.address >= address && fault.address < address + count;
    }
    return true;
}

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
    return kFaultKindNames[static_cast<std::size_t>(kind)];
}

std::optional<FaultKind> FaultKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kFaultKindNames.size(); ++i) {
        if (kFaultKindNames[i] == name) {
            return static_cast<FaultKind>(i);
        }
    }
    return std::nullopt;
}

bool FaultCanStrike(FaultKind kind, Operation operation) {
    return Applies(kind, operation);
}

// Writes what Parse reads, with the options spelled out even at their defaults. The progress
// counters `seen` and `struck` are left out, so parsing this text gives a fault that starts
// afresh.
std::string Fault::ToString() const {
    std::ostringstream out;
    out << FaultKindName(kind);
    if (operation) {
        out << " --op " << OperationName(*operation);
    }
    out << " --at " << first << " --times ";
    if (times == 0) {
        out << "always";
    } else {
        out << times;
    }
    out << " --chance " << per_mille;
    // The stream stays in hex until told otherwise, so std::dec is needed before the bit and the
    // value.
    out << " --address 0x" << std::hex << address << std::dec << " --bit " << int{bit}
        << " --value " << value;
    return out.str();
}

namespace {

// An option of a fault and how its value is read into the fault: false when the value is bad,
// with `problem` set where "bad value" would not say enough.
struct FaultOption {
    std::string_view name;
    // A plain function pointer, which the captureless lambdas below convert to, so the whole table
    // can be constexpr.
    bool (*read)(const std::string& value, Fault& fault, std::string& problem);
};

// The options a fault takes, each with a value; --seen and --struck come from the state.
constexpr std::array<FaultOption, 9> kFaultOptions{{
    {"--op",
     [](const std::string& value, Fault& fault, std::string& problem) {
         // Relies on the kind being set before any option is read. Naming an operation the kind
         // cannot strike is refused here, because such a fault would never become eligible.
         const auto op = OperationFromName(value);
         if (!op) {
             problem = "unknown operation " + Excerpt(value);
         } else if (!Applies(fault.kind, *op)) {
             problem =
                 "a " + std::string(FaultKindName(fault.kind)) + " fault cannot strike " + value;
         } else {
             fault.operation = op;
         }
         return problem.empty();
     }},
    {"--at", [](const std::string& value, Fault& fault,
                std::string&) { return ParseDecimal(value, fault.first) && fault.first > 0; }},
    {"--times",
     [](const std::string& value, Fault& fault, std::string&) {
         // Stored as 0, which Strikes takes as no upper end; "--times 0" therefore means the same.
         if (value == "always") {
             fault.times = 0;
             return true;
         }
         return ParseDecimal(value, fault.times);
     }},
    {"--chance",
     [](const std::string& value, Fault& fault, std::string&) {
         return ParseDecimal(value, fault.per_mille) && fault.per_mille <= 1000;
     }},
    {"--address",
     [](const std::string& value, Fault& fault, std::string& problem) {
         if (!ParseHex(value, fault.address) || fault.address >= kFlashSize) {
             problem =
                 "--address takes a flash address in hex, 0 to 1ffff (such as fef0 or 0xfef0), "
                 "not " +
                 Excerpt(value);
             return false;
         }
         return true;
     }},
    {"--bit", [](const std::string& value, Fault& fault,
                 std::string&) { return ParseDecimal(value, fault.bit) && fault.bit < 8; }},
    {"--value", [](const std::string& value, Fault& fault,
                   std::string&) { return ParseDecimal(value, fault.value); }},
    {"--seen", [](const std::string& value, Fault& fault,
                  std::string&) { return ParseDecimal(value, fault.seen); }},
    {"--struck", [](const std::string& value, Fault& fault,
                    std::string&) { return ParseDecimal(value, fault.struck); }},
}};

}  // namespace

std::optional<Fault> Fault::Parse(const std::vector<std::string>& words, std::string* error) {
    // Lets each failing branch set the message and return an empty result in one statement; a null
    // `error` drops the message.
    auto fail = [&](std::string message) -> std::optional<Fault> {
        if (error) {
            *error = std::move(message);
        }
        return std::nullopt;
    };
    if (words.empty()) {
        return fail("a fault needs a kind");
    }
    Fault fault;
    auto kind = FaultKindFromName(words[0]);
    if (!kind) {
        return fail("unknown fault kind " + Excerpt(words[0]));
    }
    fault.kind = *kind;
    if (fault.kind == FaultKind::kWritePartial) {
        fault.value = -1;  // half of each write unless told
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& option = words[i];
        const auto known =
            std::find_if(kFaultOptions.begin(), kFaultOptions.end(),
                         [&](const FaultOption& candidate) { return candidate.name == option; });
        if (known == kFaultOptions.end()) {
            return fail("unknown option " + Excerpt(option));
        }
        if (i + 1 >= words.size()) {
            return fail(option + " needs a value");
        }
        // Steps over the value so that the loop's own increment lands on the next option. A
        // repeated option overwrites the earlier value.
        const std::string& value = words[++i];
        std::string problem;
        if (!known->read(value, fault, problem)) {
            return fail(problem.empty() ? "bad value " + Excerpt(value) + " for " + option
                                        : problem);
        }
    }
    // The limits on `value` are checked after the loop because they depend on the kind and must
    // also hold for a default that no option replaced.
    if (fault.kind == FaultKind::kComebackAfterOpens &&
        (fault.value <= 0 || fault.value > kMostOpenAttempts)) {
        return fail("comeback-after-opens needs --value K with 0 < K <= " +
                    std::to_string(kMostOpenAttempts));
    }
    if (fault.kind == FaultKind::kWritePartial &&
        (fault.value < -1 || fault.value > static_cast<std::int64_t>(kBlockSize))) {
        return fail("write-partial takes --value 0 to 4096 (bytes written)");
    }
    if (fault.value < INT32_MIN || fault.value > INT32_MAX) {
        return fail("--value must fit in 32 bits");
    }
    return fault;
}

// Returns the first fault in plan order that strikes, or null. The loop goes on after a strike so
// that later eligible faults still count this call. The pointer refers to the plan's own entry, so
// it should not be kept across changes to the plan.
const Fault* FaultPlan::Strikes(FaultKind kind, Call& call, std::uint32_t address,
                                std::uint32_t count) {
    const Fault* striking = nullptr;
    for (Fault& fault : faults_) {
        if (!Eligible(fault, kind, call.operation, address, count)) {
            continue;
        }
        ++fault.seen;
        // Counted from `first`, so that no sum of the two can wrap.
        const bool inWindow = fault.seen >= fault.first &&
                              (fault.times == 0 || fault.seen - fault.first < fault.times);
        if (!inWindow || striking != nullptr) {
            continue;
        }
        // At 250 per mille, draws 0 to 249 strike; at 0 none does. A certain fault takes no draw,
        // and neither does one outside its window, so changing either shifts the random sequence
        // for later faults.
        if (fault.per_mille < 1000 && Draw(1000) >= fault.per_mille) {
            continue;
        }
        ++fault.struck;
        striking = &fault;
        // One bit per kind, the form the calls file stores: "unplug", at index 4, sets 0x10.
        call.struckKinds |= static_cast<std::uint16_t>(1u << static_cast<unsigned>(kind));
        // The same call may be asked about under several kinds, so an earlier strike's text is
        // kept and the new one joined to it.
        if (!call.fault.empty()) {
            call.fault += "; ";
        }
        call.fault += fault.ToString();
    }
    return striking;
}

// A full plan is left unchanged and reported with false, so the caller has to check the result.
bool FaultPlan::Add(const Fault& fault) {
    if (faults_.size() >= kMaxFaults) {
        return false;
    }
    faults_.push_back(fault);
    return true;
}

void FaultPlan::SetSeed(std::uint64_t seed) {
    Resume(seed, seed);
}

void FaultPlan::Resume(std::uint64_t seed, std::uint64_t draws) {
    // `draws` is the generator's current state word, not a number of draws. Passing the saved word
    // continues the sequence where it stopped, while SetSeed passes the seed itself to begin it.
    // The faults' counters are not touched.
    seed_ = seed;
    rng_ = draws;
}

// Gives 0 to bound - 1; `bound` must not be 0, as it is the divisor. The state advances by a fixed
// step that may wrap, and the mixing below works on the copy `z`, so `rng_` alone is enough to
// resume.
std::uint32_t FaultPlan::Draw(std::uint32_t bound) {
    // splitmix64: one word of state, so the draws go on across the state file.
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z % bound);
}

}  // namespace sim
