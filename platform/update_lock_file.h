#pragma once
// The file behind UpdateLock, one twin per platform (update_lock_file.cpp for POSIX,
// update_lock_file_win32.cpp for Windows): where it lives, how it is opened safely, and the
// system's lock on it.

#include <cstdint>
#include <string>

#include "platform/update_lock.h"

namespace platform {

struct UpdateLockFile {
    std::intptr_t handle = -1;  // the operating system's handle; -1 when none is open
    std::string path;
};

// Opens the machine's update lock file, creating it when missing. No handle, with the reason
// in `problem`, when there is no safe place for it or what stands under its name is no file
// that may serve.
UpdateLockFile OpenUpdateLockFile(std::string& problem);

enum class FileLockAttempt {
    kTaken,
    kConflict,  // another open file holds a lock on it that this mode cannot share
    kFailed,    // the system refused for another reason, given in `problem`
};

// Takes the system's lock on the open file, shared or exclusive, without waiting. A lock
// taken before on the same file is converted.
FileLockAttempt TryLockFile(const UpdateLockFile& file, UpdateLock::Mode mode,
                            std::string& problem);

// The process that holds an exclusive lock on the open file, as the system tells it; 0 when
// it does not.
long ExclusiveHolder(const UpdateLockFile& file);

// Closes the file, which drops every lock it holds.
void CloseLockFile(std::intptr_t handle);

}  // namespace platform
