#pragma once

// A rectangle on the screen in pixels; right and bottom lie just outside it, as in a RECT.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

// Where `window` goes when it is centred as the framework centres a modal dialog: its middle
// on the middle of `over` (the owner's window, or the work area for a dialog without an
// owner), then moved back into `area`, the work area of that screen, right and bottom first,
// so that a window larger than the area keeps its left and top edges in it.
ScreenRect CentreWindow(const ScreenRect& window, const ScreenRect& over, const ScreenRect& area);
