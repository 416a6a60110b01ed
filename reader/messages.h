#pragma once

#include <cstdint>
#include <type_traits>

// Messages between the dialog and the update worker.
inline constexpr unsigned WM_QUIT = 0x0012;
inline constexpr unsigned WM_USER = 0x0400;
inline constexpr unsigned WM_DL_START_UPDATE = WM_USER + 1;  // dialog -> worker
inline constexpr unsigned WM_DL_RESULT = WM_USER + 2;        // worker -> dialog
inline constexpr unsigned WM_DL_SET_RANGE = WM_USER + 3;     // (none) -> dialog
inline constexpr unsigned WM_DL_PROGRESS = WM_USER + 4;      // worker -> dialog
inline constexpr unsigned WM_DL_WAIT_DEVICE = WM_USER + 5;   // worker/dialog -> worker
inline constexpr unsigned WM_DL_WATCH_DEVICE = WM_USER + 6;  // worker/dialog -> worker

// Pointer-sized parameters of the very types the system gives WPARAM (UINT_PTR) and LPARAM
// (LONG_PTR: long where that holds a pointer, as on 32-bit Windows and on Linux, else long
// long), so that windows.h may declare them beside these.
using WPARAM = std::uintptr_t;
using LPARAM = std::conditional_t<sizeof(long) == sizeof(void*), long, long long>;
