#pragma once
// The steps of the bitmap reader that the icon reader shares (imageio/bmpfilt.cpp,
// imageio/icofilt.cpp): an icon's image is a bitmap without its file header, or a PNG datastream.

#include <array>
#include <cstdint>
#include <memory>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/pxreadoptions.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv::bmp {

// Pixels per metre to dots per inch, rounded to the nearest (halves to even); 0 stands for "none".
int32_t DpiFromPixelsPerMetre(int64_t ppm);
// The header's resolution into the parameters, the default resolution where it says none.
void SetDpiFromHeader(TIOParamsVals& params, int32_t ppmX, int32_t ppmY);

// The colour map as a full 256-entry table: indexes beyond the file's palette read black.
using ColorTable = std::array<TRGB, 256>;
ColorTable FullTable(const TIOParamsVals& params);

// Reads up to count bytes; returns how many came.
int64_t ReadSome(TStream& s, void* dst, int64_t count);

// A PNG datastream held in memory, decoded by the PNG reader into a 24-bit buffer; unless the
// options ignore alpha, a PNG alpha channel that is not wholly opaque becomes the mask.
void ReadPngData(const uint8_t* data, int64_t size, TPXBitmap& bitmap, TIOParamsVals& params,
                 TPXProgressRecord& progress, std::unique_ptr<TPXMask>& alphaMask, const TPXReadOptions& options);

}  // namespace zv::bmp
