#pragma once

#include <functional>
#include <string_view>

// Diagnostic trace: one line per call, tagged with the source file's name (no directory,
// no extension) and line. Silent unless VELQUIN_TRACE=1, then it goes to standard error.
// It never reaches the console output or the log file.
#define VQ_TRACE(...) ::platform::TraceFormat(__FILE__, __LINE__, __VA_ARGS__)

namespace platform {

void TraceFormat(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Receives every trace (source name, line, formatted text), whatever VELQUIN_TRACE says.
using TraceSink = std::function<void(std::string_view source, int line, std::string_view text)>;

// Installs a sink for tests; an empty sink puts the standard-error output back.
void SetTraceSink(TraceSink sink);

// "dlthread" for ".../reader/dlthread.cpp".
std::string_view TraceSourceName(std::string_view file);

}  // namespace platform
