#pragma once

// A simulated Gallowind card reader: the device behind the card-reader library's
// operations. It keeps presence, code state, status blocks, a 128 KiB NOR flash and the
// register 0xFE3A; it takes faults as data (reproducible from a seed) and logs every call.
// The model is described in sim/README.md; its parts are in bus.h, flash_model.h,
// fault_plan.h, latency.h and call_log.h, the operations in simulated_reader_operations.cpp.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "reader/qdcrlib.h"
#include "sim/bus.h"
#include "sim/call_log.h"
#include "sim/fault_plan.h"
#include "sim/flash_model.h"
#include "sim/latency.h"
#include "sim/operation.h"
#include "sim/replay.h"

struct ReaderLibrary;

namespace sim {

inline constexpr std::uint16_t kRomProductId = 0x0105;
inline constexpr std::uint16_t kFlashProductId = 0x0120;
// What ROM code reports as its version: it runs no firmware.
inline constexpr std::uint16_t kRomVersion = 0x0000;
inline constexpr std::uint32_t kRegisterAddress = 0xFE3A;
inline constexpr std::uint16_t kFreshVersion = 0x1140;
// Serial numbers run from 1 to this, then start again at 1.
inline constexpr std::uint32_t kLastSerial = 0xFFFFFFFF;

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
    // How many disks an enumeration lists now (the reader among them only while on the bus).
    std::size_t VisibleDiskCount();

    // --- Identity. ---
    // The reader's serial number: the model's own, to tell readers apart in tests and in
    // qdsim. Nothing the library returns carries it (no inquiry field, no status byte), as
    // with the real readers, so the tool never sees it.
    std::uint32_t Serial() const;
    void SetSerial(std::uint32_t serial);  // 1 to kLastSerial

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

    // --- Replay of an update record. ---
    // From now on every call is answered as the record says (replay.h), until StopReplay.
    void StartReplay(std::shared_ptr<const Record> record, std::string recordName,
                     std::uint32_t speed);
    void StopReplay();
    std::optional<ReplayProgress> GetReplay() const;
    // A replay restored from the state text waits for its record; false when the record is
    // not the one it counts calls of.
    bool ReplayNeedsRecord() const;
    bool SetReplayRecord(std::shared_ptr<const Record> record);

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
    bool OnBusLocked();
    CodeState FlashCodeOrRom() const;
    CodeState RomResetTarget() const;
    // Asks the faults that strike every call; false when one makes it fail.
    bool Begin(Call& call);
    // Logs the call with this result, and traces it when a fault struck it.
    std::int64_t Finish(Call& call, std::int64_t result);
    void AddLatency(Call& call, std::chrono::microseconds per, std::uint32_t count = 0);
    std::int32_t Reset(Call& call, CodeState next);
    std::int32_t Erase(Call& call, QDHANDLE handle);
    std::int32_t WriteFlash(Call& call, QDHANDLE handle, std::uint32_t address, std::uint32_t count,
                            const std::uint8_t* data, std::uint32_t dataSize);
    std::int32_t ReadFlash(Call& call, QDHANDLE handle, std::uint32_t address, std::uint32_t count,
                           std::uint8_t* buffer, std::uint32_t bufferSize);
    std::uint32_t WrittenBytes(Call& call, std::uint32_t count);
    // Answers a call from the record being replayed, logs it and earns its recorded time.
    std::int64_t Replayed(Operation operation, const CallArguments& arguments,
                          const CallBuffers& buffers);
    void FillStatus(std::uint8_t* status) const;
    void FillExtended(std::uint8_t* extended) const;

    mutable std::mutex mutex_;
    Bus bus_;
    std::uint32_t serial_ = 1;
    int scheme_ = 2;
    bool extended_ = true;
    CodeState state_ = CodeState::kFlashCode;
    FlashModel flash_;
    std::uint8_t register_ = 0x01;
    // Scheme-0 packet streams: blocks written / verified since the last erase.
    std::uint32_t dmWriteBlock_ = 0;
    std::uint32_t dmVerifyBlock_ = 0;
    Latency latency_;
    std::chrono::microseconds pendingLatency_{0};
    FaultPlan faultPlan_;
    CallLog log_;
    std::optional<Replay> replay_;
};

// A library table whose operations go to this reader (one reader at a time per process:
// binding another replaces it) and spend its latency on the current clock.
ReaderLibrary BindInProcess(SimulatedReader& reader);

}  // namespace sim
