#include "viewer/toolbarArt.h"
#include "platform/system/launchtrace.h"
#include "platform/system/workpool.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>

// One flat style for every toolbar picture: glyphs drawn with a single 2 px round-capped stroke in a
// dark slate, with one jade accent for the part that says what the button does. States differ by
// what lies behind the glyph: nothing (normal), a soft light-blue rounded square (hover), a deeper
// one with the glyph pushed 1 px down and right (pressed), and a jade square with a white glyph
// (active, the zoom mode that is on). All coordinates are in device-independent pixels; the painter
// scales them to the image's device pixel ratio, so the art is sharp on high-density screens.

namespace zv {

namespace {

using art::arrowLine;
using art::canvas;
using art::kAccent;
using art::kSlate;
using art::paintBacking;
using art::State;
using art::stroke;

// The colours one glyph is drawn with in one state.
struct Ink {
    QColor line;    // outlines
    QColor accent;  // the meaningful part
    QColor soft;    // light fills inside outlines
};

Ink inkFor(State s) {
    switch (s) {
        case State::Normal:
            return {kSlate, kAccent, QColor(0xd8, 0xf0, 0xe8)};
        case State::Hover:
            return {QColor(0x2c, 0x45, 0x60), QColor(0x21, 0xa0, 0x80), QColor(0xe4, 0xf7, 0xf0)};
        case State::Pressed:
            return {QColor(0x24, 0x36, 0x4a), QColor(0x19, 0x78, 0x61), QColor(0xcc, 0xea, 0xe0)};
        case State::Active:
            return {Qt::white, Qt::white, QColor(255, 255, 255, 70)};
    }
    return {kSlate, kAccent, Qt::white};
}

// The ink of the theme-frame button while the frame is off: a muted grey outline.
Ink mutedInk(State s) {
    switch (s) {
        case State::Hover:
            return {QColor(0x6f, 0x7d, 0x8c), QColor(0x6f, 0x7d, 0x8c), QColor(0, 0, 0, 0)};
        case State::Pressed:
            return {QColor(0x5c, 0x69, 0x78), QColor(0x5c, 0x69, 0x78), QColor(0, 0, 0, 0)};
        default:
            return {QColor(0x8c, 0x97, 0xa4), QColor(0x8c, 0x97, 0xa4), QColor(0, 0, 0, 0)};
    }
}

// ---- The glyphs, each in a 33 by 31 box ----

void glyphMagnifier(QPainter& p, const Ink& k, bool plus) {
    p.setPen(stroke(k.line));
    p.setBrush(k.soft);
    p.drawEllipse(QPointF(15, 14), 6.5, 6.5);
    p.setPen(stroke(k.line, 3.2));
    p.drawLine(QPointF(20, 19), QPointF(24.5, 23.5));
    p.setPen(stroke(k.accent));
    p.drawLine(QPointF(12, 14), QPointF(18, 14));
    if (plus) p.drawLine(QPointF(15, 11), QPointF(15, 17));
}

void glyphBestFit(QPainter& p, const Ink& k) {
    // A picture in the middle with four arrows from the corners pushing inwards.
    p.setPen(stroke(k.line));
    p.setBrush(k.soft);
    p.drawRoundedRect(QRectF(13, 12, 7, 7), 1.5, 1.5);
    p.setPen(stroke(k.accent));
    p.setBrush(Qt::NoBrush);
    const double h = 2.6;
    arrowLine(p, QPointF(7.5, 6.5), QPointF(11, 10), h);
    arrowLine(p, QPointF(25.5, 6.5), QPointF(22, 10), h);
    arrowLine(p, QPointF(7.5, 24.5), QPointF(11, 21), h);
    arrowLine(p, QPointF(25.5, 24.5), QPointF(22, 21), h);
}

void glyphActualSize(QPainter& p, const Ink& k) {
    p.setPen(stroke(k.line));
    p.setBrush(k.soft);
    p.drawRoundedRect(QRectF(6, 7, 21, 17), 3, 3);
    p.setPen(stroke(k.accent));
    p.setBrush(Qt::NoBrush);
    for (double x : {12.5, 21.5}) {
        const QPointF one[3] = {QPointF(x - 2.2, 12.6), QPointF(x, 11), QPointF(x, 20)};
        p.drawPolyline(one, 3);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(k.accent);
    p.drawEllipse(QPointF(16.5, 13.2), 1.3, 1.3);
    p.drawEllipse(QPointF(16.5, 18.2), 1.3, 1.3);
}

void glyphGo(QPainter& p, const Ink& k, bool forward) {
    p.setPen(stroke(k.line));
    p.setBrush(k.soft);
    p.drawEllipse(QPointF(16.5, 15.5), 9.5, 9.5);
    p.setPen(stroke(k.accent, 2.2));
    const double s = forward ? 1 : -1;
    const QPointF tip(16.5 + s * 5, 15.5);
    p.drawLine(QPointF(16.5 - s * 5, 15.5), tip);
    const QPointF head[3] = {QPointF(tip.x() - s * 4.2, 11.3), tip, QPointF(tip.x() - s * 4.2, 19.7)};
    p.drawPolyline(head, 3);
}

void glyphRotate(QPainter& p, const Ink& k, bool clockwise) {
    const QPointF c(16.5, 16);
    const double r = 8;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    const double s = clockwise ? 1 : -1;
    // A soft disc inside the turn gives the glyph the weight of its neighbours.
    p.setPen(Qt::NoPen);
    p.setBrush(k.soft);
    p.drawEllipse(c, r - 1, r - 1);
    p.setBrush(k.line);
    p.drawEllipse(c, 1.6, 1.6);
    // Three quarters of a turn, open on the side the arrow heads for; the head sits where the arc
    // ends and points along the turn.
    const double startDeg = clockwise ? 0 : 180;
    const double spanDeg = clockwise ? -270 : 270;  // negative runs clockwise on screen
    QPainterPath arc;
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, spanDeg);
    p.setPen(stroke(k.accent));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);
    const QPointF end = arc.currentPosition();  // at the top of the circle
    const QPointF head[3] = {QPointF(end.x() - s * 3.4, end.y() - 3.4), end, QPointF(end.x() - s * 3.4, end.y() + 3.4)};
    p.drawPolyline(head, 3);
}

void glyphCopy(QPainter& p, const Ink& k) {
    QPainterPath folder;
    folder.moveTo(7, 23);
    folder.lineTo(7, 9.5);
    folder.quadTo(7, 8, 8.5, 8);
    folder.lineTo(12.5, 8);
    folder.lineTo(14.5, 10.5);
    folder.lineTo(24.5, 10.5);
    folder.quadTo(26, 10.5, 26, 12);
    folder.lineTo(26, 23);
    folder.quadTo(26, 24.5, 24.5, 24.5);
    folder.lineTo(8.5, 24.5);
    folder.quadTo(7, 24.5, 7, 23);
    folder.closeSubpath();
    p.setPen(stroke(k.line));
    p.setBrush(k.soft);
    p.drawPath(folder);
    p.setPen(stroke(k.accent));
    p.setBrush(Qt::NoBrush);
    arrowLine(p, QPointF(11, 17.5), QPointF(21.5, 17.5), 3.4);
}

void glyphDelete(QPainter& p, const Ink& k) {
    p.setPen(stroke(k.line));
    p.setBrush(Qt::NoBrush);
    // The handle on the lid, then the lid.
    p.drawRoundedRect(QRectF(13.5, 5.5, 6, 3.5), 1, 1);
    p.drawLine(QPointF(8, 9.5), QPointF(25, 9.5));
    QPainterPath body;
    body.moveTo(10, 9.5);
    body.lineTo(11, 23);
    body.quadTo(11.2, 25, 13, 25);
    body.lineTo(20, 25);
    body.quadTo(21.8, 25, 22, 23);
    body.lineTo(23, 9.5);
    p.setBrush(k.soft);
    p.drawPath(body);
    p.setPen(stroke(k.accent, 1.8));
    for (double x : {14.3, 18.7}) p.drawLine(QPointF(x, 13), QPointF(x, 21.5));
}

void glyphSlideshow(QPainter& p, const Ink& k) {
    p.setPen(stroke(k.line));
    p.setBrush(k.soft);
    p.drawRoundedRect(QRectF(6, 6.5, 21, 15), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(16.5, 21.5), QPointF(16.5, 24.5));
    p.drawLine(QPointF(12, 25), QPointF(21, 25));
    QPainterPath play;
    play.moveTo(14.3, 10.2);
    play.lineTo(20.6, 14);
    play.lineTo(14.3, 17.8);
    play.closeSubpath();
    p.setPen(stroke(k.accent, 1.4));
    p.setBrush(k.accent);
    p.drawPath(play);
}

// A picture inside an ornamental photo frame; when the frame is on it is drawn filled in the accent
// colour, when it is off as a grey outline only.
void glyphThemeFrame(QPainter& p, const Ink& k, bool on, State s) {
    const QRectF outer(6, 5, 21, 21);
    const QRectF inner(10.5, 9.5, 12, 12);
    QPainterPath ring;
    ring.addRoundedRect(outer, 2.5, 2.5);
    ring.addRect(inner);
    ring.setFillRule(Qt::OddEvenFill);
    if (on) {
        QLinearGradient g(outer.topLeft(), outer.bottomRight());
        const bool dark = s == State::Pressed;
        g.setColorAt(0, dark ? QColor(0x1c, 0x86, 0x6c) : QColor(0x2b, 0xab, 0x8b));
        g.setColorAt(1, dark ? QColor(0x12, 0x5e, 0x4b) : QColor(0x18, 0x74, 0x5e));
        p.setPen(QPen(QColor(0x12, 0x5a, 0x48), 1.0));
        p.setBrush(g);
        p.drawPath(ring);
        // The sky and a hill in the picture.
        QLinearGradient sky(inner.topLeft(), inner.bottomLeft());
        sky.setColorAt(0, QColor(0xdd, 0xee, 0xff));
        sky.setColorAt(1, QColor(0xf4, 0xfa, 0xff));
        p.setPen(Qt::NoPen);
        p.setBrush(sky);
        p.drawRect(inner);
        QPainterPath hill;
        hill.moveTo(inner.left(), inner.bottom());
        hill.lineTo(inner.left(), inner.bottom() - 3);
        hill.lineTo(inner.left() + 4, inner.bottom() - 7);
        hill.lineTo(inner.left() + 7.5, inner.bottom() - 3.5);
        hill.lineTo(inner.left() + 9, inner.bottom() - 5);
        hill.lineTo(inner.right(), inner.bottom() - 2);
        hill.lineTo(inner.right(), inner.bottom());
        hill.closeSubpath();
        p.setBrush(QColor(0x2f, 0x9e, 0x7e));
        p.drawPath(hill);
        p.setBrush(QColor(0xf2, 0xb8, 0x3a));
        p.drawEllipse(QPointF(inner.right() - 3, inner.top() + 3), 1.6, 1.6);
        // Gilded studs in the corners make the frame ornamental.
        p.setBrush(QColor(0xf6, 0xd7, 0x7a));
        p.setPen(QPen(QColor(0xb8, 0x86, 0x1c), 0.6));
        for (QPointF c : {QPointF(8.2, 7.2), QPointF(24.8, 7.2), QPointF(8.2, 23.8), QPointF(24.8, 23.8)})
            p.drawEllipse(c, 1.3, 1.3);
    } else {
        p.setPen(stroke(k.line, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(outer.adjusted(0.8, 0.8, -0.8, -0.8), 2, 2);
        p.drawRect(inner);
        const QPointF hill[4] = {
            QPointF(inner.left() + 1, inner.bottom() - 2.5), QPointF(inner.left() + 4, inner.bottom() - 6.5),
            QPointF(inner.left() + 7.5, inner.bottom() - 3), QPointF(inner.right() - 1, inner.bottom() - 4.5)};
        p.drawPolyline(hill, 4);
        p.setPen(Qt::NoPen);
        p.setBrush(k.line);
        for (QPointF c : {QPointF(8.2, 7.2), QPointF(24.8, 7.2), QPointF(8.2, 23.8), QPointF(24.8, 23.8)})
            p.drawEllipse(c, 1.0, 1.0);
    }
}

// The sister editor's badge in its 44 by 44 box: a jade disc with a white brush and sparks.
void paintEditorBadge(QPainter& p, State s) {
    const QPointF c(22, 22);
    const double r = 17.5;
    QRadialGradient g(QPointF(c.x() - 5, c.y() - 7), r * 1.5);
    switch (s) {
        case State::Hover:
            g.setColorAt(0, QColor(0x4c, 0xd0, 0xac));
            g.setColorAt(1, QColor(0x1c, 0x8e, 0x72));
            break;
        case State::Pressed:
            g.setColorAt(0, QColor(0x2a, 0xa0, 0x82));
            g.setColorAt(1, QColor(0x12, 0x60, 0x4d));
            break;
        default:
            g.setColorAt(0, QColor(0x3b, 0xbd, 0x9a));
            g.setColorAt(1, QColor(0x17, 0x78, 0x60));
            break;
    }
    // A soft shadow under the disc lifts it off the strip.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1a, 0x3a, 0x5a, s == State::Pressed ? 30 : 45));
    p.drawEllipse(QPointF(c.x(), c.y() + 1.4), r + 0.6, r + 0.6);
    p.setPen(QPen(QColor(0x12, 0x5c, 0x4a), 1.0));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    // A light inner ring, like the rim of a glazed stone.
    p.setPen(QPen(QColor(255, 255, 255, 110), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r - 2.2, r - 2.2);
    // The brush: handle from the upper right, a ferrule, and a bristle tip curving to the lower left.
    p.translate(c);
    p.scale(1.12, 1.12);
    p.translate(-c);
    const QColor white(255, 255, 255);
    p.setPen(QPen(white, 3.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(30, 12), QPointF(24.6, 18.6));
    p.setPen(QPen(QColor(0xf6, 0xd7, 0x7a), 3.8, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(24.2, 19.1), QPointF(22.4, 21.3));
    QPainterPath tip;
    tip.moveTo(20.6, 20.2);
    tip.cubicTo(17.5, 21, 15.5, 24, 13.2, 30.8);
    tip.cubicTo(19.5, 29.5, 23, 27, 23.6, 23.2);
    tip.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(white);
    p.drawPath(tip);
    // A four-pointed spark: the picture made prettier.
    const QPointF sp(15.5, 14.5);
    const double a = 3.6, b = 1.0;
    QPainterPath spark;
    spark.moveTo(sp.x(), sp.y() - a);
    spark.quadTo(sp.x() + b * 0.3, sp.y() - b * 0.3, sp.x() + a, sp.y());
    spark.quadTo(sp.x() + b * 0.3, sp.y() + b * 0.3, sp.x(), sp.y() + a);
    spark.quadTo(sp.x() - b * 0.3, sp.y() + b * 0.3, sp.x() - a, sp.y());
    spark.quadTo(sp.x() - b * 0.3, sp.y() - b * 0.3, sp.x(), sp.y() - a);
    p.drawPath(spark);
    p.drawEllipse(QPointF(29.5, 27.5), 1.3, 1.3);
}

// One button frame: the backing for the state, then the glyph, pushed 1 px when pressed.
template <typename F>
QImage buttonFrame(int w, int h, double dpr, State s, F&& glyph) {
    return art::buttonFrame(
        w, h, dpr, s, [&](QPainter& p) { paintBacking(p, QRectF(1, 1, w - 2, h - 2), s, 6); },
        [&](QPainter& p) { glyph(p, s); });
}

// Which frames of a list are painted now (by index and state); the others stay null.
using TWanted = std::function<bool(size_t index, State s)>;

// Appends the frame for state s: painted by paint when it is wanted, else a null image.
template <typename P>
void addFrame(TImageList& list, const TWanted& wanted, State s, P&& paint) {
    list.Frames.push_back(wanted(list.Frames.size(), s) ? paint() : QImage());
}

template <typename F>
void addStates(TImageList& list, double dpr, const TWanted& wanted, std::initializer_list<State> states, F&& glyph) {
    for (State s : states)
        addFrame(list, wanted, s, [&] { return buttonFrame(list.Width, list.Height, dpr, s, glyph); });
}

TImageList paintImageList(TToolbarArt which, double dpr, const TWanted& wanted) {
    TImageList list;
    list.Width = 33;
    list.Height = 31;
    const auto nhp = {State::Normal, State::Hover, State::Pressed};
    // The zoom-in and zoom-out hover frames double as their active frames, so they take the
    // selected look.
    const auto nap = {State::Normal, State::Active, State::Pressed};
    const auto nhpa = {State::Normal, State::Hover, State::Pressed, State::Active};
    switch (which) {
        case TToolbarArt::Zoom:
            addStates(list, dpr, wanted, nap, [](QPainter& p, State s) { glyphMagnifier(p, inkFor(s), true); });
            addStates(list, dpr, wanted, nap, [](QPainter& p, State s) { glyphMagnifier(p, inkFor(s), false); });
            break;
        case TToolbarArt::ZoomB:
            addStates(list, dpr, wanted, nhpa, [](QPainter& p, State s) { glyphBestFit(p, inkFor(s)); });
            addStates(list, dpr, wanted, nhpa, [](QPainter& p, State s) { glyphActualSize(p, inkFor(s)); });
            break;
        case TToolbarArt::GoFB:
            addStates(list, dpr, wanted, nhp, [](QPainter& p, State s) { glyphGo(p, inkFor(s), false); });
            addStates(list, dpr, wanted, nhp, [](QPainter& p, State s) { glyphGo(p, inkFor(s), true); });
            break;
        case TToolbarArt::Rotate:
            addStates(list, dpr, wanted, nhp, [](QPainter& p, State s) { glyphRotate(p, inkFor(s), true); });
            addStates(list, dpr, wanted, nhp, [](QPainter& p, State s) { glyphRotate(p, inkFor(s), false); });
            break;
        case TToolbarArt::Other:
            addStates(list, dpr, wanted, nhp, [](QPainter& p, State s) { glyphDelete(p, inkFor(s)); });
            addStates(list, dpr, wanted, nhp, [](QPainter& p, State s) { glyphSlideshow(p, inkFor(s)); });
            break;
        case TToolbarArt::Frame: {
            // Frame on: 0 hover, 1 normal; frame off: 2 pressed, 3 hover, 4 normal; frame on: 5 pressed.
            const std::pair<bool, State> order[6] = {{true, State::Hover},    {true, State::Normal},
                                                     {false, State::Pressed}, {false, State::Hover},
                                                     {false, State::Normal},  {true, State::Pressed}};
            for (auto [on, s] : order)
                addFrame(list, wanted, s, [&, on = on, s = s] {
                    return buttonFrame(list.Width, list.Height, dpr, s, [on](QPainter& p, State st) {
                        glyphThemeFrame(p, on ? inkFor(st) : mutedInk(st), on, st);
                    });
                });
            break;
        }
        case TToolbarArt::Copy:
            addStates(list, dpr, wanted, nhp, [](QPainter& p, State s) { glyphCopy(p, inkFor(s)); });
            break;
        case TToolbarArt::OpenZal:
            list.Width = list.Height = 44;
            for (State s : nhp)
                addFrame(list, wanted, s, [&] {
                    return art::buttonFrame(
                        44, 44, dpr, s, [s](QPainter& p) { paintBacking(p, QRectF(0, 0, 44, 44), s, 10); },
                        [s](QPainter& p) { paintEditorBadge(p, s); });
                });
            break;
        case TToolbarArt::FrameSet:
            list.Width = 11;
            for (State s : nhp)
                addFrame(list, wanted, s, [&] {
                    return art::buttonFrame(
                        11, 31, dpr, s, [s](QPainter& p) { paintBacking(p, QRectF(0, 3, 11, 25), s, 3.5); },
                        [s](QPainter& p) {
                            p.setPen(stroke(inkFor(s).line, 1.6));
                            const QPointF v[3] = {QPointF(3, 14), QPointF(5.5, 16.8), QPointF(8, 14)};
                            p.drawPolyline(v, 3);
                        });
                });
            break;
    }
    return list;
}

QImage paintBackground(double dpr) {
    QImage img = canvas(591, 57, dpr);
    // The corners outside the rounded bar take the window's own colour, so the strip is opaque.
    img.fill(QColor(236, 242, 253));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(1.5, 3.5, 588, 50);
    // A faint drop shadow below the bar.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8a, 0xa4, 0xcc, 40));
    p.drawRoundedRect(bar.translated(0, 1.5), 14, 14);
    // A white inner line along the top catches the light.
    art::paintBar(p, bar,
                  {{{0, QColor(0xfb, 0xfd, 0xff)}, {0.55, QColor(0xf1, 0xf6, 0xfe)}, {1, QColor(0xe4, 0xec, 0xfa)}},
                   QColor(0xc3, 0xd2, 0xea),
                   QColor(255, 255, 255, 200),
                   14});
    p.end();
    return img;
}

QImage paintSeparator(double dpr) {
    // A shaded line with a white one beside it.
    return art::groove(2, 25, dpr, 0, QColor(0xa9, 0xbb, 0xd8), QColor(255, 255, 255));
}

// Every picture of the toolbar for one device pixel ratio.
struct TToolbarArtSet {
    double Dpr = 1.0;
    std::vector<TImageList> Lists;  // by TToolbarArt
    QImage Background;
    QImage Separator;
};

constexpr TToolbarArt kAllLists[] = {TToolbarArt::Zoom,   TToolbarArt::ZoomB,   TToolbarArt::GoFB,
                                     TToolbarArt::Rotate, TToolbarArt::Other,   TToolbarArt::Frame,
                                     TToolbarArt::Copy,   TToolbarArt::OpenZal, TToolbarArt::FrameSet};

constexpr bool listsInEnumOrder() {
    for (size_t i = 0; i < std::size(kAllLists); ++i)
        if (static_cast<size_t>(kAllLists[i]) != i) return false;
    return true;
}
static_assert(listsInEnumOrder(), "a set's lists are indexed by their TToolbarArt value");

bool everyFrame(size_t, State) {
    return true;
}

// A list for a window about to show: its normal and active frames painted, which a first paint
// may show; a hover or a press paints its frame when it first happens.
TImageList paintFirstShown(TToolbarArt which, double dpr) {
    TImageList list =
        paintImageList(which, dpr, [](size_t, State s) { return s == State::Normal || s == State::Active; });
    list.PaintFrame = [which, dpr](size_t i) {
        return std::move(paintImageList(which, dpr, [i](size_t k, State) { return k == i; }).Frames[i]);
    };
    return list;
}

// The whole list: the frames left for later painted now.
TImageList completed(TImageList list) {
    for (size_t i = 0; i < list.Frames.size(); ++i) list.Frame(i);
    list.PaintFrame = nullptr;
    return list;
}

TToolbarArtSet paintSet(double dpr) {
    LaunchMark("toolbar-art-start");
    TToolbarArtSet set;
    set.Dpr = dpr;
    // Every picture is painted on a QImage of its own, so they are painted side by side: the
    // window's toolbar waits for the last of them.
    constexpr auto kLists = static_cast<int32_t>(std::size(kAllLists));
    set.Lists.resize(std::size(kAllLists));
    ParallelFor(kLists + 2, [&set, dpr](int32_t k) {
        if (k < kLists)
            set.Lists[static_cast<size_t>(k)] = paintFirstShown(kAllLists[k], dpr);
        else if (k == kLists)
            set.Background = paintBackground(dpr);
        else
            set.Separator = paintSeparator(dpr);
    });
    LaunchMark("toolbar-art-end");
    return set;
}

std::mutex aheadLock;
std::future<TToolbarArtSet> aheadPainting;
std::optional<TToolbarArtSet> aheadSet;

// The set painted ahead for dpr, once it is done; nullptr when none was painted for that ratio.
const TToolbarArtSet* paintedAhead(double dpr) {
    std::lock_guard<std::mutex> lk(aheadLock);
    if (aheadPainting.valid()) {
        try {
            aheadSet = aheadPainting.get();
        } catch (const std::exception&) {
            // A painting that ran out of memory is done again where the pictures are wanted.
            aheadSet.reset();
        }
    }
    return aheadSet && aheadSet->Dpr == dpr ? &*aheadSet : nullptr;
}

}  // namespace

void PaintToolbarArtAhead(double dpr) {
    std::lock_guard<std::mutex> lk(aheadLock);
    if (aheadPainting.valid() || aheadSet) return;
    try {
        aheadPainting = std::async(std::launch::async, paintSet, dpr);
    } catch (const std::system_error&) {
        // Without a thread the toolbar paints its pictures when it is built, as it always could.
    }
}

TImageList ToolbarImageList(TToolbarArt which, double dpr, TToolbarFrames frames) {
    const TToolbarArtSet* set = paintedAhead(dpr);
    TImageList list = set                                    ? set->Lists[static_cast<size_t>(which)]
                      : frames == TToolbarFrames::FirstShown ? paintFirstShown(which, dpr)
                                                             : paintImageList(which, dpr, everyFrame);
    return frames == TToolbarFrames::All && list.PaintFrame ? completed(std::move(list)) : list;
}

QImage ToolbarBackground(double dpr) {
    if (const TToolbarArtSet* set = paintedAhead(dpr)) return set->Background;
    return paintBackground(dpr);
}

QImage ToolbarSeparator(double dpr) {
    if (const TToolbarArtSet* set = paintedAhead(dpr)) return set->Separator;
    return paintSeparator(dpr);
}

QImage OpenZalMenuIcon(double dpr) {
    // The badge redrawn for 16 px rather than scaled down: heavier brush, no ring or sparks, which
    // would only blur at this size.
    QImage img = canvas(16, 16, dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient g(QPointF(6, 5), 11);
    g.setColorAt(0, QColor(0x3b, 0xbd, 0x9a));
    g.setColorAt(1, QColor(0x17, 0x78, 0x60));
    p.setPen(QPen(QColor(0x12, 0x5c, 0x4a), 1.0));
    p.setBrush(g);
    p.drawEllipse(QPointF(8, 8), 7.2, 7.2);
    p.setPen(QPen(Qt::white, 1.9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(11.6, 4.1), QPointF(9.4, 6.8));
    p.setPen(QPen(QColor(0xf6, 0xd7, 0x7a), 2.1, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(9.2, 7.1), QPointF(8.4, 8.1));
    QPainterPath tip;
    tip.moveTo(7.6, 7.4);
    tip.cubicTo(6.2, 7.9, 5.2, 9.4, 4.3, 12.0);
    tip.cubicTo(6.8, 11.5, 8.5, 10.5, 9.1, 8.7);
    tip.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(tip);
    return img;
}

}  // namespace zv
