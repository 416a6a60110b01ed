#pragma once
// Where the update lock file lives on POSIX (update_lock_file.cpp).

#include <string>

namespace platform {

// The machine's lock directory: only root may change it, and the package makes it at boot.
inline constexpr const char* kMachineLockDirectory = "/run/velquin";

// `override` (VELQUIN_LOCK_DIR; may be null) when it names a private directory of the effective
// user; otherwise `machineDirectory`, made by root when missing, when only root may change it.
// Empty, with the reason in `problem`, when neither serves.
std::string ChooseLockDirectory(const char* override, const std::string& machineDirectory,
                                std::string& problem);

}  // namespace platform
