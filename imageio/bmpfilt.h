#pragma once
// Windows and OS/2 bitmaps, icons and cursors.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/pxreadoptions.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// BlockSize: length of the BMP in the stream, 0 or less for none. AlphaMask receives the alpha of
// 32-bit rows or bit fields (a mask is created when the variable is empty).
void BMPReadStream(TStream& Stream, TPXBitmap& Bitmap, int64_t BlockSize, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options);
// The same with the options one by one.
void BMPReadStream(TStream& Stream, TPXBitmap& Bitmap, int64_t BlockSize, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);
// The run-length decoders of BMPReadStream over compressed pixel data held in memory: RLE4 or RLE8
// commands into palette indexes (a px8Palette buffer) or into colour-map colours (px24RGB). Stored
// rows run bottom-up unless TopDown; decoding never reads past Size bytes.
void BMPDecodeRLE4ToIndex(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, TPXProgressRecord& Progress,
                          bool TopDown);
void BMPDecodeRLE8ToIndex(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, TPXProgressRecord& Progress,
                          bool TopDown);
void BMPDecodeRLE4ToRGB(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, const TRGB* ColorMap,
                        int32_t ColorMapCount, TPXProgressRecord& Progress, bool TopDown);
void BMPDecodeRLE8ToRGB(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, const TRGB* ColorMap,
                        int32_t ColorMapCount, TPXProgressRecord& Progress, bool TopDown);
// Writes a px24RGB bitmap as an uncompressed bitmap, bottom-up: with an alpha channel as 32 bits under a
// version 5 header whose bit fields name the alpha byte, without one as 24 bits under a 40-byte
// header.
void BMPWriteStream(TStream& Stream, const TPXBitmap& Bitmap);
// Icons and cursors: the widest image of the directory, its AND mask into AlphaMask.
void ICOReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options);
void CURReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options);
// The same with the options one by one.
void ICOReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);
void CURReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);
// Content probes; the stream position is left unchanged.
bool IsICO(TStream& Stream);
bool IsCUR(TStream& Stream);

}  // namespace zv
