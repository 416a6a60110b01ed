#pragma once
// Windows tests: the windows a test creates live on a desktop of their own, in a window
// station of this process's own that is never shown. They need no display (under wine no X
// server: wine gives such a station its null display driver) and never appear on a screen.
//
// Under wine the process keeps the display driver of the first desktop it touches, so
// nothing may touch one before: a test binary does not import comctl32.dll (whose start-up
// does), and loads it here instead.

#include <windows.h>

#include <commctrl.h>

#include <string>

namespace testing_win32 {

// Moves the process to its hidden window station and the calling thread to its desktop,
// then loads the common controls and initialises all their classes, once; true when that
// worked. Call it before the thread creates its first window.
inline bool UseHiddenDesktop() {
    static const bool ready = [] {
        const std::wstring name = L"velquin-tests-" + std::to_wstring(::GetCurrentProcessId());
        const HWINSTA station = ::CreateWindowStationW(name.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
        if (station == nullptr || !::SetProcessWindowStation(station)) {
            return false;
        }
        const HDESK desktop =
            ::CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        if (desktop == nullptr || !::SetThreadDesktop(desktop)) {
            return false;
        }
        const HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
        const auto initialise = reinterpret_cast<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(
            reinterpret_cast<void*>(::GetProcAddress(controls, "InitCommonControlsEx")));
        const INITCOMMONCONTROLSEX classes{sizeof classes, 0xFF};
        return initialise != nullptr && initialise(&classes);
    }();
    return ready;
}

}  // namespace testing_win32
