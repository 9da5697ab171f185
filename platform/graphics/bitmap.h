#pragma once
// TBitmap: a device-independent bitmap in the platform's manner. Rows are stored top-down, each
// padded to a multiple of 4 bytes; 24-bit pixels are blue, green, red; 32-bit pixels blue, green,
// red, alpha; 15-bit 5-5-5 and 16-bit 5-6-5 with blue in the low bits; 1, 4 and 8 bits index a
// palette of up to 256 entries (most significant bits first).

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/classes/allocgate.h"

#include "platform/graphics/graphic.h"
#include "platform/graphics/types.h"

namespace zv {

enum class TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Bits per pixel of a format; 0 for pfCustom. The device format is 32 bits here.
int32_t PixelFormatBits(TPixelFormat pf);

enum TStretchMode : int32_t { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };

class TBitmap;

struct TBrush {
    TColor Color = clWhite;
};

struct TPen {
    TColor Color = clBlack;
    int32_t Width = 1;
};

// The drawing surface of one bitmap.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
    TBrush Brush;
    TPen Pen;
    TStretchMode StretchMode = COLORONCOLOR;

    TBitmap& Bitmap() const { return bitmap_; }
    void FillRect(const TRect& rect);
    void Draw(int32_t x, int32_t y, const TGraphic& graphic);
    void StretchDraw(const TRect& rect, const TGraphic& graphic);
    // Copies srcRect of source into destRect, stretched with StretchMode.
    void CopyRect(const TRect& destRect, const TCanvas& source, const TRect& srcRect);
    TColor Pixel(int32_t x, int32_t y) const;  // clNone outside the bitmap
    void SetPixel(int32_t x, int32_t y, TColor color);
    // Canvas locks serialise drawing on one bitmap from several threads.
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    bool TryLock() { return lock_.try_lock(); }

private:
    TBitmap& bitmap_;
    std::recursive_mutex lock_;
};

class TBitmap : public TGraphic {
public:
    TBitmap();
    TBitmap(int32_t width, int32_t height, TPixelFormat pf = TPixelFormat::pf24bit);
    ~TBitmap() override;
    // Bitmaps move as values (the canvas stays with its object); copies are made with Assign.
    TBitmap(TBitmap&& other) noexcept;
    TBitmap& operator=(TBitmap&& other) noexcept;

    const char* ClassName() const override { return "TBitmap"; }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    void SetWidth(int32_t value) override { SetSize(value, height_); }
    void SetHeight(int32_t value) override { SetSize(width_, value); }
    // Resizes keeping the overlapping top-left part; new pixels are 0. A size over the pixel budget
    // raises EOutOfMemory and leaves the bitmap as it was.
    void SetSize(int32_t width, int32_t height);

    TPixelFormat PixelFormat() const { return pf_; }
    // Changes the format, converting the pixels (to a palette format by the nearest palette entry).
    void SetPixelFormat(TPixelFormat pf);
    int32_t BitsPerPixel() const { return PixelFormatBits(pf_); }
    int32_t RowBytes() const { return stride_; }

    // Row y, 0 at the top. Raises EInvalidGraphicOperation "Scan line index out of range".
    uint8_t* ScanLine(int32_t y);
    const uint8_t* ScanLine(int32_t y) const;
    uint8_t* Bits() { return data_.data(); }
    const uint8_t* Bits() const { return data_.data(); }
    size_t ByteCount() const { return data_.size(); }

    const std::vector<TRGBQuad>& Palette() const { return palette_; }
    void SetPalette(std::vector<TRGBQuad> palette);  // at most 256 entries are kept

    // Pixel access as 0x00BBGGRR colours (palette formats look the index up).
    TColor GetPixel(int32_t x, int32_t y) const;
    void PutPixel(int32_t x, int32_t y, TColor color);
    // The alpha byte of a 32-bit pixel (255 for every other format).
    uint8_t GetAlpha(int32_t x, int32_t y) const;

    TCanvas& Canvas() { return *canvas_; }
    const TCanvas& Canvas() const { return *canvas_; }

    bool Transparent() const override { return transparent_; }
    void SetTransparent(bool v) { transparent_ = v; }
    TColor TransparentColor = clNone;

    // A deep copy of another TBitmap; any other graphic is drawn into a 24-bit bitmap of its size.
    void Assign(const TGraphic& source) override;
    void Draw(TCanvas& canvas, const TRect& rect) const override;
    // BMP file (BITMAPFILEHEADER + BITMAPINFOHEADER, uncompressed).
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) const override;

    void FreeImage();  // size 0 by 0, format kept
    // Takes over pixels laid out as this class keeps them (rows top-down, each padded to 4 bytes)
    // without copying them; the store must hold exactly width by height pixels of format pf, which
    // is not a palette format. Raises EInvalidGraphicOperation otherwise.
    void AdoptPixels(int32_t width, int32_t height, TPixelFormat pf, TPixelStore&& pixels);
    // Exchanges pixels, size, format and palette with other (the objects themselves stay).
    void SwapContent(TBitmap& other) noexcept;
    // Has the pixels, made but not yet written, kept in small pages (TPixelStore::KeepSmallPages).
    void KeepSmallPages() noexcept { data_.KeepSmallPages(); }
    // Hands the whole pages inside rows first..first+count-1 back to the system: for a bitmap read
    // once from the top down into another one, whose rows there are never read again. They read
    // zero afterwards.
    void ReleaseRows(int32_t first, int32_t count) noexcept;
    bool SameContent(const TBitmap& other) const;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t stride_ = 0;
    TPixelFormat pf_ = TPixelFormat::pfDevice;
    bool transparent_ = false;
    TPixelStore data_;
    std::vector<TRGBQuad> palette_;
    std::unique_ptr<TCanvas> canvas_;
    void reshape(int32_t width, int32_t height, TPixelFormat pf, bool keep);
};

// Nearest palette index for a colour (squared distance).
uint8_t NearestPaletteIndex(const std::vector<TRGBQuad>& palette, TColor color);

}  // namespace zv
