#pragma once

#include <QImage>

// The application's icon: a card reader with an upward arrow, drawn in code so it needs no
// image file and no running application. Drawn on a 32 × 32 grid and scaled to `size`
// pixels square; the window uses 32.
QImage DrawApplicationIcon(int size = 32);
