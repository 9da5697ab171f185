/*
 * Blends a photo with a plain or textured layer through a grey mask, or lays a mask with
 * transparency over it. The overloads with separate arguments pack them into TMaskFrameOptions and
 * call the matching overload that does the work. ComposeMaskFrame prepares the layer and the
 * stretched mask, but passes mode 11 on to ComposeMaskFrameAlpha. The photo bitmap is both input
 * and result.
 */
#include "decor/maskFrame.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "decor/frameCommon.h"
#include "decor/lowerLayers.h"
#include "formats/GraphicKitFormats.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/picture.h"
#include "platform/graphics/stretch.h"

namespace zv {

namespace {

// Landscape against portrait, compared strictly: a square picture is neither.
bool orientationsDiffer(int32_t mw, int32_t mh, int32_t pw, int32_t ph) {
    // A 300x200 mask differs from a 200x300 photo and gets turned; with a 200x200 photo neither
    // test holds and the mask stays as it is.
    return (mw > mh && pw < ph) || (mw < mh && pw > ph);
}

// The turn goes through a temporary TBitmap, the type RotateBitmapCW is given elsewhere here too.
void rotate32CW(TBitmap32& b) {
    TBitmap t;
    b.AssignTo(t);
    RotateBitmapCW(t);
    b.Assign(t);
}

}  // namespace

// The parts are joined without a separator, so AppPath has to end with one.
std::string MaskFolder() {
    return AppPath + "Mask/";
}

// A file that yields no picture leaves the bitmap as it was, and that early return also keeps the
// modulo below from dividing by zero. Tiles repeat from the top left: with a tile 64 wide, column
// 130 takes tile column 2. Both bitmaps are 24-bit, hence the 3 bytes per pixel.
void FillWithPictureFile(TBitmap& Bitmap, const std::string& FileName) {
    // The registry holds the picture classes once the format library has started.
    StartGraphicKit();
    TPicture picture;
    picture.LoadFromFile(FileName);
    if (picture.Graphic() == nullptr || picture.Graphic()->Empty()) return;
    TBitmap tile;
    CopyGraphicTo24Bit(tile, *picture.Graphic());
    Bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    const int32_t tw = tile.Width(), th = tile.Height();
    for (int32_t y = 0; y < Bitmap.Height(); ++y) {
        const uint8_t* src = tile.ScanLine(y % th);
        uint8_t* row = Bitmap.ScanLine(y);
        for (int32_t x = 0; x < Bitmap.Width(); ++x) std::copy(src + 3 * (x % tw), src + 3 * (x % tw) + 3, row + 3 * x);
    }
}

namespace {

// Designated initialisers must follow the order in which TMaskFrameOptions declares its fields, so
// moving a field there means moving it here.
TMaskFrameOptions optionsOf(int32_t mode, TColor color, const std::string& textureFile, int32_t opacity,
                            bool autoRotate, bool randomPick, bool reloadFirst, bool useStretchDraw) {
    return TMaskFrameOptions{.Mode = mode,
                             .Color = color,
                             .TextureFile = textureFile,
                             .Opacity = opacity,
                             .AutoRotate = autoRotate,
                             .RandomPick = randomPick,
                             .ReloadFirst = reloadFirst,
                             .UseStretchDraw = useStretchDraw};
}

}  // namespace

// The false at the end stands for UseStretchDraw, which this signature does not offer.
bool DrawMaskFrame(TBitmap& Bitmap, const std::string& MaskFile, int32_t Mode, TColor Color,
                   const std::string& TextureFile, int32_t Opacity, bool AutoRotate, bool RandomPick,
                   bool ReloadFirst) {
    return DrawMaskFrame(Bitmap, MaskFile,
                         optionsOf(Mode, Color, TextureFile, Opacity, AutoRotate, RandomPick, ReloadFirst, false));
}

bool ComposeMaskFrame(TBitmap& Bitmap, const std::string& MaskFile, int32_t Mode, TColor Color,
                      const std::string& TextureFile, int32_t Opacity, bool AutoRotate, bool RandomPick,
                      bool ReloadFirst, bool UseStretchDraw) {
    return ComposeMaskFrame(
        Bitmap, MaskFile,
        optionsOf(Mode, Color, TextureFile, Opacity, AutoRotate, RandomPick, ReloadFirst, UseStretchDraw));
}

bool ComposeMaskFrameAlpha(TBitmap& Bitmap, const std::string& MaskFile, int32_t Mode, TColor Color,
                           const std::string& TextureFile, int32_t Opacity, bool AutoRotate, bool RandomPick,
                           bool ReloadFirst, bool UseStretchDraw) {
    return ComposeMaskFrameAlpha(
        Bitmap, MaskFile,
        optionsOf(Mode, Color, TextureFile, Opacity, AutoRotate, RandomPick, ReloadFirst, UseStretchDraw));
}

// Works on a copy, so the caller's UseStretchDraw keeps its value.
bool DrawMaskFrame(TBitmap& Bitmap, const std::string& MaskFile, const TMaskFrameOptions& Options) {
    TMaskFrameOptions halftone = Options;
    halftone.UseStretchDraw = false;
    return ComposeMaskFrame(Bitmap, MaskFile, halftone);
}

// An empty photo returns false, while a mask that cannot be loaded raises EInvalidGraphic, so
// callers have two kinds of failure to handle.
bool ComposeMaskFrame(TBitmap& Bitmap, const std::string& MaskFile, const TMaskFrameOptions& Options) {
    // The photo is reloaded before its size is taken: the layer and the mask are made for the
    // picture they are blended with, the whole one.
    if (Options.ReloadFirst) EnsureFullSizeImage();
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    if (w <= 0 || h <= 0) return false;
    const int32_t mode = Options.Mode;
    TBitmap layer(w, h, TPixelFormat::pf24bit);
    TBitmap stretched(w, h, TPixelFormat::pf24bit);
    // Mode 1 starts from the colour as well, so a texture that is missing or has an unsupported
    // extension leaves a plain colour layer instead of an undefined one.
    layer.Canvas().Brush.Color = (mode == 0 || mode == 1) ? Options.Color : clWhite;
    layer.Canvas().FillRect(Rect(0, 0, w, h));
    if (mode == 1 && FileExists(Options.TextureFile) && IsSupportedImageExt(Options.TextureFile))
        FillWithPictureFile(layer, Options.TextureFile);
    // The overlay always runs at full opacity and turns its mask.
    if (mode == 11) {
        // The overlay reads its opacity and turning from this copy, so a caller's opacity of 40
        // has no effect in mode 11, though it does when ComposeMaskFrameAlpha is called directly.
        TMaskFrameOptions overlay = Options;
        overlay.TextureFile.clear();
        overlay.Opacity = 100;
        overlay.AutoRotate = true;
        return ComposeMaskFrameAlpha(Bitmap, MaskFile, overlay);
    }

    std::unique_ptr<TBitmap> mask = std::make_unique<TBitmap>();
    // The loader is handed the owning pointer itself, which is why the pointer is tested again
    // afterwards.
    LoadPictureFile(mask, MaskFile);
    if (!mask || mask->Empty()) throw EInvalidGraphic("Cannot load the mask picture " + MaskFile);
    mask->SetPixelFormat(TPixelFormat::pf24bit);
    // The turn has to precede the stretch: once stretched, the mask has the photo's size and its
    // own orientation is lost.
    if (Options.AutoRotate && orientationsDiffer(mask->Width(), mask->Height(), w, h)) RotateBitmapCW(*mask);
    StretchBlt(stretched, Rect(0, 0, w, h), *mask, Rect(0, 0, mask->Width(), mask->Height()),
               Options.UseStretchDraw ? COLORONCOLOR : HALFTONE);
    BlendThroughMask(layer, Bitmap, stretched, Options.Opacity);
    return true;
}

// The photo is changed only at the last step, so a false return leaves it as it was.
bool ComposeMaskFrameAlpha(TBitmap& Bitmap, const std::string& MaskFile, const TMaskFrameOptions& Options) {
    if (!FileExists(MaskFile)) {
        ShowFrameMessage("错误：图像文件不存在\r\n" + MaskFile);
        return false;
    }
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    if (w <= 0 || h <= 0) return false;
    TBitmap32 mask;
    bool hasAlpha = false;
    LoadBitmap32FromFile(mask, MaskFile, hasAlpha);
    if (mask.Empty()) return false;
    if (Options.AutoRotate && orientationsDiffer(mask.Width(), mask.Height(), w, h)) rotate32CW(mask);
    if (!hasAlpha) {
        // Without alpha the colour of the centre pixel is the see-through key.
        const TColor32 key = mask.GetPixel(mask.Width() / 2, mask.Height() / 2) & 0x00FFFFFF;
        // Colours are compared without their alpha byte. Matching pixels anywhere in the mask
        // become transparent, not just those connected to the centre, and they keep their colour
        // bits.
        for (int32_t y = 0; y < mask.Height(); ++y) {
            TColor32* row = mask.ScanLine(y);
            for (int32_t x = 0; x < mask.Width(); ++x)
                if ((row[x] & 0x00FFFFFF) == key) row[x] &= 0x00FFFFFF;
        }
    }
    TBitmap32 resampled(w, h);
    // Opaque mode copies the mask's alpha along with its colours into the resampled bitmap; the
    // actual blending waits until that bitmap is drawn on the photo.
    mask.DrawMode = dmOpaque;
    mask.StretchFilter = sfLinear;
    resampled.Draw(Rect(0, 0, w, h), Rect(0, 0, mask.Width(), mask.Height()), mask);
    resampled.DrawMode = dmBlend;
    resampled.CombineMode = cmBlend;
    // Percent becomes 0 to 255 with rounding: 50 gives 127.5 and so 128, while 150 is clamped to
    // 100 and gives 255.
    resampled.MasterAlpha = static_cast<uint8_t>(std::lround(std::clamp(Options.Opacity, 0, 100) * 255.0 / 100.0));
    TBitmap32 photo = Opaque32(Bitmap);
    photo.Draw(0, 0, resampled);
    CopyColours(photo, Bitmap);
    return true;
}

}  // namespace zv
