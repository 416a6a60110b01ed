#include "ui/dialog_units.h"

#include <QFontMetrics>
#include <cmath>

namespace {

// Multiplies and divides with rounding to nearest, halves away from zero.
int MulDiv(int number, int numerator, int denominator) {
    const long long product = static_cast<long long>(number) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int alphabet =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(alphabet / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int width, int height) {
    const int left = MulDiv(x, units.cx, 4);
    const int top = MulDiv(y, units.cy, 8);
    const int right = MulDiv(x + width, units.cx, 4);
    const int bottom = MulDiv(y + height, units.cy, 8);
    return QRect(left, top, right - left, bottom - top);
}

QFont TemplateFont() {
    QFont font(QStringLiteral("MS Shell Dlg"), 8);
    // Where the shell face is unknown, fall back to the platform's sans-serif face.
    font.setStyleHint(QFont::SansSerif);
    return font;
}
