#pragma once

#include <string_view>

namespace platform {

// Writes every byte to the file descriptor, going on after short writes and interruptions.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace platform
