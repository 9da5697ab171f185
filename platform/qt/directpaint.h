#pragma once
// Painting 24-bit rows straight into a window's back buffer. Qt paints a blue-green-red image by
// converting all of it to its own 32-bit layout first (into fresh memory, on threads of its own)
// and then copying that; writing each dirty row once in the back buffer's layout is a fraction of
// the work.

#include <QPainter>
#include <QRegion>
#include <cstdint>

namespace zv {

// Writes the rows (width x height pixels of blue, green, red, rowBytes apart) with their top left
// corner at `at` (the painter's coordinates) into the painter's back buffer, inside dirty only.
// False, with nothing written, when the painter does not paint straight onto a 32-bit image
// without scaling (a scaled screen, a printer, a pixmap): the caller then draws the rows itself.
bool PaintBgrRowsDirect(QPainter& painter, const uint8_t* bits, int32_t width, int32_t height, int32_t rowBytes,
                        QPoint at, const QRegion& dirty);

}  // namespace zv
