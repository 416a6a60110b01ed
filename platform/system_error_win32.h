#pragma once
// The system's own words for a Windows error code, for messages that name what failed.

#include <string>

namespace platform {

// "The system cannot find the file specified (error 2)"; "error (error N)" when the system
// has no text for the code.
std::string SystemErrorText(unsigned long error);

}  // namespace platform
