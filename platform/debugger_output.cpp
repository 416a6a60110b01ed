// POSIX has no debugger output of its own: a trace is read on standard error.
#include "platform/debugger_output.h"

namespace platform {

bool HasDebuggerOutput() {
    return false;
}

void WriteDebuggerOutput(std::string_view) {}

}  // namespace platform
