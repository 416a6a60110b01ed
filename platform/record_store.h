#pragma once
// Where update records are saved, and how: one twin per platform (record_store.cpp for POSIX,
// record_store_win32.cpp for Windows); the names and the retention rule are shared
// (record_names.cpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Only the newest records are kept; older ones go when a new one is saved.
inline constexpr std::size_t kKeptRecords = 50;

// "YYYYMMDDTHHMMSSZ-PID.jsonl" for an update that started `startSeconds` after the epoch
// (UTC), so that names sort by time.
std::string RecordFileName(std::int64_t startSeconds, long pid);
bool IsRecordFileName(std::string_view name);
// The names of a directory that are records', newest first.
std::vector<std::string> RecordNamesNewestFirst(std::vector<std::string> names);
// Of the names of a directory, the records to remove so that the newest kKeptRecords stay;
// names that are no record's are never among them.
std::vector<std::string> RecordsBeyondKept(std::vector<std::string> names);

// The directory of this process's records. POSIX: /var/lib/velquin/records for root, else
// $XDG_STATE_HOME/velquin/records (~/.local/state/... when that is unset or not absolute).
// Windows: %ProgramData%\Velquin\records. When VELQUIN_LOCK_DIR is set (tests, so that they
// share nothing with the machine), its records folder instead. Empty, with the reason in
// `problem`, when there is none.
std::string RecordDirectory(std::string& problem);

// The POSIX rule above for a user (root or not) and these values of XDG_STATE_HOME and HOME
// (each may be null).
std::string UserRecordDirectory(bool root, const char* stateHome, const char* home);

struct SavedRecord {
    std::string path;     // the record's path; empty when it was not saved
    std::string problem;  // why not
};

// Saves the text under the name in the directory, whole or not at all, then removes the
// oldest records beyond kKeptRecords. The directory (and the ones above it that are missing)
// is made when missing, never through a link; it is refused when it is a link, when another
// user owns it or may write it, and, for root, when it is not root's alone (0700).
SavedRecord SaveRecord(const std::string& directory, const std::string& name,
                       std::string_view text);

// A saved record as a listing sees it: its first and last lines (each bounded), or why it
// could not be read.
struct StoredRecord {
    std::string name;
    std::string firstLine;
    std::string lastLine;
    std::string problem;  // empty when the lines were read
};

// The records of the directory, newest first; none when it is missing. A directory that would
// be refused for saving is refused here too (empty list, the reason in `problem`).
std::vector<StoredRecord> ListRecords(const std::string& directory, std::string& problem);

}  // namespace platform
