// Windows: the command line as the process received it. The program name ends where the C
// runtime's start-up ends it: at the first space or tab outside double quotes (a quote
// only switches quoting on and off); the characters up to a space that follow are skipped.
#include "platform/process_command_line.h"

#include <windows.h>

namespace platform {

std::wstring CommandLineAfterProgramName(int, char**) {
    const wchar_t* p = ::GetCommandLineW();
    if (p == nullptr) {
        return {};
    }
    bool quoted = false;
    while (*p > L' ' || (*p != L'\0' && quoted)) {
        if (*p == L'"') {
            quoted = !quoted;
        }
        ++p;
    }
    while (*p != L'\0' && *p <= L' ') {
        ++p;
    }
    return p;
}

}  // namespace platform
