// StretchBlt: the platform's stretch modes on the two-pass engine.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics/stretch.h"

namespace zv {

// ---- StretchBlt

namespace {

// Copies a rectangle of one bitmap onto a rectangle of another, scaling and mirroring on the way.
// StretchBlt has setupAxis fill one Axis per direction with the unclipped mapping and the run of
// destination pixels to draw, and both copy routines work from those two records. One picks the
// nearest source pixel; the other builds tap tables and runs the resampling engine. A size of 0
// here marks a format that is not copied byte for byte: it goes through GetPixel and PutPixel or a
// converted 32-bit copy.
int32_t bytesPerPixel(TPixelFormat pf) {
    switch (pf) {
        case TPixelFormat::pf24bit:
            return 3;
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf32bit:
            return 4;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
            return 2;
        case TPixelFormat::pf8bit:
            return 1;
        default:
            return 0;
    }
}

// One axis of the copy: the unclipped rectangles, and the destination pixels that are drawn.
struct Axis {
    int32_t dl = 0;  // first destination pixel of the unclipped rectangle
    int32_t dn = 0;  // its length
    int32_t sl = 0;  // first source pixel of the unclipped rectangle
    int32_t sn = 0;  // its length
    bool flip = false;
    int32_t first = 0;  // drawn destination pixels: dl + first .. dl + last - 1
    int32_t last = 0;

    // Position p (0..dn-1) of destination offset d, after mirroring.
    int64_t pos(int64_t d) const { return flip ? dn - 1 - d : d; }
    // The nearest source pixel of destination offset d.
    int32_t nearest(int64_t d) const { return sl + static_cast<int32_t>((pos(d) * 2 + 1) * sn / (2 * int64_t(dn))); }
};

// Clips one axis; false when nothing is drawn.
bool setupAxis(Axis& a, int32_t d0, int32_t d1, int32_t s0, int32_t s1, int32_t destSize, int32_t srcSize) {
    a.dl = std::min(d0, d1);
    a.dn = std::abs(d1 - d0);
    a.sl = std::min(s0, s1);
    a.sn = std::abs(s1 - s0);
    // Two reversed rectangles cancel out; the copy is mirrored when exactly one of them runs
    // backwards.
    a.flip = (d1 < d0) != (s1 < s0);
    // lo and hi are offsets from dl, not bitmap columns: with dl = -3 the first three positions
    // fall off the edge and lo is 3.
    const int64_t lo = std::max<int64_t>(0, -int64_t(a.dl));
    const int64_t hi = std::min<int64_t>(a.dn, int64_t(destSize) - a.dl);
    if (lo >= hi) return false;
    // Keep the destination pixels whose source centre lies inside the source bitmap; they form one
    // run because the mapping is monotonic.
    int64_t first = -1, last = -1;
    for (int64_t d = lo; d < hi; ++d) {
        // The source is sampled at the destination pixel's centre: for 6 pixels onto 2, offset 0
        // gives 1 * 6 / 4 = 1 and offset 1 gives 3 * 6 / 4 = 4.
        const int32_t s = a.nearest(d);
        if (s >= 0 && s < srcSize) {
            if (first < 0) first = d;
            last = d + 1;
        } else if (first >= 0) {
            break;
        }
    }
    if (first < 0) return false;
    // A non-empty run also proves that the source rectangle and the bitmap share a pixel, so the
    // index limits in stretchHalftone satisfy lo <= hi.
    a.first = static_cast<int32_t>(first);
    a.last = static_cast<int32_t>(last);
    return true;
}

void stretchNearest(TBitmap& dest, const Axis& ax, const Axis& ay, const TBitmap& src) {
    const int32_t count = ax.last - ax.first;
    std::vector<int32_t> xmap(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) xmap[size_t(k)] = ax.nearest(ax.first + k);
    const int32_t bpp = bytesPerPixel(dest.PixelFormat());
    // 8-bit samples are palette indices, so equal bytes mean equal colours only under equal
    // palettes.
    const bool sameFormat = bpp > 0 && dest.PixelFormat() == src.PixelFormat() &&
                            (dest.PixelFormat() != TPixelFormat::pf8bit || dest.Palette() == src.Palette());
    // With equal lengths (2d + 1) * n / (2n) rounds down to d, so xmap rises by one per pixel and
    // a row is a single block starting at xmap[0].
    const bool contiguous = !ax.flip && ax.sn == ax.dn;
    for (int32_t d = ay.first; d < ay.last; ++d) {
        const int32_t y = ay.dl + d;
        const int32_t sy = ay.nearest(d);
        uint8_t* out = dest.ScanLine(y) + int64_t(ax.dl + ax.first) * std::max(bpp, 0);
        const uint8_t* in = src.ScanLine(sy);
        if (sameFormat && contiguous) {
            std::memcpy(out, in + int64_t(xmap[0]) * bpp, size_t(count) * size_t(bpp));
        } else if (sameFormat) {
            for (int32_t k = 0; k < count; ++k)
                std::memcpy(out + int64_t(k) * bpp, in + int64_t(xmap[size_t(k)]) * bpp, size_t(bpp));
        } else {
            const bool alpha = dest.PixelFormat() == TPixelFormat::pf32bit;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t x = ax.dl + ax.first + k, sx = xmap[size_t(k)];
                dest.PutPixel(x, y, src.GetPixel(sx, sy));
                // Written after PutPixel, so that the source's alpha is the value that stays.
                if (alpha) dest.ScanLine(y)[x * 4 + 3] = src.GetAlpha(sx, sy);
            }
        }
    }
}

void stretchHalftone(TBitmap& dest, const Axis& ax, const Axis& ay, const TBitmap& src) {
    // Sample a 24- or 32-bit source in place; any other format through a 32-bit copy.
    const TBitmap* s = &src;
    TBitmap converted;
    int32_t ch = src.PixelFormat() == TPixelFormat::pf24bit ? 3 : 0;
    if (src.PixelFormat() == TPixelFormat::pf32bit || src.PixelFormat() == TPixelFormat::pfDevice) ch = 4;
    if (ch == 0) {
        converted.Assign(src);
        converted.SetPixelFormat(TPixelFormat::pf32bit);
        // Alpha is resampled like any other channel; a constant 255 comes out as 255 because the
        // weights sum to exactly one.
        for (int32_t y = 0; y < converted.Height(); ++y) {
            uint8_t* row = converted.ScanLine(y);
            for (int32_t x = 0; x < converted.Width(); ++x) row[x * 4 + 3] = 255;
        }
        s = &converted;
        ch = 4;
    }
    // Limiting the indices to the source rectangle as well as the bitmap makes interpolation
    // repeat the rectangle's own edge pixels instead of blending in neighbours from outside it.
    const int32_t xlo = std::max(0, ax.sl), xhi = std::min(s->Width(), ax.sl + ax.sn) - 1;
    const int32_t ylo = std::max(0, ay.sl), yhi = std::min(s->Height(), ay.sl + ay.sn) - 1;
    // The tables are laid out over the full length dn and merely start at the first drawn pixel,
    // so clipping neither shifts nor rescales the picture.
    const TAxisTaps xs = HalftoneTaps(ax.first, ax.last - ax.first, ax.dn, ax.sl, ax.sn, ax.flip, xlo, xhi);
    const TAxisTaps ys = HalftoneTaps(ay.first, ay.last - ay.first, ay.dn, ay.sl, ay.sn, ay.flip, ylo, yhi);
    const int32_t w = xs.Count, h = ys.Count;
    const int32_t x0 = ax.dl + ax.first, y0 = ay.dl + ay.first;
    const int32_t destCh = bytesPerPixel(dest.PixelFormat());
    const bool direct =
        destCh == ch && (dest.PixelFormat() == TPixelFormat::pf24bit || dest.PixelFormat() == TPixelFormat::pf32bit);
    if (direct) {
        // The source pointer is the start of the bitmap because the tap indices are absolute
        // columns and rows, while the destination pointer is already moved to the first drawn
        // pixel.
        ResampleChannels(s->Bits(), s->RowBytes(), dest.ScanLine(y0) + int64_t(x0) * ch, dest.RowBytes(), ch, xs, ys,
                         TRowPrecision::FineRows);
        return;
    }
    const int64_t stride = int64_t(w) * ch;
    // The resampler writes every byte of it before a row is copied out.
    const std::unique_ptr<uint8_t[]> tmp = AllocateBytesUninit(CheckedMul(stride, h));
    ResampleChannels(s->Bits(), s->RowBytes(), tmp.get(), stride, ch, xs, ys, TRowPrecision::FineRows);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = tmp.get() + y * stride;
        uint8_t* out = dest.ScanLine(y0 + y);
        if (dest.PixelFormat() == TPixelFormat::pf24bit) {
            for (int32_t x = 0; x < w; ++x) std::memcpy(out + int64_t(x0 + x) * 3, p + int64_t(x) * ch, 3);
        } else if (dest.PixelFormat() == TPixelFormat::pf32bit || dest.PixelFormat() == TPixelFormat::pfDevice) {
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* q = out + int64_t(x0 + x) * 4;
                std::memcpy(q, p + int64_t(x) * ch, 3);
                // A 24-bit source has no alpha to pass on, so its pixels arrive opaque.
                q[3] = ch == 4 ? p[int64_t(x) * ch + 3] : 255;
            }
        } else {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* q = p + int64_t(x) * ch;
                // The samples lie in memory as blue, green, red, hence the reversed order.
                dest.PutPixel(x0 + x, y0 + y, RGB(q[2], q[1], q[0]));
            }
        }
    }
}

}  // namespace

void StretchBlt(TBitmap& dest, const TRect& destRect, const TBitmap& src, const TRect& srcRect, TStretchMode mode) {
    if (dest.Empty() || src.Empty()) return;
    if (destRect.Left == destRect.Right || destRect.Top == destRect.Bottom) return;
    if (srcRect.Left == srcRect.Right || srcRect.Top == srcRect.Bottom) return;
    if (&dest == &src) {
        // Overlapping copies within one bitmap read from a snapshot.
        TBitmap snapshot;
        // Drawing in place would let rows already written serve as source for later ones. The
        // nested call gets two distinct objects, so it recurses only once.
        snapshot.Assign(src);
        StretchBlt(dest, destRect, snapshot, srcRect, mode);
        return;
    }
    Axis ax, ay;
    if (!setupAxis(ax, destRect.Left, destRect.Right, srcRect.Left, srcRect.Right, dest.Width(), src.Width())) return;
    if (!setupAxis(ay, destRect.Top, destRect.Bottom, srcRect.Top, srcRect.Bottom, dest.Height(), src.Height())) return;
    // HALFTONE has nothing to blend when both lengths match, mirrored or not. If just one axis is
    // scaled, the other gets one full-weight tap per output from HalftoneTaps.
    const bool unscaled = ax.sn == ax.dn && ay.sn == ay.dn;
    if (mode == HALFTONE && !unscaled)
        stretchHalftone(dest, ax, ay, src);
    else
        stretchNearest(dest, ax, ay, src);
}

}  // namespace zv
