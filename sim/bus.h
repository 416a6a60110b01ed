#pragma once

// The simulated reader on its USB bus: whether it is plugged in, how it is found, its
// absence after a reset, and the handles the library has given out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "reader/qdcrlib.h"

namespace sim {

// Handles run from 1 to kLastHandle, then start again at 1.
inline constexpr QDHANDLE kLastHandle = 0x7FFFFFF0;
// The library's handle table: an open beyond this many open handles finds nothing.
inline constexpr std::size_t kMaxOpenHandles = 256;
inline constexpr std::size_t kMaxDisks = 16;
// Bounds of the numbers a reader takes, so that no state holds one that makes no sense.
inline constexpr std::int64_t kLongestComebackMs = 3'600'000;
inline constexpr std::uint32_t kMostOpenAttempts = 1'000'000;

// What the reader runs; after a reset, what it comes back in.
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

// Off the bus after a reset: back at `backAt` (the clock's Now) in `backState`, unless it
// stays away until plugged again (`untilPlugged`) or until `opensBeforeBack` open attempts have
// failed first.
struct Absence {
    bool away = false;
    bool untilPlugged = false;
    std::chrono::microseconds backAt{0};
    std::uint32_t opensBeforeBack = 0;
    CodeState backState = CodeState::kFlashCode;
};

class Bus {
  public:
    // --- Presence and discovery. ---
    bool Plugged() const { return plugged_; }
    void SetPlugged(bool plugged) { plugged_ = plugged; }
    // Plugged in (again), handles of the reader gone, not away any more.
    void PowerOn();
    // Out: every handle of the reader dies.
    void Unplug();
    // Plugged and not away. An absence whose time is over ends here, and `cameBack` then
    // says what the reader came back in.
    bool OnBus(std::optional<CodeState>& cameBack);
    // Whether QDOpenVktUsbStor finds the reader, and the disks QDOpenUsbDisk enumerates
    // (at most kMaxDisks).
    void SetDiscovery(bool vktUsbStor, std::vector<DiskKind> disks);
    bool VktUsbStor() const { return vktUsbStor_; }
    const std::vector<DiskKind>& Disks() const { return disks_; }
    // The disks as an enumeration lists them: the reader only while it is on the bus.
    std::vector<DiskKind> VisibleDisks(bool readerOnBus) const;

    // --- Absence after a reset. ---
    // Off the bus for the comeback time, coming back in `next`; its handles die.
    void LeaveBus(CodeState next);
    void StayAway() { absence_.untilPlugged = true; }
    void StayAwayForOpens(std::uint32_t opens) { absence_.opensBeforeBack = opens; }
    // An open attempt, which a reader held back for some of them counts.
    void CountOpenAttempt();
    const Absence& GetAbsence() const { return absence_; }
    void SetAbsence(const Absence& absence) { absence_ = absence; }
    // How long a reset keeps the reader off the bus (0 to kLongestComebackMs).
    void SetComebackTime(std::chrono::milliseconds time);
    std::chrono::milliseconds ComebackTime() const { return comeback_; }

    // --- Handles. ---
    bool HandleTableFull() const;
    // A new handle on the reader, or on a disk of this kind.
    QDHANDLE Open(DiskKind kind);
    // False when the handle was not open.
    bool Close(QDHANDLE handle);
    bool IsReaderHandle(QDHANDLE handle) const { return readerHandles_.count(handle) != 0; }
    // The kind of another disk's open handle.
    std::optional<DiskKind> DiskOf(QDHANDLE handle) const;
    std::set<QDHANDLE> OpenHandles() const;
    // Every open handle with its kind (kReader for the reader's own), and the next handle.
    std::map<QDHANDLE, DiskKind> HandleKinds() const;
    QDHANDLE NextHandle() const { return nextHandle_; }
    void SetHandles(QDHANDLE next, const std::map<QDHANDLE, DiskKind>& open);

  private:
    bool plugged_ = true;
    bool vktUsbStor_ = true;
    std::vector<DiskKind> disks_{DiskKind::kReader};
    Absence absence_;
    std::chrono::milliseconds comeback_{1500};
    std::set<QDHANDLE> readerHandles_;
    std::map<QDHANDLE, DiskKind> diskHandles_;
    QDHANDLE nextHandle_ = 1;
};

}  // namespace sim
