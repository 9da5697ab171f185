#include "platform/graphics/framebitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/classes/allocgate.h"

namespace zv {

namespace {

// The source offsets of one stretched axis, for the destination pixels that are drawn.
struct StretchAxis {
    int32_t first = 0;         // first device pixel drawn
    std::vector<int32_t> map;  // source pixel of device pixels first, first + 1, ...
};

// Maps destination d0..d1 (device) onto source s0..s1 over a device of devSize pixels and a source
// of srcSize pixels; false when nothing is drawn.
bool mapAxis(int64_t d0, int64_t d1, int64_t s0, int64_t s1, int32_t devSize, int32_t srcSize, StretchAxis& a) {
    const int64_t dl = std::min(d0, d1), dn = std::abs(d1 - d0);
    const int64_t sl = std::min(s0, s1), sn = std::abs(s1 - s0);
    if (dn == 0 || sn == 0) return false;
    const bool flip = (d1 < d0) != (s1 < s0);
    const int64_t lo = std::max<int64_t>(0, -dl), hi = std::min<int64_t>(dn, int64_t(devSize) - dl);
    a.map.clear();
    for (int64_t d = lo; d < hi; ++d) {
        const int64_t p = flip ? dn - 1 - d : d;
        const int64_t s = sl + (2 * p + 1) * sn / (2 * dn);
        if (s >= 0 && s < srcSize) {
            if (a.map.empty()) a.first = int32_t(dl + d);
            a.map.push_back(int32_t(s));
        } else if (!a.map.empty()) {
            break;  // the mapping is monotonic, so the drawn pixels form one run
        }
    }
    return !a.map.empty();
}

// A copy of the part r of src, so that a copy within one bitmap reads its whole source before it
// writes anything.
// The pixels r of src (inside it), row after row, in a buffer the thread keeps between calls: an
// effect that copies or stretches the frame onto itself does so every frame, and fresh memory each
// time would pay its page faults each time. The buffer is a pixel store, so that even its first
// use, a whole frame of 8 MB at 1080p, takes a few huge pages instead of two thousand small ones.
// The pointer holds until the thread's next snapshot.
const TColor32* snapshot(const TBitmap32& src, const TRect& r) {
    thread_local TPixelStore buffer;
    const size_t width = size_t(r.Width()), n = width * size_t(r.Height());
    if (buffer.size() < n * sizeof(TColor32)) buffer = AllocatePixels(int64_t(n * sizeof(TColor32)));
    auto* out = reinterpret_cast<TColor32*>(buffer.data());
    for (int32_t y = 0; y < r.Height(); ++y)
        std::memcpy(out + size_t(y) * width, src.ScanLine(r.Top + y) + r.Left, width * 4);
    return out;
}

// Whether the rows of a stretch of a bitmap onto itself can be drawn in place, each row reading its
// source row before any row writes it (a row that is its own source reads itself first): true
// when the distance from a row to its source row only falls or only rises down the rows, as it
// does for a stretch that enlarges, shrinks or moves without mirroring. Then the rows whose
// source lies below are drawn downwards and those whose source lies above upwards, the former
// first when the distance falls, so that no row is drawn before a row whose source it is; fn(k)
// draws row k of the axis.
template <typename Fn>
bool forRowsInPlace(const StretchAxis& a, Fn&& fn) {
    const int32_t n = int32_t(a.map.size());
    auto gap = [&](int32_t k) { return int64_t(a.map[size_t(k)]) - (int64_t(a.first) + k); };
    bool falls = true, rises = true;
    for (int32_t k = 1; k < n; ++k) {
        falls = falls && gap(k) <= gap(k - 1);
        rises = rises && gap(k) >= gap(k - 1);
    }
    if (falls) {
        int32_t m = 0;
        while (m < n && gap(m) > 0) ++m;
        for (int32_t k = 0; k < m; ++k) fn(k);
        for (int32_t k = n - 1; k >= m; --k) fn(k);
        return true;
    }
    if (rises) {
        int32_t m = 0;
        while (m < n && gap(m) < 0) ++m;
        for (int32_t k = m - 1; k >= 0; --k) fn(k);
        for (int32_t k = m; k < n; ++k) fn(k);
        return true;
    }
    return false;
}

TRect normalized(const TRect& r) {
    return Rect(std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                std::max(r.Top, r.Bottom));
}

}  // namespace

template <typename Fn>
void TFrameBitmap::forSpans(int32_t y, int32_t lo, int32_t hi, Fn&& fn) {
    if (y < 0 || y >= Height()) return;
    lo = std::max(lo, 0);
    hi = std::min(hi, Width());
    if (lo >= hi) return;
    TColor32* row = Bits() + int64_t(y) * Width();
    if (!clip_) {
        fn(row, lo, hi);
        return;
    }
    for (const TSpan& s : clip_->RowSpans(y)) {
        const int32_t a = std::max(lo, s.Left), b = std::min(hi, s.Right);
        if (a < b) fn(row, a, b);
        if (s.Right >= hi) break;
    }
}

void TFrameBitmap::SelectClipRgn(const TRegion* region) {
    if (region)
        clip_ = *region;
    else
        clip_.reset();
}

void TFrameBitmap::ExcludeClipRect(const TRect& rect) {
    const TRegion base = clip_ ? *clip_ : TRegion::FromRect(Rect(0, 0, Width(), Height()));
    TRect r = normalized(rect);
    r = Rect(r.Left + origin_.X, r.Top + origin_.Y, r.Right + origin_.X, r.Bottom + origin_.Y);
    clip_ = TRegion::Combine(base, TRegion::FromRect(r), TRegionOp::RGN_DIFF);
}

void TFrameBitmap::Fill(const TRect& rect, TColor32 c) {
    const TRect r = normalized(rect);
    const int64_t top = std::max<int64_t>(0, int64_t(r.Top) + origin_.Y);
    const int64_t bottom = std::min<int64_t>(Height(), int64_t(r.Bottom) + origin_.Y);
    const int64_t l = std::clamp<int64_t>(int64_t(r.Left) + origin_.X, 0, Width());
    const int64_t rt = std::clamp<int64_t>(int64_t(r.Right) + origin_.X, 0, Width());
    for (int64_t y = top; y < bottom; ++y)
        forSpans(int32_t(y), int32_t(l), int32_t(rt),
                 [&](TColor32* row, int32_t a, int32_t b) { std::fill(row + a, row + b, c); });
}

void TFrameBitmap::CopyRect(int32_t x, int32_t y, const TBitmap32& src, const TRect& srcRect) {
    TRect s = IntersectRect(normalized(srcRect), Rect(0, 0, src.Width(), src.Height()));
    if (s.IsEmpty()) return;
    // Where the clipped source lands on the device.
    const int64_t dx = int64_t(x) + origin_.X + (s.Left - std::min(srcRect.Left, srcRect.Right));
    const int64_t dy = int64_t(y) + origin_.Y + (s.Top - std::min(srcRect.Top, srcRect.Bottom));
    const int64_t y0 = std::max<int64_t>(dy, 0), y1 = std::min<int64_t>(dy + s.Height(), Height());
    const int64_t x0 = std::max<int64_t>(dx, 0), x1 = std::min<int64_t>(dx + s.Width(), Width());
    if (y0 >= y1 || x0 >= x1) return;
    // The first source pixel and the source's row length; from a copy when the source is this
    // bitmap.
    const TColor32* first = src.Bits() + int64_t(s.Top) * src.Width() + s.Left;
    int64_t stride = src.Width();
    if (&src == this && !clip_) {
        // A move within this bitmap is drawn in place, the rows taken in the order that reads each
        // source row before it is written, and a row onto itself moved as a whole: no copy of the
        // source part (see StretchRect).
        const int64_t rowShift = s.Top - dy;  // source row less destination row
        auto drawRow = [&](int64_t yy) {
            std::memmove(Bits() + yy * Width() + x0, first + (yy - dy) * stride - dx + x0, size_t(x1 - x0) * 4);
        };
        if (rowShift >= 0)
            for (int64_t yy = y0; yy < y1; ++yy) drawRow(yy);
        else
            for (int64_t yy = y1 - 1; yy >= y0; --yy) drawRow(yy);
        return;
    }
    if (&src == this) {
        first = snapshot(src, s);
        stride = s.Width();
    }
    for (int64_t yy = y0; yy < y1; ++yy) {
        const TColor32* in = first + (yy - dy) * stride - dx;
        forSpans(int32_t(yy), int32_t(x0), int32_t(x1),
                 [&](TColor32* row, int32_t a, int32_t b) { std::memcpy(row + a, in + a, size_t(b - a) * 4); });
    }
}

void TFrameBitmap::StretchRect(const TRect& dstRect, const TBitmap32& src, const TRect& srcRect) {
    StretchAxis ax, ay;
    if (!mapAxis(int64_t(dstRect.Left) + origin_.X, int64_t(dstRect.Right) + origin_.X, srcRect.Left, srcRect.Right,
                 Width(), src.Width(), ax))
        return;
    if (!mapAxis(int64_t(dstRect.Top) + origin_.Y, int64_t(dstRect.Bottom) + origin_.Y, srcRect.Top, srcRect.Bottom,
                 Height(), src.Height(), ay))
        return;
    const int32_t x0 = ax.first, x1 = ax.first + int32_t(ax.map.size());
    const bool straight = ax.map.back() - ax.map.front() == int32_t(ax.map.size()) - 1;
    if (&src == this && !clip_) {
        // Drawn in place where the rows allow an order: a copy of the whole source part would be
        // fresh memory the first time a frame needs one that large, whose pages cost more than
        // the frame itself on some virtual machines. A row that is its own source is read into a
        // row buffer first.
        const auto [xlo, xhi] = std::minmax_element(ax.map.begin(), ax.map.end());
        const int32_t lo = *xlo, n = *xhi - *xlo + 1;
        thread_local std::vector<TColor32> own;
        const bool drawn = forRowsInPlace(ay, [&](int32_t k) {
            TColor32* row = Bits() + int64_t(ay.first + k) * Width();
            // The source row from column lo on.
            const TColor32* in = Bits() + int64_t(ay.map[size_t(k)]) * Width() + lo;
            if (in - lo == row) {
                own.assign(in, in + n);
                in = own.data();
            }
            if (straight)
                std::memcpy(row + x0, in + (ax.map.front() - lo), size_t(x1 - x0) * 4);
            else
                for (int32_t i = x0; i < x1; ++i) row[i] = in[ax.map[size_t(i - x0)] - lo];
        });
        if (drawn) return;
    }
    const TColor32* bits = src.Bits();
    int64_t stride = src.Width();
    if (&src == this) {
        // Read the source part first: the rows and columns the maps name.
        const auto [xlo, xhi] = std::minmax_element(ax.map.begin(), ax.map.end());
        const auto [ylo, yhi] = std::minmax_element(ay.map.begin(), ay.map.end());
        const TRect part = Rect(*xlo, *ylo, *xhi + 1, *yhi + 1);
        bits = snapshot(src, part);
        stride = part.Width();
        for (auto& v : ax.map) v -= part.Left;
        for (auto& v : ay.map) v -= part.Top;
    }
    for (size_t k = 0; k < ay.map.size(); ++k) {
        const TColor32* in = bits + int64_t(ay.map[k]) * stride;
        forSpans(ay.first + int32_t(k), x0, x1, [&](TColor32* row, int32_t a, int32_t b) {
            if (straight)
                std::memcpy(row + a, in + ax.map[size_t(a - x0)], size_t(b - a) * 4);
            else
                for (int32_t i = a; i < b; ++i) row[i] = in[ax.map[size_t(i - x0)]];
        });
    }
}

}  // namespace zv
