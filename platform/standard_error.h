#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Whether standard error takes this many bytes at once, without a wait: a pipe or terminal
// that stopped draining (a full pipe, a paused terminal) does not. False where that cannot
// be told (Windows).
bool StandardErrorTakesAtOnce(std::size_t bytes);

// Writes every byte to standard error, waiting as long as it takes. A reader that went away
// makes the write fail; it never ends the process (POSIX: the SIGPIPE of the write is kept
// from the process and taken back).
bool WriteStandardError(std::string_view text);

}  // namespace platform
