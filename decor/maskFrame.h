#pragma once
// Torn-edge mask frames ("撕边边框"): a grey mask picture stretched to the photo decides pixel by
// pixel how much of the photo remains; where it is dark the photo gives way to a plain colour or a
// tiled texture. Mode 11 lays a mask with its own alpha over the photo instead. Masks are ordinary
// pictures decoded by content.

#include <cstdint>
#include <string>

#include "platform/graphics/bitmap.h"

namespace zv {

// The folder of the shipped masks: AppPath + "Mask/".
std::string MaskFolder();

// What one torn-edge frame asks for, beside the photo and the mask file.
struct TMaskFrameOptions {
    // 0 colour under the mask, 1 colour then a tiled texture, 11 alpha overlay; any other value
    // leaves the layer under the mask white.
    int32_t Mode = 0;
    TColor Color = clWhite;
    std::string TextureFile{};    // the texture of mode 1
    int32_t Opacity = 100;        // percent
    bool AutoRotate = true;       // the mask is turned when its orientation differs from the photo's
    bool RandomPick = false;      // a mask is picked at random from MaskFolder; the pick is not used
    bool ReloadFirst = false;     // the photo is reloaded at full size first
    bool UseStretchDraw = false;  // the mask is stretched by dropping and repeating pixels, not halftone
};

// False when nothing was composed (mode 11 without its mask file, after the box; a photo whose size
// changed under a reload). DrawMaskFrame stretches the mask by halftone whatever UseStretchDraw
// says; ComposeMaskFrameAlpha, the alpha overlay, uses Opacity and AutoRotate of the options.
bool DrawMaskFrame(TBitmap& Bitmap, const std::string& MaskFile, const TMaskFrameOptions& Options);
bool ComposeMaskFrame(TBitmap& Bitmap, const std::string& MaskFile, const TMaskFrameOptions& Options);
bool ComposeMaskFrameAlpha(TBitmap& Bitmap, const std::string& MaskFile, const TMaskFrameOptions& Options);
// The same with the options one by one.
bool DrawMaskFrame(TBitmap& Bitmap, const std::string& MaskFile, int32_t Mode, TColor Color,
                   const std::string& TextureFile, int32_t Opacity, bool AutoRotate, bool RandomPick, bool ReloadFirst);
bool ComposeMaskFrame(TBitmap& Bitmap, const std::string& MaskFile, int32_t Mode, TColor Color,
                      const std::string& TextureFile, int32_t Opacity, bool AutoRotate, bool RandomPick,
                      bool ReloadFirst, bool UseStretchDraw);
bool ComposeMaskFrameAlpha(TBitmap& Bitmap, const std::string& MaskFile, int32_t Mode, TColor Color,
                           const std::string& TextureFile, int32_t Opacity, bool AutoRotate, bool RandomPick,
                           bool ReloadFirst, bool UseStretchDraw);

// Tiles the picture of the file (loaded through the picture registry) over the whole bitmap, from
// its top-left corner.
void FillWithPictureFile(TBitmap& Bitmap, const std::string& FileName);

}  // namespace zv
