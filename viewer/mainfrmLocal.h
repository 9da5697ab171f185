#pragma once
// Constants and helpers that the main window's source files share; included only by them.

#include <QColor>
#include <cstdint>

#include "platform/graphics/bitmap.h"

namespace zv {

// The window colour 16642796: red 236, green 242, blue 253.
inline const QColor kFormColor(236, 242, 253);
constexpr int32_t crHandPoint = -21;

inline bool usableBitmap(const TBitmap* b) {
    return b && !b->Empty() && b->Width() > 0 && b->Height() > 0;
}

}  // namespace zv
