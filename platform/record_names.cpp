/*
 * Decides where records live, what their files are called and which are surplus, working on
 * strings alone without touching the file system. The fixed-width UTC stamp that starts each name
 * lets names be ordered by time without opening the files; names of another shape are dropped
 * before sorting.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/record_store.h"
#include "platform/utc_time.h"

namespace platform {
namespace {

constexpr std::string_view kSuffix = ".jsonl";
constexpr std::size_t kStampLength = 16;  // YYYYMMDDTHHMMSSZ

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

}  // namespace

// Root's place ignores the environment. For others a relative or unset value is passed over, and
// an empty result means neither variable gave an absolute path.
std::string UserRecordDirectory(bool root, const char* stateHome, const char* home) {
    if (root) {
        return "/var/lib/velquin/records";
    }
    if (stateHome != nullptr && stateHome[0] == '/') {
        return std::string(stateHome) + "/velquin/records";
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/velquin/records";
    }
    return {};
}

// Start second 0 with PID 42 gives "19700101T000000Z-42.jsonl".
std::string RecordFileName(std::int64_t startSeconds, long pid) {
    const UtcTime utc =
        ToUtc(std::chrono::system_clock::time_point(std::chrono::seconds(startSeconds)));
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02u%02uT%02d%02d%02dZ-%ld.jsonl", utc.year, utc.month,
                  utc.day, utc.hour, utc.minute, utc.second, pid);
    return name;
}

// Checks the shape only, so a month of 99 passes. The length test comes first because the fixed
// positions read below rely on it: 16 for the stamp, 1 for the dash and 6 for the suffix make 23,
// and a PID digit needs a 24th.
bool IsRecordFileName(std::string_view name) {
    if (name.size() <= kStampLength + 1 + kSuffix.size() ||
        name.substr(name.size() - kSuffix.size()) != kSuffix) {
        return false;
    }
    const std::string_view stamp = name.substr(0, kStampLength);
    const std::string_view pid =
        name.substr(kStampLength + 1, name.size() - kStampLength - 1 - kSuffix.size());
    return AllDigits(stamp.substr(0, 8)) && stamp[8] == 'T' && AllDigits(stamp.substr(9, 6)) &&
           stamp[15] == 'Z' && name[kStampLength] == '-' && AllDigits(pid);
}

std::vector<std::string> RecordNamesNewestFirst(std::vector<std::string> names) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return !IsRecordFileName(name); }),
                names.end());
    // The time stamp sorts as text; within one second a longer PID is the larger number.
    std::sort(names.begin(), names.end(), [](const std::string& left, const std::string& right) {
        const int stamps = left.compare(0, kStampLength, right, 0, kStampLength);
        if (stamps != 0) {
            return stamps > 0;
        }
        // Within one second, PID 100 comes before 99, which plain text order would reverse.
        return left.size() != right.size() ? left.size() > right.size() : left > right;
    });
    return names;
}

// Names that are no record's never appear in the result, so a caller that deletes what is returned
// leaves other files alone.
std::vector<std::string> RecordsBeyondKept(std::vector<std::string> names) {
    names = RecordNamesNewestFirst(std::move(names));
    if (names.size() <= kKeptRecords) {
        return {};
    }
    return {names.begin() + kKeptRecords, names.end()};
}

}  // namespace platform
