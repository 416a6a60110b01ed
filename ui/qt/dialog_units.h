#pragma once

#include <QFont>
#include <QRect>

// Dialog templates are laid out in dialog units: a quarter of the dialog font's average
// character width across, an eighth of its height down.
struct DialogBaseUnits {
    int cx = 0;
    int cy = 0;
};

// The base units of a font, measured as the dialog manager measures them: the average
// width of the 52 Latin letters, rounded, and the full character height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// A template rectangle (x, y, width, height in dialog units) in pixels, each value scaled
// and rounded to the nearest pixel.
QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int width, int height);

// The font templates name: 8 points of the shell's dialog face.
QFont TemplateFont();
