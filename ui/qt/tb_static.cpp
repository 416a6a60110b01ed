#include "ui/qt/tb_static.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <cstdlib>

QColor ColorFromColorRef(COLORREF colour) {
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

QFont FontFromLogFont(const LabelLogFont& logFont) {
    // No face of its own: the choice is the font mapper's, and for a plain description it
    // picks Arial; fontconfig resolves that name to its metric twin where Arial itself is
    // missing. The size stays the application's default unless a height is given.
    QFont font;
    font.setFamily(QString::fromLatin1(kMappedFace));
    if (logFont.lfHeight != 0) {
        font.setPixelSize(std::abs(logFont.lfHeight));
    }
    if (logFont.lfWeight > 0) {
        font.setWeight(static_cast<QFont::Weight>(std::clamp(logFont.lfWeight, 1, 1000)));
    }
    if (logFont.lfWidth > 0) {
        // Narrow or widen the face so its average character gets the asked width.
        const int natural = QFontMetrics(font).averageCharWidth();
        if (natural > 0) {
            font.setStretch(std::clamp(logFont.lfWidth * 100 / natural, 1, 4000));
        }
    }
    return font;
}

CTbStatic::CTbStatic(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setWordWrap(true);
}

void CTbStatic::SetLabelFont(int height, int width, int weight) {
    m_logFont.lfHeight = height;
    m_logFont.lfWidth = width;
    m_logFont.lfWeight = weight;
    m_font = FontFromLogFont(m_logFont);
    RedrawNow();
}

void CTbStatic::SetLabelColor(COLORREF colour) {
    m_crText = colour;
    RedrawNow();
}

QFont CTbStatic::DrawingFont() const {
    return m_font ? *m_font : font();
}

// The system's button-face colour, looked up at every paint rather than copied.
QColor CTbStatic::BackgroundColor() const {
    return QApplication::palette().color(QPalette::Button);
}

void CTbStatic::RedrawNow() {
    if (isVisible()) {
        repaint();
    } else {
        update();
    }
}

void CTbStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), BackgroundColor());
    painter.setFont(DrawingFont());
    painter.setPen(ColorFromColorRef(m_crText));
    painter.drawText(contentsRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
}
