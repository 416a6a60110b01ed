/*
 * Places a window by plain arithmetic on rectangles, centring first and clamping second.
 */
#include "ui/centre_window.h"

ScreenRect CentreWindow(const ScreenRect& window, const ScreenRect& over, const ScreenRect& area) {
    const int width = window.Width();
    const int height = window.Height();
    int left = (over.left + over.right) / 2 - width / 2;
    int top = (over.top + over.bottom) / 2 - height / 2;
    if (left + width > area.right) {
        left = area.right - width;
    }
    // Tested after the right edge so that left wins: 1200 wide in 0 to 1024 gives -176, then 0.
    if (left < area.left) {
        left = area.left;
    }
    if (top + height > area.bottom) {
        top = area.bottom - height;
    }
    if (top < area.top) {
        top = area.top;
    }
    return ScreenRect{left, top, left + width, top + height};
}
