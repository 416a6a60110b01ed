#pragma once

#include <Qt>

class QWidget;

// The flags of a dialog that can be moved and closed and nothing else: caption, system
// menu and close box; no minimise or maximise box; a fixed size.
Qt::WindowFlags MoveAndCloseWindowFlags();

// Gives the window those flags and says the same to the window manager in its own terms,
// where Qt says less: on X11, Qt's _MOTIF_WM_HINTS always allow resizing and show a resize
// frame, so they are written here with moving and closing as the only functions. Creates the
// window's native window; call it before the window is shown.
void RestrictToMoveAndClose(QWidget* window);
