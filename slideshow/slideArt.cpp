#include "slideshow/slideArt.h"

#include <QPainterPath>
#include <QRadialGradient>
#include <functional>

// The toolbar's glyph language on a dark ground: one round-capped stroke for outlines, a jade
// accent for the part that says what the button does. Hover lights the outline and lays a jade
// glass behind the glyph; pressed deepens the glass and pushes the glyph 1 px down and right.

namespace zv {

namespace {

using art::State;

struct Ink {
    QColor line;
    QColor accent;
    QColor soft;
};

Ink inkFor(State s) {
    switch (s) {
        case State::Hover:
            return {QColor(0xff, 0xff, 0xff), QColor(0x4c, 0xd6, 0xad), QColor(0x4c, 0xd6, 0xad, 70)};
        case State::Pressed:
        case State::Active:
            return {QColor(0xc4, 0xd2, 0xde), QColor(0x2a, 0xa5, 0x86), QColor(0x2a, 0xa5, 0x86, 90)};
        case State::Normal:
            break;
    }
    return {QColor(0xd8, 0xe2, 0xec), QColor(0x3b, 0xc4, 0x9e), QColor(0x3b, 0xc4, 0x9e, 50)};
}

using TGlyph = std::function<void(QPainter&, const Ink&)>;

QImage buttonFrame(int w, int h, double dpr, State s, double radius, const TGlyph& glyph) {
    return art::buttonFrame(
        w, h, dpr, s, [&](QPainter& p) { art::paintDarkBacking(p, QRectF(1, 1, w - 2, h - 2), s, radius); },
        [&](QPainter& p) { glyph(p, inkFor(s)); });
}

void addStates(TImageList& list, double dpr, double radius, const TGlyph& glyph) {
    for (State s : {State::Normal, State::Hover, State::Pressed})
        list.Frames.push_back(buttonFrame(list.Width, list.Height, dpr, s, radius, glyph));
}

// ---- The glyphs, each in a 40 by 37 box unless said otherwise

void glyphStep(QPainter& p, const Ink& k, bool forward) {
    // A bar and a filled triangle pointing away from it: previous |<, next >|.
    const double dir = forward ? 1 : -1, cx = 20;
    QPainterPath tri;
    tri.moveTo(cx - 5 * dir, 11.5);
    tri.lineTo(cx + 5 * dir, 18.5);
    tri.lineTo(cx - 5 * dir, 25.5);
    tri.closeSubpath();
    p.setPen(art::stroke(k.line, 1.6));
    p.setBrush(k.accent);
    p.drawPath(tri);
    p.setPen(art::stroke(k.line, 2.4));
    p.drawLine(QPointF(cx + 8 * dir, 11.5), QPointF(cx + 8 * dir, 25.5));
}

void glyphSpeaker(QPainter& p, const Ink& k, bool muted) {
    QPainterPath body;
    body.moveTo(10, 15);
    body.lineTo(14.5, 15);
    body.lineTo(20, 10);
    body.lineTo(20, 27);
    body.lineTo(14.5, 22);
    body.lineTo(10, 22);
    body.closeSubpath();
    p.setPen(art::stroke(k.line, 1.8));
    p.setBrush(k.soft);
    p.drawPath(body);
    p.setBrush(Qt::NoBrush);
    if (muted) {
        p.setPen(art::stroke(QColor(0xe8, 0x6a, 0x5c), 2.2));
        p.drawLine(QPointF(24, 14), QPointF(31, 23));
        p.drawLine(QPointF(31, 14), QPointF(24, 23));
        return;
    }
    p.setPen(art::stroke(k.accent, 2.0));
    p.drawArc(QRectF(17, 12.5, 9, 12), -50 * 16, 100 * 16);
    p.drawArc(QRectF(17, 8.5, 15, 20), -50 * 16, 100 * 16);
}

void glyphExit(QPainter& p, const Ink& k) {
    // An open ring with a stroke through its gap, the sign of switching off.
    p.setPen(art::stroke(k.line, 2.2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(11.5, 10, 17, 17), 120 * 16, 300 * 16);
    p.setPen(art::stroke(k.accent, 2.4));
    p.drawLine(QPointF(20, 8), QPointF(20, 18));
}

void glyphPlayStop(QPainter& p, State s, bool pause) {
    // A round key: a ring with a soft glow inside, the play triangle or the pause bars in jade.
    const Ink k = inkFor(s);
    const QPointF c(31.5, 32);
    QRadialGradient glow(c, 26);
    glow.setColorAt(0, QColor(0x2a, 0x48, 0x42, s == State::Normal ? 160 : 230));
    glow.setColorAt(1, QColor(0x10, 0x1c, 0x1a, 230));
    p.setPen(QPen(s == State::Normal ? QColor(0x5e, 0x74, 0x86) : k.accent, 2.0));
    p.setBrush(glow);
    p.drawEllipse(c, 24, 24);
    p.setPen(art::stroke(k.line, 1.8));
    p.setBrush(k.accent);
    if (pause) {
        p.drawRoundedRect(QRectF(22, 21, 7, 22), 2, 2);
        p.drawRoundedRect(QRectF(34, 21, 7, 22), 2, 2);
    } else {
        QPainterPath tri;
        tri.moveTo(25, 19);
        tri.lineTo(43, 32);
        tri.lineTo(25, 45);
        tri.closeSubpath();
        p.drawPath(tri);
    }
}

}  // namespace

TImageList SlideImageList(TSlideArt which, double dpr) {
    TImageList list;
    list.Width = 40;
    list.Height = 37;
    switch (which) {
        case TSlideArt::PlayStop:
            list.Width = 63;
            list.Height = 64;
            for (bool pause : {false, true})
                for (State s : {State::Normal, State::Hover, State::Pressed})
                    list.Frames.push_back(
                        art::buttonFrame(63, 64, dpr, s, nullptr, [&](QPainter& p) { glyphPlayStop(p, s, pause); }));
            break;
        case TSlideArt::PreNext:
            addStates(list, dpr, 7, [](QPainter& p, const Ink& k) { glyphStep(p, k, false); });
            addStates(list, dpr, 7, [](QPainter& p, const Ink& k) { glyphStep(p, k, true); });
            break;
        case TSlideArt::Music:
            addStates(list, dpr, 7, [](QPainter& p, const Ink& k) { glyphSpeaker(p, k, false); });
            addStates(list, dpr, 7, [](QPainter& p, const Ink& k) { glyphSpeaker(p, k, true); });
            break;
        case TSlideArt::Cancel:
            addStates(list, dpr, 7, glyphExit);
            break;
    }
    return list;
}

QImage SlideBarBackground(double dpr) {
    QImage img = art::canvas(322, 65, dpr);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A faint light line along the top, as on the toolbar's strip.
    art::paintBar(p, QRectF(1.5, 8.5, 319, 50),
                  {{{0, QColor(0x2b, 0x33, 0x3b)}, {0.5, QColor(0x1a, 0x20, 0x26)}, {1, QColor(0x10, 0x14, 0x18)}},
                   QColor(0x3d, 0x4a, 0x56),
                   QColor(255, 255, 255, 40),
                   25});
    p.end();
    return img;
}

QImage SlideBarSeparator(double dpr) {
    // A black line with a faint light one beside it.
    return art::groove(7, 33, dpr, 3, QColor(0, 0, 0), QColor(0x6a, 0x7a, 0x88));
}

}  // namespace zv
