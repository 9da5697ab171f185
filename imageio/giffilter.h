#pragma once
// GIF reading: one frame of a GIF stream at its own size.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Reads frame Params.GifImageIndex; FrameCount gets the number of image descriptors met.
void GIFReadStream(TStream& Stream, TPXBitmap& Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);

}  // namespace zv
