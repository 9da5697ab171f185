#pragma once
// Raster copies between bitmaps: the stretch modes of the platform's StretchBlt.

#include "platform/graphics/bitmap.h"

namespace zv {

// Copies srcRect of src into destRect of dest, stretching as mode says. Both rectangles are clipped
// to their bitmaps (the mapping keeps the scale of the unclipped rectangles). COLORONCOLOR picks
// the nearest source pixel; HALFTONE averages the covered area when shrinking and interpolates
// when enlarging. A negative width or height of destRect mirrors the copy.
void StretchBlt(TBitmap& dest, const TRect& destRect, const TBitmap& src, const TRect& srcRect,
                TStretchMode mode);

}  // namespace zv
