#pragma once
// Where a platform's debugger reads the trace, besides the standard error of VELQUIN_TRACE=1.

#include <string_view>

namespace platform {

// Whether this platform has such an output; the trace is formatted only when someone reads it.
bool HasDebuggerOutput();

// One tagged trace line, with its line break.
void WriteDebuggerOutput(std::string_view line);

}  // namespace platform
