#include "platform/graphics/stretch.h"

#include <algorithm>
#include <cstring>

namespace zv {

namespace {
// Copies one pixel between two bitmaps of any formats.
inline void copyPixel(TBitmap& dest, int32_t dx, int32_t dy, const TBitmap& src, int32_t sx, int32_t sy) {
    dest.PutPixel(dx, dy, src.GetPixel(sx, sy));
    if (dest.PixelFormat() == TPixelFormat::pf32bit)
        dest.ScanLine(dy)[dx * 4 + 3] = src.GetAlpha(sx, sy);
}

int32_t bytesPerPixel(TPixelFormat pf) {
    switch (pf) {
        case TPixelFormat::pf24bit: return 3;
        case TPixelFormat::pf32bit: return 4;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit: return 2;
        case TPixelFormat::pf8bit: return 1;
        default: return 0;
    }
}
}  // namespace

void StretchBlt(TBitmap& dest, const TRect& destRect, const TBitmap& src, const TRect& srcRect, TStretchMode) {
    const int32_t dw = destRect.Right - destRect.Left, dh = destRect.Bottom - destRect.Top;
    const int32_t sw = srcRect.Right - srcRect.Left, sh = srcRect.Bottom - srcRect.Top;
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0 || dest.Empty() || src.Empty()) return;
    // Destination pixels covered, clipped to the destination bitmap.
    const int32_t x0 = std::max(0, std::min(destRect.Left, destRect.Right));
    const int32_t x1 = std::min(dest.Width(), std::max(destRect.Left, destRect.Right));
    const int32_t y0 = std::max(0, std::min(destRect.Top, destRect.Bottom));
    const int32_t y1 = std::min(dest.Height(), std::max(destRect.Top, destRect.Bottom));
    if (x0 >= x1 || y0 >= y1) return;
    const int32_t bpp = bytesPerPixel(dest.PixelFormat());
    const bool sameFormat = bpp > 0 && dest.PixelFormat() == src.PixelFormat() &&
                            (dest.PixelFormat() != TPixelFormat::pf8bit || dest.Palette() == src.Palette());
    for (int32_t y = y0; y < y1; ++y) {
        // Centre of the destination pixel mapped into the source rectangle.
        const int64_t ry = dh > 0 ? (y - destRect.Top) : (destRect.Top - 1 - y);
        const int32_t sy = srcRect.Top + static_cast<int32_t>((ry * 2 + 1) * sh / (2 * int64_t(std::abs(dh))));
        if (sy < 0 || sy >= src.Height()) continue;
        if (sameFormat && dw == sw && dw > 0) {
            // Unscaled rows copy as bytes.
            const int32_t sxStart = srcRect.Left + (x0 - destRect.Left);
            const int32_t a = std::max(x0, x0 + std::max(0, -sxStart));
            const int32_t b = std::min(x1, x0 + (src.Width() - sxStart));
            if (a < b)
                std::memcpy(dest.ScanLine(y) + int64_t(a) * bpp,
                            src.ScanLine(sy) + int64_t(sxStart + (a - x0)) * bpp, size_t(b - a) * size_t(bpp));
            continue;
        }
        for (int32_t x = x0; x < x1; ++x) {
            const int64_t rx = dw > 0 ? (x - destRect.Left) : (destRect.Left - 1 - x);
            const int32_t sx = srcRect.Left + static_cast<int32_t>((rx * 2 + 1) * sw / (2 * int64_t(std::abs(dw))));
            if (sx < 0 || sx >= src.Width()) continue;
            if (sameFormat) std::memcpy(dest.ScanLine(y) + int64_t(x) * bpp, src.ScanLine(sy) + int64_t(sx) * bpp, size_t(bpp));
            else copyPixel(dest, x, y, src, sx, sy);
        }
    }
}

}  // namespace zv
