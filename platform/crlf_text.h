#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with each line feed stored as CR LF, as the log's file format has it.
std::string WithCrLf(std::string_view text);

}  // namespace platform
