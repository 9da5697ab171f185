#pragma once
// Portable bitmap, graymap and pixmap reading (P1 to P6).

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

void PXMReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly);
// The next token, or "#" and the comment text; empty at the end of the stream.
void ReadPXMToken(TStream& Stream, std::string& Token);
// Content probe; the position is restored.
bool IsPXM(TStream& Stream);

}  // namespace zv
