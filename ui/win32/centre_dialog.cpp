/*
 * Places a dialog by handing CentreWindow three screen rectangles: its own, the one to centre over
 * and the work area to stay within.
 */
#include "ui/win32/centre_dialog.h"

#include "ui/centre_window.h"

namespace {

ScreenRect ToScreenRect(const RECT& rect) {
    return ScreenRect{rect.left, rect.top, rect.right, rect.bottom};
}

RECT WorkAreaOf(HMONITOR monitor) {
    MONITORINFO info{};
    // GetMonitorInfoW fails without the size set.
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    return info.rcWork;
}

}  // namespace

void CentreDialog(HWND dialog) {
    HWND owner = ::GetWindow(dialog, GW_OWNER);
    // A hidden or minimised owner gives no useful place on screen, so it counts as none.
    if (owner != nullptr && (!::IsWindowVisible(owner) || ::IsIconic(owner))) {
        owner = nullptr;
    }
    RECT over{};
    RECT area{};
    if (owner != nullptr) {
        ::GetWindowRect(owner, &over);
        area = WorkAreaOf(::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST));
    } else {
        // Without an owner the work area serves as both rectangles.
        area = WorkAreaOf(::MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY));
        over = area;
    }
    RECT window{};
    ::GetWindowRect(dialog, &window);
    const ScreenRect placed =
        CentreWindow(ToScreenRect(window), ToScreenRect(over), ToScreenRect(area));
    ::SetWindowPos(dialog, nullptr, placed.left, placed.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
