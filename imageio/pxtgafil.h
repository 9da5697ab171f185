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

// The 18-byte Truevision TGA header, fields in file order (little-endian).
struct TTGAHeader {
    uint8_t IdLength = 0;
    uint8_t ColorMapType = 0;
    uint8_t ImageType = 0;
    uint16_t MapFirst = 0;
    uint16_t MapLength = 0;
    uint8_t MapEntrySize = 0;
    uint16_t XOrigin = 0;
    uint16_t YOrigin = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t PixelDepth = 0;
    uint8_t Descriptor = 0;
};
// The header's fields from its 18 bytes.
TTGAHeader TGAParseHeader(const uint8_t* Header);

void TGAReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);
// Content probe; the position is restored.
bool IsTGA(TStream& Stream);

}  // namespace zv
