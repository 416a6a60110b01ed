#pragma once

// A simulated Gallowind card reader: the device behind the card-reader library's
// operations. It keeps presence, code state, status blocks, a 128 KiB NOR flash and the
// register 0xFE3A; it takes faults as data (reproducible from a seed) and logs every call.
// The model is described in sim/README.md.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reader/qdcrlib.h"

struct ReaderLibrary;

namespace sim {

// The library's operations, in the order of QDCRLIB_OPERATIONS.
enum class Operation : std::uint8_t {
#define VQ_SIM_OPERATION(name) name,
    QDCRLIB_OPERATIONS(VQ_SIM_OPERATION)
#undef VQ_SIM_OPERATION
};
inline constexpr std::size_t kOperationCount = 0
#define VQ_SIM_COUNT(name) +1
    QDCRLIB_OPERATIONS(VQ_SIM_COUNT)
#undef VQ_SIM_COUNT
    ;

std::string_view OperationName(Operation operation);
std::optional<Operation> OperationFromName(std::string_view name);

inline constexpr std::size_t kFlashSize = 131072;
inline constexpr std::size_t kBlockSize = 4096;
inline constexpr std::uint16_t kRomProductId = 0x0105;
inline constexpr std::uint16_t kFlashProductId = 0x0120;
// What ROM code reports as its version: it runs no firmware.
inline constexpr std::uint16_t kRomVersion = 0x0000;
inline constexpr std::uint32_t kRegisterAddress = 0xFE3A;
inline constexpr std::uint16_t kFreshVersion = 0x1140;
// Handles run from 1 to kLastHandle, then start again at 1.
inline constexpr QDHANDLE kLastHandle = 0x7FFFFFF0;
// The library's handle table: an open beyond this many open handles finds nothing.
inline constexpr std::size_t kMaxOpenHandles = 256;
inline constexpr std::size_t kMaxFaults = 256;
inline constexpr std::size_t kMaxDisks = 16;
// Bounds of the numbers a reader takes, so that no state holds one that makes no sense.
inline constexpr std::int64_t kLongestComebackMs = 3'600'000;
inline constexpr std::int64_t kLongestLatencyUs = 3'600'000'000;
inline constexpr std::uint32_t kMostOpenAttempts = 1'000'000;

enum class CodeState : std::uint8_t { kFlashCode, kRomCode };

// What sits at one index of the USB disk enumeration.
enum class DiskKind : std::uint8_t {
    kReader,        // the reader itself (skipped while it is off the bus)
    kOtherDisk,     // opens, answers the inquiry with another device's data, has no status
    kInquiryFails,  // opens, but its inquiry fails
    kCannotOpen,    // QDOpenUsbDisk returns -1
};

// "reader", "other", "inquiry-fails", "cannot-open".
std::string_view DiskKindName(DiskKind kind);
std::optional<DiskKind> DiskKindFromName(std::string_view name);

// The time each call takes, spent through the clock seam by the binding (in-process or the
// shared library) after the call. Zero by default; Realistic() is what a USB reader takes.
struct Latency {
    std::chrono::microseconds open{0};     // one enumeration step (QDOpenVktUsbStor, QDOpenUsbDisk)
    std::chrono::microseconds command{0};  // status, inquiry, memory, PID, close
    std::chrono::microseconds block_write{0};  // per 4096 bytes written (pro rata)
    std::chrono::microseconds block_read{0};   // per 4096 bytes read or verified (pro rata)
    std::chrono::microseconds erase{0};        // a whole-flash erase
    std::chrono::microseconds reset{0};  // a reset call itself (the absence after it is separate)

    static Latency Realistic();
    bool operator==(const Latency&) const = default;
};

enum class FaultKind : std::uint8_t {
    kFail,                // the operation fails (result 0, or 0 handle for opens) and does nothing
    kWriteNothing,        // a write reports success but writes nothing
    kWritePartial,        // a write reports success but writes only `value` bytes (default: half)
    kFlipBit,             // a read (or Dm verify) of `address` sees `bit` flipped
    kUnplug,              // the reader is unplugged just before the striking call
    kResetResult,         // a reset returns `value`: nonzero still resets, 0 does nothing
    kNoComeback,          // after a reset the reader does not come back until plugged again
    kComebackAfterOpens,  // after a reset the reader comes back only after `value` open attempts
    kStatusUnreadable,    // QDReadStatus / QDPpStatus fail
    kEraseIncomplete,     // an erase reports 1 but leaves the 4096-byte sector at `address`
};
inline constexpr std::size_t kFaultKindCount = 10;

std::string_view FaultKindName(FaultKind kind);
std::optional<FaultKind> FaultKindFromName(std::string_view name);
// Whether a fault of this kind watches calls of this operation.
bool FaultCanStrike(FaultKind kind, Operation operation);

// One injectable fault. It watches the calls it can apply to (`operation`, or every
// operation of its kind when none is named) and strikes on the `first`-th of them and the
// `times` - 1 after it (times 0: on every one from `first` on), each with a chance of
// `per_mille`/1000 drawn from the reader's seed.
struct Fault {
    FaultKind kind = FaultKind::kFail;
    std::optional<Operation> operation;
    std::uint32_t first = 1;
    std::uint32_t times = 1;
    std::uint32_t per_mille = 1000;
    std::uint32_t address = 0;
    std::uint8_t bit = 0;
    std::int64_t value = 0;
    std::uint32_t seen = 0;  // eligible calls seen so far
    std::uint32_t struck = 0;

    // "kind --op NAME --at N --times N --chance P --address A --bit B --value V" (times 0
    // reads "always"); the same words qdsim takes.
    std::string ToString() const;
    static std::optional<Fault> Parse(const std::vector<std::string>& words, std::string* error);
    bool operator==(const Fault&) const = default;
};

// A fault of this kind on the `first`-th call it watches (of `operation`, or of every call it
// can strike when none is named) and the `times` - 1 after it; times 0: every one from then on.
inline Fault MakeFault(FaultKind kind, std::optional<Operation> operation, std::uint32_t first = 1,
                       std::uint32_t times = 1, std::int64_t value = 0) {
    Fault fault;
    fault.kind = kind;
    fault.operation = operation;
    fault.first = first;
    fault.times = times;
    fault.value = value;
    return fault;
}

// One call as the reader saw it: integer arguments in call order (pointers appear as the
// value they point to or as the length handed over; scheme-0 packets as their sequence
// number and length), the result, and the bytes handed over by writes.
struct Call {
    Operation operation{};
    std::vector<std::int64_t> arguments;
    std::int64_t result = 0;
    std::vector<std::uint8_t> data;
    std::string fault;  // what was injected into this call, if anything
    // The kinds of the faults that struck this call, one bit each (1 << FaultKind).
    std::uint16_t struckKinds = 0;
    // The time this call earned (Latency).
    std::chrono::microseconds latency{0};

    std::string ToString() const;  // "QDWriteFlash2(3, 4096, 4096, 4096) = 1"
};

// What nearly every call changes: the handles the reader has given out and not yet taken
// back, the next one it gives, and the block each scheme-0 packet stream expects next. The
// state store keeps them beside the call log, apart from the state's text.
struct CallCounters {
    QDHANDLE nextHandle = 1;
    std::map<QDHANDLE, DiskKind> openHandles;  // kReader for the reader's own handles
    std::uint32_t dmWriteBlock = 0;
    std::uint32_t dmVerifyBlock = 0;
    bool operator==(const CallCounters&) const = default;
};

// The bytes [begin, end) of the flash that changed; empty when begin == end.
struct FlashChange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool Empty() const { return begin >= end; }
};

// Reads `count` bytes of the flash from `offset` (whole 4096-byte sectors) when a call first
// needs them; false when it cannot.
using FlashSource = std::function<bool(std::size_t offset, std::uint8_t* bytes, std::size_t count)>;

class SimulatedReader {
  public:
    // A plugged reader of this scheme running flash code of this version (a complete image
    // made by the firmware generator), found through QDOpenVktUsbStor.
    explicit SimulatedReader(int scheme = 2, std::uint16_t version = kFreshVersion);
    // The same with an erased flash, cheap to make: for a state about to be restored.
    struct ErasedFlash {};
    explicit SimulatedReader(ErasedFlash);
    SimulatedReader(const SimulatedReader&) = delete;
    SimulatedReader& operator=(const SimulatedReader&) = delete;

    // --- The library's operations (same arguments and results as reader/qdcrlib.h). ---
#define VQ_SIM_DECLARE(name) decltype(::name) name;
    QDCRLIB_OPERATIONS(VQ_SIM_DECLARE)
#undef VQ_SIM_DECLARE

    // The latency the calls since the last take have earned; the binding spends it.
    std::chrono::microseconds TakeLatency();

    // --- Presence and discovery. ---
    void Plug();    // power-on: flash code when the flash holds a valid image, else ROM code
    void Unplug();  // every handle dies
    bool Plugged() const;
    // Plugged, not away after a reset.
    bool OnBus();
    // Whether QDOpenVktUsbStor finds the reader, and the disks QDOpenUsbDisk enumerates.
    void SetDiscovery(bool vktUsbStor, std::vector<DiskKind> disks);
    bool VktUsbStor() const;
    std::vector<DiskKind> Disks() const;
    std::set<QDHANDLE> OpenHandles() const;

    // --- Device. ---
    int Scheme() const;
    void SetScheme(int scheme);  // 0, 1 or 2
    // Schemes 0 and 1 may have the extended status block (then byte 29 bit 1 is clear, and
    // register 0xFE3A bit 0 keeps a ROM reset in flash code); scheme 2 always has it.
    bool ExtendedBlock() const;
    void SetExtendedBlock(bool present);
    CodeState State() const;
    void SetState(CodeState state);
    std::vector<std::uint8_t> Flash() const;
    // The bytes [begin, end) of the flash.
    std::vector<std::uint8_t> FlashPart(std::size_t begin, std::size_t end) const;
    void SetFlash(std::vector<std::uint8_t> flash);  // padded with 0xFF to 128 KiB
    std::uint8_t Register() const;
    void SetRegister(std::uint8_t value);
    // The version the status block reports now (bytes 7-8).
    std::uint16_t ReportedVersion() const;
    // Whether the flash holds a programmed image: the marker found as the tool finds it.
    bool FlashHasValidImage() const;
    // How long a reset keeps the reader off the bus (default 1500 ms).
    void SetComebackTime(std::chrono::milliseconds time);
    std::chrono::milliseconds ComebackTime() const;
    void SetLatency(const Latency& latency);
    Latency GetLatency() const;

    // --- Faults. ---
    void SetSeed(std::uint64_t seed);
    std::uint64_t Seed() const;
    // False (and nothing added) once the reader holds kMaxFaults.
    bool AddFault(const Fault& fault);
    void ClearFaults();
    std::vector<Fault> Faults() const;

    // --- Call log. ---
    std::vector<Call> Log() const;
    void ClearLog();
    // Keeps only the latest entries (0: all); the shared library caps its file this way.
    void SetLogLimit(std::size_t limit);

    // --- Persistence (the shared library's state store). ---
    // The state file's text: everything but the flash, the call counters and the call log,
    // which the store keeps in files of their own.
    std::string Serialize() const;
    // Takes a state file's text; on any fault in it, false with a message that quotes at
    // most a short excerpt of the bad line, and the reader is left as it was.
    bool Restore(std::string_view text, std::string* error);
    CallCounters GetCallCounters() const;
    void SetCallCounters(const CallCounters& counters);
    // From now on the flash is read from `source`, sector by sector, only where a call
    // first needs it.
    void SetFlashSource(FlashSource source);
    // The part of the flash that changed since the last take (or since SetFlashSource).
    FlashChange TakeFlashChange();

  private:
    bool ReaderHandle(QDHANDLE handle);
    std::uint16_t ReportedVersionLocked() const;
    // The flash with the sectors of [begin, end) read from the source, if not yet.
    std::uint8_t* FlashRange(std::size_t begin, std::size_t end) const;
    // The whole flash, read from the source where not yet.
    std::vector<std::uint8_t>& FlashBytes() const;
    void FlashChanged(std::size_t begin, std::size_t end);
    bool OnBusLocked();
    void PowerOn();
    void LeaveBus(CodeState next);
    CodeState FlashCodeOrRom() const;
    CodeState RomResetTarget() const;
    const Fault* Strikes(FaultKind kind, Call& call, std::uint32_t address = 0,
                         std::uint32_t count = 0);
    bool Begin(Call& call);
    std::int64_t Finish(Call& call, std::int64_t result);
    std::uint32_t Draw(std::uint32_t bound);
    void CountOpenAttempt();
    std::int32_t Reset(Call& call, CodeState next);
    std::int32_t Erase(Call& call, QDHANDLE handle);
    std::int32_t WriteFlash(Call& call, QDHANDLE handle, std::uint32_t address, std::uint32_t count,
                            const std::uint8_t* data, std::uint32_t dataSize);
    std::int32_t ReadFlash(Call& call, QDHANDLE handle, std::uint32_t address, std::uint32_t count,
                           std::uint8_t* buffer, std::uint32_t bufferSize);
    std::uint32_t WrittenBytes(Call& call, std::uint32_t count);
    void FillStatus(std::uint8_t* status) const;
    void FillExtended(std::uint8_t* extended) const;
    bool HandleTableFull() const;
    QDHANDLE NewHandle();
    void AddLatency(Call& call, std::chrono::microseconds per, std::uint32_t count = 0);

    mutable std::mutex mutex_;
    bool plugged_ = true;
    bool vktUsbStor_ = true;
    std::vector<DiskKind> disks_{DiskKind::kReader};
    int scheme_ = 2;
    bool extended_ = true;
    CodeState state_ = CodeState::kFlashCode;
    // Read lazily from the source, sector by sector: a call reads only what it touches.
    mutable std::vector<std::uint8_t> flash_;
    mutable FlashSource flashSource_;
    mutable std::uint32_t loadedSectors_ = 0;  // bit per 4096-byte sector, with a source
    FlashChange flashChange_;
    std::uint8_t register_ = 0x01;
    std::set<QDHANDLE> readerHandles_;
    std::map<QDHANDLE, DiskKind> diskHandles_;
    QDHANDLE nextHandle_ = 1;
    // Off the bus after a reset: back at this time (clock's Now) in this state.
    bool away_ = false;
    bool awayForever_ = false;
    std::chrono::microseconds backAt_{0};
    std::uint32_t opensBeforeBack_ = 0;
    CodeState backState_ = CodeState::kFlashCode;
    std::chrono::milliseconds comeback_{1500};
    // Scheme-0 packet streams: blocks written / verified since the last erase.
    std::uint32_t dmWriteBlock_ = 0;
    std::uint32_t dmVerifyBlock_ = 0;
    Latency latency_;
    std::chrono::microseconds pendingLatency_{0};
    std::uint64_t seed_ = 0;
    std::uint64_t rng_ = 0;
    std::vector<Fault> faults_;
    std::vector<Call> log_;
    std::size_t logLimit_ = 0;
};

// A library table whose operations go to this reader (one reader at a time per process:
// binding another replaces it) and spend its latency on the current clock.
ReaderLibrary BindInProcess(SimulatedReader& reader);

}  // namespace sim
