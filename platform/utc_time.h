#pragma once

#include <chrono>
#include <string>

namespace platform {

// A moment of the wall clock in UTC, field by field.
struct UtcTime {
    int year = 1970;
    unsigned month = 1;
    unsigned day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

UtcTime ToUtc(std::chrono::system_clock::time_point moment);

// ISO 8601 in UTC, "2026-12-18T05:53:55Z", or "2026-12-18T05:53:55.324Z" with milliseconds: the
// form of the trace's first line and of a record's start, so the two can be matched.
std::string IsoUtcText(std::chrono::system_clock::time_point moment, bool withMilliseconds);

}  // namespace platform
