#pragma once
// TIFF reading: pages, their description and pixels.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Reads page Params->TiffImageIndex (or its SubIFD) into Bitmap; PageCount gets the number of
// directories. Params nullptr: pages are only counted. Failure through Progress.Aborting.
void TIFFReadStream(TPXBitmap& Bitmap, TStream& Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask,
                    bool Relative, bool IgnoreAlpha, bool ThumbnailMode);
// Content probes; the stream position is left unchanged.
bool IsTIFF(TStream& Stream);
bool IsTIFFCameraRaw(TStream& Stream);

}  // namespace zv
