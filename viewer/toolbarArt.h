#pragma once
// The toolbar's pictures. They are painted in code (vector drawing through QPainter), so they are
// sharp at any device pixel ratio and need no image files beside the program.
//
// Each image list is a strip of equally sized frames; the toolbar copies one frame into a
// button's picture for its normal, hover, pressed or active state. The frame numbers below are the
// ones the toolbar uses.

#include <QImage>

#include "platform/qt/artstyle.h"

namespace zv {

enum class TToolbarArt {
    Zoom,      // 33x31: 0 zoom in, 1 its hover (also active), 2 pressed; 3 zoom out, 4 hover/active, 5 pressed
    ZoomB,     // 33x31: 0 best fit, 1 hover, 2 pressed, 3 active; 4 actual size, 5 hover, 6 pressed, 7 active
    GoFB,      // 33x31: 0 previous, 1 hover, 2 pressed; 3 next, 4 hover, 5 pressed
    Rotate,    // 33x31: 0 clockwise, 1 hover, 2 pressed; 3 counter-clockwise, 4 hover, 5 pressed
    Other,     // 33x31: 0 delete, 1 hover, 2 pressed; 3 slideshow, 4 hover, 5 pressed
    Frame,     // 33x31: frame on: 0 hover, 1 normal, 5 pressed; frame off: 2 pressed, 3 hover, 4 normal
    Copy,      // 33x31: 0 copy to a folder, 1 hover, 2 pressed
    OpenZal,   // 44x44: 0 the sister editor, 1 hover, 2 pressed
    FrameSet,  // 11x31: 0 the frame menu's drop-down arrow, 1 hover, 2 pressed
};

// Starts painting the lists' first shown frames, the background and the separator for device pixel ratio dpr on a
// thread of its own (pictures need no GUI thread), while the window is being built; the functions
// below then hand out those pictures for that ratio. Once per run; GUI thread.
void PaintToolbarArtAhead(double dpr);
// Which frames of a list are painted when it is handed out.
enum class TToolbarFrames {
    All,         // every frame
    FirstShown,  // the normal and active ones; the rest are null until TImageList::Frame asks for them
};
// The frames of one list, painted for a screen of device pixel ratio dpr.
TImageList ToolbarImageList(TToolbarArt which, double dpr = 1.0, TToolbarFrames frames = TToolbarFrames::All);
// The strip behind the buttons (591 by 57).
QImage ToolbarBackground(double dpr = 1.0);
// The thin upright separator between button groups (2 by 25).
QImage ToolbarSeparator(double dpr = 1.0);
// The small picture of the context menu's editor item (16 by 16).
QImage OpenZalMenuIcon(double dpr = 1.0);

}  // namespace zv
