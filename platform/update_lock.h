#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The machine-wide lock of a reader update, shared by every process and every user: a
// process holds it alone while it programs a reader, and holds it shared for the moment a
// poll of its own touches the reader, so no poll and no second update run during an update.
// A holder that dies releases it.
class UpdateLock {
  public:
    enum class Mode { kExclusive, kShared };
    enum class Result {
        kTaken,          // held now, in the mode asked for
        kUpdateRunning,  // another process holds it alone: it programs a reader
        kPollsRunning,   // exclusive only: other processes hold it shared for a poll
        kUnavailable,    // no lock could be made (Problem() says why); nothing is held
    };

    UpdateLock() = default;
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // Never waits. A lock still held from before is released first.
    Result TryLock(Mode mode);
    void Unlock();
    bool Held() const { return handle_ != kNoHandle; }

    // Why the last TryLock found no lock to take.
    const std::string& Problem() const { return problem_; }
    // The process that held it alone when the last TryLock found an update running; 0 when
    // the system does not tell.
    long Holder() const { return holder_; }

  private:
    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;  // the operating system's handle of the lock file
    std::string problem_;
    long holder_ = 0;
};

}  // namespace platform
