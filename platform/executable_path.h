#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Full path of the running executable (the module that started the process).
std::filesystem::path ExecutablePath();

// The directory that holds the running executable.
std::filesystem::path ExecutableDirectory();

// The application's name: the executable's file name without its extension. It captions
// message boxes that have no caption of their own.
std::string ApplicationName();

}  // namespace platform
