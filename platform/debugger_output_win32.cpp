// Windows: the debugger's output (OutputDebugStringW), where the framework's trace went.
#include "platform/debugger_output.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace platform {

bool HasDebuggerOutput() {
    return true;
}

void WriteDebuggerOutput(std::string_view line) {
    ::OutputDebugStringW(WideFromUtf8(line).c_str());
}

}  // namespace platform
