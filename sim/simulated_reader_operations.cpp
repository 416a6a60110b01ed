// The library's 23 operations as the simulated reader answers them. Each takes the lock,
// records the call with the latency it earns, asks the faults that watch it, acts on the
// bus, the device and the flash, and logs its result.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "sim/simulated_reader.h"

namespace sim {
namespace {

using Op = Operation;

// Register 0xFE3A bit 0: a reset into ROM code boots the flash code again (RomResetTarget).
constexpr std::uint8_t kBootFlashLatch = 0x01;

// Starts the record that a live call carries from Begin to Finish; latency and written data are
// added to it on the way. Arguments are plain integers, so the callers store -1 where a pointer
// was null or a packet had no first byte.
Call NewCall(Op op, std::vector<std::int64_t> arguments) {
    Call call;
    call.operation = op;
    call.arguments = std::move(arguments);
    return call;
}

// Fills exactly width bytes and adds no terminator: shorter text is padded with spaces and longer
// text is cut. "Generic" in a field of 8 becomes seven letters and one space.
void CopyText(std::uint8_t* out, std::string_view text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    }
}

// Builds the named arguments handed to Replayed. Numbers go in by value, but a pointer leaves an
// entry only when it is null, as an empty optional, because an address means nothing from one run
// to the next. A call with a valid buffer therefore has no "buffer" entry at all.
CallArguments Arguments(std::initializer_list<std::pair<const char*, std::int64_t>> numbers,
                        std::initializer_list<std::pair<const char*, const void*>> pointers = {}) {
    CallArguments arguments;
    for (const auto& [name, value] : numbers) {
        arguments[name] = value;
    }
    for (const auto& [name, pointer] : pointers) {
        if (pointer == nullptr) {
            arguments[name] = std::nullopt;
        }
    }
    return arguments;
}

// Unlike the pointers in Arguments, the index always gets an entry: the number it points to, or an
// empty optional when it is null.
CallArguments IndexArgument(const uint32_t* index) {
    CallArguments arguments;
    arguments["index"] = index ? std::optional<std::int64_t>(*index) : std::nullopt;
    return arguments;
}

}  // namespace

// --- Enumeration -------------------------------------------------------------------------

QDHANDLE SimulatedReader::QDOpenVktUsbStor(uint32_t* index) {
    std::lock_guard lock(mutex_);
    // In replay mode every operation returns here with the answer from Replayed, so none of its
    // live steps below run: no latency, no faults and no change to the register or flash made by
    // this code. The braces after the arguments name the caller's output memory, and are empty for
    // operations that have none.
    if (replay_) {
        return static_cast<QDHANDLE>(
            Replayed(Op::QDOpenVktUsbStor, IndexArgument(index), {.index = index}));
    }
    Call call = NewCall(Op::QDOpenVktUsbStor, {index ? std::int64_t{*index} : -1});
    AddLatency(call, latency_.open);
    // Begin stands first in the chain so that it runs even when the index is null or out of range.
    // Only index 0 can match, and a full handle table gives the same result 0 as an absent reader.
    const bool found = Begin(call) && index != nullptr && *index == 0 && bus_.VktUsbStor() &&
                       OnBusLocked() && !bus_.HandleTableFull();
    // A reader held back for some open attempts after a reset is not found by this one.
    if (bus_.VktUsbStor()) {
        bus_.CountOpenAttempt();
    }
    if (!found) {
        return static_cast<QDHANDLE>(Finish(call, 0));
    }
    return static_cast<QDHANDLE>(Finish(call, bus_.Open(DiskKind::kReader)));
}

// Opens the disk at the given position in the list of visible disks. The result tells a scanning
// caller two failures apart: 0 means there is nothing at this index, or the call itself was
// refused, while -1 means a disk is there but could not be opened.
QDHANDLE SimulatedReader::QDOpenUsbDisk(uint32_t* index) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<QDHANDLE>(
            Replayed(Op::QDOpenUsbDisk, IndexArgument(index), {.index = index}));
    }
    Call call = NewCall(Op::QDOpenUsbDisk, {index ? std::int64_t{*index} : -1});
    AddLatency(call, latency_.open);
    const bool ok = Begin(call) && index != nullptr;
    // Presence is read before the attempt is counted below, so an attempt that uses up the last of
    // the reader's absence still builds its list without the reader.
    const bool readerThere = OnBusLocked();
    // bus_.VktUsbStor() decides which of the two open operations counts attempts, so a caller that
    // tries both is not counted twice. Here only index 0 counts, which makes a scan over indexes
    // 0, 1 and 2 a single attempt.
    if (!bus_.VktUsbStor() && index != nullptr && *index == 0) {
        bus_.CountOpenAttempt();
    }
    if (!ok) {
        return static_cast<QDHANDLE>(Finish(call, 0));
    }
    const std::vector<DiskKind> visible = bus_.VisibleDisks(readerThere);
    // An index at or past the end ends the scan: with two visible disks, indexes 0 and 1 go on and
    // index 2 returns 0.
    if (*index >= visible.size()) {
        return static_cast<QDHANDLE>(Finish(call, 0));
    }
    const DiskKind disk = visible[*index];
    if (disk == DiskKind::kCannotOpen || bus_.HandleTableFull()) {
        return static_cast<QDHANDLE>(Finish(call, -1));
    }
    return static_cast<QDHANDLE>(Finish(call, bus_.Open(disk)));
}

// Accepts a handle to any kind of disk, not just the reader, since there is no ReaderHandle check;
// the result depends on whether the bus could close it.
int32_t SimulatedReader::QDClose(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(Replayed(Op::QDClose, Arguments({{"handle", handle}}), {}));
    }
    Call call = NewCall(Op::QDClose, {handle});
    AddLatency(call, latency_.command);
    if (!Begin(call)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return static_cast<int32_t>(Finish(call, bus_.Close(handle) ? 1 : 0));
}

int32_t SimulatedReader::QDInquiry(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDInquiry,
                     Arguments({{"handle", handle}, {"length", length}}, {{"buffer", buffer}}),
                     {.buffer = buffer, .bufferSize = length}));
    }
    Call call = NewCall(Op::QDInquiry, {handle, length});
    AddLatency(call, latency_.command);
    // The answer is a fixed 36 bytes, so a shorter buffer is refused outright instead of being
    // given a truncated reply. Begin is evaluated first here and in the other operations, so calls
    // with bad arguments pass through it too.
    if (!Begin(call) || buffer == nullptr || length < 36) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    std::uint8_t data[36] = {};
    if (ReaderHandle(handle)) {
        data[1] = 0x8D;  // removable, with the reader's vendor bits
        data[2] = 0x04;
        data[3] = 0x02;
        // The additional length of a SCSI inquiry counts the bytes after byte 4: 36 - 5 = 31. It
        // has to change if the size of data does.
        data[4] = 31;
        data[5] = 0x03;
        CopyText(data + 8, "GALLOWND", 8);
        CopyText(data + 16, "USB Card Reader", 16);
        // Four hex digits and the terminator; only the digits are copied out. A version of 0x0150
        // is reported as "0150", the same value FillStatus gives as two binary bytes.
        char revision[5];
        std::snprintf(revision, sizeof revision, "%04x", ReportedVersionLocked());
        CopyText(data + 32, revision, 4);
    } else if (bus_.DiskOf(handle) == DiskKind::kOtherDisk) {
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
    // The reply is put together in a local array and copied only once the handle is known, so a
    // failed call leaves the caller's buffer as it was.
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
        // This bit is set only together with the product ID in bytes 2 and 3; without it those
        // bytes stay zero.
        status[14] |= 0x01;
    }
    const std::uint16_t version = ReportedVersionLocked();
    // High byte first: version 0x0150 puts 0x01 in byte 7 and 0x50 in byte 8.
    status[7] = static_cast<std::uint8_t>(version >> 8);
    status[8] = static_cast<std::uint8_t>(version & 0xFF);
    if (extended_) {
        // Tells the caller that the extended block can be read: QDPpStatus refuses the call unless
        // the same extended_ flag is set.
        status[15] |= 0x80;
    }
}

// Writes the whole 32-byte block, so the caller must have checked the length. Byte 21 bit 6
// follows the running code, which lets a host see whether a reset landed in flash code or in ROM
// code.
void SimulatedReader::FillExtended(std::uint8_t* extended) const {
    std::memset(extended, 0, 32);
    if (state_ == CodeState::kFlashCode) {
        extended[21] |= 0x40;
    }
    extended[29] |= 0x40;
    if (scheme_ == 2) {
        // RomResetTarget depends on the same scheme test, so this bit and the reset behaviour must
        // stay in step. With it set, byte 29 reads 0x40 | 0x02 = 0x42, and the register no longer
        // affects where a ROM reset lands.
        extended[29] |= 0x02;
    }
}

int32_t SimulatedReader::QDReadStatus(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDReadStatus,
                     Arguments({{"handle", handle}, {"length", length}}, {{"buffer", buffer}}),
                     {.buffer = buffer, .bufferSize = length}));
    }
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
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDPpStatus,
                     Arguments({{"handle", handle}, {"length", length}}, {{"buffer", buffer}}),
                     {.buffer = buffer, .bufferSize = length}));
    }
    Call call = NewCall(Op::QDPpStatus, {handle, length});
    AddLatency(call, latency_.command);
    // A reader without the extended block fails this call even when the handle and buffer are
    // good, so callers should look at byte 15 bit 7 of the normal status first.
    if (!Begin(call) || buffer == nullptr || length < 32 || !extended_ || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    FillExtended(buffer);
    return static_cast<int32_t>(Finish(call, 1));
}

// Gives the product ID for the running code whatever the scheme, which is how a scheme 0 reader
// reports it. The value changes when a reset moves the reader between ROM and flash code.
int32_t SimulatedReader::QDDmGetPID(QDHANDLE handle, uint32_t* productId) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDDmGetPID, Arguments({{"handle", handle}}, {{"productId", productId}}),
                     {.productId = productId}));
    }
    // The value the caller passed in is recorded before it is overwritten below, with -1 standing
    // for a null pointer.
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
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDReadMem,
                     Arguments({{"handle", handle},
                                {"address", address},
                                {"count", count},
                                {"bufferSize", bufferSize}},
                               {{"buffer", buffer}}),
                     {.buffer = buffer, .bufferSize = std::min(count, bufferSize)}));
    }
    Call call = NewCall(Op::QDReadMem, {handle, address, count, bufferSize});
    AddLatency(call, latency_.command);
    // Only the one register at kRegisterAddress is modelled, one byte at a time; any other address
    // or count fails without touching the buffer.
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
    if (replay_) {
        return static_cast<int32_t>(Replayed(Op::QDWriteMem,
                                             Arguments({{"handle", handle},
                                                        {"address", address},
                                                        {"count", count},
                                                        {"bufferSize", bufferSize}},
                                                       {{"buffer", buffer}}),
                                             {}));
    }
    Call call = NewCall(Op::QDWriteMem, {handle, address, count, bufferSize});
    AddLatency(call, latency_.command);
    // The byte is recorded before the checks, so the record shows what the caller tried to write
    // even when the call is then refused. The guard keeps the copy from reading a null or empty
    // buffer.
    if (buffer != nullptr && count >= 1 && bufferSize >= 1) {
        call.data.assign(buffer, buffer + 1);
    }
    if (!Begin(call) || buffer == nullptr || address != kRegisterAddress || count != 1 ||
        bufferSize < 1 || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    // A write fault can make WrittenBytes return 0; the register then keeps its old value while
    // the call still reports success. The caller finds out only by reading the register back.
    if (WrittenBytes(call, 1) == 1) {
        register_ = buffer[0];
    }
    return static_cast<int32_t>(Finish(call, 1));
}

// --- Resets ------------------------------------------------------------------------------

std::int32_t SimulatedReader::Reset(Call& call, CodeState next) {
    AddLatency(call, latency_.reset);
    std::int64_t result = 1;
    // The fault replaces the library's return value. A value of 0 means the reset did not happen:
    // the reader stays on the bus and its counters are kept. Any other value, such as 2, is
    // reported although the reset goes ahead as usual.
    if (const Fault* fault = faultPlan_.Strikes(FaultKind::kResetResult, call)) {
        result = fault->value;
    }
    if (result == 0) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    bus_.LeaveBus(next);
    // A packet stream does not survive a reset; the next write or verify packet must carry
    // sequence 0.
    dmWriteBlock_ = 0;
    dmVerifyBlock_ = 0;
    // Both comeback faults are asked before either is applied, and staying away for good wins when
    // both strike.
    const bool never = faultPlan_.Strikes(FaultKind::kNoComeback, call) != nullptr;
    const Fault* late = faultPlan_.Strikes(FaultKind::kComebackAfterOpens, call);
    if (never) {
        bus_.StayAway();
    } else if (late != nullptr) {
        // The fault's value is held between 1 and kMostOpenAttempts, so a value of 0 or below
        // still costs one open attempt.
        bus_.StayAwayForOpens(static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(late->value, 1, kMostOpenAttempts)));
    }
    return static_cast<int32_t>(Finish(call, result));
}

// Where a reset into ROM code lands: a reader that reports its register through the
// extended block (byte 29 bit 1 clear) keeps booting its flash code while register 0xFE3A
// bit 0 is set.
CodeState SimulatedReader::RomResetTarget() const {
    // All three conditions are needed. An extended reader of scheme 1 with register 0x01 goes back
    // to flash code, while the same register under scheme 2, or without the extended block, leads
    // to ROM code. Even when latched, FlashCodeOrRom has the last word on what boots.
    const bool latched = extended_ && scheme_ != 2 && (register_ & kBootFlashLatch) != 0;
    return latched ? FlashCodeOrRom() : CodeState::kRomCode;
}

int32_t SimulatedReader::QDSwReset(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDSwReset,
                     Arguments({{"handle", handle}, {"length", length}}, {{"buffer", buffer}}),
                     {.buffer = buffer, .bufferSize = length}));
    }
    Call call = NewCall(Op::QDSwReset, {handle, length});
    // The buffer must be present and hold at least 16 bytes, but this path only checks it and
    // writes nothing into it.
    if (!Begin(call) || buffer == nullptr || length < 16 || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Reset(call, FlashCodeOrRom());
}

int32_t SimulatedReader::QDResetRom(QDHANDLE handle, uint8_t* buffer, uint32_t length) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDResetRom,
                     Arguments({{"handle", handle}, {"length", length}}, {{"buffer", buffer}}),
                     {.buffer = buffer, .bufferSize = length}));
    }
    Call call = NewCall(Op::QDResetRom, {handle, length});
    if (!Begin(call) || buffer == nullptr || length < 16 || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    // The target is worked out from the current register and scheme before Reset takes the reader
    // off the bus.
    return Reset(call, RomResetTarget());
}

int32_t SimulatedReader::QDDmResetRom(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDDmResetRom, Arguments({{"handle", handle}}), {}));
    }
    Call call = NewCall(Op::QDDmResetRom, {handle});
    if (!Begin(call) || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Reset(call, RomResetTarget());
}

int32_t SimulatedReader::QDDmResetFlash(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDDmResetFlash, Arguments({{"handle", handle}}), {}));
    }
    Call call = NewCall(Op::QDDmResetFlash, {handle});
    if (!Begin(call) || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Reset(call, FlashCodeOrRom());
}

int32_t SimulatedReader::QDRst2FlashCode(QDHANDLE handle, int32_t mode) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDRst2FlashCode, Arguments({{"handle", handle}, {"mode", mode}}), {}));
    }
    Call call = NewCall(Op::QDRst2FlashCode, {handle, mode});
    // Modes 0 and 1 are both accepted and lead to the same reset; any other mode is refused.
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
    std::optional<std::size_t> kept;
    // With this fault the address is passed to the flash as the place the erase leaves out, and
    // the call still returns 1, so only reading the flash back shows the difference. Without it
    // the optional stays empty.
    if (const Fault* fault = faultPlan_.Strikes(FaultKind::kEraseIncomplete, call)) {
        kept = fault->address;
    }
    flash_.Erase(kept);
    // Both packet streams start over after an erase, so the next write or verify packet must carry
    // sequence 0.
    dmWriteBlock_ = 0;
    dmVerifyBlock_ = 0;
    return static_cast<int32_t>(Finish(call, 1));
}

int32_t SimulatedReader::QDEraseFlash(QDHANDLE handle, int32_t mode) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDEraseFlash, Arguments({{"handle", handle}, {"mode", mode}}), {}));
    }
    Call call = NewCall(Op::QDEraseFlash, {handle, mode});
    // Only mode 1 erases. A call refused here is charged as a plain command, because Erase, which
    // adds the much different erase latency, is not reached.
    if (!Begin(call) || mode != 1) {
        AddLatency(call, latency_.command);
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Erase(call, handle);
}

int32_t SimulatedReader::QDEraseFlash2(QDHANDLE handle, int32_t mode, int32_t reserved) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDEraseFlash2,
                     Arguments({{"handle", handle}, {"mode", mode}, {"reserved", reserved}}), {}));
    }
    Call call = NewCall(Op::QDEraseFlash2, {handle, mode, reserved});
    if (!Begin(call) || mode != 1) {
        AddLatency(call, latency_.command);
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Erase(call, handle);
}

int32_t SimulatedReader::QDDmEraseFlash(QDHANDLE handle) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(
            Replayed(Op::QDDmEraseFlash, Arguments({{"handle", handle}}), {}));
    }
    Call call = NewCall(Op::QDDmEraseFlash, {handle});
    if (!Begin(call)) {
        AddLatency(call, latency_.command);
        return static_cast<int32_t>(Finish(call, 0));
    }
    return Erase(call, handle);
}

// Tells how many of count bytes a write really stores, given the faults watching the call. Callers
// report success whatever comes back, so a short write is a silent one that must be found by
// reading or verifying.
std::uint32_t SimulatedReader::WrittenBytes(Call& call, std::uint32_t count) {
    const bool nothing = faultPlan_.Strikes(FaultKind::kWriteNothing, call) != nullptr;
    const Fault* partial = faultPlan_.Strikes(FaultKind::kWritePartial, call);
    if (nothing) {
        return 0;
    }
    if (partial != nullptr) {
        // A negative value means half the block, rounded down: 256 bytes become 128, and a single
        // byte becomes 0. Any other value is the number of bytes itself, capped at count so that
        // no more than the caller's data is read.
        if (partial->value < 0) {
            return count / 2;
        }
        return static_cast<std::uint32_t>(std::min<std::int64_t>(partial->value, count));
    }
    return count;
}

// Common body of QDWriteFlash and QDWriteFlash2, which differ only in the operation recorded. It
// runs Begin itself, so the callers must not.
std::int32_t SimulatedReader::WriteFlash(Call& call, QDHANDLE handle, std::uint32_t address,
                                         std::uint32_t count, const std::uint8_t* data,
                                         std::uint32_t dataSize) {
    // An oversized count is about to be refused, so it earns no per-byte share of the latency.
    AddLatency(call, latency_.block_write, count <= kBlockSize ? count : 0);
    // The data is recorded ahead of the checks so that refused writes show their contents too; the
    // size test keeps the copy inside the caller's buffer.
    if (data != nullptr && count <= kBlockSize && dataSize >= count) {
        call.data.assign(data, data + count);
    }
    // The order matters: count is limited before it is subtracted from kFlashSize, and subtracting
    // avoids the overflow that address + count could have near the top of 32 bits. A 256-byte
    // write is accepted up to address kFlashSize - 256.
    if (!Begin(call) || data == nullptr || count == 0 || count > kBlockSize || dataSize < count ||
        address > kFlashSize - count || !ReaderHandle(handle) || state_ != CodeState::kRomCode) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    flash_.Program(address, data, WrittenBytes(call, count));
    return static_cast<int32_t>(Finish(call, 1));
}

// Common body of the two read operations. Unlike a write it does not ask for ROM code, so the
// flash can also be read while the flash code runs.
std::int32_t SimulatedReader::ReadFlash(Call& call, QDHANDLE handle, std::uint32_t address,
                                        std::uint32_t count, std::uint8_t* buffer,
                                        std::uint32_t bufferSize) {
    AddLatency(call, latency_.block_read, count <= kBlockSize ? count : 0);
    if (!Begin(call) || buffer == nullptr || count == 0 || count > kBlockSize ||
        bufferSize < count || address > kFlashSize - count || !ReaderHandle(handle)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    // Read takes the range but returns a pointer to the start of the whole image, so address has
    // to be added again.
    std::memcpy(buffer, flash_.Read(address, address + count) + address, count);
    // The bit is flipped in the caller's copy and not in the flash. For address 0x100 and a fault
    // at 0x103 with bit 2, buffer[3] is XORed with 0x04. The fault's address must lie within the
    // range passed to Strikes for this index to hold.
    if (const Fault* fault = faultPlan_.Strikes(FaultKind::kFlipBit, call, address, count)) {
        buffer[fault->address - address] ^= static_cast<std::uint8_t>(1u << fault->bit);
    }
    return static_cast<int32_t>(Finish(call, 1));
}

int32_t SimulatedReader::QDWriteFlash(QDHANDLE handle, uint32_t address, uint32_t count,
                                      const uint8_t* data, uint32_t dataSize) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(Replayed(Op::QDWriteFlash,
                                             Arguments({{"handle", handle},
                                                        {"address", address},
                                                        {"count", count},
                                                        {"dataSize", dataSize}},
                                                       {{"data", data}}),
                                             {}));
    }
    Call call = NewCall(Op::QDWriteFlash, {handle, address, count, dataSize});
    return WriteFlash(call, handle, address, count, data, dataSize);
}

int32_t SimulatedReader::QDWriteFlash2(QDHANDLE handle, uint32_t address, uint32_t count,
                                       const uint8_t* data, uint32_t dataSize) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(Replayed(Op::QDWriteFlash2,
                                             Arguments({{"handle", handle},
                                                        {"address", address},
                                                        {"count", count},
                                                        {"dataSize", dataSize}},
                                                       {{"data", data}}),
                                             {}));
    }
    Call call = NewCall(Op::QDWriteFlash2, {handle, address, count, dataSize});
    return WriteFlash(call, handle, address, count, data, dataSize);
}

int32_t SimulatedReader::QDReadFlash(QDHANDLE handle, uint32_t address, uint32_t count,
                                     uint8_t* buffer, uint32_t bufferSize) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(Replayed(
            Op::QDReadFlash,
            Arguments({{"handle", handle},
                       {"address", address},
                       {"count", count},
                       {"bufferSize", bufferSize}},
                      {{"buffer", buffer}}),
            {.buffer = buffer, .bufferSize = std::min(count, bufferSize), .address = address}));
    }
    Call call = NewCall(Op::QDReadFlash, {handle, address, count, bufferSize});
    return ReadFlash(call, handle, address, count, buffer, bufferSize);
}

int32_t SimulatedReader::QDReadFlash2(QDHANDLE handle, uint32_t address, uint32_t count,
                                      uint8_t* buffer, uint32_t bufferSize) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(Replayed(
            Op::QDReadFlash2,
            Arguments({{"handle", handle},
                       {"address", address},
                       {"count", count},
                       {"bufferSize", bufferSize}},
                      {{"buffer", buffer}}),
            {.buffer = buffer, .bufferSize = std::min(count, bufferSize), .address = address}));
    }
    Call call = NewCall(Op::QDReadFlash2, {handle, address, count, bufferSize});
    return ReadFlash(call, handle, address, count, buffer, bufferSize);
}

// Scheme-0 packets: byte 0 is the block's sequence number, the rest its bytes; the blocks
// follow one another from address 0, and a packet with sequence 0 starts the stream again.
int32_t SimulatedReader::QDDmWriteFlashWithRetry(QDHANDLE handle, const uint8_t* packet,
                                                 uint32_t length) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(Replayed(
            Op::QDDmWriteFlashWithRetry,
            Arguments({{"handle", handle}, {"length", length}}, {{"packet", packet}}), {}));
    }
    Call call =
        NewCall(Op::QDDmWriteFlashWithRetry, {handle, packet && length ? packet[0] : -1, length});
    // Number of data bytes after the sequence byte; the test keeps an empty packet from wrapping
    // round to a huge length.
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
    // The address comes from the count of packets accepted so far, in steps of a full block.
    // Packet 3 goes to 3 * kBlockSize even if packet 2 was shorter, so only the last packet can be
    // short without leaving a gap.
    const std::size_t address = std::size_t{dmWriteBlock_} * kBlockSize;
    // A skipped or repeated packet is refused and the counter stays put, so the expected packet
    // can still be sent next.
    if (packet[0] != (dmWriteBlock_ & 0xFF) || address + n > kFlashSize) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    flash_.Program(address, packet + 1, WrittenBytes(call, n));
    // The counter moves on even if a fault cut the write short, as the call reports success either
    // way.
    ++dmWriteBlock_;
    return static_cast<int32_t>(Finish(call, 1));
}

// Compares a packet with the flash under the same numbering as the write stream, but with its own
// counter, so the two streams do not disturb each other. It does not require ROM code.
int32_t SimulatedReader::QDDmVerifyFlashWithRetry(QDHANDLE handle, const uint8_t* packet,
                                                  uint32_t length) {
    std::lock_guard lock(mutex_);
    if (replay_) {
        return static_cast<int32_t>(Replayed(
            Op::QDDmVerifyFlashWithRetry,
            Arguments({{"handle", handle}, {"length", length}}, {{"packet", packet}}), {}));
    }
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
    const std::uint8_t* flash = flash_.Read(address, address + n);
    // Works on a copy so that a flipped bit spoils only this comparison and leaves the stored
    // flash as it is.
    std::vector<std::uint8_t> seen(flash + address, flash + address + n);
    if (const Fault* fault =
            faultPlan_.Strikes(FaultKind::kFlipBit, call, static_cast<std::uint32_t>(address), n)) {
        seen[fault->address - address] ^= static_cast<std::uint8_t>(1u << fault->bit);
    }
    // A mismatch returns before the counter moves, so the same packet can be sent again and is
    // compared with the same block.
    if (!std::equal(seen.begin(), seen.end(), packet + 1)) {
        return static_cast<int32_t>(Finish(call, 0));
    }
    ++dmVerifyBlock_;
    return static_cast<int32_t>(Finish(call, 1));
}

}  // namespace sim
