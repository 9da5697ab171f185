/*
 * Paints toolbar-style art in code, either into a new image or into a painter the caller already
 * holds. buttonFrame and groove start from canvas, whose device pixel ratio lets what follows use
 * device-independent coordinates. The two backing functions only choose colours for a state and
 * leave the drawing to paintRounded. Functions that take a painter may leave its pen and brush
 * changed, so a caller sets its own before drawing on.
 */
#include "platform/qt/artstyle.h"

#include <QLinearGradient>
#include <cmath>

namespace zv::art {

QImage canvas(int w, int h, double dpr) {
    // Rounded to whole device pixels: 22 units at ratio 1.25 give 27.5, so 28 pixels.
    QImage img(int(std::lround(w * dpr)), int(std::lround(h * dpr)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, so the fill has to come before any painting.
    img.fill(Qt::transparent);
    return img;
}

QPen stroke(const QColor& c, double width) {
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

namespace {

struct Backing {
    QColor top, bottom, border, edge;
};

void paintRounded(QPainter& p, const QRectF& r, const Backing& b, double radius) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, b.top);
    g.setColorAt(1, b.bottom);
    p.setPen(QPen(b.border, 1.0));
    p.setBrush(g);
    // A 1 px pen straddles its path, so the half-pixel inset keeps the border inside r: for 0 to
    // 24 the path runs from 0.5 to 23.5.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // Along the top edge: a faint shade reads as a key pushed in, a light line as one that stands.
    p.setPen(QPen(b.edge, 1.0));
    // Starts and ends one radius in, clear of the rounded corners, on the row just below the
    // border.
    p.drawLine(QPointF(r.left() + radius, r.top() + 1.5), QPointF(r.right() - radius, r.top() + 1.5));
}

}  // namespace

void paintBacking(QPainter& p, const QRectF& r, State s, double radius) {
    switch (s) {
        case State::Normal:
            return;
        case State::Hover:
            paintRounded(p, r,
                         {QColor(0xee, 0xf5, 0xff), QColor(0xd5, 0xe6, 0xfc), QColor(0xa8, 0xc8, 0xf0),
                          QColor(255, 255, 255, 160)},
                         radius);
            return;
        // The gradient turns round here, darker at the top than at the bottom, with a dark edge
        // line in place of the white one.
        case State::Pressed:
            paintRounded(p, r,
                         {QColor(0xae, 0xc9, 0xf0), QColor(0xc4, 0xd8, 0xf6), QColor(0x6f, 0x9a, 0xd8),
                          QColor(0x4a, 0x78, 0xb8, 90)},
                         radius);
            return;
        case State::Active:
            paintRounded(p, r,
                         {QColor(0x2a, 0xa5, 0x86), QColor(0x1a, 0x7c, 0x64), QColor(0x15, 0x68, 0x53),
                          QColor(255, 255, 255, 70)},
                         radius);
            return;
    }
}

void paintDarkBacking(QPainter& p, const QRectF& r, State s, double radius) {
    switch (s) {
        case State::Normal:
            return;
        case State::Hover:
            paintRounded(p, r,
                         {QColor(0x2c, 0x4a, 0x44), QColor(0x1b, 0x33, 0x2e), QColor(0x3f, 0x8c, 0x78),
                          QColor(255, 255, 255, 60)},
                         radius);
            return;
        // Both states share one look here, so in a frame from buttonFrame only the shifted glyph
        // tells them apart.
        case State::Pressed:
        case State::Active:
            paintRounded(
                p, r,
                {QColor(0x12, 0x2a, 0x25), QColor(0x1d, 0x45, 0x3c), QColor(0x2a, 0xa5, 0x86), QColor(0, 0, 0, 120)},
                radius);
            return;
    }
}

// Uses the painter's current pen. The two points must differ, because the direction is divided by
// their distance.
void arrowLine(QPainter& p, QPointF from, QPointF to, double head) {
    p.drawLine(from, to);
    const double dx = to.x() - from.x(), dy = to.y() - from.y();
    const double len = std::hypot(dx, dy);
    const double ux = dx / len, uy = dy / len;
    const QPointF back(to.x() - ux * head, to.y() - uy * head);
    // The barbs end head units back and head units to either side: a line from (0,0) to (10,0)
    // with head 3 gets them at (7,3) and (7,-3).
    const QPointF a(back.x() - uy * head, back.y() + ux * head);
    const QPointF b(back.x() + uy * head, back.y() - ux * head);
    const QPointF pts[3] = {a, to, b};
    p.drawPolyline(pts, 3);
}

QImage buttonFrame(int w, int h, double dpr, State s, const TPaint& backing, const TPaint& glyph) {
    QImage img = canvas(w, h, dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    if (backing) backing(p);
    // Shifted only after the backing is painted, so the glyph moves and the square behind it stays
    // put. The backing may be empty, but glyph must be callable.
    if (s == State::Pressed) p.translate(1, 1);
    glyph(p);
    p.end();
    return img;
}

void paintBar(QPainter& p, const QRectF& bar, const TBarLook& look) {
    QLinearGradient g(bar.topLeft(), bar.bottomLeft());
    for (const auto& [at, colour] : look.Stops) g.setColorAt(at, colour);
    p.setPen(QPen(look.Outline, 1.0));
    p.setBrush(g);
    p.drawRoundedRect(bar, look.Radius, look.Radius);
    p.setPen(QPen(look.Shine, 1.0));
    // Without this the inner outline would be filled with the gradient a second time.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bar.adjusted(1, 1, -1, -1), look.Radius - 1, look.Radius - 1);
}

QImage groove(int w, int h, double dpr, double x, const QColor& dark, const QColor& light) {
    QImage img = canvas(w, h, dpr);
    QPainter p(&img);
    QLinearGradient shades[2] = {QLinearGradient(0, 0, 0, h), QLinearGradient(0, 0, 0, h)};
    const QColor colours[2] = {dark, light};
    for (int k = 0; k < 2; ++k) {
        // The same colour at zero alpha, so that only the opacity changes towards the ends.
        QColor clear = colours[k];
        clear.setAlpha(0);
        shades[k].setColorAt(0, clear);
        shades[k].setColorAt(0.3, colours[k]);
        shades[k].setColorAt(0.7, colours[k]);
        shades[k].setColorAt(1, clear);
    }
    p.fillRect(QRectF(x, 0, 1, h), shades[0]);
    // Covers x + 1 to x + 2, so the canvas must be at least x + 2 wide to show both lines.
    p.fillRect(QRectF(x + 1, 0, 1, h), shades[1]);
    p.end();
    return img;
}

}  // namespace zv::art
