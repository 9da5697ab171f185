#pragma once
// The drawing style every painted control picture shares (the main toolbar and the slideshow's
// control bar): pictures drawn in code with QPainter, glyphs in a single round-capped stroke, and
// a rounded backing that tells the hover, pressed and active states apart. Coordinates are in
// device-independent pixels; a canvas carries the screen's device pixel ratio, so the art is sharp
// on high-density screens.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <functional>
#include <utility>
#include <vector>

namespace zv {

// A strip of equally sized frames; a button copies one frame into its picture for its normal,
// hover, pressed or active state.
struct TImageList {
    int Width = 0;  // one frame's size in device-independent pixels
    int Height = 0;
    std::vector<QImage> Frames;  // each Width*dpr by Height*dpr, devicePixelRatio set to dpr
    // Paints frame i with the same pixels as when the list is painted whole; set where frames a
    // window shows only later (a hover, a press) are left null, so a start paints none of them.
    std::function<QImage(size_t)> PaintFrame;
    // Frame i, painted first when it was left for later.
    const QImage& Frame(size_t i) {
        if (Frames[i].isNull() && PaintFrame) Frames[i] = PaintFrame(i);
        return Frames[i];
    }
};

namespace art {

enum class State { Normal, Hover, Pressed, Active };

// The jade accent and the slate of the glyph outlines.
inline const QColor kAccent(0x1f, 0x8a, 0x70);
inline const QColor kSlate(0x3a, 0x4a, 0x5c);

// A transparent image of w by h device-independent pixels for a screen of ratio dpr.
QImage canvas(int w, int h, double dpr);
// The glyph pen: round caps and joins.
QPen stroke(const QColor& c, double width = 2.0);
// The rounded square behind a hovered, pressed or active button, for a light surface; nothing for
// the normal state.
void paintBacking(QPainter& p, const QRectF& r, State s, double radius);
// The same for a dark surface: a jade glass in place of the light-blue one.
void paintDarkBacking(QPainter& p, const QRectF& r, State s, double radius);
// A line with an open arrow head at its end.
void arrowLine(QPainter& p, QPointF from, QPointF to, double head);

using TPaint = std::function<void(QPainter&)>;
// One frame of a button in state s: a w by h canvas painted with antialiasing, backing first (the
// rounded square of the state, or nothing), then glyph, pushed 1 px down and right when pressed.
QImage buttonFrame(int w, int h, double dpr, State s, const TPaint& backing, const TPaint& glyph);

// How a bar behind a row of buttons looks: a top-down gradient through Stops, a 1 px Outline, and
// a Shine line just inside the outline that catches the light.
struct TBarLook {
    std::vector<std::pair<double, QColor>> Stops;
    QColor Outline;
    QColor Shine;
    double Radius = 0;
};
// Paints the rounded bar (the toolbar's strip, the slideshow's bar) into bar.
void paintBar(QPainter& p, const QRectF& bar, const TBarLook& look);
// The upright groove between button groups on a w by h canvas: a dark line one pixel wide at x
// with a light one right of it, both fading out towards the ends.
QImage groove(int w, int h, double dpr, double x, const QColor& dark, const QColor& light);

}  // namespace art
}  // namespace zv
