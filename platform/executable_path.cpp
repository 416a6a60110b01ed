// POSIX: the executable's own path from /proc/self/exe.
#include "platform/executable_path.h"

#include <system_error>

namespace platform {

std::filesystem::path ExecutablePath() {
    // With an error code, a link that cannot be read gives an empty path instead of an exception;
    // the directory and name below are then empty too.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::filesystem::path ExecutableDirectory() {
    return ExecutablePath().parent_path();
}

std::string ApplicationName() {
    return ExecutablePath().stem().string();
}

}  // namespace platform
