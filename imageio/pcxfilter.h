#pragma once
// PCX and DCX reading and writing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Size: byte length of the PCX from the current position.
void PCXReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, int64_t Size, TPXProgressRecord& Progress,
                   bool HeaderOnly);
// Reads the page Params.DcxImageIndex.
void DCXReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly);
// Content probe; the position is restored.
bool IsDCX(TStream& Stream);

// The decoder state of one PCX: the data left in memory, the encoding, and the part of a run that
// passed the end of the previous line.
struct TPCXLineDecoder {
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    bool rle = true;
    int32_t carryCount = 0;
    uint8_t carryValue = 0;
};
// Decodes the next line of lineBytes bytes; false when the data runs out first.
bool PCXUnpackLine(TPCXLineDecoder& Decoder, uint8_t* Line, int32_t LineBytes);

// The DCX page offsets after the magic number (stream positioned there): up to a 0 entry, at most
// 1024 entries.
std::vector<int64_t> DCXReadPageTable(TStream& Stream);
// Each page's size: the distance to the next larger offset, or to the end of the stream.
std::vector<int64_t> DCXPageSizes(TStream& Stream, const std::vector<int64_t>& Offsets);

}  // namespace zv
