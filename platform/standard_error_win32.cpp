#include "platform/standard_error.h"

#include <cstdio>

namespace platform {

// A console or pipe of Windows says nothing of its room: every line goes to the trace's
// writer, which may wait.
bool StandardErrorTakesAtOnce(std::size_t) {
    return false;
}

bool WriteStandardError(std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
    return std::fflush(stderr) == 0 && written;
}

}  // namespace platform
