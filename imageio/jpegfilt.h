#pragma once
// JPEG reading: the engine's one JPEG decoder (files, streams, header-only reads, JPEG strips of TIFF pages, PSD thumbnails).

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Reads a JPEG datastream from the current position into Bitmap; failure is reported through
// Progress.Aborting. TableStream: an abbreviated stream of tables read first (TIFF JPEGTables).
void JPEGReadStream(TStream& Stream, TStream* TableStream, TPXBitmap& Bitmap, TIOParamsVals& Params,
                    TPXProgressRecord& Progress, bool HeaderOnly, bool RgbData, bool ReadMetadata,
                    bool InvertCmyk, bool ReadIcc, int32_t MaxRows);
// Position of the first FF D8 FF among the 100 positions from the current one, or -1; the stream
// position is left where it was.
int64_t FindJpegStart(TStream& Stream);
// Length of the JPEG datastream from the current position through its end-of-image marker.
int32_t JpegStreamLength(TStream& Stream);

}  // namespace zv
