#pragma once
// GIF reading: one frame of a GIF stream at its own size.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/pxreadoptions.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Reads frame Params.GifImageIndex; FrameCount gets the number of image descriptors met. AlphaMask
// receives the frame's transparent colour (a mask is created when the variable is empty).
void GIFReadStream(TStream& Stream, TPXBitmap& Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options);
// The same with the options one by one.
void GIFReadStream(TStream& Stream, TPXBitmap& Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);

}  // namespace zv
