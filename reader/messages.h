#pragma once

#include <cstdint>
#include <type_traits>

// Messages between the dialog and the update worker: thread messages in the worker's queue,
// window messages to the dialog, always posted, never sent. Parameters not named are 0.
inline constexpr unsigned WM_QUIT = 0x0012;  // dialog -> worker when it is destroyed: end
inline constexpr unsigned WM_USER = 0x0400;

// 1025, dialog -> worker: run the update now. The dialog has set m_bUpdating first.
inline constexpr unsigned WM_DL_START_UPDATE = WM_USER + 1;

// 1026, worker -> dialog: what the worker found or did, by wParam:
//   0  the update failed;
//   1  the update succeeded;
//   2  a reader was found: lParam is its firmware version (16 bits; 0xFFFF when its status
//      could not be read), which the dialog shows with "%04x".
// The dialog answers 0 with WM_DL_WAIT_DEVICE, 1 and 2 with WM_DL_WATCH_DEVICE.
inline constexpr unsigned WM_DL_RESULT = WM_USER + 2;

// 1027, to the dialog: wParam is the upper end of its progress range (0 .. wParam).
// Nothing in the system posts it.
inline constexpr unsigned WM_DL_SET_RANGE = WM_USER + 3;

// 1028, flash routines (worker) -> dialog through g_pMainDlg: wParam is the progress bar's
// position, 20 .. 100.
inline constexpr unsigned WM_DL_PROGRESS = WM_USER + 4;

// 1029, worker -> itself, and dialog -> worker after a failed update: look for a reader,
// and again until one is there.
inline constexpr unsigned WM_DL_WAIT_DEVICE = WM_USER + 5;

// 1030, worker -> itself, and dialog -> worker after a version report or a successful
// update: check that the reader is still there; again while it is and no update is asked
// for (m_bUpdating clear).
inline constexpr unsigned WM_DL_WATCH_DEVICE = WM_USER + 6;

// Pointer-sized parameters of the very types the system gives WPARAM (UINT_PTR) and LPARAM
// (LONG_PTR: long where that holds a pointer, as on 32-bit Windows and on Linux, else long
// long), so that windows.h may declare them beside these.
using WPARAM = std::uintptr_t;
using LPARAM = std::conditional_t<sizeof(long) == sizeof(void*), long, long long>;
