#include "platform/trace.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/debugger_output.h"
#include "platform/executable_path.h"
#include "platform/standard_error.h"
#include "platform/trace_writer.h"
#include "platform/utc_time.h"

namespace platform {
namespace {

std::mutex g_traceMutex;
TraceSink g_sink;
std::atomic<bool> g_sinkInstalled{false};
bool g_started = false;  // the start line has been written
TraceSink g_tap;
std::atomic<bool> g_tapInstalled{false};

// What may wait for a standard error that does not drain, in bytes: about two updates' lines
// of the detailed trace; beyond it, lines are dropped and counted.
constexpr std::size_t kQueuedBytes = 32 * 1024;
// How long the exit waits for standard error to take the last lines.
constexpr auto kExitFlushBound = std::chrono::seconds(1);

void FlushAtExit() {
    FlushTrace();
}

// Made on the first line for standard error and never destroyed: its thread may still be
// waiting for standard error when the process ends.
TraceWriter* g_stderrWriter = nullptr;

TraceWriter& StandardErrorWriter() {
    if (g_stderrWriter == nullptr) {
        g_stderrWriter = new TraceWriter(
            {&StandardErrorTakesAtOnce, [](std::string_view bytes) { WriteStandardError(bytes); }},
            kQueuedBytes);
        std::atexit(&FlushAtExit);
    }
    return *g_stderrWriter;
}

// The process's first trace line: when the trace began by the wall clock (UTC), so that it
// can be matched with the log, an update's record and the machine's own logs.
std::string StartLine() {
    return "trace: started " + IsoUtcText(std::chrono::system_clock::now(), true) + " (" +
           ApplicationName() + ")\n";
}

bool TraceToStderr() {
    static const bool enabled = [] {
        const char* value = std::getenv("VELQUIN_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

}  // namespace

bool TraceRequested() {
    return TraceToStderr();
}

bool TraceDetailOn() {
    return TraceToStderr() || g_sinkInstalled.load(std::memory_order_relaxed) ||
           g_tapInstalled.load(std::memory_order_relaxed);
}

std::string_view TraceSourceName(std::string_view file) {
    const auto slash = file.find_last_of('/');
    if (slash != std::string_view::npos) {
        file.remove_prefix(slash + 1);
    }
    const auto dot = file.find('.');
    return dot == std::string_view::npos ? file : file.substr(0, dot);
}

void TraceFormat(const char* file, int line, const char* format, ...) {
    std::lock_guard lock(g_traceMutex);
    const bool toStderr = TraceToStderr();
    if (!g_sink && !g_tap && !toStderr && !HasDebuggerOutput()) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);

    const std::string_view source = TraceSourceName(file);
    if (g_tap) {
        g_tap(source, line, text);
    }
    if (g_sink) {
        g_sink(source, line, text);
        return;
    }
    if (!g_started) {
        g_started = true;
        std::string start = StartLine();
        WriteDebuggerOutput(start);
        if (toStderr) {
            StandardErrorWriter().Write(std::move(start));
        }
    }
    std::string tagged = std::string(source) + "(" + std::to_string(line) + "): " + text;
    if (tagged.back() != '\n') {
        tagged.push_back('\n');
    }
    WriteDebuggerOutput(tagged);
    if (toStderr) {
        StandardErrorWriter().Write(std::move(tagged));
    }
}

void WriteStandardErrorLine(std::string line) {
    std::lock_guard lock(g_traceMutex);
    StandardErrorWriter().Write(std::move(line));
}

bool FlushTrace() {
    TraceWriter* writer = nullptr;
    {
        std::lock_guard lock(g_traceMutex);
        writer = g_stderrWriter;
    }
    return writer == nullptr || writer->Flush(kExitFlushBound);
}

void JoinProcessTrace() {
    std::lock_guard lock(g_traceMutex);
    g_started = true;
}

void SetTraceSink(TraceSink sink) {
    std::lock_guard lock(g_traceMutex);
    g_sink = std::move(sink);
    g_sinkInstalled.store(static_cast<bool>(g_sink), std::memory_order_relaxed);
}

void SetTraceTap(TraceSink tap) {
    std::lock_guard lock(g_traceMutex);
    g_tap = std::move(tap);
    g_tapInstalled.store(static_cast<bool>(g_tap), std::memory_order_relaxed);
}

}  // namespace platform
