#pragma once
// PNG reading through libpng; sound 8-bit RGB and RGBA pictures are inflated whole by libdeflate.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

void PNGReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly);
// Compares the PNG signature; the stream position is left unchanged.
bool IsPNG(TStream& Stream);

}  // namespace zv
