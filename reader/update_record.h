#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "reader/reader_update.h"

// The record of one update (docs/record-format.md): every call into the device library and
// every step line of the trace, with times on platform::CurrentClock(), then how it ended.
//
// Made just before UpdateReader() and ended just after it (the caller may look at the reader in
// between: those calls are recorded too). While it lives it installs a recording table over
// Library() and a trace tap; End (or the destructor, when End was not called) puts the table
// that was installed before back. One recording at a time; not copyable.
class UpdateRecording {
  public:
    // A record is at most this long: a reader that keeps failing is summarised.
    static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

    struct Header {
        std::string tool;  // "velquin" or "velquinctl"
        std::filesystem::path libraryPath;
        std::size_t maxBytes = kMaxBytes;  // smaller only in tests
    };

    explicit UpdateRecording(Header header);
    ~UpdateRecording();
    UpdateRecording(const UpdateRecording&) = delete;
    UpdateRecording& operator=(const UpdateRecording&) = delete;

    struct Finished {
        std::string text;         // the whole record, JSON Lines
        std::string summaryLine;  // "result: ...", also traced
        bool updated = false;
    };

    // Ends the record: restores the table, adds the result line. Called once.
    Finished End(const ReaderUpdate& update);

    struct State;

  private:
    std::unique_ptr<State> state_;
};
