// What a lock mode lets others take, the same on every platform; the lock file and the
// system's lock on it are in update_lock_file.h.
#include "platform/update_lock.h"

#include "platform/update_lock_file.h"

namespace platform {

UpdateLock::~UpdateLock() {
    Unlock();
}

UpdateLock::Result UpdateLock::TryLock(Mode mode) {
    Unlock();
    problem_.clear();
    holder_ = 0;
    const UpdateLockFile file = OpenUpdateLockFile(problem_);
    if (file.handle == kNoHandle) {
        return Result::kUnavailable;
    }
    Result result = Result::kUpdateRunning;
    switch (TryLockFile(file, mode, problem_)) {
        case FileLockAttempt::kTaken:
            handle_ = file.handle;
            return Result::kTaken;
        case FileLockAttempt::kFailed:
            result = Result::kUnavailable;
            break;
        case FileLockAttempt::kConflict: {
            // Only shared holders: polls, which end soon. Closing the file drops this probe.
            std::string probeProblem;
            if (mode == Mode::kExclusive &&
                TryLockFile(file, Mode::kShared, probeProblem) == FileLockAttempt::kTaken) {
                result = Result::kPollsRunning;
            } else {
                holder_ = ExclusiveHolder(file);
            }
            break;
        }
    }
    CloseLockFile(file.handle);
    return result;
}

void UpdateLock::Unlock() {
    if (handle_ != kNoHandle) {
        CloseLockFile(handle_);
        handle_ = kNoHandle;
    }
}

}  // namespace platform
