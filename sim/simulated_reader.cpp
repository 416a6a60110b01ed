#include "sim/simulated_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "firmware/image_generator.h"
#include "firmware/image_marker.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "sim/text_excerpt.h"

namespace sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::array<std::string_view, kOperationCount> kOperationNames{{
#define VQ_SIM_NAME(name) #name,
    QDCRLIB_OPERATIONS(VQ_SIM_NAME)
#undef VQ_SIM_NAME
}};

constexpr std::array<std::string_view, 10> kFaultKindNames{{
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
Call NewCall(Op op, std::vector<std::int64_t> arguments) {
    Call call;
    call.operation = op;
    call.arguments = std::move(arguments);
    return call;
}

// The boot code starts the flash code only when it finds the image's marker.
bool HasImageMarker(const std::vector<std::uint8_t>& flash) {
    return FindImageMarker(flash.data(), static_cast<std::int32_t>(flash.size())).has_value();
}

bool IsStatus(Op op) {
    return op == Op::QDReadStatus || op == Op::QDPpStatus;
}

// Which calls a fault of this kind can strike.
bool Applies(FaultKind kind, Op op) {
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

template <typename Int>
bool ParseInt(std::string_view text, Int& value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) {
        return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

void CopyText(std::uint8_t* out, std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Names

std::string_view OperationName(Operation operation) {
    return kOperationNames[static_cast<std::size_t>(operation)];
}

std::optional<Operation> OperationFromName(std::string_view name) {
    for (std::size_t i = 0; i < kOperationNames.size(); ++i) {
        if (kOperationNames[i] == name) {
            return static_cast<Operation>(i);
        }
    }
    return std::nullopt;
}

std::string_view DiskKindName(DiskKind kind) {
    switch (kind) {
        case DiskKind::kReader:
            return "reader";
        case DiskKind::kOtherDisk:
            return "other";
        case DiskKind::kInquiryFails:
            return "inquiry-fails";
        case DiskKind::kCannotOpen:
            return "cannot-open";
    }
    return "reader";
}

std::optional<DiskKind> DiskKindFromName(std::string_view name) {
    for (DiskKind kind : {DiskKind::kReader, DiskKind::kOtherDisk, DiskKind::kInquiryFails,
                          DiskKind::kCannotOpen}) {
        if (DiskKindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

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

Latency Latency::Realistic() {
    Latency latency;
    latency.open = milliseconds(20);
    latency.command = milliseconds(2);
    latency.block_write = milliseconds(40);
    latency.block_read = milliseconds(12);
    latency.erase = milliseconds(600);
    latency.reset = milliseconds(30);
    return latency;
}

// ---------------------------------------------------------------------------------------
// Fault and call text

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
    out << " --address 0x" << std::hex << address << std::dec << " --bit " << int{bit}
        << " --value " << value;
    return out.str();
}

std::optional<Fault> Fault::Parse(const std::vector<std::string>& words, std::string* error) {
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
        if (i + 1 >= words.size()) {
            return fail("option " + Excerpt(option) + " needs a value");
        }
        const std::string& value = words[++i];
        bool ok = true;
        if (option == "--op") {
            auto op = OperationFromName(value);
            if (!op) {
                return fail("unknown operation " + Excerpt(value));
            }
            if (!Applies(fault.kind, *op)) {
                return fail("a " + words[0] + " fault cannot strike " + value);
            }
            fault.operation = op;
        } else if (option == "--at") {
            ok = ParseInt(value, fault.first) && fault.first > 0;
        } else if (option == "--times") {
            if (value == "always") {
                fault.times = 0;
            } else {
                ok = ParseInt(value, fault.times);
            }
        } else if (option == "--chance") {
            ok = ParseInt(value, fault.per_mille) && fault.per_mille <= 1000;
        } else if (option == "--address") {
            ok = ParseInt(value, fault.address) && fault.address < kFlashSize;
        } else if (option == "--bit") {
            ok = ParseInt(value, fault.bit) && fault.bit < 8;
        } else if (option == "--value") {
            ok = ParseInt(value, fault.value);
        } else if (option == "--seen") {
            ok = ParseInt(value, fault.seen);
        } else if (option == "--struck") {
            ok = ParseInt(value, fault.struck);
        } else {
            return fail("unknown option " + Excerpt(option));
        }
        if (!ok) {
            return fail("bad value " + Excerpt(value) + " for " + option);
        }
    }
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

std::string Call::ToString() const {
    std::string text(OperationName(operation));
    text += '(';
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(arguments[i]);
    }
    text += ") = " + std::to_string(result);
    if (!fault.empty()) {
        text += "  [" + fault + "]";
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// The reader

SimulatedReader::SimulatedReader(int scheme, std::uint16_t version) {
    flash_ = firmware::GenerateFirmwareImage(version);
    flash_.resize(kFlashSize, 0xFF);
    SetScheme(scheme);
}

// The erased flash is made when first used: a reader about to be restored may never need it.
SimulatedReader::SimulatedReader(ErasedFlash) {}

bool SimulatedReader::ReaderHandle(QDHANDLE handle) {
    // Handles die when the reader leaves the bus, so a live one means the reader is there.
    return OnBusLocked() && readerHandles_.count(handle) != 0;
}

bool SimulatedReader::OnBusLocked() {
    if (!plugged_) {
        return false;
    }
    if (!away_) {
        return true;
    }
    if (awayForever_ || opensBeforeBack_ > 0) {
        return false;
    }
    const microseconds now = platform::CurrentClock().Now();
    // A time further ahead than one comeback comes from another boot's clock: back now.
    if (now >= backAt_ || backAt_ - now > microseconds(comeback_)) {
        away_ = false;
        state_ = backState_;
        if (state_ == CodeState::kFlashCode) {
            register_ = 0x01;
        }
        return true;
    }
    return false;
}

CodeState SimulatedReader::FlashCodeOrRom() const {
    return HasImageMarker(FlashBytes()) ? CodeState::kFlashCode : CodeState::kRomCode;
}

namespace {
constexpr std::size_t kSectors = kFlashSize / kBlockSize;
static_assert(kSectors == 32, "one bit per sector in a 32-bit mask");
constexpr std::uint32_t kAllSectors = 0xFFFFFFFFu;

bool SectorLoaded(std::uint32_t loaded, std::size_t sector) {
    return (loaded >> sector & 1u) != 0;
}
}  // namespace

std::uint8_t* SimulatedReader::FlashRange(std::size_t begin, std::size_t end) const {
    if (flash_.empty()) {
        flash_.assign(kFlashSize, 0xFF);
    }
    if (!flashSource_) {
        return flash_.data();
    }
    for (std::size_t sector = begin / kBlockSize; sector < kSectors && sector * kBlockSize < end;) {
        if (SectorLoaded(loadedSectors_, sector)) {
            ++sector;
            continue;
        }
        std::size_t last = sector;
        while (last + 1 < kSectors && (last + 1) * kBlockSize < end &&
               !SectorLoaded(loadedSectors_, last + 1)) {
            ++last;
        }
        const std::size_t offset = sector * kBlockSize;
        const std::size_t count = (last - sector + 1) * kBlockSize;
        // A source that fails leaves those bytes erased; its owner discards the call.
        if (!flashSource_(offset, flash_.data() + offset, count)) {
            std::fill_n(flash_.begin() + static_cast<std::ptrdiff_t>(offset), count, 0xFF);
        }
        for (; sector <= last; ++sector) {
            loadedSectors_ |= 1u << sector;
        }
    }
    if (loadedSectors_ == kAllSectors) {
        flashSource_ = nullptr;
    }
    return flash_.data();
}

std::vector<std::uint8_t>& SimulatedReader::FlashBytes() const {
    FlashRange(0, kFlashSize);
    return flash_;
}

void SimulatedReader::FlashChanged(std::size_t begin, std::size_t end) {
    if (flashChange_.Empty()) {
        flashChange_ = {begin, end};
    } else {
        flashChange_ = {std::min(flashChange_.begin, begin), std::max(flashChange_.end, end)};
    }
}

void SimulatedReader::PowerOn() {
    away_ = false;
    awayForever_ = false;
    opensBeforeBack_ = 0;
    state_ = FlashCodeOrRom();
    register_ = 0x01;
    dmWriteBlock_ = 0;
    dmVerifyBlock_ = 0;
}

void SimulatedReader::LeaveBus(CodeState next) {
    readerHandles_.clear();
    away_ = true;
    awayForever_ = false;
    opensBeforeBack_ = 0;
    backAt_ = platform::CurrentClock().Now() + microseconds(comeback_);
    backState_ = next;
    dmWriteBlock_ = 0;
    dmVerifyBlock_ = 0;
}

std::uint32_t SimulatedReader::Draw(std::uint32_t bound) {
    // splitmix64: one word of state, so the draws go on across the state file.
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z % bound);
}

namespace {

bool Eligible(const Fault& fault, FaultKind kind, Op op, std::uint32_t address,
              std::uint32_t count) {
    if (fault.kind != kind || !Applies(kind, op)) {
        return false;
    }
    if (fault.operation && *fault.operation != op) {
        return false;
    }
    if (kind == FaultKind::kFlipBit) {
        return fault.address >= address && fault.address < address + count;
    }
    return true;
}

}  // namespace

const Fault* SimulatedReader::Strikes(FaultKind kind, Call& call, std::uint32_t address,
                                      std::uint32_t count) {
    const Fault* striking = nullptr;
    // Every watching fault counts the call, so each one's "N-th call" stays true.
    for (Fault& fault : faults_) {
        if (!Eligible(fault, kind, call.operation, address, count)) {
            continue;
        }
        ++fault.seen;
        const bool inWindow = fault.seen >= fault.first &&
                              (fault.times == 0 || fault.seen < fault.first + fault.times);
        if (!inWindow || striking != nullptr) {
            continue;
        }
        if (fault.per_mille < 1000 && Draw(1000) >= fault.per_mille) {
            continue;
        }
        ++fault.struck;
        striking = &fault;
        call.struckKinds |= static_cast<std::uint16_t>(1u << static_cast<unsigned>(kind));
        if (!call.fault.empty()) {
            call.fault += "; ";
        }
        call.fault += fault.ToString();
    }
    return striking;
}

bool SimulatedReader::Begin(Call& call) {
    // Each kind is asked even when an earlier one struck, so every fault counts the call.
    const bool unplug = Strikes(FaultKind::kUnplug, call) != nullptr;
    const bool unreadable = Strikes(FaultKind::kStatusUnreadable, call) != nullptr;
    const bool fail = Strikes(FaultKind::kFail, call) != nullptr;
    if (unplug) {
        plugged_ = false;
        readerHandles_.clear();
    }
    return !unreadable && !fail;
}

std::int64_t SimulatedReader::Finish(Call& call, std::int64_t result) {
    call.result = result;
    if (!call.fault.empty()) {
        VQ_TRACE("simulated reader: %s\n", call.ToString().c_str());
    }
    log_.push_back(std::move(call));
    if (logLimit_ != 0 && log_.size() > logLimit_) {
        log_.erase(log_.begin(),
                   log_.begin() + static_cast<std::ptrdiff_t>(log_.size() - logLimit_));
    }
    return result;
}

void SimulatedReader::AddLatency(Call& call, microseconds per, std::uint32_t count) {
    const microseconds earned =
        count == 0 ? per : per * count / static_cast<std::int64_t>(kBlockSize);
    call.latency += earned;
    pendingLatency_ += earned;
}

bool SimulatedReader::HandleTableFull() const {
    return readerHandles_.size() + diskHandles_.size() >= kMaxOpenHandles;
}

QDHANDLE SimulatedReader::NewHandle() {
    const QDHANDLE handle = nextHandle_;
    nextHandle_ = nextHandle_ >= kLastHandle ? 1 : nextHandle_ + 1;
    return handle;
}

void SimulatedReader::CountOpenAttempt() {
    if (plugged_ && away_ && !awayForever_ && opensBeforeBack_ > 0) {
        --opensBeforeBack_;
    }
}

std::chrono::microseconds SimulatedReader::TakeLatency() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingLatency_, microseconds(0));
}

// --- Enumeration -------------------------------------------------------------------------

QDHANDLE SimulatedReader::QDOpenVktUsbStor(uint32_t* index) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDOpenVktUsbStor, {index ? std::int64_t{*index} : -1});
    AddLatency(call, latency_.open);
    const bool found = Begin(call) && index != nullptr && *index == 0 && vktUsbStor_ &&
                       OnBusLocked() && !HandleTableFull();
    // A reader held back for some open attempts after a reset is not found by this one.
    if (vktUsbStor_) {
        CountOpenAttempt();
    }
    if (!found) {
        return static_cast<QDHANDLE>(Finish(call, 0));
    }
    const QDHANDLE handle = NewHandle();
    readerHandles_.insert(handle);
    return static_cast<QDHANDLE>(Finish(call, handle));
}

QDHANDLE SimulatedReader::QDOpenUsbDisk(uint32_t* index) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDOpenUsbDisk, {index ? std::int64_t{*index} : -1});
    AddLatency(call, latency_.open);
    const bool ok = Begin(call) && index != nullptr;
    const bool readerThere = OnBusLocked();
    if (!vktUsbStor_ && index != nullptr && *index == 0) {
        CountOpenAttempt();
    }
    if (!ok) {
        return static_cast<QDHANDLE>(Finish(call, 0));
    }
    // The reader is absent from the list while it is off the bus; the disks behind it move up.
    std::vector<DiskKind> visible;
    for (DiskKind disk : disks_) {
        if (disk != DiskKind::kReader || readerThere) {
            visible.push_back(disk);
        }
    }
    if (*index >= visible.size()) {
        return static_cast<QDHANDLE>(Finish(call, 0));
    }
    const DiskKind disk = visible[*index];
    if (disk == DiskKind::kCannotOpen || HandleTableFull()) {
        return static_cast<QDHANDLE>(Finish(call, -1));
    }
    const QDHANDLE handle = NewHandle();
    if (disk == DiskKind::kReader) {
        readerHandles_.insert(handle);
    } else {
        diskHandles_[handle] = disk;
    }
    return static_cast<QDHANDLE>(Finish(call, handle));
}

int32_t SimulatedReader::QDClose(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDClose, {handle});
    AddLatency(call, latency_.command);
    if (!Begin(call)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    const bool known = readerHandles_.erase(handle) + diskHandles_.erase(handle) != 0;
    return static_cast<int32_t>(Finish(call, known ? 1 : 0));
}

int32_t SimulatedReader::QDInquiry(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDInquiry, {handle, length});
    AddLatency(call, latency_.command);
    if (!Begin(call) || buffer == nullptr || length < 36) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    std::uint8_t data[36] = {};
    if (ReaderHandle(handle)) {
        data[1] = 0x8D;  // removable, with the reader's vendor bits
        data[2] = 0x04;
        data[3] = 0x02;
        data[4] = 31;
        data[5] = 0x03;
        CopyText(data + 8, "GALLOWND", 8);
        CopyText(data + 16, "USB Card Reader", 16);
        char revision[5];
        std::snprintf(revision, sizeof revision, "%04x", ReportedVersionLocked());
        CopyText(data + 32, revision, 4);
    } else if (auto disk = diskHandles_.find(handle);
               disk != diskHandles_.end() && disk->second == DiskKind::kOtherDisk) {
        data[1] = 0x80;
        data[2] = 0x04;
        data[3] = 0x02;
        data[4] = 31;
        CopyText(data + 8, "Generic", 8);
        CopyText(data + 16, "Flash Disk", 16);
        CopyText(data + 32, "8.07", 4);
    } else {
        return static_cast<int32_t>(Finish(call, 0));
    }
    std::memcpy(buffer, data, sizeof data);
    return static_cast<int32_t>(Finish(call, 1));
}

// --- Status ------------------------------------------------------------------------------

void SimulatedReader::FillStatus(std::uint8_t* status) const {
    std::memset(status, 0, 16);
    status[0] = 0x01;
    // Scheme 0 readers leave the product ID to QDDmGetPID.
    if (scheme_ != 0) {
        const std::uint16_t pid = state_ == CodeState::kRomCode ? kRomProductId : kFlashProductId;
        status[2] = static_cast<std::uint8_t>(pid >> 8);
        status[3] = static_cast<std::uint8_t>(pid & 0xFF);
        status[14] |= 0x01;
    }
    const std::uint16_t version = ReportedVersionLocked();
    status[7] = static_cast<std::uint8_t>(version >> 8);
    status[8] = static_cast<std::uint8_t>(version & 0xFF);
    if (extended_) {
        status[15] |= 0x80;
    }
}

void SimulatedReader::FillExtended(std::uint8_t* extended) const {
    std::memset(extended, 0, 32);
    if (state_ == CodeState::kFlashCode) {
        extended[21] |= 0x40;
    }
    extended[29] |= 0x40;
    if (scheme_ == 2) {
        extended[29] |= 0x02;
    }
}

int32_t SimulatedReader::QDReadStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDReadStatus, {handle, length});
    AddLatency(call, latency_.command);
    if (!Begin(call) || buffer == nullptr || length < 16 || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    FillStatus(buffer);
    return static_cast<int32_t>(Finish(call, 1));
}

int32_t SimulatedReader::QDPpStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDPpStatus, {handle, length});
    AddLatency(call, latency_.command);
    if (!Begin(call) || buffer == nullptr || length < 32 || !extended_ || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    FillExtended(buffer);
    return static_cast<int32_t>(Finish(call, 1));
}

int32_t SimulatedReader::QDDmGetPID(QDHANDLE handle, uint32_t* productId) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDDmGetPID, {handle, productId ? std::int64_t{*productId} : -1});
    AddLatency(call, latency_.command);
    if (!Begin(call) || productId == nullptr || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    *productId = state_ == CodeState::kRomCode ? kRomProductId : kFlashProductId;
    return static_cast<int32_t>(Finish(call, 1));
}

// --- Register 0xFE3A ---------------------------------------------------------------------

int32_t SimulatedReader::QDReadMem(QDHANDLE handle, uint32_t address, uint32_t count,
                                   uint8_t* buffer, uint32_t bufferSize) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDReadMem, {handle, address, count, bufferSize});
    AddLatency(call, latency_.command);
    if (!Begin(call) || buffer == nullptr || address != kRegisterAddress || count != 1 ||
        bufferSize < 1 || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    buffer[0] = register_;
    return static_cast<int32_t>(Finish(call, 1));
}

int32_t SimulatedReader::QDWriteMem(QDHANDLE handle, uint32_t address, uint32_t count,
                                    const uint8_t* buffer, uint32_t bufferSize) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDWriteMem, {handle, address, count, bufferSize});
    AddLatency(call, latency_.command);
    if (buffer != nullptr && count >= 1 && bufferSize >= 1) {
        call.data.assign(buffer, buffer + 1);
    }
    if (!Begin(call) || buffer == nullptr || address != kRegisterAddress || count != 1 ||
        bufferSize < 1 || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    if (WrittenBytes(call, 1) == 1) {
        register_ = buffer[0];
    }
    return static_cast<int32_t>(Finish(call, 1));
}

// --- Resets ------------------------------------------------------------------------------

std::int32_t SimulatedReader::Reset(Call& call, CodeState next) {
    AddLatency(call, latency_.reset);
    std::int64_t result = 1;
    if (const Fault* fault = Strikes(FaultKind::kResetResult, call)) {
        result = fault->value;
    }
    if (result == 0) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    LeaveBus(next);
    const bool never = Strikes(FaultKind::kNoComeback, call) != nullptr;
    const Fault* late = Strikes(FaultKind::kComebackAfterOpens, call);
    if (never) {
        awayForever_ = true;
    } else if (late != nullptr) {
        opensBeforeBack_ =
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(late->value, 1, kMostOpenAttempts));
    }
    return static_cast<int32_t>(Finish(call, result));
}

namespace {
constexpr std::uint8_t kBootFlashLatch = 0x01;
}

// Where a reset into ROM code lands: a reader that reports its register through the
// extended block (byte 29 bit 1 clear) keeps booting its flash code while register 0xFE3A
// bit 0 is set.
CodeState SimulatedReader::RomResetTarget() const {
    const bool latched = extended_ && scheme_ != 2 && (register_ & kBootFlashLatch) != 0;
    return latched ? FlashCodeOrRom() : CodeState::kRomCode;
}

int32_t SimulatedReader::QDSwReset(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDSwReset, {handle, length});
    if (!Begin(call) || buffer == nullptr || length < 16 || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Reset(call, FlashCodeOrRom());
}

int32_t SimulatedReader::QDResetRom(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDResetRom, {handle, length});
    if (!Begin(call) || buffer == nullptr || length < 16 || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Reset(call, RomResetTarget());
}

int32_t SimulatedReader::QDDmResetRom(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDDmResetRom, {handle});
    if (!Begin(call) || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Reset(call, RomResetTarget());
}

int32_t SimulatedReader::QDDmResetFlash(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDDmResetFlash, {handle});
    if (!Begin(call) || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Reset(call, FlashCodeOrRom());
}

int32_t SimulatedReader::QDRst2FlashCode(QDHANDLE handle, int32_t mode) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDRst2FlashCode, {handle, mode});
    if (!Begin(call) || (mode != 0 && mode != 1) || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Reset(call, FlashCodeOrRom());
}

// --- Flash -------------------------------------------------------------------------------

std::int32_t SimulatedReader::Erase(Call& call, QDHANDLE handle) {
    AddLatency(call, latency_.erase);
    if (!ReaderHandle(handle) || state_ != CodeState::kRomCode) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    std::vector<std::uint8_t> kept;
    std::uint32_t keptAt = 0;
    if (const Fault* fault = Strikes(FaultKind::kEraseIncomplete, call)) {
        keptAt = fault->address / kBlockSize * kBlockSize;
        const std::uint8_t* sector = FlashRange(keptAt, keptAt + kBlockSize);
        kept.assign(sector + keptAt, sector + keptAt + kBlockSize);
    }
    // Nothing of the old flash is needed: it is all erased.
    flashSource_ = nullptr;
    flash_.assign(kFlashSize, 0xFF);
    std::copy(kept.begin(), kept.end(), flash_.begin() + keptAt);
    FlashChanged(0, kFlashSize);
    dmWriteBlock_ = 0;
    dmVerifyBlock_ = 0;
    return static_cast<int32_t>(Finish(call, 1));
}

int32_t SimulatedReader::QDEraseFlash(QDHANDLE handle, int32_t mode) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDEraseFlash, {handle, mode});
    if (!Begin(call) || mode != 1) {
        AddLatency(call, latency_.command);
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Erase(call, handle);
}

int32_t SimulatedReader::QDEraseFlash2(QDHANDLE handle, int32_t mode, int32_t reserved) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDEraseFlash2, {handle, mode, reserved});
    if (!Begin(call) || mode != 1) {
        AddLatency(call, latency_.command);
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Erase(call, handle);
}

int32_t SimulatedReader::QDDmEraseFlash(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDDmEraseFlash, {handle});
    if (!Begin(call)) {
        AddLatency(call, latency_.command);
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Erase(call, handle);
}

std::uint32_t SimulatedReader::WrittenBytes(Call& call, std::uint32_t count) {
    const bool nothing = Strikes(FaultKind::kWriteNothing, call) != nullptr;
    const Fault* partial = Strikes(FaultKind::kWritePartial, call);
    if (nothing) {
        return 0;
    }
    if (partial != nullptr) {
        if (partial->value < 0) {
            return count / 2;
        }
        return static_cast<std::uint32_t>(std::min<std::int64_t>(partial->value, count));
    }
    return count;
}

std::int32_t SimulatedReader::WriteFlash(Call& call, QDHANDLE handle, std::uint32_t address,
                                         std::uint32_t count, const std::uint8_t* data,
                                         std::uint32_t dataSize) {
    AddLatency(call, latency_.block_write, count <= kBlockSize ? count : 0);
    if (data != nullptr && count <= kBlockSize && dataSize >= count) {
        call.data.assign(data, data + count);
    }
    if (!Begin(call) || data == nullptr || count == 0 || count > kBlockSize || dataSize < count ||
        address > kFlashSize - count || !ReaderHandle(handle) || state_ != CodeState::kRomCode) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    // NOR flash: programming only clears bits.
    const std::uint32_t written = WrittenBytes(call, count);
    std::uint8_t* flash = FlashRange(address, address + written);
    for (std::uint32_t i = 0; i < written; ++i) {
        flash[address + i] &= data[i];
    }
    FlashChanged(address, address + written);
    return static_cast<int32_t>(Finish(call, 1));
}

std::int32_t SimulatedReader::ReadFlash(Call& call, QDHANDLE handle, std::uint32_t address,
                                        std::uint32_t count, std::uint8_t* buffer,
                                        std::uint32_t bufferSize) {
    AddLatency(call, latency_.block_read, count <= kBlockSize ? count : 0);
    if (!Begin(call) || buffer == nullptr || count == 0 || count > kBlockSize ||
        bufferSize < count || address > kFlashSize - count || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    std::memcpy(buffer, FlashRange(address, address + count) + address, count);
    if (const Fault* fault = Strikes(FaultKind::kFlipBit, call, address, count)) {
        buffer[fault->address - address] ^= static_cast<std::uint8_t>(1u << fault->bit);
    }
    return static_cast<int32_t>(Finish(call, 1));
}

int32_t SimulatedReader::QDWriteFlash(QDHANDLE handle, uint32_t address, uint32_t count,
                                      const uint8_t* data, uint32_t dataSize) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDWriteFlash, {handle, address, count, dataSize});
    return WriteFlash(call, handle, address, count, data, dataSize);
}

int32_t SimulatedReader::QDWriteFlash2(QDHANDLE handle, uint32_t address, uint32_t count,
                                       const uint8_t* data, uint32_t dataSize) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDWriteFlash2, {handle, address, count, dataSize});
    return WriteFlash(call, handle, address, count, data, dataSize);
}

int32_t SimulatedReader::QDReadFlash(QDHANDLE handle, uint32_t address, uint32_t count,
                                     uint8_t* buffer, uint32_t bufferSize) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDReadFlash, {handle, address, count, bufferSize});
    return ReadFlash(call, handle, address, count, buffer, bufferSize);
}

int32_t SimulatedReader::QDReadFlash2(QDHANDLE handle, uint32_t address, uint32_t count,
                                      uint8_t* buffer, uint32_t bufferSize) {
    std::lock_guard lock(mutex_);
    Call call = NewCall(Op::QDReadFlash2, {handle, address, count, bufferSize});
    return ReadFlash(call, handle, address, count, buffer, bufferSize);
}

// Scheme-0 packets: byte 0 is the block's sequence number, the rest its bytes; the blocks
// follow one another from address 0, and a packet with sequence 0 starts the stream again.
int32_t SimulatedReader::QDDmWriteFlashWithRetry(QDHANDLE handle, const uint8_t* packet,
                                                 uint32_t length) {
    std::lock_guard lock(mutex_);
    Call call =
        NewCall(Op::QDDmWriteFlashWithRetry, {handle, packet && length ? packet[0] : -1, length});
    const std::uint32_t n = length > 0 ? length - 1 : 0;
    AddLatency(call, latency_.block_write, n <= kBlockSize ? n : 0);
    if (packet != nullptr && n > 0 && n <= kBlockSize) {
        call.data.assign(packet + 1, packet + length);
    }
    if (!Begin(call) || packet == nullptr || n == 0 || n > kBlockSize || !ReaderHandle(handle) ||
        state_ != CodeState::kRomCode) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    if (packet[0] == 0) {
        dmWriteBlock_ = 0;
    }
    const std::size_t address = std::size_t{dmWriteBlock_} * kBlockSize;
    if (packet[0] != (dmWriteBlock_ & 0xFF) || address + n > kFlashSize) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    const std::uint32_t written = WrittenBytes(call, n);
    std::uint8_t* flash = FlashRange(address, address + written);
    for (std::uint32_t i = 0; i < written; ++i) {
        flash[address + i] &= packet[1 + i];
    }
    FlashChanged(address, address + written);
    ++dmWriteBlock_;
    return static_cast<int32_t>(Finish(call, 1));
}

int32_t SimulatedReader::QDDmVerifyFlashWithRetry(QDHANDLE handle, const uint8_t* packet,
                                                  uint32_t length) {
    std::lock_guard lock(mutex_);
    Call call =
        NewCall(Op::QDDmVerifyFlashWithRetry, {handle, packet && length ? packet[0] : -1, length});
    const std::uint32_t n = length > 0 ? length - 1 : 0;
    AddLatency(call, latency_.block_read, n <= kBlockSize ? n : 0);
    if (!Begin(call) || packet == nullptr || n == 0 || n > kBlockSize || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    if (packet[0] == 0) {
        dmVerifyBlock_ = 0;
    }
    const std::size_t address = std::size_t{dmVerifyBlock_} * kBlockSize;
    if (packet[0] != (dmVerifyBlock_ & 0xFF) || address + n > kFlashSize) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    const std::uint8_t* flash = FlashRange(address, address + n);
    std::vector<std::uint8_t> seen(flash + address, flash + address + n);
    if (const Fault* fault =
            Strikes(FaultKind::kFlipBit, call, static_cast<std::uint32_t>(address), n)) {
        seen[fault->address - address] ^= static_cast<std::uint8_t>(1u << fault->bit);
    }
    if (!std::equal(seen.begin(), seen.end(), packet + 1)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    ++dmVerifyBlock_;
    return static_cast<int32_t>(Finish(call, 1));
}

// --- Properties --------------------------------------------------------------------------

void SimulatedReader::Plug() {
    std::lock_guard lock(mutex_);
    // Plugging in again also wakes a reader that never came back from a reset.
    if (!plugged_ || away_) {
        plugged_ = true;
        readerHandles_.clear();
        PowerOn();
    }
}

void SimulatedReader::Unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    readerHandles_.clear();
}

bool SimulatedReader::Plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

bool SimulatedReader::OnBus() {
    std::lock_guard lock(mutex_);
    return OnBusLocked();
}

void SimulatedReader::SetDiscovery(bool vktUsbStor, std::vector<DiskKind> disks) {
    std::lock_guard lock(mutex_);
    vktUsbStor_ = vktUsbStor;
    disks_ = std::move(disks);
    disks_.resize(std::min(disks_.size(), kMaxDisks));
}

bool SimulatedReader::VktUsbStor() const {
    std::lock_guard lock(mutex_);
    return vktUsbStor_;
}

std::vector<DiskKind> SimulatedReader::Disks() const {
    std::lock_guard lock(mutex_);
    return disks_;
}

std::set<QDHANDLE> SimulatedReader::OpenHandles() const {
    std::lock_guard lock(mutex_);
    std::set<QDHANDLE> handles = readerHandles_;
    for (const auto& [handle, kind] : diskHandles_) {
        handles.insert(handle);
    }
    return handles;
}

int SimulatedReader::Scheme() const {
    std::lock_guard lock(mutex_);
    return scheme_;
}

void SimulatedReader::SetScheme(int scheme) {
    std::lock_guard lock(mutex_);
    scheme_ = std::clamp(scheme, 0, 2);
    extended_ = scheme_ == 2;
}

bool SimulatedReader::ExtendedBlock() const {
    std::lock_guard lock(mutex_);
    return extended_;
}

void SimulatedReader::SetExtendedBlock(bool present) {
    std::lock_guard lock(mutex_);
    extended_ = present || scheme_ == 2;
}

CodeState SimulatedReader::State() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SimulatedReader::SetState(CodeState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

std::vector<std::uint8_t> SimulatedReader::Flash() const {
    std::lock_guard lock(mutex_);
    return FlashBytes();
}

void SimulatedReader::SetFlash(std::vector<std::uint8_t> flash) {
    std::lock_guard lock(mutex_);
    flash.resize(kFlashSize, 0xFF);
    flash_ = std::move(flash);
    flashSource_ = nullptr;
    FlashChanged(0, kFlashSize);
}

std::vector<std::uint8_t> SimulatedReader::FlashPart(std::size_t begin, std::size_t end) const {
    std::lock_guard lock(mutex_);
    end = std::min(end, kFlashSize);
    begin = std::min(begin, end);
    const std::uint8_t* flash = FlashRange(begin, end);
    return {flash + begin, flash + end};
}

std::uint8_t SimulatedReader::Register() const {
    std::lock_guard lock(mutex_);
    return register_;
}

void SimulatedReader::SetRegister(std::uint8_t value) {
    std::lock_guard lock(mutex_);
    register_ = value;
}

std::uint16_t SimulatedReader::ReportedVersion() const {
    std::lock_guard lock(mutex_);
    return ReportedVersionLocked();
}

std::uint16_t SimulatedReader::ReportedVersionLocked() const {
    if (state_ == CodeState::kRomCode) {
        return kRomVersion;
    }
    const std::uint8_t* flash = FlashRange(firmware::kVersionOffset, firmware::kVersionOffset + 2);
    return static_cast<std::uint16_t>(flash[firmware::kVersionOffset] << 8 |
                                      flash[firmware::kVersionOffset + 1]);
}

bool SimulatedReader::FlashHasValidImage() const {
    std::lock_guard lock(mutex_);
    return HasImageMarker(FlashBytes());
}

void SimulatedReader::SetComebackTime(std::chrono::milliseconds time) {
    std::lock_guard lock(mutex_);
    comeback_ = std::clamp(time, milliseconds(0), milliseconds(kLongestComebackMs));
}

std::chrono::milliseconds SimulatedReader::ComebackTime() const {
    std::lock_guard lock(mutex_);
    return comeback_;
}

void SimulatedReader::SetLatency(const Latency& latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
    for (microseconds* time : {&latency_.open, &latency_.command, &latency_.block_write,
                               &latency_.block_read, &latency_.erase, &latency_.reset}) {
        *time = std::clamp(*time, microseconds(0), microseconds(kLongestLatencyUs));
    }
}

Latency SimulatedReader::GetLatency() const {
    std::lock_guard lock(mutex_);
    return latency_;
}

void SimulatedReader::SetSeed(std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    seed_ = seed;
    rng_ = seed;
}

std::uint64_t SimulatedReader::Seed() const {
    std::lock_guard lock(mutex_);
    return seed_;
}

bool SimulatedReader::AddFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    if (faults_.size() >= kMaxFaults) {
        return false;
    }
    faults_.push_back(fault);
    return true;
}

void SimulatedReader::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::vector<Fault> SimulatedReader::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::vector<Call> SimulatedReader::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void SimulatedReader::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void SimulatedReader::SetLogLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    logLimit_ = limit;
}

CallCounters SimulatedReader::GetCallCounters() const {
    std::lock_guard lock(mutex_);
    CallCounters counters;
    counters.nextHandle = nextHandle_;
    for (QDHANDLE handle : readerHandles_) {
        counters.openHandles[handle] = DiskKind::kReader;
    }
    for (const auto& [handle, kind] : diskHandles_) {
        counters.openHandles[handle] = kind;
    }
    counters.dmWriteBlock = dmWriteBlock_;
    counters.dmVerifyBlock = dmVerifyBlock_;
    return counters;
}

void SimulatedReader::SetCallCounters(const CallCounters& counters) {
    std::lock_guard lock(mutex_);
    constexpr auto kBlocks = static_cast<std::uint32_t>(kFlashSize / kBlockSize);
    nextHandle_ = std::clamp(counters.nextHandle, 1, kLastHandle);
    dmWriteBlock_ = std::min(counters.dmWriteBlock, kBlocks);
    dmVerifyBlock_ = std::min(counters.dmVerifyBlock, kBlocks);
    readerHandles_.clear();
    diskHandles_.clear();
    for (const auto& [handle, kind] : counters.openHandles) {
        if (kind == DiskKind::kReader) {
            readerHandles_.insert(handle);
        } else {
            diskHandles_[handle] = kind;
        }
    }
}

void SimulatedReader::SetFlashSource(FlashSource source) {
    std::lock_guard lock(mutex_);
    flashSource_ = std::move(source);
    loadedSectors_ = 0;
    flashChange_ = {};
}

FlashChange SimulatedReader::TakeFlashChange() {
    std::lock_guard lock(mutex_);
    return std::exchange(flashChange_, FlashChange{});
}

}  // namespace sim
