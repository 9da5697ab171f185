#pragma once
// Putting a picture on the desktop's clipboard.

#include "platform/graphics/bitmap.h"

namespace zv {

// Places a copy of bitmap on the clipboard as an image (any pixel format; shown as 24-bit colour).
// False when the bitmap is empty or there is no clipboard (no running application).
bool CopyBitmapToClipboard(const TBitmap& bitmap);

}  // namespace zv
