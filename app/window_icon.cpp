/*
 * Paints the icon with QPainter and collects it at six pixel sizes in one QIcon. Draw works on a
 * fixed 64-unit grid scaled to each size, so every size shows the same frame, picture and bit
 * rows.
 */
#include "window_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace velta {

namespace {

QPixmap Draw(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 16 the factor is 0.25, so the frame's 3..61 becomes 0.75..15.25 pixels.
    p.scale(size / 64.0, size / 64.0);
    // The window's pale green, framed.
    p.setPen(QPen(QColor(40, 70, 40), 3));
    p.setBrush(QColor(185, 238, 168));
    p.drawRoundedRect(QRectF(3, 3, 58, 58), 8, 8);
    // The picture: sky, a sun and a hill.
    const QRectF picture(10, 10, 44, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 180, 235));
    p.drawRect(picture);
    p.setBrush(QColor(255, 210, 60));
    p.drawEllipse(QPointF(42, 19), 5, 5);
    QPainterPath hill;
    hill.moveTo(10, 44);
    hill.cubicTo(20, 24, 34, 26, 54, 38);
    hill.lineTo(54, 44);
    hill.closeSubpath();
    p.setBrush(QColor(60, 140, 60));
    p.drawPath(hill);
    // The bits it carries.
    static const bool kBits[2][8] = {{1, 0, 1, 1, 0, 1, 0, 1}, {0, 1, 1, 0, 1, 0, 0, 1}};
    for (int row = 0; row < 2; ++row) {
        for (int i = 0; i < 8; ++i) {
            p.setBrush(kBits[row][i] ? QColor(20, 40, 20) : QColor(250, 250, 250));
            // The eighth cell starts at 10 + 7 × 5.5 = 48.5 and ends at 53, inside the picture's
            // right edge at 54.
            p.drawRect(QRectF(10 + i * 5.5, 47 + row * 5, 4.5, 4));
        }
    }
    return pixmap;
}

}  // namespace

QIcon VeltaIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        icon.addPixmap(Draw(size));
    }
    return icon;
}

}  // namespace velta
