/*
 * Splits a wall-clock moment into UTC calendar and clock fields, and prints those same fields as
 * ISO 8601 text.
 */
#include "platform/utc_time.h"

#include <cstdio>

namespace platform {

UtcTime ToUtc(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // Rounding down rather than toward zero keeps moments before 1970 right: -1 ms falls on
    // 1969-12-31 with 23:59:59.999 left over, so no time field goes negative.
    const auto now = floor<milliseconds>(moment);
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            static_cast<int>(time.hours().count()),
            static_cast<int>(time.minutes().count()),
            static_cast<int>(time.seconds().count()),
            static_cast<int>(time.subseconds().count())};
}

std::string IsoUtcText(std::chrono::system_clock::time_point moment, bool withMilliseconds) {
    const UtcTime utc = ToUtc(moment);
    char text[40];
    // The length is where the suffix goes: with a four-digit year it is 19, so ".324Z" starts at
    // text + 19.
    const int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", utc.year,
                                     utc.month, utc.day, utc.hour, utc.minute, utc.second);
    if (withMilliseconds) {
        std::snprintf(text + length, sizeof text - length, ".%03dZ", utc.millisecond);
    } else {
        std::snprintf(text + length, sizeof text - length, "Z");
    }
    return text;
}

}  // namespace platform
