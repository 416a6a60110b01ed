#pragma once

// Whether a window can be shown: a platform plugin chosen that needs no display, a
// Wayland compositor that accepts a connection, or an X server named in DISPLAY that
// completes a connection's set-up.
bool DisplayAvailable();
