#pragma once
// Free routines over 24-bit bitmaps shared by the viewer, the slideshow, the photo frames and the
// text labels: blending through a mask and at an opacity, fitting, resizing with named filters,
// cropping, reading a JPEG's stored size from its frame header, and loading any picture the engine
// reads into a 24-bit or 32-bit bitmap. None keeps state, so any thread may call them. Bitmaps
// passed by reference are changed in place (the object stays the same); result bitmaps must exist.
// Blended values are rounded to the nearest integer with halves to even, then limited to 0..255.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/classes/decodecontext.h"
#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/bitmap32.h"
#include "platform/pictor/pictorview.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// Value limited to 0..255.
uint8_t ClampByte(int32_t Value);

// Photo takes Background through Mask: with m the blue byte of the mask pixel, alpha =
// (m / 255) * Percent / 100 (single precision, limited to 0..1) and each channel becomes
// Photo * alpha + Background * (1 - alpha). Background's size governs; Photo and Mask are read
// and written only where they are that large. All three are set to 24-bit.
void BlendThroughMask(TBitmap& Background, TBitmap& Photo, TBitmap& Mask, int32_t Percent);

// Result becomes a 24-bit copy of Base with Layer blended in at (X, Y) at Percent per cent
// (limited to 0..100), clipped to Base. A layer origin beyond Base's width or height leaves Result
// untouched.
void BlendLayerAt(TBitmap& Base, TBitmap& Layer, TBitmap& Result, int32_t X, int32_t Y, int32_t Percent);

// Target becomes Source fitted into MaxWidth by MaxHeight, aspect kept, never enlarged (a picture
// that fits is copied); Halftone chooses the HALFTONE stretch over the plain stretch-draw.
void ShrinkBitmapToFit(TBitmap& Source, TBitmap& Target, int32_t MaxWidth, int32_t MaxHeight, bool Halftone);
void ShrinkBitmapToFitHalftone(TBitmap& Source, TBitmap& Target, int32_t MaxWidth, int32_t MaxHeight);

// Resizes Bitmap. Mode: 0 longer side, 1 shorter side, 2 fixed width, 4 exact, 3 and any other
// value fixed height. Limit: 1 only shrinks, 2 only enlarges, other values always resize. Filter:
// 0..4 and 6 the filtered resampler (Box, Triangle, Hermite, Bell, B-Spline, Mitchell), 7 and
// values outside 0..10 the HALFTONE stretch (bilinear when enlarging both ways), 8 the plain
// stretch-draw, 5, 9, 10 the image processing pack's Lanczos3, bilinear and bicubic. A bitmap of
// zero width or height is left as it is; a computed side of 0 becomes 1.
void ResizeBitmap(TBitmap& Bitmap, uint8_t Mode, int32_t Filter, int32_t Width, int32_t Height, int32_t Limit);

// Scales a 32-bit bitmap by Percent (limited to 10..1000; 100 does nothing) with the Lanczos
// stretch, alpha included; the bitmap's stretch filter is Lanczos afterwards.
void ScaleBitmap32(TBitmap32& Bitmap, int32_t Percent);

// Target set to 24-bit and to Source's size, with Source drawn at (0, 0).
void CopyGraphicTo24Bit(TBitmap& Target, const TGraphic& Source);

// Bitmap replaced by its centred Width by Height part (24-bit); nothing happens when Width or
// Height exceeds the bitmap's.
void CropBitmapCentered(TBitmap& Bitmap, int32_t Width, int32_t Height);

// Bitmap cut to the aspect AspectX:AspectY, centred, keeping its pixel format; with AllowSwap a
// portrait bitmap takes the aspect turned. Nothing happens for a non-positive aspect or one the
// bitmap already has.
void CropBitmapToAspect(TBitmap& Bitmap, int32_t AspectX, int32_t AspectY, bool AllowSwap);

int32_t RectWidth(const TRect& R);   // |Right - Left|
int32_t RectHeight(const TRect& R);  // |Bottom - Top|
bool RectIsEmpty(const TRect& R);    // RectWidth or RectHeight is 0
TRect NormalizeRect(const TRect& R);

// The next two bytes of the stream, first byte high; a byte the stream does not have reads as 0.
uint16_t ReadWordBE(TStream& Stream);

// Reads the picture size from the baseline or extended sequential frame header (SOF0, SOF1) of
// a JPEG file. Width and Height are written only when such a header is found; other frame kinds,
// files that do not start with FF D8 and truncated files leave them as they were. A file that
// cannot be opened raises EFOpenError.
void GetJpegImageSize(const std::string& FileName, uint16_t& Width, uint16_t& Height);

// Decodes a JPEG at the smallest DCT scale (1/8, 1/4, 1/2, 1) that still covers TargetWidth by
// TargetHeight; OutWidth and OutHeight receive the stored size (the decoded size when decoded at
// full scale). Shrink: the picture is then fitted into the target size with HALFTONE. A decoding
// failure raises EInvalidGraphic (or the reader's exception).
void LoadJpegToTargetSize(const std::string& FileName, TBitmap& Target, int32_t& OutWidth, int32_t& OutHeight,
                          int32_t TargetWidth, int32_t TargetHeight, bool Shrink);
void LoadJpegFitted(const std::string& FileName, TBitmap& Target, int32_t TargetWidth, int32_t TargetHeight);

// Source nil or of zero width or height: dest is freed (nil). Otherwise dest (created when nil)
// takes a copy of source. Source is never changed.
void AssignBitmap(std::unique_ptr<TBitmap>& dest, const TGraphic* source);

// Sets bitmap to graphic's size, 24-bit, and draws graphic at (0, 0).
void DrawGraphicToBitmap(TBitmap& bitmap, const TGraphic& graphic);

// A width by height picture fitted into a box, aspect kept, never enlarged.
void FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& outWidth, int32_t& outHeight);

// The picture of a finished load as a 24-bit bitmap; with an alpha channel it is blended over
// white (a transparent pixel comes out white), rounding to the nearest value. out keeps to limits,
// those of the load.
void FlattenOverWhite(const TPXBitmap& picture, TBitmap& out, const TDecodeLimits& limits);
// The same for a picture that is no longer needed: its 24-bit pixels become out's without a copy,
// and picture is left empty.
void FlattenOverWhite(TPXBitmap&& picture, TBitmap& out, const TDecodeLimits& limits);
// The fallback loader: any format of the engine into Image (24-bit, alpha blended over white);
// Image is created when nullptr and left nullptr when nothing decoded; the engine's reason then goes
// to the log.
void LoadPictureFile(std::unique_ptr<TBitmap>& Image, const std::string& FileName);
// The same, with the engine's reason for a failure in Reason instead of the log, and the engine's
// decode context in Outcome: what a picture kept although it could not be read whole lacks (a file
// cut short), and what the user is to be told of it.
void LoadPictureFile(std::unique_ptr<TBitmap>& Image, const std::string& FileName, std::string& Reason,
                     TDecodeContext& Outcome);
// The same over a file opened already, read from its start without opening it again.
void LoadPictureFile(std::unique_ptr<TBitmap>& Image, TFileStream& Opened, std::string& Reason,
                     TDecodeContext& Outcome);

// Sizes Bitmap32 to the view's picture and copies its colours; when the picture has an alpha
// channel its values go into the top bytes. Without one the pixels are opaque.
void PictorViewToBitmap32(const TPictorView& View, TBitmap32& Bitmap32);
// Loads a picture of any format the engine reads; HasAlpha tells whether it had an alpha channel.
// Load errors of the engine and file errors reach the caller.
void LoadBitmap32FromStream(TBitmap32& Bitmap32, TStream& Stream, bool& HasAlpha);
void LoadBitmap32FromFile(TBitmap32& Bitmap32, const std::string& FileName, bool& HasAlpha);

}  // namespace zv
