#pragma once

#include <cstdint>
#include <string>

#include "reader/update_record.h"

// The record of an update, saved in the records' directory (platform/record_store.h) when it
// ends. Made when the update starts, with the lock taken and one reader attached, so that the
// record's name carries that start; ended once the reader is closed.
class SavedUpdateRecord {
  public:
    // `tool`: "velquin" or "velquinctl". The device library is the one beside the executable,
    // where the tool loads it from.
    explicit SavedUpdateRecord(std::string tool);

    struct Saved {
        UpdateRecording::Finished finished;
        std::string path;  // where it was saved; empty when it was not
    };

    // Ends the record and saves it. Saving never changes the update's outcome: a record that
    // cannot be saved is said in one line, naming the path and the reason, on standard error
    // and in the trace.
    Saved End(const ReaderUpdate& update);

  private:
    std::string tool_;
    std::int64_t startSeconds_;
    UpdateRecording recording_;
};
