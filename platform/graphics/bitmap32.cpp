/*
 * Keeps a picture as 32-bit pixels with an alpha byte, held in one TBitmap, and composites such
 * pictures onto each other. The central Draw clips to the visible part, scales the source into a
 * temporary buffer if the sizes differ, then copies or blends row by row. How a picture is
 * combined is decided by the settings of the source, not of the target. Pixel rows are addressed
 * as TColor32 arrays throughout, so bitmap_ must stay in pf32bit after construction, moves and
 * assignments.
 */
#include "platform/graphics/bitmap32.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/allocgate.h"
#include "platform/graphics/stretch.h"

namespace zv {

namespace {
// x / 255 rounded, exact for 0 <= x <= 255 * 255.
inline uint32_t div255(uint32_t x) {
    // Rounds without a division: 127 gives 0, while 128 becomes 256 + 1 = 257 and gives 1.
    x += 128;
    return (x + (x >> 8)) >> 8;
}
inline uint32_t channel(TColor32 c, int shift) {
    return (c >> shift) & 0xFF;
}
}  // namespace

// Mixes f over b with weight a and makes the result opaque, whatever alpha b had. For a channel of
// 200 over 100 at a = 128, the sum is 200 * 128 + 100 * 127 = 38300, which gives 150. The weights
// add up to 255, which keeps the sum within the range of div255.
TColor32 BlendColor32(TColor32 f, TColor32 b, uint32_t a) {
    if (a >= 255) return f | 0xFF000000u;
    if (a == 0) return b | 0xFF000000u;
    TColor32 r = 0xFF000000u;
    for (int s = 0; s < 24; s += 8) r |= div255(channel(f, s) * a + channel(b, s) * (255 - a)) << s;
    return r;
}

// Unlike BlendColor32, this keeps a translucent target translucent: b counts only as far as its
// own alpha and what f leaves uncovered. With both alphas 128, wf = 32640 and wb = 16256, so the
// resulting alpha is 192.
TColor32 MergeColor32(TColor32 f, TColor32 b, uint32_t a) {
    if (a >= 255) return (f & 0x00FFFFFFu) | 0xFF000000u;
    const uint32_t ba = b >> 24;
    // Returning here also keeps total above zero for the division below.
    if (a == 0) return b;
    // Weights of the two colours in units of 1 / (255 * 255).
    const uint32_t wf = a * 255, wb = ba * (255 - a), total = wf + wb;
    TColor32 r = div255(total) << 24;
    for (int s = 0; s < 24; s += 8) r |= ((channel(f, s) * wf + channel(b, s) * wb + total / 2) / total) << s;
    return r;
}

TBitmap32::TBitmap32() {
    bitmap_.SetPixelFormat(TPixelFormat::pf32bit);
}

TBitmap32::TBitmap32(int32_t width, int32_t height) : TBitmap32() {
    SetSize(width, height);
}

TBitmap32::~TBitmap32() = default;

TBitmap32::TBitmap32(TBitmap32&& other) noexcept : TBitmap32() {
    *this = std::move(other);
}

// The source is put back into pf32bit, so that it can still be used as a 32-bit bitmap after the
// move.
TBitmap32& TBitmap32::operator=(TBitmap32&& other) noexcept {
    if (this != &other) {
        bitmap_ = std::move(other.bitmap_);
        other.bitmap_.SetPixelFormat(TPixelFormat::pf32bit);
        DrawMode = other.DrawMode;
        CombineMode = other.CombineMode;
        MasterAlpha = other.MasterAlpha;
        StretchFilter = other.StretchFilter;
    }
    return *this;
}

// The old pixels are not carried over to a new size, whereas an unchanged size leaves them alone.
// Swapping last means that a failed allocation leaves the bitmap as it was.
void TBitmap32::SetSize(int32_t width, int32_t height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == Width() && height == Height()) return;
    TBitmap fresh(width, height, TPixelFormat::pf32bit);
    bitmap_.SwapContent(fresh);
}

TColor32 TBitmap32::GetPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return 0;
    return ScanLine(y)[x];
}

void TBitmap32::SetPixel(int32_t x, int32_t y, TColor32 c) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
    ScanLine(y)[x] = c;
}

void TBitmap32::Clear(TColor32 fill) {
    FillRect(Rect(0, 0, Width(), Height()), fill);
}

// Writes c as it is, alpha included, without blending; parts of rect outside the bitmap are
// ignored.
void TBitmap32::FillRect(const TRect& rect, TColor32 c) {
    const TRect r = IntersectRect(rect, Rect(0, 0, Width(), Height()));
    if (r.IsEmpty()) return;
    for (int32_t y = r.Top; y < r.Bottom; ++y) std::fill(ScanLine(y) + r.Left, ScanLine(y) + r.Right, c);
}

void TBitmap32::ResetAlpha(uint8_t alpha) {
    const TColor32 a = TColor32(alpha) << 24;
    for (int32_t y = 0; y < Height(); ++y) {
        TColor32* p = ScanLine(y);
        for (int32_t x = 0; x < Width(); ++x) p[x] = (p[x] & 0x00FFFFFFu) | a;
    }
}

void TBitmap32::Draw(int32_t x, int32_t y, const TBitmap32& src) {
    Draw(Bounds(x, y, src.Width(), src.Height()), Rect(0, 0, src.Width(), src.Height()), src);
}

void TBitmap32::Draw(const TRect& dstRect, const TRect& srcRect, const TBitmap32& src) {
    // Drawing onto itself would read pixels already overwritten, so a copy serves as the source.
    // Assign carries the drawing settings along.
    if (&src == this) {
        TBitmap32 copy;
        copy.Assign(src);
        Draw(dstRect, srcRect, copy);
        return;
    }
    const TRect sr = IntersectRect(srcRect, Rect(0, 0, src.Width(), src.Height()));
    if (sr.IsEmpty() || dstRect.IsEmpty() || Width() == 0 || Height() == 0) return;
    const int32_t dw = dstRect.Width(), dh = dstRect.Height(), sw = sr.Width(), sh = sr.Height();
    const int32_t vx0 = std::max(0, dstRect.Left), vx1 = std::min(Width(), dstRect.Right);
    const int32_t vy0 = std::max(0, dstRect.Top), vy1 = std::min(Height(), dstRect.Bottom);
    if (vx0 >= vx1 || vy0 >= vy1) return;
    const int32_t vw = vx1 - vx0, vh = vy1 - vy0;
    // With dstRect.Left = -10, vx0 is 0 and fx is 10: scaling starts at output column 10, so the
    // visible part looks the same as in an unclipped draw.
    const int32_t fx = vx0 - dstRect.Left, fy = vy0 - dstRect.Top;  // first visible output

    // The source pixels, already at the destination's scale, for the visible part.
    std::vector<TColor32> scaled;
    const TColor32* rows = nullptr;
    int64_t rowStep = 0;
    // At equal size the source rows are read in place. rowStep counts pixels, not bytes; rows of
    // 4-byte pixels need no padding, so it equals the width.
    if (dw == sw && dh == sh) {
        rows = src.ScanLine(sr.Top + fy) + sr.Left + fx;
        rowStep = src.Width();
    } else {
        // The visible part, within this bitmap, keeps to its limits.
        if (!WithinPixelBudget(vw, vh, Context.Limits)) throw EOutOfMemory();
        scaled.resize(size_t(vw) * size_t(vh));
        if (src.StretchFilter == sfNearest) {
            for (int32_t y = 0; y < vh; ++y) {
                // Samples at the centre of each output pixel: 4 rows shrunk to 2 take source rows
                // 1 and 3. The result stays below sh, and the 64-bit product avoids overflow.
                const int32_t sy = sr.Top + static_cast<int32_t>((int64_t(fy + y) * 2 + 1) * sh / (2 * int64_t(dh)));
                const TColor32* in = src.ScanLine(sy);
                for (int32_t x = 0; x < vw; ++x)
                    scaled[size_t(y) * vw + x] =
                        in[sr.Left + static_cast<int32_t>((int64_t(fx + x) * 2 + 1) * sw / (2 * int64_t(dw)))];
            }
        } else {
            TAxisTaps xs, ys;
            if (src.StretchFilter == sfDraft) {
                xs = HalftoneTaps(fx, vw, dw, sr.Left, sw, false, sr.Left, sr.Right - 1);
                ys = HalftoneTaps(fy, vh, dh, sr.Top, sh, false, sr.Top, sr.Bottom - 1);
            } else {
                // Filters without a case of their own use the triangle. The support is the
                // kernel's reach to each side and must be changed together with the kernel.
                TFilterKernel k = TriangleFilter;
                float support = 1.0f;
                switch (src.StretchFilter) {
                    case sfCosine:
                        k = HermiteFilter;
                        break;
                    case sfSpline:
                        k = BSplineFilter, support = 2.0f;
                        break;
                    case sfLanczos:
                        k = Lanczos3Filter, support = 3.0f;
                        break;
                    case sfMitchell:
                        k = MitchellFilter, support = 2.0f;
                        break;
                    default:
                        break;
                }
                xs = FilterTaps(sw, dw, k, support, sr.Left, fx, vw);
                ys = FilterTaps(sh, dh, k, support, sr.Top, fy, vh);
            }
            ResampleChannels(src.bitmap_.Bits(), src.bitmap_.RowBytes(), reinterpret_cast<uint8_t*>(scaled.data()),
                             int64_t(vw) * 4, 4, xs, ys, TRowPrecision::FineRows);
        }
        rows = scaled.data();
        rowStep = vw;
    }

    const uint32_t master = src.MasterAlpha;
    for (int32_t y = 0; y < vh; ++y) {
        const TColor32* in = rows + y * rowStep;
        TColor32* out = ScanLine(vy0 + y) + vx0;
        // An opaque draw replaces the target pixels including their alpha, and MasterAlpha has no
        // effect.
        if (src.DrawMode == dmOpaque) {
            std::memcpy(out, in, size_t(vw) * sizeof(TColor32));
            continue;
        }
        for (int32_t x = 0; x < vw; ++x) {
            // MasterAlpha scales the pixel's own alpha: 128 with a master of 128 gives 64.
            const uint32_t a = master == 255 ? (in[x] >> 24) : div255((in[x] >> 24) * master);
            out[x] = src.CombineMode == cmMerge ? MergeColor32(in[x], out[x], a) : BlendColor32(in[x], out[x], a);
        }
    }
}

void TBitmap32::Draw(TCanvas& canvas, const TRect& rect) const {
    if (Empty()) return;
    StretchBlt(canvas.Bitmap(), rect, bitmap_, Rect(0, 0, Width(), Height()), canvas.StretchMode);
}

void TBitmap32::Assign(const TGraphic& source) {
    if (&source == this) return;
    if (const auto* b32 = dynamic_cast<const TBitmap32*>(&source)) {
        bitmap_.Assign(b32->bitmap_);
        DrawMode = b32->DrawMode;
        CombineMode = b32->CombineMode;
        MasterAlpha = b32->MasterAlpha;
        StretchFilter = b32->StretchFilter;
        return;
    }
    TBitmap copy;
    copy.Assign(source);  // a deep copy of a TBitmap, any other graphic drawn into 24 bits
    // Must be read before the conversion below, which makes every format look like 32 bits.
    const bool keepAlpha = copy.PixelFormat() == TPixelFormat::pf32bit || copy.PixelFormat() == TPixelFormat::pfDevice;
    copy.SetPixelFormat(TPixelFormat::pf32bit);
    const auto* bmp = dynamic_cast<const TBitmap*>(&source);
    // The class library takes the bottom-left pixel as the transparent colour when none is set.
    TColor key = clNone;
    // The key is taken from the source itself, and the check for an empty copy prevents reading
    // row -1.
    if (bmp && bmp->Transparent() && !copy.Empty())
        key = bmp->TransparentColor != clNone ? bmp->TransparentColor : bmp->GetPixel(0, bmp->Height() - 1);
    bitmap_.SwapContent(copy);
    if (keepAlpha && key == clNone) return;
    for (int32_t y = 0; y < Height(); ++y) {
        TColor32* p = ScanLine(y);
        for (int32_t x = 0; x < Width(); ++x) {
            if (!keepAlpha) p[x] |= 0xFF000000u;
            // Pixels matching the key lose only their alpha: 0xFF123456 becomes 0x00123456.
            if (key != clNone && WinColor(p[x]) == (key & 0xFFFFFF)) p[x] &= 0x00FFFFFFu;
        }
    }
}

void TBitmap32::AssignTo(TBitmap& dest) const {
    dest.Assign(bitmap_);
}

// Loading into a temporary leaves this bitmap unchanged if reading throws, and Assign then
// supplies the alpha and the transparent colour.
void TBitmap32::LoadFromStream(TStream& stream) {
    TBitmap b;
    b.LoadFromStream(stream);
    Assign(b);
}

void TBitmap32::SaveToStream(TStream& stream) const {
    bitmap_.SaveToStream(stream);
}

}  // namespace zv
