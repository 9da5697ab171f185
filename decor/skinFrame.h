#pragma once
// Skin frames: a frame described by an ini file (<base>.ini, sections "Make" and "Skin") and drawn
// from one skin picture. Eight border pieces (four corners, four edges) are cut from the skin, the
// corners placed once and the edges repeated along the sides of the framed picture, which is the
// photo enlarged by the frame's extra space. The opaque composition copies the pieces and draws
// the photo over them; the alpha one ("trans" non-zero) draws the photo first and blends the pieces
// over it. The piece layout is also the Luxus frames'.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/classes/decodecontext.h"
#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/bitmap32.h"

namespace zv {

// Reads "X Y": trimmed, split at the first blank, further blanks in Y read as the digit 0. Without
// a blank the status says "类型转换数据例外！" and the pair stays 0, 0; a part that is not a
// number says "类型转换时发生数据例外！" and it and the parts after it stay 0. True when both parts
// were read.
bool ParseIntPair(const std::string& text, int32_t& X, int32_t& Y);

// Crops the picture, centred, so that the picture plus the extra width and height keep its aspect.
void AdjustExtraSpace(TBitmap& Picture, int32_t ExtraWidth, int32_t ExtraHeight);

// The eight pieces in skin order: upleft, upmid, upright, ctleft, ctright, btleft, btmid, btright.
enum TSkinPiece { spUpLeft, spUpMid, spUpRight, spCtLeft, spCtRight, spBtLeft, spBtMid, spBtRight };

// Where each piece comes from in the skin: the stored pairs (already scaled) laid out as the skin
// ini describes them, each rectangle clipped to the skin (an empty one for a piece wholly outside
// it or of negative size). Computed in 64 bits.
struct TSkinLayout {
    TRect Source[8];
};
TSkinLayout BuildSkinLayout(const int64_t pairs[8][2], int32_t skinWidth, int32_t skinHeight);

// Lays the pieces out over a width by height picture in the order corner, top run, corner, left
// run, right run, corner, bottom run, corner. put receives the part of the skin to copy and where
// its top-left goes. cutAtCorners: every run stops before the corner at its far end and its last
// tile is cut there (the alpha composition); otherwise runs go on to the border.
void LayOutPieces(const TSkinLayout& layout, int32_t width, int32_t height, bool cutAtCorners,
                  const std::function<void(const TRect& source, int32_t x, int32_t y)>& put);

// Composes the skin frame named by FrameFile (its extension replaced by ".ini" and ".bmp") around
// Picture into Dest. False, after the frame error box, when the frame's files are missing or the
// framed picture would have a side over Limits.MaxFramedSide; Dest is then unchanged. Undecodable
// skins raise.
bool DrawSkinFrame(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, int32_t RefSize, bool KeepAspect,
                   const TDecodeLimits& Limits);
bool DrawSkinFrameAlpha(TBitmap& Picture, TBitmap& Dest, const std::string& FrameFile, int32_t RefSize, bool KeepAspect,
                        const TDecodeLimits& Limits);

// A GIF skin into a 32-bit bitmap; pixels of its transparent colour get alpha 0. Transparent tells
// whether the GIF had one.
void LoadBitmap32FromGIFStream(TBitmap32& Bitmap32, TStream& Stream, bool& Transparent);
void LoadBitmap32FromGIF(TBitmap32& Bitmap32, const std::string& FileName, bool& Transparent);

// Blends the pieces of a skin onto a 32-bit canvas (runs cut at the corners), master alpha 255.
void BlendSkinPieces(TBitmap32& canvas, TBitmap32& skin, const TSkinLayout& layout);

}  // namespace zv
