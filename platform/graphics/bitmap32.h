#pragma once
// TBitmap32: a 32-bit bitmap with alpha in the manner of Graphics32. Pixels are TColor32 values
// 0xAARRGGBB (in memory blue, green, red, alpha), rows top-down without padding. Drawing one
// TBitmap32 onto another copies (dmOpaque) or blends through each pixel's alpha scaled by the
// source's MasterAlpha (dmBlend); a drawing into a rectangle of another size is stretched with the
// source's StretchFilter. The pixels live in a 32-bit TBitmap, whose canvas is the device context
// that class-library drawing goes through.

#include <cstdint>

#include "platform/graphics/bitmap.h"

namespace zv {

using TColor32 = uint32_t;

constexpr TColor32 Color32(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return (TColor32(a) << 24) | (TColor32(r) << 16) | (TColor32(g) << 8) | TColor32(b);
}
// An opaque TColor32 of a class-library colour (0x00BBGGRR).
constexpr TColor32 Color32(TColor c) {
    return Color32(GetRValue(c), GetGValue(c), GetBValue(c));
}
constexpr TColor WinColor(TColor32 c) {
    return RGB(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
}
constexpr uint8_t AlphaComponent(TColor32 c) {
    return uint8_t(c >> 24);
}

enum TDrawMode { dmOpaque, dmBlend };
// cmBlend lays the colour over an opaque background (the result is opaque); cmMerge composes
// "source over destination" with both alphas (Porter-Duff).
enum TCombineMode { cmBlend, cmMerge };
// sfNearest: nearest pixel; sfDraft: area average; sfLinear: bilinear; sfCosine: Hermite; sfSpline:
// cubic B-spline; sfLanczos: Lanczos with three lobes; sfMitchell: Mitchell-Netravali.
enum TStretchFilter { sfNearest, sfDraft, sfLinear, sfCosine, sfSpline, sfLanczos, sfMitchell };

class TBitmap32 : public TGraphic {
public:
    TBitmap32();
    TBitmap32(int32_t width, int32_t height);
    ~TBitmap32() override;
    // Bitmaps move as values (the canvas stays with its object); copies are made with Assign.
    TBitmap32(TBitmap32&& other) noexcept;
    TBitmap32& operator=(TBitmap32&& other) noexcept;

    const char* ClassName() const override { return "TBitmap32"; }
    int32_t Width() const override { return bitmap_.Width(); }
    int32_t Height() const override { return bitmap_.Height(); }
    void SetWidth(int32_t value) override { SetSize(value, Height()); }
    void SetHeight(int32_t value) override { SetSize(Width(), value); }
    // A new size clears every pixel to 0 (transparent black); a size over the pixel budget raises
    // EOutOfMemory and leaves the bitmap as it was.
    void SetSize(int32_t width, int32_t height);
    void Delete() { SetSize(0, 0); }

    // Rows top-down; ScanLine raises EInvalidGraphicOperation outside the bitmap.
    TColor32* Bits() { return reinterpret_cast<TColor32*>(bitmap_.Bits()); }
    const TColor32* Bits() const { return reinterpret_cast<const TColor32*>(bitmap_.Bits()); }
    TColor32* ScanLine(int32_t y) { return reinterpret_cast<TColor32*>(bitmap_.ScanLine(y)); }
    const TColor32* ScanLine(int32_t y) const { return reinterpret_cast<const TColor32*>(bitmap_.ScanLine(y)); }
    // Pixel access; outside the bitmap reads give 0 and writes do nothing.
    TColor32 GetPixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, TColor32 c);

    void Clear(TColor32 fill = 0);
    // Fills the rectangle (clipped) with c, copying it as it is.
    void FillRect(const TRect& rect, TColor32 c);
    // Sets every pixel's alpha.
    void ResetAlpha(uint8_t alpha = 255);

    TDrawMode DrawMode = dmOpaque;
    TCombineMode CombineMode = cmBlend;
    uint8_t MasterAlpha = 255;
    TStretchFilter StretchFilter = sfNearest;

    // Draws src at (x, y) of this bitmap, clipped, with src's draw mode.
    void Draw(int32_t x, int32_t y, const TBitmap32& src);
    // Draws srcRect of src into dstRect of this bitmap, stretched with src's filter when the sizes
    // differ. srcRect is clipped to src (the scale follows the clipped part); dstRect is clipped
    // to this bitmap without changing the scale.
    void Draw(const TRect& dstRect, const TRect& srcRect, const TBitmap32& src);
    void DrawTo(TBitmap32& dst, int32_t x, int32_t y) const { dst.Draw(x, y, *this); }
    void DrawTo(TBitmap32& dst, const TRect& dstRect) const { dst.Draw(dstRect, Rect(0, 0, Width(), Height()), *this); }

    // The device context of the pixels (class-library drawing; colours keep the alpha byte they
    // find, except where the drawing routine says otherwise).
    TCanvas& Canvas() { return bitmap_.Canvas(); }
    // The pixels as a 32-bit class-library bitmap.
    const TBitmap& AsBitmap() const { return bitmap_; }

    // Draws onto a device context: the colours are copied (stretched by the canvas's stretch mode).
    void Draw(TCanvas& canvas, const TRect& rect) const override;
    // From another TBitmap32 (pixels and settings), from a TBitmap (a 32-bit one keeps its alpha;
    // every other format becomes opaque, and a transparent bitmap's transparent colour gets alpha
    // 0) or from any graphic (drawn, opaque).
    void Assign(const TGraphic& source) override;
    // A 32-bit copy with alpha.
    void AssignTo(TBitmap& dest) const;
    // BMP files through the 32-bit bitmap.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

private:
    TBitmap bitmap_;
};

// Blends colour f over b with alpha a (0..255), rounding; the result is opaque.
TColor32 BlendColor32(TColor32 f, TColor32 b, uint32_t a);
// Composes f with alpha a over b with its own alpha ("source over"); the alphas combine.
TColor32 MergeColor32(TColor32 f, TColor32 b, uint32_t a);

}  // namespace zv
