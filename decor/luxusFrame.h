#pragma once
// Luxus frames: a skin frame packed into one file, <base>.NLF: a 36-byte header ("ZalStudio Luxus
// Frame" after its length byte), the 81-byte record TLuxusFrameInfo (little-endian) and a Windows
// BMP skin. The pieces are blended over the framed picture as in the alpha skin composition; the
// record's first byte puts the photo under the frame (non-zero) or over it (0).

#include <cstdint>
#include <string>

#include "platform/classes/decodecontext.h"
#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"

namespace zv {

struct TLuxusFrameInfo {
    uint8_t Trans = 0;
    int32_t DrawX = 0, DrawY = 0;    // pic_drawpt
    int32_t ExtraX = 0, ExtraY = 0;  // extraspace
    int32_t Pieces[8][2] = {};       // upleft .. btright, width then height
};
inline constexpr int32_t kLuxusHeaderSize = 36;
inline constexpr int32_t kLuxusRecordSize = 81;

// True when the stream starts with a length byte and as many bytes of text as it says, equal to
// the given text; the stream is then positioned after headerSize bytes.
bool ReadFrameHeader(TStream& stream, const std::string& text, int32_t headerSize);

// The record from its 81 bytes.
TLuxusFrameInfo ParseLuxusRecord(const uint8_t* bytes);

// Composes the Luxus frame named by FrameFile (its extension replaced by ".NLF") around Picture
// into Dest. False, after the frame error box, for a missing file, a wrong or short header or
// record, or a framed picture too large; Dest is then unchanged. An unreadable skin raises.
bool DrawLuxusFrame(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, int32_t RefSize, bool KeepAspect,
                    const TDecodeLimits& Limits);

}  // namespace zv
