#pragma once
// PCX and DCX reading and writing.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Size: byte length of the PCX from the current position.
void PCXReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, int64_t Size,
                   TPXProgressRecord& Progress, bool HeaderOnly);
// Reads the page Params.DcxImageIndex.
void DCXReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly);
// Content probe; the position is restored.
bool IsDCX(TStream& Stream);

}  // namespace zv
