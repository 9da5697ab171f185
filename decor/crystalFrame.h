#pragma once
// Crystal frames: one frame picture, which may carry alpha, with a rectangular window for the
// photo, stored in <base>.NLF2: a 240-byte header ("ZalStudio Crystal Frame" after its length
// byte), the 24-byte record TCrystalFrameInfo and the picture. The frame is scaled so that its
// window matches the photo: the photo is cropped to the window's shape and, when the record asks,
// turned to the window's orientation; the framed result is turned back.

#include <cstdint>
#include <string>

#include "platform/classes/decodecontext.h"
#include "platform/graphics/bitmap.h"

namespace zv {

struct TCrystalFrameInfo {
    int32_t ImageKind = 0;  // 1 decoded by content with alpha, 0 JPEG (opaque), other: BMP
    int32_t PicLeft = 0;
    int32_t PicTop = 0;
    int32_t PicWidth = 0;    // 0 or 1: the whole frame width
    int32_t PicHeight = 0;   // 0 or 1: the whole frame height
    int32_t RotateMode = 0;  // 0 never turn; 1 clockwise then back; other: the opposite directions
};
inline constexpr int32_t kCrystalHeaderSize = 240;
inline constexpr int32_t kCrystalRecordSize = 24;

// Checks that <FrameFile>.NLF2 exists and has the right header and reads its record into Info;
// on failure Info is left as it was, the frame error box is shown and the result is false.
bool CheckCrystalFrame(const std::string& FrameFile, TCrystalFrameInfo& Info);

// Composes the crystal frame around Picture (or its part PicRect, when that is not empty) into
// Dest. False, after the error box, for a missing or malformed file, a window outside the frame
// picture or a result with a side over Limits.MaxFramedSide; Dest is then unchanged. An undecodable
// frame picture raises.
bool DrawCrystalFrame(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, const TRect& PicRect,
                      const TDecodeLimits& Limits);

}  // namespace zv
