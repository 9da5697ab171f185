#pragma once
// Targa reading.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

void TGAReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);
// Content probe; the position is restored.
bool IsTGA(TStream& Stream);

}  // namespace zv
