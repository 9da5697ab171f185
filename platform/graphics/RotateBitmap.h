#pragma once
// Quarter turns of a bitmap in place: the same bitmap object is turned, its pixel format and
// palette stay, and width and height are exchanged.

#include <cstdint>

#include "platform/graphics/bitmap.h"

namespace zv {

// Bytes per pixel of the bitmap's format: 1 for 8-bit, 2 for 15/16-bit, 3 for 24-bit, 4 for 32-bit
// and the device format. 1-bit and 4-bit bitmaps have no whole-byte pixels and, with any other
// format, raise EInvalidPixelFormat "Bitmap pixelformat is unknown.".
int32_t BytesPerPixel(const TBitmap& bitmap);

// Turn a W by H bitmap into an H by W one. Before anything changes, an unknown format raises
// EInvalidPixelFormat and a turn buffer that cannot be had raises EOutOfMemory. The bitmap's pixel
// memory is given back band by band as the turned picture fills, so a huge picture is held little
// more than once while it turns.
void RotateBitmapCW(TBitmap& bitmap);
void RotateBitmapCCW(TBitmap& bitmap);
// Builds the quarter turn of source in dest (whose earlier content goes), leaving source as it is:
// a picture shared with others is turned without a copy of it being made first. The errors are
// those of the turns above; dest is left as it was when one is raised.
void RotateBitmapInto(const TBitmap& source, TBitmap& dest, bool clockwise);

}  // namespace zv
