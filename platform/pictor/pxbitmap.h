#pragma once
// The Pictor pack's decoded-image containers. TPXBitmap is the buffer every engine reader fills:
// rows top-down, each padded to a multiple of 4 bytes, px24RGB pixels stored blue, green, red, a
// set bit of a px1Bit row is white (most significant bit first), an optional 8-bit alpha plane of
// the same size. TPXMask is the 8-bit alpha mask that the BMP, icon, GIF, TIFF and TGA readers hand
// back to the load steps. Neither touches any window: both are safe on any thread (one at a time).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/allocgate.h"

#include "platform/graphics/types.h"

namespace zv {

class TBitmap;

// A colour of three bytes stored blue, green, red: the engine's palettes and colour maps.
struct TRGB {
    uint8_t b = 0;
    uint8_t g = 0;
    uint8_t r = 0;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

constexpr TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) {
    return TRGB{b, g, r};
}
// TColor (0x00BBGGRR) to and from TRGB.
constexpr TRGB TColor2TRGB(TColor c) {
    return TRGB{GetBValue(c), GetGValue(c), GetRValue(c)};
}
constexpr TColor TRGB2TColor(TRGB c) {
    return RGB(c.r, c.g, c.b);
}

// Pixel layouts of a TPXBitmap.
//   px1Bit      1 bit per pixel, most significant bit first, set = white (or palette entry 1)
//   px8Palette  one palette index per pixel
//   px8Gray     one gray byte per pixel
//   px16Gray    one host-order 16-bit gray word per pixel
//   px24RGB     blue, green, red bytes
//   px32f       one 32-bit float gray value per pixel, 0.0 black to 1.0 white
//   pxRGB48     red, green, blue host-order 16-bit words
//   pxCMYK      four bytes C, M, Y, K, each stored inverted (255 - ink)
//   pxCIELab    three bytes L (0..255 for 0..100), a, b (signed bytes)
enum TPXPixelFormat : int32_t {
    pxNone = 0,
    px1Bit,
    px8Palette,
    px8Gray,
    px16Gray,
    px24RGB,
    px32f,
    pxRGB48,
    pxCMYK,
    pxCIELab
};

int32_t PXBitsPerPixel(TPXPixelFormat pf);

// An alpha mask: one value per pixel, 255 opaque. Only 8 bits per value are supported (the readers
// allocate nothing else). Full stays true while every value is known to be 255.
class TPXMask {
public:
    TPXMask() = default;
    // Zero-filled values; raises EOutOfMemory past the pixel budget of limits (the decode's that
    // the mask serves). Full becomes false (0 values).
    void Allocate(int32_t width, int32_t height, int32_t bitsPerPixel, const TDecodeLimits& limits);
    void Fill(uint8_t value);
    void SetPixel(int32_t x, int32_t y, uint8_t value);  // outside: ignored
    uint8_t GetPixel(int32_t x, int32_t y) const;        // outside: 0
    uint8_t* Scanline(int32_t y);                        // nullptr outside
    const uint8_t* Scanline(int32_t y) const;
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BitsPerPixel() const { return 8; }
    int32_t RowLen() const { return width_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    // Scans every value and sets Full to whether none is below 255.
    void SyncFull();
    bool Full = false;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    TPixelStore data_;
};

class TPXBitmap {
public:
    TPXBitmap() = default;
    ~TPXBitmap();
    TPXBitmap(const TPXBitmap&) = delete;
    TPXBitmap& operator=(const TPXBitmap&) = delete;

    // Gives the buffer width x height pixels of format pf, zero-filled; a call with the size and
    // format the buffer already has keeps its pixels. The size is checked against the pixel budget
    // of limits, the decode's that the buffer serves, first (EOutOfMemory, the buffer unchanged). A 0 size empties the
    // buffer. The alpha channel is reallocated at the new size (filled with 255) when there is one. Palette formats get
    // a gray ramp (two entries black and white for px1Bit) unless a palette was set.
    void Allocate(int32_t width, int32_t height, TPXPixelFormat pf, const TDecodeLimits& limits);
    void FreeImage();  // size 0, format pxNone, no alpha, palette reset

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    TPXPixelFormat PixelFormat() const { return pf_; }
    int32_t BitCount() const { return PXBitsPerPixel(pf_); }
    int32_t RowLen() const { return rowLen_; }  // bytes per row, a multiple of 4
    bool Empty() const { return width_ == 0 || height_ == 0; }

    // Row y, 0 at the top; nullptr outside the buffer.
    uint8_t* GetScanline(int32_t y);
    const uint8_t* GetScanline(int32_t y) const;
    uint8_t* Scanline(int32_t y) { return GetScanline(y); }
    const uint8_t* Scanline(int32_t y) const { return GetScanline(y); }
    uint8_t* Bits() { return data_.data(); }
    const uint8_t* Bits() const { return data_.data(); }

    // Palette of px8Palette (and px1Bit): 256 entries; PaletteUsed counts the entries in use.
    TRGB GetPaletteColor(int32_t index) const;        // black outside
    void SetPaletteColor(int32_t index, TRGB color);  // ignored outside 0..255
    int32_t PaletteUsed() const { return paletteUsed_; }
    void SetPaletteUsed(int32_t count);  // clamped to 0..256
    const std::vector<TRGB>& Palette() const { return palette_; }

    // Pixel as a colour (palette, gray and colour formats alike); black outside.
    TRGB GetPixel(int32_t x, int32_t y) const;
    // Sets a pixel of px24RGB, px8Gray (luma), px1Bit (white when the colour is light) buffers.
    void SetPixel(int32_t x, int32_t y, TRGB color);
    void Fill(TRGB color);  // every pixel (palette formats: the nearest entry)

    // The alpha channel: a px8Gray buffer of the same size, created with every value 255.
    bool HasAlphaChannel() const { return alpha_ != nullptr; }
    TPXBitmap& AlphaChannel();
    const TPXBitmap* AlphaChannelOrNull() const { return alpha_.get(); }
    void RemoveAlphaChannel() { alpha_.reset(); }
    // Full is kept by the code that writes alpha values: true while every value is 255.
    bool AlphaFull() const { return alphaFull_; }
    void SetAlphaFull(bool full) { alphaFull_ = full; }
    // Scans the alpha channel; true when there is none or every value is 255.
    bool IsAlphaOpaque() const;
    // Copies a mask into the alpha channel (sizes may differ: the common top-left part is copied,
    // the rest stays 255).
    void CopyAlphaFromMask(const TPXMask& mask);

    // Deep copy: pixels, palette, alpha channel. Assigning an empty buffer empties this one.
    void Assign(const TPXBitmap& source);
    // Exchanges every content with other.
    void Swap(TPXBitmap& other) noexcept;

    // Converts the pixels to pf in place. To px24RGB from every format; from px24RGB to px8Gray,
    // px1Bit (threshold at mid gray), px8Palette (a 3-3-2 colour cube when the pixels have more
    // than 256 colours, else the exact colours), px16Gray, pxRGB48, pxCMYK. Other pairs go
    // through px24RGB. The alpha channel stays.
    void ConvertTo(TPXPixelFormat pf);
    // Changes the size keeping the top-left content; new pixels get fill (and alpha fillAlpha when
    // there is an alpha channel). Crops when smaller. The new size is checked against limits (the
    // decode's that the buffer serves) first.
    void Resize(int32_t width, int32_t height, const TDecodeLimits& limits, TRGB fill = TRGB{},
                uint8_t fillAlpha = 255);
    // Copies src into this buffer at (x, y), clipped; both must have the same pixel format.
    void CopyRectFrom(const TPXBitmap& src, int32_t x, int32_t y);

    // True when every palette entry (px8Palette) or every pixel (px24RGB) has equal blue, green and
    // red; true for every other format.
    bool IsGrayScale() const;

    // px24RGB copy into a class-library bitmap (pf24bit), and back. dest takes limits (those of
    // the decode that made this picture) into its context first, and is sized within them.
    void CopyToTBitmap(TBitmap& dest, const TDecodeLimits& limits) const;
    // The same picture in dest, handing a px24RGB picture's pixels over without a copy; leaves this
    // empty (without its alpha channel either).
    void MoveToTBitmap(TBitmap& dest, const TDecodeLimits& limits);
    void CopyFromTBitmap(const TBitmap& source);

private:
    // Allocate without the budget, for a buffer as large as one the budget already admitted (a
    // conversion, an alpha channel of this bitmap's size).
    void allocateAdmitted(int32_t width, int32_t height, TPXPixelFormat pf);
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rowLen_ = 0;
    TPXPixelFormat pf_ = pxNone;
    TPixelStore data_;
    std::vector<TRGB> palette_ = std::vector<TRGB>(256);
    int32_t paletteUsed_ = 0;
    bool paletteSet_ = false;
    std::unique_ptr<TPXBitmap> alpha_;
    bool alphaFull_ = true;
    void defaultPalette();
};

// One layer of a layered picture (PSD layers).
struct TPXLayer {
    TPXLayer() : Bitmap(std::make_unique<TPXBitmap>()) {}
    std::unique_ptr<TPXBitmap> Bitmap;
    int32_t PosX = 0;
    int32_t PosY = 0;
    int32_t Transparency = 255;  // opacity 0..255
    std::string Name;
    bool Visible = true;
    bool IsMask = false;
    bool Clipping = false;
};
using TPXLayerList = std::vector<std::unique_ptr<TPXLayer>>;

}  // namespace zv
