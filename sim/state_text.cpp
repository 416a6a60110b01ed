// The reader's state as text, for the shared library's state file: one "key values" line
// each, the faults and the call log line by line, the flash as hexadecimal.

#include <charconv>
#include <sstream>

#include "sim/simulated_reader.h"

namespace sim {
namespace {

constexpr std::string_view kMagic = "qdsim-state 1";

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string_view StateName(CodeState state) {
    return state == CodeState::kRomCode ? "rom" : "flash";
}

bool ParseWhole(const std::string& text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && stop == end;
}

// Times in a state stay within an hour, so the clock arithmetic on them cannot overflow.
constexpr std::int64_t kLongestMs = 3'600'000;

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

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
    out << "reader-handles";
    for (QDHANDLE handle : readerHandles_) {
        out << ' ' << handle;
    }
    out << '\n';
    out << "disk-handles";
    for (const auto& [handle, kind] : diskHandles_) {
        out << ' ' << handle << ' ' << DiskKindName(kind);
    }
    out << '\n';
    out << "next-handle " << nextHandle_ << '\n';
    out << "away " << away_ << ' ' << awayForever_ << ' ' << backAt_.count() << ' '
        << opensBeforeBack_ << ' ' << StateName(backState_) << '\n';
    out << "comeback-ms " << comeback_.count() << '\n';
    out << "dm-blocks " << dmWriteBlock_ << ' ' << dmVerifyBlock_ << '\n';
    out << "latency-us " << latency_.open.count() << ' ' << latency_.command.count() << ' '
        << latency_.block_write.count() << ' ' << latency_.block_read.count() << ' '
        << latency_.erase.count() << ' ' << latency_.reset.count() << '\n';
    out << "seed " << seed_ << ' ' << rng_ << '\n';
    out << "log-limit " << logLimit_ << '\n';
    for (const Fault& fault : faults_) {
        out << "fault " << fault.ToString() << " --seen " << fault.seen << " --struck "
            << fault.struck << '\n';
    }
    for (const Call& call : log_) {
        out << "call " << OperationName(call.operation) << ' ' << call.result;
        for (std::int64_t argument : call.arguments) {
            out << ' ' << argument;
        }
        if (!call.fault.empty()) {
            out << " | " << call.fault;
        }
        out << '\n';
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(flash_.size() * 2);
    for (std::uint8_t byte : flash_) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    out << "flash " << hex << '\n';
    return out.str();
}

bool SimulatedReader::Restore(std::string_view text, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) {
            *error = message;
        }
        return false;
    };
    std::istringstream in{std::string(text)};
    std::string line;
    if (!std::getline(in, line) || line != kMagic) {
        return fail("not a simulated reader state");
    }
    // Parsed into a fresh copy of every field first, so a bad file changes nothing.
    SimulatedReader next{Erased{}};
    next.faults_.clear();
    next.disks_.clear();
    bool sawFlash = false;
    int lineNumber = 1;
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber);
        if (line.empty()) {
            continue;
        }
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::istringstream values(rest);
        auto bad = [&] { return fail(where + ": bad " + key); };
        if (key == "plugged") {
            if (!(values >> next.plugged_))
                return bad();
        } else if (key == "vkt-usb-stor") {
            if (!(values >> next.vktUsbStor_))
                return bad();
        } else if (key == "disks") {
            for (const std::string& word : Words(rest)) {
                auto disk = DiskKindFromName(word);
                if (!disk)
                    return bad();
                next.disks_.push_back(*disk);
            }
        } else if (key == "scheme") {
            if (!(values >> next.scheme_) || next.scheme_ < 0 || next.scheme_ > 2)
                return bad();
        } else if (key == "extended") {
            if (!(values >> next.extended_))
                return bad();
        } else if (key == "state") {
            if (rest != "rom" && rest != "flash")
                return bad();
            next.state_ = rest == "rom" ? CodeState::kRomCode : CodeState::kFlashCode;
        } else if (key == "register") {
            int value = 0;
            if (!(values >> value) || value < 0 || value > 255)
                return bad();
            next.register_ = static_cast<std::uint8_t>(value);
        } else if (key == "reader-handles") {
            for (QDHANDLE handle; values >> handle;) {
                next.readerHandles_.insert(handle);
            }
            if (!values.eof())
                return bad();
        } else if (key == "disk-handles") {
            QDHANDLE handle;
            std::string name;
            while (values >> handle >> name) {
                auto disk = DiskKindFromName(name);
                if (!disk)
                    return bad();
                next.diskHandles_[handle] = *disk;
            }
            if (!values.eof())
                return bad();
        } else if (key == "next-handle") {
            if (!(values >> next.nextHandle_) || next.nextHandle_ <= 0)
                return bad();
        } else if (key == "away") {
            std::int64_t backAt = 0;
            std::string state;
            if (!(values >> next.away_ >> next.awayForever_ >> backAt >> next.opensBeforeBack_ >>
                  state) ||
                backAt < 0 || (state != "rom" && state != "flash"))
                return bad();
            next.backAt_ = std::chrono::microseconds(backAt);
            next.backState_ = state == "rom" ? CodeState::kRomCode : CodeState::kFlashCode;
        } else if (key == "comeback-ms") {
            std::int64_t ms = 0;
            if (!(values >> ms) || ms < 0 || ms > kLongestMs)
                return bad();
            next.comeback_ = std::chrono::milliseconds(ms);
        } else if (key == "dm-blocks") {
            if (!(values >> next.dmWriteBlock_ >> next.dmVerifyBlock_))
                return bad();
        } else if (key == "latency-us") {
            std::int64_t v[6];
            for (std::int64_t& value : v) {
                if (!(values >> value) || value < 0 || value > kLongestMs * 1000)
                    return bad();
            }
            next.latency_ = {std::chrono::microseconds(v[0]), std::chrono::microseconds(v[1]),
                             std::chrono::microseconds(v[2]), std::chrono::microseconds(v[3]),
                             std::chrono::microseconds(v[4]), std::chrono::microseconds(v[5])};
        } else if (key == "seed") {
            if (!(values >> next.seed_ >> next.rng_))
                return bad();
        } else if (key == "log-limit") {
            if (!(values >> next.logLimit_))
                return bad();
        } else if (key == "fault") {
            std::string message;
            auto fault = Fault::Parse(Words(rest), &message);
            if (!fault)
                return fail(where + ": " + message);
            next.faults_.push_back(*fault);
        } else if (key == "call") {
            const std::size_t bar = rest.find(" | ");
            const std::vector<std::string> words = Words(rest.substr(0, bar));
            Call call;
            auto op = words.empty() ? std::nullopt : OperationFromName(words[0]);
            if (!op || words.size() < 2)
                return bad();
            call.operation = *op;
            if (!ParseWhole(words[1], call.result))
                return bad();
            for (std::size_t i = 2; i < words.size(); ++i) {
                std::int64_t argument = 0;
                if (!ParseWhole(words[i], argument))
                    return bad();
                call.arguments.push_back(argument);
            }
            if (bar != std::string::npos) {
                call.fault = rest.substr(bar + 3);
            }
            next.log_.push_back(std::move(call));
        } else if (key == "flash") {
            if (rest.size() != kFlashSize * 2)
                return bad();
            for (std::size_t i = 0; i < kFlashSize; ++i) {
                const int high = HexDigit(rest[2 * i]);
                const int low = HexDigit(rest[2 * i + 1]);
                if (high < 0 || low < 0)
                    return bad();
                next.flash_[i] = static_cast<std::uint8_t>(high * 16 + low);
            }
            sawFlash = true;
        } else {
            return fail(where + ": unknown key '" + key + "'");
        }
    }
    if (!sawFlash) {
        return fail("the state holds no flash contents");
    }
    std::lock_guard lock(mutex_);
    plugged_ = next.plugged_;
    vktUsbStor_ = next.vktUsbStor_;
    disks_ = std::move(next.disks_);
    scheme_ = next.scheme_;
    extended_ = next.extended_ || scheme_ == 2;
    state_ = next.state_;
    flash_ = std::move(next.flash_);
    register_ = next.register_;
    readerHandles_ = std::move(next.readerHandles_);
    diskHandles_ = std::move(next.diskHandles_);
    nextHandle_ = next.nextHandle_;
    away_ = next.away_;
    awayForever_ = next.awayForever_;
    backAt_ = next.backAt_;
    opensBeforeBack_ = next.opensBeforeBack_;
    backState_ = next.backState_;
    comeback_ = next.comeback_;
    dmWriteBlock_ = next.dmWriteBlock_;
    dmVerifyBlock_ = next.dmVerifyBlock_;
    latency_ = next.latency_;
    pendingLatency_ = std::chrono::microseconds(0);
    seed_ = next.seed_;
    rng_ = next.rng_;
    faults_ = std::move(next.faults_);
    log_ = std::move(next.log_);
    logLimit_ = next.logLimit_;
    return true;
}

}  // namespace sim
