#pragma once
// The pictures of the slideshow's control bar, painted in code in the toolbar's style (see
// platform/qt/artstyle.h), made for a black bar: light outlines with the jade accent, and a jade
// glass behind a hovered or pressed button.

#include <QImage>

#include "platform/qt/artstyle.h"

namespace zv {

enum class TSlideArt {
    PlayStop,  // 63x64: 0 play, 1 hover, 2 pressed; 3 pause, 4 hover, 5 pressed
    PreNext,   // 40x37: 0 previous, 1 hover, 2 pressed; 3 next, 4 hover, 5 pressed
    Music,     // 40x37: 0 speaker, 1 hover, 2 pressed; 3 crossed-out speaker, 4 hover, 5 pressed
    Cancel,    // 40x37: 0 exit, 1 hover, 2 pressed
};

TImageList SlideImageList(TSlideArt which, double dpr = 1.0);
// The bar's background behind the buttons (322 by 65).
QImage SlideBarBackground(double dpr = 1.0);
// The upright separator between button groups (7 by 33).
QImage SlideBarSeparator(double dpr = 1.0);

}  // namespace zv
