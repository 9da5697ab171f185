#pragma once
// Windows and OS/2 bitmaps, icons and cursors.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// BlockSize: length of the BMP in the stream, 0 or less for none.
void BMPReadStream(TStream& Stream, TPXBitmap& Bitmap, int64_t BlockSize, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask,
                   bool IgnoreAlpha);
// Icons and cursors: the widest image of the directory.
void ICOReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);
void CURReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);
// Content probes; the stream position is left unchanged.
bool IsICO(TStream& Stream);
bool IsCUR(TStream& Stream);

}  // namespace zv
