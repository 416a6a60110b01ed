/*
 * Decides whether the reader can be reached and which handles are still open. A reset goes through
 * LeaveBus, which drops the reader's handles and sets a time of return; no timer runs, so once
 * that time is over the absence lasts until OnBus is next asked. Handles of the reader and of
 * other disks are kept apart but numbered by one counter, so the reader can vanish without closing
 * the other disks.
 */
#include "sim/bus.h"

#include <algorithm>
#include <utility>

#include "platform/clock.h"

namespace sim {

using std::chrono::microseconds;
using std::chrono::milliseconds;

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
    // Compares with DiskKindName's own words, so the two directions agree; a new kind must be
    // added to this list too.
    for (DiskKind kind : {DiskKind::kReader, DiskKind::kOtherDisk, DiskKind::kInquiryFails,
                          DiskKind::kCannotOpen}) {
        if (DiskKindName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

void Bus::PowerOn() {
    plugged_ = true;
    readerHandles_.clear();
    absence_.away = false;
    absence_.untilPlugged = false;
    absence_.opensBeforeBack = 0;
}

// The absence is left as it stands; PowerOn is what ends it.
void Bus::Unplug() {
    plugged_ = false;
    readerHandles_.clear();
}

// Writes `cameBack` only in the call that ends an absence, and otherwise leaves it untouched, so
// the caller should pass it empty.
bool Bus::OnBus(std::optional<CodeState>& cameBack) {
    if (!plugged_) {
        return false;
    }
    if (!absence_.away) {
        return true;
    }
    // These two hold the reader back whatever the clock says; once the attempts are used up, the
    // time must still be over.
    if (absence_.untilPlugged || absence_.opensBeforeBack > 0) {
        return false;
    }
    // With a comeback of 1500 ms, a return 8 s ahead cannot stem from this clock, so the reader is
    // back at once.
    const microseconds now = platform::CurrentClock().Now();
    // A time further ahead than one comeback comes from another boot's clock: back now.
    if (now >= absence_.backAt || absence_.backAt - now > microseconds(comeback_)) {
        absence_.away = false;
        cameBack = absence_.backState;
        return true;
    }
    return false;
}

void Bus::SetDiscovery(bool vktUsbStor, std::vector<DiskKind> disks) {
    vktUsbStor_ = vktUsbStor;
    disks_ = std::move(disks);
    disks_.resize(std::min(disks_.size(), kMaxDisks));
}

std::vector<DiskKind> Bus::VisibleDisks(bool readerOnBus) const {
    // The reader is absent from the list while it is off the bus; the disks behind it move up.
    std::vector<DiskKind> visible;
    for (DiskKind disk : disks_) {
        if (disk != DiskKind::kReader || readerOnBus) {
            visible.push_back(disk);
        }
    }
    return visible;
}

// Clears both ways of staying away longer, so StayAway and StayAwayForOpens take effect only when
// called after this.
void Bus::LeaveBus(CodeState next) {
    readerHandles_.clear();
    absence_.away = true;
    absence_.untilPlugged = false;
    absence_.opensBeforeBack = 0;
    absence_.backAt = platform::CurrentClock().Now() + microseconds(comeback_);
    absence_.backState = next;
}

void Bus::CountOpenAttempt() {
    // The test for more than 0 also keeps the unsigned count from wrapping.
    if (plugged_ && absence_.away && !absence_.untilPlugged && absence_.opensBeforeBack > 0) {
        --absence_.opensBeforeBack;
    }
}

void Bus::SetComebackTime(milliseconds time) {
    comeback_ = std::clamp(time, milliseconds(0), milliseconds(kLongestComebackMs));
}

// Open does not check this itself, so its caller has to ask first.
bool Bus::HandleTableFull() const {
    return readerHandles_.size() + diskHandles_.size() >= kMaxOpenHandles;
}

QDHANDLE Bus::Open(DiskKind kind) {
    // The counter moves on with each open, so the number of a dead handle does not return at once
    // and reach a newer one.
    const QDHANDLE handle = nextHandle_;
    nextHandle_ = nextHandle_ >= kLastHandle ? 1 : nextHandle_ + 1;
    if (kind == DiskKind::kReader) {
        readerHandles_.insert(handle);
    } else {
        diskHandles_[handle] = kind;
    }
    return handle;
}

bool Bus::Close(QDHANDLE handle) {
    // A reader's handle dropped by LeaveBus or Unplug is already gone, so closing it gives false.
    return readerHandles_.erase(handle) + diskHandles_.erase(handle) != 0;
}

std::optional<DiskKind> Bus::DiskOf(QDHANDLE handle) const {
    const auto disk = diskHandles_.find(handle);
    if (disk == diskHandles_.end()) {
        return std::nullopt;
    }
    return disk->second;
}

std::set<QDHANDLE> Bus::OpenHandles() const {
    std::set<QDHANDLE> handles = readerHandles_;
    for (const auto& [handle, kind] : diskHandles_) {
        handles.insert(handle);
    }
    return handles;
}

std::map<QDHANDLE, DiskKind> Bus::HandleKinds() const {
    std::map<QDHANDLE, DiskKind> kinds;
    for (QDHANDLE handle : readerHandles_) {
        kinds[handle] = DiskKind::kReader;
    }
    for (const auto& [handle, kind] : diskHandles_) {
        kinds[handle] = kind;
    }
    return kinds;
}

void Bus::SetHandles(QDHANDLE next, const std::map<QDHANDLE, DiskKind>& open) {
    // A next handle of 0 becomes 1, which keeps Open from giving out the value that means nothing
    // was opened.
    nextHandle_ = std::clamp(next, 1, kLastHandle);
    readerHandles_.clear();
    diskHandles_.clear();
    for (const auto& [handle, kind] : open) {
        if (kind == DiskKind::kReader) {
            readerHandles_.insert(handle);
        } else {
            diskHandles_[handle] = kind;
        }
    }
}

}  // namespace sim
