// The reader as a whole: its parts under one lock, the beginning and end every call of the
// library's operations shares (the operations themselves are in
// simulated_reader_operations.cpp), and what can be set and read of it from outside them.

#include "sim/simulated_reader.h"

#include <algorithm>
#include <utility>

#include "firmware/image_generator.h"
#include "platform/trace.h"

namespace sim {

using std::chrono::microseconds;

// The generated image carries `version`, so what flash code later reports is read back from the
// flash and not kept in a field of its own. The other fields start from their defaults in the
// class: flash code running, register 0x01. SetScheme then derives the extended block from the
// scheme.
SimulatedReader::SimulatedReader(int scheme, std::uint16_t version)
    : flash_(firmware::GenerateFirmwareImage(version)) {
    SetScheme(scheme);
}

// The erased flash is made when first used: a reader about to be restored may never need it.
SimulatedReader::SimulatedReader(ErasedFlash) {}

// Needs mutex_ held: the mutex is not recursive, so code already under the lock must call this and
// not OnBus(). It is more than a query. When the bus reports that the reader has returned from a
// reset, the code state it returned in is adopted here, so anything that depends on state_ should
// ask this first.
bool SimulatedReader::OnBusLocked() {
    std::optional<CodeState> cameBack;
    const bool onBus = bus_.OnBus(cameBack);
    if (cameBack) {
        state_ = *cameBack;
        // Only a return in flash code puts the register back to 0x01; a return in ROM code leaves
        // its value alone.
        if (state_ == CodeState::kFlashCode) {
            register_ = 0x01;
        }
    }
    return onBus;
}

CodeState SimulatedReader::FlashCodeOrRom() const {
    return flash_.HasValidImage() ? CodeState::kFlashCode : CodeState::kRomCode;
}

// Needs mutex_ held. Being const it cannot let a due return from a reset take effect, so it
// answers from the code state as last updated.
std::uint16_t SimulatedReader::ReportedVersionLocked() const {
    if (state_ == CodeState::kRomCode) {
        return kRomVersion;
    }
    // The pointer is indexed with offsets from the start of the flash, not from the start of the
    // range asked for. The version is stored high byte first: bytes 0x11, 0x40 give 0x1140.
    const std::uint8_t* flash = flash_.Read(firmware::kVersionOffset, firmware::kVersionOffset + 2);
    return static_cast<std::uint16_t>(flash[firmware::kVersionOffset] << 8 |
                                      flash[firmware::kVersionOffset + 1]);
}

// --- A call's beginning and end ----------------------------------------------------------

bool SimulatedReader::ReaderHandle(QDHANDLE handle) {
    // Handles die when the reader leaves the bus, so a live one means the reader is there.
    return OnBusLocked() && bus_.IsReaderHandle(handle);
}

// An unplug fault alone still returns true: the call goes on and meets a reader that has left the
// bus, whose handles are dead. Only the other two kinds make the call fail here.
bool SimulatedReader::Begin(Call& call) {
    // Each kind is asked even when an earlier one struck, so every fault counts the call.
    const bool unplug = faultPlan_.Strikes(FaultKind::kUnplug, call) != nullptr;
    const bool unreadable = faultPlan_.Strikes(FaultKind::kStatusUnreadable, call) != nullptr;
    const bool fail = faultPlan_.Strikes(FaultKind::kFail, call) != nullptr;
    if (unplug) {
        bus_.Unplug();
    }
    return !unreadable && !fail;
}

// Hands the result back so that an operation can log and return in one step. The call is moved
// into the log, so the caller must not use it afterwards.
std::int64_t SimulatedReader::Finish(Call& call, std::int64_t result) {
    call.result = result;
    // Tracing has to come before the move below, which empties the call.
    if (!call.fault.empty()) {
        VQ_TRACE("simulated reader: %s\n", call.ToString().c_str());
    }
    log_.Add(std::move(call));
    return result;
}

// Nothing waits here. The same amount goes to the call, for the log, and to the total that
// TakeLatency hands out. That total is guarded by mutex_, so the caller must hold it.
void SimulatedReader::AddLatency(Call& call, std::chrono::microseconds per, std::uint32_t count) {
    const std::chrono::microseconds earned = Earned(per, count);
    call.latency += earned;
    pendingLatency_ += earned;
}

// Reading and zeroing under one lock hands each amount out once: calls that earned 300 and 200
// microseconds give 500 now and 0 on the next take. The lock is released on return, so the caller
// can wait without blocking other calls.
std::chrono::microseconds SimulatedReader::TakeLatency() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingLatency_, microseconds(0));
}

// --- Presence and discovery --------------------------------------------------------------

void SimulatedReader::Plug() {
    std::lock_guard lock(mutex_);
    // Plugging in again also wakes a reader that never came back from a reset.
    if (!bus_.Plugged() || bus_.GetAbsence().away) {
        // Power-on forgets what a running reader held: the code is chosen anew from the flash, and
        // both packet streams expect block 0 again. For a reader already on the bus the whole step
        // is skipped, so its register and streams survive.
        bus_.PowerOn();
        state_ = FlashCodeOrRom();
        register_ = 0x01;
        dmWriteBlock_ = 0;
        dmVerifyBlock_ = 0;
    }
}

// Code state, register and stream positions keep their old values while unplugged; Plug resets
// them.
void SimulatedReader::Unplug() {
    std::lock_guard lock(mutex_);
    bus_.Unplug();
}

bool SimulatedReader::Plugged() const {
    std::lock_guard lock(mutex_);
    return bus_.Plugged();
}

bool SimulatedReader::OnBus() {
    std::lock_guard lock(mutex_);
    return OnBusLocked();
}

void SimulatedReader::SetDiscovery(bool vktUsbStor, std::vector<DiskKind> disks) {
    std::lock_guard lock(mutex_);
    bus_.SetDiscovery(vktUsbStor, std::move(disks));
}

bool SimulatedReader::VktUsbStor() const {
    std::lock_guard lock(mutex_);
    return bus_.VktUsbStor();
}

std::vector<DiskKind> SimulatedReader::Disks() const {
    std::lock_guard lock(mutex_);
    return bus_.Disks();
}

std::set<QDHANDLE> SimulatedReader::OpenHandles() const {
    std::lock_guard lock(mutex_);
    return bus_.OpenHandles();
}

std::size_t SimulatedReader::VisibleDiskCount() {
    std::lock_guard lock(mutex_);
    return bus_.VisibleDisks(OnBusLocked()).size();
}

// --- Identity ----------------------------------------------------------------------------

std::uint32_t SimulatedReader::Serial() const {
    std::lock_guard lock(mutex_);
    return serial_;
}

void SimulatedReader::SetSerial(std::uint32_t serial) {
    std::lock_guard lock(mutex_);
    serial_ = serial;
}

// --- Device ------------------------------------------------------------------------------

int SimulatedReader::Scheme() const {
    std::lock_guard lock(mutex_);
    return scheme_;
}

// Out-of-range schemes are clamped: -1 becomes 0 and 7 becomes 2. The extended block is derived
// afresh, so a SetExtendedBlock for scheme 0 or 1 must come after this call or it is lost.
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
    // On scheme 2 a request to remove the block has no effect.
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
    return flash_.Bytes();
}

void SimulatedReader::SetFlash(std::vector<std::uint8_t> flash) {
    std::lock_guard lock(mutex_);
    flash_.Set(std::move(flash));
}

std::vector<std::uint8_t> SimulatedReader::FlashPart(std::size_t begin, std::size_t end) const {
    std::lock_guard lock(mutex_);
    // The end is clamped first and the beginning then to that end, so the range can be empty but
    // never reversed. With 128 KiB of flash, 0x1F000 to 0x30000 gives the last 0x1000 bytes, and a
    // beginning past the flash gives none.
    end = std::min(end, kFlashSize);
    begin = std::min(begin, end);
    const std::uint8_t* flash = flash_.Read(begin, end);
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

bool SimulatedReader::FlashHasValidImage() const {
    std::lock_guard lock(mutex_);
    return flash_.HasValidImage();
}

void SimulatedReader::SetComebackTime(std::chrono::milliseconds time) {
    std::lock_guard lock(mutex_);
    bus_.SetComebackTime(time);
}

std::chrono::milliseconds SimulatedReader::ComebackTime() const {
    std::lock_guard lock(mutex_);
    return bus_.ComebackTime();
}

void SimulatedReader::SetLatency(const Latency& latency) {
    std::lock_guard lock(mutex_);
    // What is kept is the bounded latency, so GetLatency may return other values than were passed
    // in.
    latency_ = latency.Bounded();
}

Latency SimulatedReader::GetLatency() const {
    std::lock_guard lock(mutex_);
    return latency_;
}

// --- Faults and call log -----------------------------------------------------------------

void SimulatedReader::SetSeed(std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    faultPlan_.SetSeed(seed);
}

std::uint64_t SimulatedReader::Seed() const {
    std::lock_guard lock(mutex_);
    return faultPlan_.Seed();
}

bool SimulatedReader::AddFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    return faultPlan_.Add(fault);
}

void SimulatedReader::ClearFaults() {
    std::lock_guard lock(mutex_);
    faultPlan_.Clear();
}

std::vector<Fault> SimulatedReader::Faults() const {
    std::lock_guard lock(mutex_);
    return faultPlan_.Faults();
}

std::vector<Call> SimulatedReader::Log() const {
    std::lock_guard lock(mutex_);
    return log_.Calls();
}

void SimulatedReader::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.Clear();
}

void SimulatedReader::SetLogLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    log_.SetLimit(limit);
}

// --- Persistence -------------------------------------------------------------------------

CallCounters SimulatedReader::GetCallCounters() const {
    std::lock_guard lock(mutex_);
    CallCounters counters;
    counters.nextHandle = bus_.NextHandle();
    counters.openHandles = bus_.HandleKinds();
    counters.dmWriteBlock = dmWriteBlock_;
    counters.dmVerifyBlock = dmVerifyBlock_;
    counters.replayPosition = replay_ ? replay_->Progress().position : 0;
    return counters;
}

void SimulatedReader::SetCallCounters(const CallCounters& counters) {
    std::lock_guard lock(mutex_);
    constexpr auto kBlocks = static_cast<std::uint32_t>(kFlashSize / kBlockSize);
    bus_.SetHandles(counters.nextHandle, counters.openHandles);
    // The counters come from outside the model, so they are capped. The cap is the block count
    // itself, not one less, because a finished stream has counted every block.
    dmWriteBlock_ = std::min(counters.dmWriteBlock, kBlocks);
    dmVerifyBlock_ = std::min(counters.dmVerifyBlock, kBlocks);
    if (replay_) {
        replay_->SetPosition(counters.replayPosition);
    }
}

void SimulatedReader::SetFlashSource(FlashSource source) {
    std::lock_guard lock(mutex_);
    flash_.SetSource(std::move(source));
}

FlashChange SimulatedReader::TakeFlashChange() {
    std::lock_guard lock(mutex_);
    // Taking a change also starts the next one, so a caller that fails to store it must keep it:
    // it is not handed out again.
    return flash_.TakeChange();
}

}  // namespace sim
