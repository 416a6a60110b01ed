#pragma once

#include <QImage>

// The application's 32 × 32 icon: a card reader with an upward arrow, drawn in code so
// it needs no image file and no running application.
QImage DrawApplicationIcon();
