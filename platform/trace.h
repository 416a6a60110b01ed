#pragma once

#include <functional>
#include <string>
#include <string_view>

// Diagnostic trace: one line per call, tagged with the source file's name (no directory,
// no extension) and line. Silent unless VELQUIN_TRACE=1, then it goes to standard error,
// through a writer that never makes the tracing thread wait (trace_writer.h): a standard
// error that stops draining drops lines and says how many, but never stops an update.
// It never reaches the console output or the log file.
#define VQ_TRACE(...) ::platform::TraceFormat(__FILE__, __LINE__, __VA_ARGS__)

// A line of the detailed trace (each call into the device library, each step of an update):
// formatted only when VELQUIN_TRACE=1 asks for it or a test's sink takes it, so that without
// the variable an update pays for nothing but the test of one flag.
#define VQ_TRACE_DETAIL(...)               \
    do {                                   \
        if (::platform::TraceDetailOn()) { \
            VQ_TRACE(__VA_ARGS__);         \
        }                                  \
    } while (false)

namespace platform {

void TraceFormat(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Hands a line (with its line break) to standard error through the trace's writer, whether
// or not the trace is on: it never waits for standard error, and FlushTrace covers it.
void WriteStandardErrorLine(std::string line);

// Waits a little (at most a second) for the lines on their way to standard error: a standard
// error that does not drain never holds the caller longer. Called at the process's normal exit
// and before it ends by a signal. True when every line was written.
bool FlushTrace();

// Receives every trace (source name, line, formatted text), whatever VELQUIN_TRACE says.
using TraceSink = std::function<void(std::string_view source, int line, std::string_view text)>;

// Installs a sink for tests; an empty sink puts the standard-error output back.
void SetTraceSink(TraceSink sink);

// Installs a tap that also sees every line (an update being recorded), besides whatever else
// receives it; an empty tap removes it. One tap at a time.
void SetTraceTap(TraceSink tap);

// Whether VELQUIN_TRACE=1 asks for the trace on standard error; the detailed trace of the
// device library's calls is installed only then.
bool TraceRequested();

// Whether the detailed trace is wanted: VELQUIN_TRACE=1, or a sink or a tap is installed.
bool TraceDetailOn();

// "dlthread" for ".../reader/dlthread.cpp".
std::string_view TraceSourceName(std::string_view file);

}  // namespace platform
