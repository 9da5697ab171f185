// Pixel and rotation effects: a cross fade, pivots about a corner, a zoom through coarse pixel
// blocks, random dissolves and bars, and a mix one colour channel at a time. Where the pixels are
// walked in memory order, the walk starts at the bottom row.

#include <algorithm>
#include <cstring>
#include <numbers>

#include "platform/graphics/cpuclones.h"
#include "slideshow/TVEffectFamilies.h"

namespace zv::effects {

namespace {

// Blends the channel at bit offset shift of d towards s by w / 256.
inline TColor32 blendChannel(TColor32 d, TColor32 s, int shift, int32_t w) {
    const int32_t dv = int32_t((d >> shift) & 0xFF), sv = int32_t((s >> shift) & 0xFF);
    const uint32_t v = uint32_t(dv + (((sv - dv) * w) >> 8));
    return (d & ~(0xFFu << shift)) | (v << shift);
}

void pixelate(TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t X, int32_t Y, int32_t P) {
    int32_t bx, by, k;
    const TBitmap32* source;
    if (P <= 50) {
        bx = X, by = Y, k = 180 - MulDiv(82, P, 50), source = &D;
    } else {
        bx = W - X, by = H - Y, k = 180 + MulDiv(82, P - 100, 50), source = &I;
    }
    const int32_t ox = MulDiv(bx, k, 100), oy = MulDiv(by, k, 100);
    const int32_t sw = std::max(W - 2 * ox, 2), sh = std::max(H - 2 * oy, 2);
    if (P >= 41 && P <= 59) {
        BlendBitmaps(D, I, (P - 41) * 5 + 5, ox, oy, sw, sh);
        source = &D;
    }
    D.StretchRect(Bounds(-2 * ox, -2 * oy, W + 4 * ox, H + 4 * oy), *source, Bounds(ox, oy, sw, sh));
}

void channelMix(TFrameBitmap& D, const TFrameBitmap& I, int64_t n, int32_t P, uint32_t pattern) {
    TRandomGenerator g(pattern);
    const uint32_t c1 = g.Random(3);
    uint32_t c2 = g.Random(3);
    while (c2 == c1) c2 = g.Random(3);
    const uint32_t c3 = ~(c1 | c2) & 3;
    TColor32* d = D.Bits();
    const TColor32* s = I.Bits();
    const int sh1 = int(c1 * 8), sh2 = int(c2 * 8), sh3 = int(c3 * 8);
    const TColor32 m1 = 0xFFu << sh1, m12 = m1 | (0xFFu << sh2);
    if (P < 34) {
        const int32_t w = MulDiv(256, P, 33);
        for (int64_t i = 0; i < n; ++i) d[i] = blendChannel(d[i], s[i], sh1, w);
    } else if (P <= 66) {
        const int32_t w = MulDiv(256, P - 33, 33);
        for (int64_t i = 0; i < n; ++i) d[i] = blendChannel((d[i] & ~m1) | (s[i] & m1), s[i], sh2, w);
    } else {
        const int32_t w = MulDiv(256, P - 66, 33);
        for (int64_t i = 0; i < n; ++i) d[i] = blendChannel((d[i] & ~m12) | (s[i] & m12), s[i], sh3, w);
    }
}

ZV_CPU_CLONES void selectRow(TColor32* d, const TColor32* s, const TColor32* take, int32_t n) {
    for (int32_t x = 0; x < n; ++x) d[x] = (d[x] & ~take[x]) | (s[x] & take[x]);
}

// Takes a pixel of I wherever a fresh Random(100) of the pattern's generator is below P, walking the
// pixels from the bottom row up. Random(100) < P holds exactly when the stepped seed is below
// ceil(P * 2^32 / 100), and the generator's seeds eight steps on are an affine map of the seed, so
// eight pixels draw their seeds side by side and are taken without a branch.
ZV_CPU_CLONES void dissolve(TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t P, uint32_t pattern) {
    const uint64_t bound = ((uint64_t(std::max(P, 0)) << 32) + 99) / 100;
    const uint32_t below = uint32_t(std::min<uint64_t>(bound, 0xFFFFFFFFu));
    const bool all = bound > 0xFFFFFFFFu;  // every seed is below
    constexpr uint32_t kA = 134775813u;
    uint32_t mul[8], add[8];
    for (uint32_t j = 0, m = kA, a = 1; j < 8; ++j, a = a * kA + 1, m *= kA) {
        mul[j] = m;
        add[j] = a;
    }
    // Eight lanes side by side: the compiler's vector extension, which the processor-chosen forms
    // turn into one register of the widest kind.
    using V8u = uint32_t __attribute__((vector_size(32)));
    V8u vmul, vadd;
    std::memcpy(&vmul, mul, sizeof vmul);
    std::memcpy(&vadd, add, sizeof vadd);
    const V8u vbelow = V8u{} + below;
    const V8u vall = V8u{} + (all ? ~0u : 0u);
    uint32_t seed = pattern;
    for (int32_t y = H - 1; y >= 0; --y) {
        TColor32* d = D.ScanLine(y);
        const TColor32* s = I.ScanLine(y);
        int32_t x = 0;
        for (; x + 8 <= W; x += 8) {
            const V8u seeds = seed * vmul + vadd;
            const V8u take = V8u(seeds < vbelow) | vall;
            V8u dv, sv;
            std::memcpy(&dv, d + x, sizeof dv);
            std::memcpy(&sv, s + x, sizeof sv);
            dv = (dv & ~take) | (sv & take);
            std::memcpy(d + x, &dv, sizeof dv);
            seed = seeds[7];
        }
        for (; x < W; ++x) {
            seed = seed * kA + 1;
            if (seed < below || all) d[x] = s[x];
        }
    }
}

}  // namespace

bool PivotOf(int32_t style, int32_t W, int32_t H, int32_t P, int32_t& CX, int32_t& CY, double& Angle) {
    if (style < 120 || style > 123) return false;
    // A quarter turn over the transition, about a corner just outside the picture.
    const double quarter = std::numbers::pi / 200;
    CX = style <= 121 ? -1 : W;
    CY = style == 120 || style == 122 ? -1 : H;
    Angle = (style == 120 || style == 123 ? 100 - P : P - 100) * quarter;
    return true;
}

void PixelEffect(int32_t style, TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t X, int32_t Y,
                 int32_t P, TEffectRandom& rand) {
    int32_t CX = 0, CY = 0;
    double angle = 0;
    if (PivotOf(style, W, H, P, CX, CY, angle)) return DrawRotated(D, I, CX, CY, angle);
    switch (style) {
        case 119:
            return BlendBitmaps(D, I, P, 0, 0, W, H);
        case 168:
            return pixelate(D, I, W, H, X, Y, P);
        case 169:
            return dissolve(D, I, W, H, P, rand.Pattern);
        case 170: {
            TRandomGenerator g(rand.Pattern);
            for (int32_t y = H - 1; y >= 0; --y)
                if (int32_t(g.Random(100)) < P) std::memcpy(D.ScanLine(y), I.ScanLine(y), size_t(W) * 4);
            return;
        }
        case 171: {
            TRandomGenerator g(rand.Pattern);
            // A mask per column, so that each row is taken without a branch per pixel.
            std::vector<TColor32> take(static_cast<size_t>(W));
            for (int32_t x = 0; x < W; ++x) take[size_t(x)] = int32_t(g.Random(100)) < P ? ~0u : 0u;
            for (int32_t y = 0; y < H; ++y) selectRow(D.ScanLine(y), I.ScanLine(y), take.data(), W);
            return;
        }
        case 172:
            return channelMix(D, I, int64_t(W) * H, P, rand.Pattern);
        default:
            return;
    }
}

}  // namespace zv::effects
