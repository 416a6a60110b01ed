/*
 * Turns the library calls of one update, reported as they return, into its result line. Erases,
 * writes, reads and resets end up in Try, which merges repeated tries of one call into a group; a
 * group whose last try failed becomes the attempt's failure unless an earlier one holds that
 * place. Status, ProductId and Open instead track which code the reader runs and its version.
 * FlashWrite leaves a pending write for the FlashRead right after it, and any other reported call
 * drops it. Finish comes last: it closes the open group and words the outcome.
 */
#include "reader/update_course.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "reader/flash_steps.h"
#include "reader/reader_device.h"

namespace {

using Step = UpdateCourse::Step;

bool Named(const char* operation, const char* name) {
    return std::strcmp(operation, name) == 0;
}

// The scheme that erases or writes by this operation first.
std::optional<int> SchemeOf(const char* operation) {
    if (Named(operation, "QDEraseFlash") || Named(operation, "QDWriteFlash")) {
        return 1;
    }
    if (Named(operation, "QDEraseFlash2") || Named(operation, "QDWriteFlash2")) {
        return 2;
    }
    if (Named(operation, "QDDmEraseFlash") || Named(operation, "QDDmWriteFlashWithRetry")) {
        return 0;
    }
    return std::nullopt;
}

std::string Hex4(std::uint16_t version) {
    // Four digits and the terminator fit: 0x0105 gives "0105".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", version);
    return text;
}

std::string Count(int count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

// An open tells only whether a reader is there. What was known of its code stays, except that a
// reader back from "absent" may run either code.
void UpdateCourse::Open(std::int32_t handle) {
    pendingWrite_ = {};
    if (handle == 0 || handle == -1) {
        readerAfter_ = "absent";
    } else if (std::strcmp(readerAfter_, "absent") == 0) {
        readerAfter_ = "unknown";
    }
}

void UpdateCourse::Status(std::int32_t result, const std::uint8_t* bytes, std::uint32_t size) {
    pendingWrite_ = {};
    // Byte 14 is read below, so a shorter block is ignored like a failed read, and what was known
    // stays.
    if (result == 0 || bytes == nullptr || size < 16) {
        return;
    }
    // Without the product ID (status byte 14 bit 0 clear) the version tells: ROM code has none.
    const bool hasProductId = (bytes[14] & 0x01) != 0;
    // High byte first: 0x11 and 0x40 give 0x1140.
    const auto reported = static_cast<std::uint16_t>(bytes[7] << 8 | bytes[8]);
    const bool romCode =
        hasProductId ? (bytes[2] << 8 | bytes[3]) == kRomCodeProductId : reported == 0;
    const std::uint16_t version = romCode ? 0 : reported;
    // Only the first status that could be read counts, so reads after the flash was rewritten
    // don't replace the starting version.
    if (!fromVersion_) {
        fromVersion_ = version;
    }
    readerAfter_ = romCode ? "rom" : "flash";
    lastVersion_ = romCode ? std::nullopt : std::optional(version);
}

void UpdateCourse::ProductId(std::int32_t result, const std::uint32_t* productId) {
    pendingWrite_ = {};
    if (result != 0 && productId != nullptr) {
        const bool romCode = (*productId & 0xFFFF) == kRomCodeProductId;
        // The answer holds no version. One read earlier stays valid only if the reader was already
        // known to run flash code and still does.
        if (romCode || std::strcmp(readerAfter_, "flash") != 0) {
            lastVersion_.reset();
        }
        readerAfter_ = romCode ? "rom" : "flash";
    }
}

void UpdateCourse::StepCall(Step step, const char* operation, std::uint32_t where, bool failed) {
    pendingWrite_ = {};
    Try(step, operation, where, failed);
    // A failed call counts as a try but leaves the reader's last known state alone.
    if (failed) {
        return;
    }
    // A reader that erased its flash or reset into ROM code runs its ROM code; one restarted
    // in flash code runs the new firmware, whose version no status read has told yet.
    if (step == Step::kErase || (step == Step::kReset && !Named(operation, "QDSwReset"))) {
        readerAfter_ = "rom";
        lastVersion_.reset();
    } else if (step == Step::kRestart) {
        readerAfter_ = "flash";
        lastVersion_.reset();
    }
}

// A nonzero result counts as success only until the read-back corrects it. The data pointer is
// kept, not its bytes, so the buffer must stay unchanged until that read is reported.
void UpdateCourse::FlashWrite(const char* operation, std::uint32_t address, std::uint32_t count,
                              const std::uint8_t* data, std::int32_t result) {
    Try(Step::kWrite, operation, address, result == 0);
    pendingWrite_ = result == 0 ? PendingWrite{} : PendingWrite{operation, address, count, data};
}

void UpdateCourse::FlashRead(const char* operation, std::uint32_t address, std::uint32_t count,
                             const std::uint8_t* buffer, std::int32_t result) {
    // Taken and cleared at once, so a second read of the same range counts as a verify, not as
    // another read-back.
    const PendingWrite write = pendingWrite_;
    pendingWrite_ = {};
    // "QDReadFlash2" reads back "QDWriteFlash2": the same name after "QD*Flash".
    const bool readBack =
        write.operation != nullptr && write.address == address && write.count == count &&
        std::strcmp(write.operation + std::strlen("QDWrite"), operation + std::strlen("QDRead")) ==
            0;
    // For a read-back, group_ is still the write's own, so its outcome is amended below without
    // counting another try.
    if (!readBack) {
        Try(Step::kVerify, operation, address, result != 1);
        return;
    }
    // The write's try succeeds only when its bytes are read back as written.
    group_.lastFailed = result != 1 || buffer == nullptr || write.data == nullptr ||
                        std::memcmp(buffer, write.data, count) != 0;
}

void UpdateCourse::Try(Step step, const char* operation, std::uint32_t where, bool failed) {
    if (!scheme_ && (step == Step::kErase || step == Step::kWrite)) {
        scheme_ = SchemeOf(operation);
    }
    // The operation is compared by pointer, so callers pass the same string for each retry. Only
    // the last outcome counts: two failures and a success make three tries and no failure.
    if (group_.tries > 0 && group_.step == step && group_.operation == operation &&
        group_.where == where) {
        ++group_.tries;
        group_.lastFailed = failed;
        return;
    }
    // Must precede the reset below: a failed erase is then recorded and dropped with the old
    // attempt, not charged to the new one.
    CloseGroup();
    // An attempt begins where the writes begin after an erase.
    if (step == Step::kWrite && current_ == Step::kErase) {
        ++attempts_;
        failure_.reset();
        furthest_ = Step::kNone;
    }
    current_ = step;
    // Relies on the order of UpdateStep's enumerators, with kNone lowest.
    if (step > furthest_) {
        furthest_ = step;
    }
    group_ = {step, operation, where, 1, failed};
}

// The first failure is kept, as later ones may only follow from it. With no group open this does
// nothing.
void UpdateCourse::CloseGroup() {
    if (group_.tries > 0 && group_.lastFailed && !failure_) {
        failure_ = group_;
    }
    group_ = {};
}

// Needs CloseGroup first, or a failure in the last group would be missed.
std::string UpdateCourse::FailureText() const {
    const std::string scheme = scheme_ ? "scheme " + std::to_string(*scheme_) : "no scheme";
    if (!failure_) {
        // Every call of the latest attempt did its work, yet the update failed: the flash
        // read back as other bytes, or the reader did not come back after its restart.
        return furthest_ == Step::kNone ? "the flash steps (" + scheme + ")"
                                        : std::string(StepName(furthest_)) + " (" + scheme + ")";
    }
    const Group& failed = *failure_;
    std::string text = StepName(failed.step);
    char where[32] = "";
    // For QDDm operations `where` is a packet number, printed in decimal; for the others it is a
    // flash address, such as 0x1000.
    if (std::strncmp(failed.operation, "QDDm", 4) == 0 &&
        (failed.step == Step::kWrite || failed.step == Step::kVerify)) {
        std::snprintf(where, sizeof where, " packet %u", failed.where);
    } else if (failed.step == Step::kWrite || failed.step == Step::kVerify) {
        std::snprintf(where, sizeof where, " 0x%x", failed.where);
    }
    text += where;
    if (failed.step == Step::kErase ||
        ((failed.step == Step::kWrite || failed.step == Step::kVerify) &&
         std::strncmp(failed.operation, "QDDm", 4) != 0)) {
        text += " (" + std::to_string(failed.tries) + " of " + std::to_string(kFlashStepTries) +
                " tries, " + scheme + ")";
    } else {
        text += " (" + Count(failed.tries, "try") + ", " + scheme + ")";
    }
    return text;
}

UpdateCourse::Result UpdateCourse::Finish(const ReaderUpdate& update,
                                          std::optional<std::uint16_t> toVersion,
                                          std::chrono::microseconds took) {
    CloseGroup();
    Result result;
    result.updated = update.end == ReaderUpdateEnd::kUpdated && !update.anotherReader;
    // An erase with no write after it leaves attempts_ at 0 but still counts as one attempt; 0
    // means the flash was never erased or written.
    result.attempts = scheme_ ? std::max(1, attempts_) : 0;
    result.scheme = scheme_;
    result.fromVersion = fromVersion_;
    result.readerAfter = readerAfter_;

    char seconds[32];
    // 12,345,678 us gives "; 12.3 s".
    std::snprintf(seconds, sizeof seconds, "; %.1f s",
                  static_cast<double>(took.count()) / 1'000'000.0);
    const std::string schemeText = scheme_ ? ", scheme " + std::to_string(*scheme_) : "";
    std::string& text = result.text;
    if (result.updated) {
        text = "result: updated";
        if (fromVersion_) {
            text += " from " + Hex4(*fromVersion_);
        }
        if (toVersion) {
            text += " to " + Hex4(*toVersion);
        }
        // ROM code (0000) runs no firmware: writing any is no downgrade.
        if (fromVersion_ && toVersion && *fromVersion_ != 0) {
            text += *fromVersion_ > *toVersion    ? " (a downgrade)"
                    : *fromVersion_ == *toVersion ? " (the same version)"
                                                  : "";
        }
        // For example "result: updated from 1140 to 1148 in 1 attempt, scheme 2; 12.3 s".
        text += " in " + Count(result.attempts, "attempt") + schemeText + seconds;
        return result;
    }

    // Tested first, since another reader fails the update whatever its end says.
    if (update.anotherReader) {
        text = "result: failed: another reader was found during the update";
    } else if (update.end == ReaderUpdateEnd::kOpenFailed) {
        text = "result: failed at open";
    } else if (update.end == ReaderUpdateEnd::kRomCodeFailed) {
        text = "result: failed at the switch to ROM code";
    } else {
        text = "result: failed at " + FailureText();
    }
    if (std::strcmp(readerAfter_, "rom") == 0) {
        text += "; reader left in ROM code (0000)";
    } else if (std::strcmp(readerAfter_, "flash") == 0) {
        // The version is named only if a status read gave it since the last erase, reset to ROM
        // code or restart.
        text += lastVersion_ ? "; reader left running its firmware " + Hex4(*lastVersion_)
                             : std::string("; reader left running its firmware");
    } else if (std::strcmp(readerAfter_, "absent") == 0) {
        text += "; no reader answered at the end";
    } else {
        text += "; how the reader was left is unknown";
    }
    text += "; " + Count(result.attempts, "attempt") + seconds;
    return result;
}
