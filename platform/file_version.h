#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The file version of a Windows module's version resource ("1.2.3.4"); nothing where the file
// has none, and always nothing on other systems, whose libraries carry no such resource.
std::optional<std::string> FileVersion(const std::filesystem::path& file);

}  // namespace platform
