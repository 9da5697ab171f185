/*
 * Paints each cursor on a transparent pixmap when it is asked for; nothing is cached, so every
 * request for a known name draws afresh. Outlines are stroked in wide white first and narrower
 * black on top, which keeps them visible on dark and light pictures alike.
 */
#include "platform/qt/cursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zv {

namespace {

constexpr int kSize = 32;

QPixmap blank() {
    // A new pixmap's contents are undefined until it is filled.
    QPixmap pm(kSize, kSize);
    pm.fill(Qt::transparent);
    return pm;
}

// A magnifier: lens at the top left (where the hot spot is), handle to the bottom right.
QCursor magnifier(bool plus) {
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF lens(2.5, 2.5, 17, 17);
    // Pen 5 beneath the later pen 3 leaves a white rim of (5 - 3) / 2 = 1 pixel along the handle.
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(17, 17), QPointF(28, 28));
    p.drawEllipse(lens);
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(17, 17), QPointF(28, 28));
    p.setBrush(QColor(255, 255, 255, 200));
    p.setPen(QPen(Qt::black, 2));
    p.drawEllipse(lens);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(6.5, 11), QPointF(15.5, 11));
    if (plus) p.drawLine(QPointF(11, 6.5), QPointF(11, 15.5));
    p.end();
    // The hot spot is the lens centre: 2.5 + 17 / 2 = 11 on both axes.
    return QCursor(pm, 11, 11);
}

// A closed hand seen from the back: four finger tips over a palm.
QCursor hand() {
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(7, 12, 18, 14), 5, 5);
    for (int i = 0; i < 4; ++i) path.addRoundedRect(QRectF(7.5 + i * 4.5, 7, 4.5, 10), 2.2, 2.2);
    path.addRoundedRect(QRectF(3, 14, 7, 5), 2.5, 2.5);
    // Must precede simplified(): under the default odd-even rule the overlaps of fingers and palm
    // would become holes.
    path.setFillRule(Qt::WindingFill);
    const QPainterPath outline = path.simplified();
    p.setPen(QPen(Qt::white, 3));
    p.drawPath(outline);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(250, 250, 250));
    p.drawPath(outline);
    p.end();
    return QCursor(pm, 16, 16);
}

}  // namespace

QCursor LoadResourceCursor(const std::string& name) {
    if (name == "HANDCUR") return hand();
    if (name == "ZoomInCur") return magnifier(true);
    if (name == "ZoomOutCur") return magnifier(false);
    return QCursor(Qt::ArrowCursor);
}

}  // namespace zv
