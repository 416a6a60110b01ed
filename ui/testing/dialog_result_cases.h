#pragma once

// How the upgrade dialog answers the worker's result (WM_DL_RESULT): one table for the Qt
// dialog's tests and the native Windows dialog's, which must behave alike.

#include <ostream>

#include "reader/messages.h"

struct ResultCase {
    const char* name;
    WPARAM wParam;
    LPARAM lParam;
    const char* boxText;      // null: no box
    bool captioned;           // false: the application's name
    unsigned answer;          // what the worker is asked next
    const char* versionText;  // null: unchanged
};

inline void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

inline constexpr ResultCase kResultCases[] = {
    {"Failure", 0, 0, "\tFail\n", false, WM_DL_WAIT_DEVICE, nullptr},
    {"Success", 1, 0, "Update Success!\n", true, WM_DL_WATCH_DEVICE, nullptr},
    {"OtherValueIsSuccess", 7, 0, "Update Success!\n", true, WM_DL_WATCH_DEVICE, nullptr},
    {"Version1148", 2, 0x1148, nullptr, false, WM_DL_WATCH_DEVICE,
     "Current FW Version: 1148\n New FW Version: 1148"},
    {"VersionZeroPadded", 2, 0x00AB, nullptr, false, WM_DL_WATCH_DEVICE,
     "Current FW Version: 00ab\n New FW Version: 1148"},
    {"VersionUnreadable", 2, 0xFFFF, nullptr, false, WM_DL_WATCH_DEVICE,
     "Current FW Version: ffff\n New FW Version: 1148"},
};
