#pragma once

#include <filesystem>

namespace platform {

// Full path of the running executable (the module that started the process).
std::filesystem::path ExecutablePath();

// The directory that holds the running executable.
std::filesystem::path ExecutableDirectory();

}  // namespace platform
