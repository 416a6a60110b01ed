/*
 * Ties a recording to a file: the constructor notes the start time and begins the recording, and
 * End finishes it, then tries to store the text. The start time and the process ID together make
 * the file's name. A failure to store leaves `path` empty and is reported, while the finished
 * record is returned all the same.
 */
#include "reader/saved_update_record.h"

#include <chrono>
#include <utility>

#include "platform/executable_path.h"
#include "platform/record_store.h"
#include "platform/trace.h"
#include "reader/reader_library.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace {

long ProcessId() {
#ifdef _WIN32
    return static_cast<long>(::_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

std::int64_t SecondsSinceTheEpoch() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Members are initialised in the order of their declaration, so `tool_` is ready when `recording_`
// reads it; the parameter has been moved from by then.
SavedUpdateRecord::SavedUpdateRecord(std::string tool)
    : tool_(std::move(tool)),
      startSeconds_(SecondsSinceTheEpoch()),
      recording_(UpdateRecording::Header{
          tool_, platform::ExecutableDirectory() / kReaderLibraryFileName}) {}

SavedUpdateRecord::Saved SavedUpdateRecord::End(const ReaderUpdate& update) {
    Saved saved{recording_.End(update), {}};
    std::string problem;
    const std::string directory = platform::RecordDirectory(problem);
    // With no directory nothing is stored, and `problem` keeps what RecordDirectory put there for
    // the message below.
    if (!directory.empty()) {
        const platform::SavedRecord stored = platform::SaveRecord(
            directory, platform::RecordFileName(startSeconds_, ProcessId()), saved.finished.text);
        saved.path = stored.path;
        problem = stored.problem;
    }
    if (saved.path.empty()) {
        VQ_TRACE("the update's record was not saved: %s", problem.c_str());
        // With the trace on, its line says it on standard error already.
        if (!platform::TraceRequested()) {
            platform::WriteStandardErrorLine(
                tool_ + ": the update's record was not saved: " + problem + "\n");
        }
    }
    return saved;
}
