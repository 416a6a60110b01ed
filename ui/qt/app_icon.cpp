/*
 * Paints the icon back to front onto a transparent image, so later shapes cover earlier ones: the
 * card hides the upper half of the slot, and the arrow overlaps the card's top edge.
 */
#include "ui/qt/app_icon.h"

#include <QPainter>
#include <QPainterPath>

QImage DrawApplicationIcon(int size) {
    constexpr double kGrid = 32;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps grid units to pixels: at size 64 the factor is 2, and the body's left edge at 3.5 falls
    // on pixel 7.
    painter.scale(size / kGrid, size / kGrid);

    // Reader body.
    painter.setPen(QPen(QColor(40, 52, 70), 1.2));
    painter.setBrush(QColor(72, 92, 120));
    painter.drawRoundedRect(QRectF(3.5, 13.5, 25, 15), 3, 3);
    // Card slot and a card half inserted.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(20, 26, 36));
    painter.drawRect(QRectF(7, 16, 18, 2));
    painter.setBrush(QColor(43, 141, 200));
    painter.drawRect(QRectF(9, 9, 14, 8));
    painter.setBrush(QColor(230, 200, 90));
    painter.drawRect(QRectF(11, 11, 4, 3));
    // Activity light.
    painter.setBrush(QColor(90, 220, 110));
    painter.drawEllipse(QRectF(22, 22, 3.5, 3.5));
    // Upgrade arrow.
    QPainterPath arrow;
    arrow.moveTo(16, 0.5);
    arrow.lineTo(22.5, 7);
    arrow.lineTo(18.5, 7);
    arrow.lineTo(18.5, 11);
    arrow.lineTo(13.5, 11);
    arrow.lineTo(13.5, 7);
    arrow.lineTo(9.5, 7);
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(110, 40, 110), 1));
    painter.setBrush(QColor(175, 95, 173));
    painter.drawPath(arrow);
    // Painting must finish before the image is handed out.
    painter.end();
    return image;
}
