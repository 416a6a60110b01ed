#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "reader/reader_update.h"
#include "reader/update_step.h"

// What the library calls of one update show about its course, told call by call as they
// return: the scheme, the attempts, where it failed and how the reader was left. For the
// result line of the update's record.
class UpdateCourse {
  public:
    // The steps of an update that retry a call (never kOpen); kNone for calls that only open,
    // look or close.
    using Step = UpdateStep;

    void Open(std::int32_t handle);
    // QDReadStatus: a 16-byte status block when `result` is nonzero.
    void Status(std::int32_t result, const std::uint8_t* bytes, std::uint32_t size);
    void ProductId(std::int32_t result, const std::uint32_t* productId);
    // A call of a step. `where` tells tries apart: the flash address, the packet's number, or
    // the reset's mode. `failed`: this try did not do its work.
    void StepCall(Step step, const char* operation, std::uint32_t where, bool failed);
    // A flash write, then the read of its bytes back: both one try of the write.
    void FlashWrite(const char* operation, std::uint32_t address, std::uint32_t count,
                    const std::uint8_t* data, std::int32_t result);
    void FlashRead(const char* operation, std::uint32_t address, std::uint32_t count,
                   const std::uint8_t* buffer, std::int32_t result);
    // Any call that is not a flash write (so that a flash read after it is no read-back).
    void OtherCall() { pendingWrite_ = {}; }

    struct Result {
        bool updated = false;
        int attempts = 0;
        std::optional<int> scheme;  // unknown until the flash was erased or written
        std::optional<std::uint16_t> fromVersion;
        const char* readerAfter = "unknown";  // flash, rom, absent or unknown
        std::string text;                     // "result: ..."
    };
    Result Finish(const ReaderUpdate& update, std::optional<std::uint16_t> toVersion,
                  std::chrono::microseconds took);

  private:
    struct Group {
        Step step = Step::kNone;
        const char* operation = nullptr;
        std::uint32_t where = 0;
        int tries = 0;
        bool lastFailed = false;
    };
    struct PendingWrite {
        const char* operation = nullptr;  // the read that reads it back is its namesake
        std::uint32_t address = 0;
        std::uint32_t count = 0;
        const std::uint8_t* data = nullptr;
    };

    void Try(Step step, const char* operation, std::uint32_t where, bool failed);
    void CloseGroup();
    std::string FailureText() const;

    Group group_;
    std::optional<Group> failure_;  // the first failed step of the latest attempt
    Step current_ = Step::kNone;
    Step furthest_ = Step::kNone;  // in the latest attempt
    int attempts_ = 0;
    std::optional<int> scheme_;
    std::optional<std::uint16_t> fromVersion_;
    std::optional<std::uint16_t> lastVersion_;  // of the last status read in flash code
    const char* readerAfter_ = "unknown";
    PendingWrite pendingWrite_;
};
