#pragma once
// Targa reading, and the run-length decoding that the Targa picture class shares.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/pxreadoptions.h"
#include "imageio/runlength.h"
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

// A run-length packet that one call of TGAUnpackRuns left under way: the output or the input ended
// inside it. The next call goes on with it (a packet may run on from one row into the next).
struct TTGARunState {
    // What is left of the packet: bytes of a raw packet to copy, or pixels of a run to write.
    int64_t Left = 0;
    bool Run = false;
    // The pixel a run repeats, and how many of its bytes have come so far.
    uint8_t Value[4] = {};
    int32_t ValueFill = 0;
};

// Truevision run-length packets of pixelBytes-byte pixels (1 to 4): a header h, count (h AND 0x7F)
// + 1, then one pixel to repeat count times when bit 7 is set, else count pixels to copy. Decodes
// from src (srcLen bytes) into dst (dstLen bytes, whole pixels) until either ends, starting with
// the packet under way in state and leaving there the one the call ended in; no new packet is
// begun once dst is full. Pixel bytes keep their stored order. Never reads or writes past either.
TRunLengthResult TGAUnpackRuns(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen, int32_t pixelBytes,
                               TTGARunState& state);

// Reads the picture at the stream's position; AlphaMask receives the alpha of 32-bit pixels and of
// colour maps with 32-bit entries (a mask is created when the variable is empty).
void TGAReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options);
// The same with the options one by one.
void TGAReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha);
// Content probe; the position is restored.
bool IsTGA(TStream& Stream);

}  // namespace zv
