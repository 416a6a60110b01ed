#pragma once

#include <filesystem>
#include <string>

namespace platform {

// When the module file at the path is built for another kind of machine than the running
// program, says so for a person ("it is for x64 (64-bit); this program is for x86
// (32-bit)"). Empty when it fits, or when the file's header cannot be read.
std::string ModuleMachineMismatch(const std::filesystem::path& path);

}  // namespace platform
