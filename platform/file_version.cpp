/*
 * Reports no version for any path, without touching the file system.
 */
#include "platform/file_version.h"

namespace platform {

std::optional<std::string> FileVersion(const std::filesystem::path&) {
    return std::nullopt;
}

}  // namespace platform
