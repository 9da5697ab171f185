// Block-copy effects: one to four copies or stretches of the new picture (and, for the push
// styles, of the old picture already in the frame) per frame.

#include <algorithm>
#include <cstring>
#include <vector>

#include "slideshow/TVEffectFamilies.h"

namespace zv::effects {

namespace {

// The operations of one effect along a main axis: a horizontal style works on (x, y), its vertical
// twin on (y, x), so one description serves both. Rectangles are given as position and extent
// along the main axis, then across it.
struct Axes {
    TFrameBitmap& D;
    const TFrameBitmap& I;
    bool vertical;

    TRect rect(int32_t a, int32_t b, int32_t la, int32_t lb) const {
        return vertical ? Bounds(b, a, lb, la) : Bounds(a, b, la, lb);
    }
    // Copy I (sa, sb, la x lb) to (da, db).
    void copy(int32_t sa, int32_t sb, int32_t la, int32_t lb, int32_t da, int32_t db) const {
        copyFrom(I, sa, sb, la, lb, da, db);
    }
    void copyFrom(const TBitmap32& src, int32_t sa, int32_t sb, int32_t la, int32_t lb, int32_t da, int32_t db) const {
        if (la <= 0 || lb <= 0) return;
        const TRect r = rect(da, db, 1, 1);
        D.CopyRect(r.Left, r.Top, src, rect(sa, sb, la, lb));
    }
    // Stretch I (sa, sb, sla x slb) onto (da, db, dla x dlb).
    void stretch(int32_t sa, int32_t sb, int32_t sla, int32_t slb, int32_t da, int32_t db, int32_t dla,
                 int32_t dlb) const {
        stretchFrom(I, sa, sb, sla, slb, da, db, dla, dlb);
    }
    void stretchFrom(const TBitmap32& src, int32_t sa, int32_t sb, int32_t sla, int32_t slb, int32_t da, int32_t db,
                     int32_t dla, int32_t dlb) const {
        if (sla <= 0 || slb <= 0 || dla <= 0 || dlb <= 0) return;
        D.StretchRect(rect(da, db, dla, dlb), src, rect(sa, sb, sla, slb));
    }
    // Stretch I (sa, sb, la x lb) mirrored along the main axis onto the la positions from da on.
    void mirror(int32_t sa, int32_t sb, int32_t la, int32_t lb, int32_t da, int32_t db) const {
        if (la <= 0 || lb <= 0) return;
        const TRect d = rect(da, db, la, lb);
        const TRect m = vertical ? Rect(d.Left, d.Bottom, d.Right, d.Top) : Rect(d.Right, d.Top, d.Left, d.Bottom);
        D.StretchRect(m, I, rect(sa, sb, la, lb));
    }
    void shade(int32_t amount, int32_t first, int32_t count) const {
        if (vertical)
            ShadeRowBand(D, amount, first, count);
        else
            ShadeColumnBand(D, amount, first, count);
    }
};

// The width of the rolled part of an unrolling sheet.
int32_t rollWidth(int32_t L, int32_t X) {
    int32_t R = L / 10;
    if (X < R)
        R = X;
    else if (L - X < 2 * R)
        R = (L - X) / 2;
    return R;
}

// Styles 1 to 17 with L the length along the main axis, A across it and X the progress along it;
// styles 18 to 34 run the same with the axes swapped.
void lineEffect(const Axes& o, int32_t style, int32_t L, int32_t A, int32_t X) {
    switch (style) {
        case 1:
            return o.stretch(0, 0, L, A, L - X, 0, X, A);
        case 2:
            return o.stretch(0, 0, L, A, 0, 0, X, A);
        case 3:
            return o.copy(0, 0, L, A, L - X, 0);
        case 4:
            return o.copy(0, 0, L, A, X - L, 0);
        case 5:
            return o.copy(0, 0, X, A, 0, 0);
        case 6:
            return o.copy(L - X, 0, X, A, L - X, 0);
        case 7:
            return o.stretch(0, 0, X, A, 0, 0, 2 * L - X, A);
        case 8:
            return o.stretch(L - X, 0, X, A, X - L, 0, 2 * L - X, A);
        case 9:
            return o.stretch((L - X) / 2, 0, X, A, X - L, 0, 3 * L - 2 * X, A);
        case 10:
            return o.stretch(0, 0, L, A, (L - X) / 2, 0, X, A);
        case 11:
            return o.copy((L - X) / 2, 0, X, A, (L - X) / 2, 0);
        case 12: {
            const int32_t h = X / 2;
            o.copy(0, 0, h, A, 0, 0);
            return o.copy(L - h, 0, h, A, L - h, 0);
        }
        case 13: {
            const int32_t h = X / 2;
            o.stretch(0, 0, L / 2, A, 0, 0, h, A);
            return o.stretch(L / 2, 0, L / 2, A, L - h, 0, h, A);
        }
        case 14: {
            const int32_t R = rollWidth(L, X);
            o.mirror(X + R, 0, R, A, X, 0);
            o.copy(0, 0, X, A, 0, 0);
            return o.shade(64, X, R);
        }
        case 15: {
            const int32_t R = rollWidth(L, X);
            o.mirror(L - X - 2 * R - 1, 0, R, A, L - X - R, 0);
            o.copy(L - X, 0, X, A, L - X, 0);
            return o.shade(64, L - X - R, R);
        }
        case 16: {
            o.copy(0, 0, X, A, 0, 0);
            const int32_t n = std::min(L - X, L / 10);
            return o.stretch(X, 0, n, A, X, 0, L - X, A);
        }
        case 17: {
            o.copy(L - X, 0, X, A, L - X, 0);
            const int32_t s = std::max(L - X - L / 10, 0);
            return o.stretch(s, 0, L - X - s, A, 0, 0, L - X, A);
        }
        default:
            return;
    }
}

// Styles 35 to 57: corners and centre.
void cornerEffect(const Axes& o, int32_t style, int32_t W, int32_t H, int32_t X, int32_t Y) {
    const int32_t a = X / 2, b = Y / 2, hw = W / 2, hh = H / 2;
    switch (style) {
        case 35:
            return o.stretch(0, 0, W, H, W - X, H - Y, X, Y);
        case 36:
            return o.stretch(0, 0, W, H, W - X, 0, X, Y);
        case 37:
            return o.stretch(0, 0, W, H, 0, 0, X, Y);
        case 38:
            return o.stretch(0, 0, W, H, 0, H - Y, X, Y);
        case 39:
            return o.copy(0, 0, W, H, W - X, H - Y);
        case 40:
            return o.copy(0, 0, W, H, W - X, Y - H);
        case 41:
            return o.copy(0, 0, W, H, X - W, Y - H);
        case 42:
            return o.copy(0, 0, W, H, X - W, H - Y);
        case 43:
            return o.copy(0, 0, X, Y, 0, 0);
        case 44:
            return o.copy(0, H - Y, X, Y, 0, H - Y);
        case 45:
            return o.copy(W - X, H - Y, X, Y, W - X, H - Y);
        case 46:
            return o.copy(W - X, 0, X, Y, W - X, 0);
        case 47:
            return o.stretch(0, 0, X, Y, 0, 0, 2 * W - X, 2 * H - Y);
        case 48:
            return o.stretch(0, H - Y, X, Y, 0, Y - H, 2 * W - X, 2 * H - Y);
        case 49:
            return o.stretch(W - X, H - Y, X, Y, X - W, Y - H, 2 * W - X, 2 * H - Y);
        case 50:
            return o.stretch(W - X, 0, X, Y, X - W, 0, 2 * W - X, 2 * H - Y);
        case 51:
            return o.stretch((W - X) / 2, (H - Y) / 2, X, Y, X - W, Y - H, 3 * W - 2 * X, 3 * H - 2 * Y);
        case 52:
            return o.stretch(0, 0, W, H, (W - X) / 2, (H - Y) / 2, X, Y);
        case 53:
            return o.copy((W - X) / 2, (H - Y) / 2, X, Y, (W - X) / 2, (H - Y) / 2);
        case 54:
            o.D.ExcludeClipRect(Rect(X / 2, Y / 2, W - X / 2, H - Y / 2));
            o.copy(0, 0, W, H, 0, 0);
            o.D.SelectClipRgn(nullptr);
            return;
        case 55:
            o.copy(0, 0, a, b, 0, 0);
            o.copy(0, H - b, a, b, 0, H - b);
            o.copy(W - a, H - b, a, b, W - a, H - b);
            return o.copy(W - a, 0, a, b, W - a, 0);
        case 56:
            o.stretch(0, 0, hw, hh, 0, 0, a, b);
            o.stretch(0, hh, hw, hh, 0, H - b, a, b);
            o.stretch(hw, hh, hw, hh, W - a, H - b, a, b);
            return o.stretch(hw, 0, hw, hh, W - a, 0, a, b);
        case 57:
            o.copy(0, 0, hw, hh, a - hw, 0);
            o.copy(hw, 0, hw, hh, hw, b - hh);
            o.copy(hw, hh, hw, hh, W - a, hh);
            return o.copy(0, hh, hw, hh, 0, H - b);
        default:
            return;
    }
}

// Moves the old picture in the frame along the main axis in place, as the copies and stretches of
// the frame onto itself in pushEffect do, without a copy of the frame: kinds 0 and 1 move it by X
// towards the end or the start, kinds 2 and 3 squeeze all L of it into L - X at the end or the
// start. A squeezed pixel p of the n drawn takes (2p + 1) L / (2n), which never lies beyond it on
// the side the squeeze moves away from, so the pixels are drawn from that side on and each reads
// a pixel not yet drawn over.
void moveOld(const Axes& o, int32_t kind, int32_t L, int32_t A, int32_t X) {
    const int32_t n = L - X;
    if (n <= 0 || A <= 0) return;
    const int32_t W = o.D.Width();
    std::vector<int32_t> from(static_cast<size_t>(n));
    for (int32_t p = 0; p < n; ++p) {
        const int32_t to = kind == 0 || kind == 2 ? X + p : p;
        from[size_t(p)] = kind == 0 ? p : kind == 1 ? p + X : int32_t((2 * int64_t(p) + 1) * L / (2 * int64_t(n)));
        from[size_t(p)] -= to;  // as an offset from the pixel drawn
    }
    const bool fromEnd = kind == 0 || kind == 2;
    const int32_t first = fromEnd ? X : 0;
    if (!o.vertical) {
        for (int32_t y = 0; y < A; ++y) {
            TColor32* row = o.D.ScanLine(y) + first;
            if (kind <= 1) {
                std::memmove(row, row + from[0], size_t(n) * 4);
            } else if (fromEnd) {
                for (int32_t p = n - 1; p >= 0; --p) row[p] = row[p + from[size_t(p)]];
            } else {
                for (int32_t p = 0; p < n; ++p) row[p] = row[p + from[size_t(p)]];
            }
        }
        return;
    }
    auto line = [&](int32_t p) {
        if (from[size_t(p)] != 0)
            std::memcpy(o.D.ScanLine(first + p), o.D.ScanLine(first + p + from[size_t(p)]), size_t(W) * 4);
    };
    if (fromEnd)
        for (int32_t p = n - 1; p >= 0; --p) line(p);
    else
        for (int32_t p = 0; p < n; ++p) line(p);
}

// Styles 129 to 132 along the main axis (133 to 136 with the axes swapped): the old picture in
// the frame moves out while the new one comes in.
void pushEffect(const Axes& o, int32_t kind, int32_t L, int32_t A, int32_t X) {
    if (o.D.Width() == (o.vertical ? A : L) && o.D.Height() == (o.vertical ? L : A)) {
        moveOld(o, kind, L, A, X);
        return kind == 0 || kind == 2 ? o.copy(L - X, 0, X, A, 0, 0) : o.copy(0, 0, X, A, L - X, 0);
    }
    switch (kind) {
        case 0:
            o.copyFrom(o.D, 0, 0, L - X, A, X, 0);
            return o.copy(L - X, 0, X, A, 0, 0);
        case 1:
            o.copyFrom(o.D, X, 0, L - X, A, 0, 0);
            return o.copy(0, 0, X, A, L - X, 0);
        case 2:
            o.stretchFrom(o.D, 0, 0, L, A, X, 0, L - X, A);
            return o.copy(L - X, 0, X, A, 0, 0);
        default:
            o.stretchFrom(o.D, 0, 0, L, A, 0, 0, L - X, A);
            return o.copy(0, 0, X, A, L - X, 0);
    }
}

}  // namespace

void BlockEffect(int32_t style, TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t X, int32_t Y,
                 int32_t, TEffectRandom&) {
    if (style >= 1 && style <= 17) {
        lineEffect(Axes{D, I, false}, style, W, H, X);
    } else if (style >= 18 && style <= 34) {
        lineEffect(Axes{D, I, true}, style - 17, H, W, Y);
    } else if (style >= 35 && style <= 57) {
        cornerEffect(Axes{D, I, false}, style, W, H, X, Y);
    } else if (style >= 129 && style <= 132) {
        pushEffect(Axes{D, I, false}, style - 129, W, H, X);
    } else if (style >= 133 && style <= 136) {
        pushEffect(Axes{D, I, true}, style - 133, H, W, Y);
    }
}

}  // namespace zv::effects
