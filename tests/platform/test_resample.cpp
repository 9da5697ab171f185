/*
 * Compares ResampleStretch with a slow double-precision resampler and pins down its edge cases.
 * refTaps lists, for each output position, the source pixels and weights that refKernel gives;
 * refResample applies those lists across the rows and then down the columns. The resample helper
 * runs the real code on a copy of the source, and maxDiff reports the largest byte difference
 * between the two results. A filter is chosen by its row number, which must mean the same kernel
 * in refKernel, kSupport and ResampleFilters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/classes/exceptions.h"
#include "testutil.h"
#include "platform/graphics/Resample.h"

using namespace zv;

namespace {

// ---- An independent reference: the kernels from their textbook formulas in double precision and
// the two passes written out plainly over a 24-bit work picture.

double refKernel(int row, double x) {
    const double t = std::fabs(x);
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
    // B and C of one third are the usual Mitchell-Netravali parameters; row 6 uses them.
    const double B = 1.0 / 3, C = 1.0 / 3;
    switch (row) {
        case 0:
            // The box is open at one end so that a tie takes exactly one pixel: a centre at 2.5
            // gives pixel 2 a weight of 1 and pixel 3 (x = -0.5) a weight of 0.
            return (x > -0.5 && x <= 0.5) ? 1 : 0;
        case 1:
            return t < 1 ? 1 - t : 0;
        case 2:
            return t < 1 ? 2 * t * t * t - 3 * t * t + 1 : 0;
        case 3:
            return t < 0.5 ? 0.75 - t * t : t < 1.5 ? 0.5 * (t - 1.5) * (t - 1.5) : 0;
        case 4:
            return t < 1 ? 0.5 * t * t * t - t * t + 2.0 / 3 : t < 2 ? (2 - t) * (2 - t) * (2 - t) / 6 : 0;
        case 5:
            return t < 3 ? sinc(t) * sinc(t / 3) : 0;
        case 6:
            if (t < 1) return ((12 - 9 * B - 6 * C) * t * t * t + (-18 + 12 * B + 6 * C) * t * t + (6 - 2 * B)) / 6;
            if (t < 2)
                return ((-B - 6 * C) * t * t * t + (6 * B + 30 * C) * t * t + (-12 * B - 48 * C) * t +
                        (8 * B + 24 * C)) /
                       6;
            return 0;
    }
    return 0;
}
// Half-width of each kernel, in the row order of refKernel. A value too small would cut off taps
// that still have weight.
constexpr double kSupport[7] = {0.5, 1, 1, 1.5, 2, 3, 2};

// An index may occur several times in one list when mirroring folds outside positions back; the
// weights then simply add up.
struct RefTap {
    int index;
    double weight;
};

// Taps for n output positions over m source pixels. With m above 1, n must be at least 2, since
// otherwise s is 0 and i / s has no value.
std::vector<std::vector<RefTap>> refTaps(int n, int m, int row) {
    // Using n - 1 over m - 1 puts the first and last output exactly on the first and last source
    // pixel. A single source pixel has no such distance, so the plain ratio n is used.
    const double s = m == 1 ? double(n) : double(n - 1) / double(m - 1);
    std::vector<std::vector<RefTap>> out(n);
    for (int i = 0; i < n; ++i) {
        const double center = i / s;
        // When shrinking, the kernel is widened by 1 / s and its weights divided by the same
        // factor, so their sum stays near 1. From 20 to 10 pixels s is 9/19, fw about 2.11, and a
        // support of 2 reaches about 4.22 pixels.
        const double fw = s < 1 ? 1 / s : 1, reach = kSupport[row] * fw;
        for (long j = long(std::floor(center - reach)); j <= long(std::ceil(center + reach)); ++j) {
            const double w = refKernel(row, (center - double(j)) / fw) / fw;
            if (w == 0) continue;
            // The two edges mirror differently: j = -1 reads pixel 1, so pixel 0 is not repeated,
            // but j = m reads m - 1, so the last pixel is.
            long k = j < 0 ? -j : j >= m ? 2L * m - j - 1 : j;
            // With a source narrower than the reach, the mirrored position can still lie outside:
            // for m = 2, j = -3 becomes 3 and is clamped to 1.
            k = std::clamp<long>(k, 0, m - 1);
            out[i].push_back({int(k), w});
        }
    }
    return out;
}

// Kernels with negative lobes can push a sum below 0 or above 255, so it is clamped before the
// cast, which would otherwise not fit a byte.
uint8_t refByte(double v) {
    return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// The source must be 24-bit, as three bytes per pixel are read directly. The first pass changes
// the width and is rounded to bytes before the second changes the height; swapping the passes or
// keeping fractions between them could change the result.
TBitmap refResample(const TBitmap& src, int w, int h, int row) {
    const int sw = src.Width(), sh = src.Height();
    const auto xs = refTaps(w, sw, row), ys = refTaps(h, sh, row);
    std::vector<uint8_t> work(size_t(w) * sh * 3);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double a = 0;
                for (const RefTap& t : xs[x]) a += src.ScanLine(y)[t.index * 3 + c] * t.weight;
                work[(size_t(y) * w + x) * 3 + c] = refByte(a);
            }
    TBitmap out(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double a = 0;
                for (const RefTap& t : ys[y]) a += work[(size_t(t.index) * w + x) * 3 + c] * t.weight;
                out.ScanLine(y)[x * 3 + c] = refByte(a);
            }
    return out;
}

TBitmap resample(const TBitmap& src, int w, int h, int row) {
    // ResampleStretch may convert its source to 24-bit in place, so it gets a copy and the
    // caller's bitmap stays as it is.
    TBitmap s;
    s.Assign(src);
    TBitmap t(w, h, TPixelFormat::pf24bit);
    ResampleStretch(s, t, ResampleFilters[row].Filter, ResampleFilters[row].Support);
    return t;
}

// Both bitmaps must be 24-bit and b at least as large as a, because a's size alone steers the
// loops.
int maxDiff(const TBitmap& a, const TBitmap& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width() * 3; ++x) worst = std::max(worst, std::abs(a.ScanLine(y)[x] - b.ScanLine(y)[x]));
    return worst;
}

// Red is a ramp, green a wave between 8 and 248, and blue climbs and drops back at 256. The max
// keeps a picture one pixel wide from dividing by zero.
TBitmap smooth(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.PutPixel(x, y,
                       RGB(uint8_t(x * 255 / std::max(1, w - 1)), uint8_t(128 + 120 * std::sin(x * 0.7 + y)),
                           uint8_t((x * 7 + y * 13) % 256)));
    return b;
}

}  // namespace

TEST(ResampleStretch, EveryFilterMatchesTheReferenceWithinOne) {
    // Source width and height, then target width and height: shrinking, enlarging, unchanged, one
    // direction each way, and a single source column.
    const std::array<std::array<int, 4>, 5> sizes = {
        {{40, 30, 17, 11}, {9, 7, 31, 23}, {25, 20, 25, 20}, {30, 12, 13, 29}, {1, 6, 5, 3}}};
    for (int row = 0; row < 7; ++row)
        for (const auto& z : sizes)
            for (int kind = 0; kind < 2; ++kind) {
                const TBitmap src = kind ? smooth(z[0], z[1]) : test::NoiseBitmap(z[0], z[1], TPixelFormat::pf24bit, 9);
                // One step of tolerance allows for sums close to a half that round differently in
                // the two calculations.
                EXPECT_LE(maxDiff(resample(src, z[2], z[3], row), refResample(src, z[2], z[3], row)), 1)
                    << ResampleFilters[row].Name << " " << z[0] << "x" << z[1] << " -> " << z[2] << "x" << z[3]
                    << (kind ? " smooth" : " noise");
            }
}

TEST(ResampleStretch, TriangleAtTheSameSizeIsAnExactCopy) {
    const TBitmap src = test::NoiseBitmap(23, 17, TPixelFormat::pf24bit, 4);
    // At scale 1 each centre falls on a pixel, where the triangle is 1, and its neighbours at
    // distance 1 get 0.
    EXPECT_TRUE(resample(src, 23, 17, 1).SameContent(src));
}

TEST(ResampleStretch, BoxEnlargementCopiesOneSourcePixelEach) {
    const TBitmap src = test::NoiseBitmap(6, 5, TPixelFormat::pf24bit, 8);
    const TBitmap big = resample(src, 17, 13, 0);
    // Output i sits at source position i / s; the box takes the one pixel j with -0.5 < i/s - j <= 0.5.
    auto pick = [](int i, int n, int m) {
        const float c = float(i) / (float(n - 1) / float(m - 1));
        // For 6 to 17 pixels the scale is 3.2, so output 8 sits at 2.5 and the tie goes to pixel
        // 2.
        return int(std::ceil(c - 0.5f));
    };
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 17; ++x)
            ASSERT_EQ(big.GetPixel(x, y), src.GetPixel(pick(x, 17, 6), pick(y, 13, 5))) << x << "," << y;
}

TEST(ResampleStretch, ScalesAndEdgeMirroring) {
    // The target size comes first. A single pixel on either side switches to the plain ratio; for
    // 1 from 9 the usual formula would give a scale of 0.
    EXPECT_FLOAT_EQ(ResampleScale(8, 1), 8.0f);
    EXPECT_FLOAT_EQ(ResampleScale(5, 9), 0.5f);
    EXPECT_FLOAT_EQ(ResampleScale(1, 9), 1.0f / 9);

    // Shrinking 20 to 10 with the B-spline reaches 4 pixels to each side: left of the edge j = -1, -2
    // read pixels 1, 2, and past the right edge j = m, m + 1 read m - 1, m - 2.
    const auto lists = MakeContributors(10, 20, ResampleScale(10, 20), BSplineFilter, 2.0f);
    auto reads = [&](size_t i, int pixel) {
        int count = 0;
        for (const TContributor& c : lists[i]) count += c.Pixel == pixel;
        return count;
    };
    EXPECT_EQ(reads(0, 1), 2);  // j = -1 and j = 1
    EXPECT_EQ(reads(0, 2), 2);
    EXPECT_EQ(reads(9, 19), 2);  // j = 19 and j = 20
    EXPECT_EQ(reads(9, 18), 2);
    for (const auto& l : lists) {
        // The reach spans about 8.44 source pixels, which can hold at most 9 whole positions.
        EXPECT_LE(l.size(), size_t(2 * (2.0f / ResampleScale(10, 20)) + 1));
        for (const TContributor& c : l) {
            EXPECT_GE(c.Pixel, 0);
            EXPECT_LT(c.Pixel, 20);
        }
    }
    // A source narrower than the reach still reads only its own pixels.
    for (const auto& l : MakeContributors(9, 2, ResampleScale(9, 2), Lanczos3Filter, 3.0f))
        for (const TContributor& c : l) ASSERT_TRUE(c.Pixel == 0 || c.Pixel == 1);
}

TEST(ResampleStretch, SingleColumnAndRowSourcesStretchAlongThem) {
    TBitmap column(1, 4, TPixelFormat::pf24bit);
    for (int y = 0; y < 4; ++y) column.PutPixel(0, y, RGB(uint8_t(y * 60), 10, 200));
    const TBitmap wide = resample(column, 5, 4, 1);
    // Every tap folds back to the only column. Output 4 sits at 0.8, so weights 0.2 and 0.8 both
    // read pixel 0 and add up to 1.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(wide.GetPixel(x, y), column.GetPixel(0, y));
    // A one-pixel target and a tiny source with a wide kernel stay inside their pictures.
    const TBitmap two = test::NoiseBitmap(2, 2, TPixelFormat::pf24bit, 1);
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(resample(two, 9, 9, row).Width(), 9);
        EXPECT_EQ(resample(two, 1, 1, row).Width(), 1);
    }
}

TEST(ResampleStretch, OvershootAtAHardEdgeIsClamped) {
    TBitmap edge(8, 1, TPixelFormat::pf24bit);
    for (int x = 4; x < 8; ++x) edge.PutPixel(x, 0, clWhite);
    // Rows 5 and 6 have negative lobes, which overshoot on both sides of the step from black to
    // white.
    for (int row : {5, 6}) {
        const TBitmap big = resample(edge, 36, 1, row);
        int lo = 255, hi = 0;
        for (int x = 0; x < 36; ++x) {
            lo = std::min<int>(lo, GetRValue(big.GetPixel(x, 0)));
            hi = std::max<int>(hi, GetRValue(big.GetPixel(x, 0)));
        }
        EXPECT_EQ(lo, 0) << ResampleFilters[row].Name;
        EXPECT_EQ(hi, 255) << ResampleFilters[row].Name;
        // The ends are flat: an overshoot wrapped around would show as a wrong value there.
        EXPECT_EQ(GetRValue(big.GetPixel(0, 0)), 0);
        // Output 35 sits exactly on source pixel 7, since the scale is 35/7 = 5, and everything it
        // reads is white.
        EXPECT_EQ(GetRValue(big.GetPixel(35, 0)), 255);
    }
}

TEST(ResampleStretch, TooSmallSourceRaisesAndLeavesTheTarget) {
    TBitmap empty;
    TBitmap target = test::NoiseBitmap(3, 3, TPixelFormat::pf8bit, 2);
    TBitmap before;
    // The copy lets the check after the exception show that the target was not changed before the
    // source was rejected.
    before.Assign(target);
    try {
        ResampleStretch(empty, target, TriangleFilter, 1.0f);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Source bitmap too small");
    }
    EXPECT_TRUE(target.SameContent(before));

    // A paletted source is resampled as 24-bit, and the target takes that format.
    TBitmap pal = test::NoiseBitmap(4, 4, TPixelFormat::pf8bit, 3);
    TBitmap out(8, 8, TPixelFormat::pf32bit);
    ResampleStretch(pal, out, TriangleFilter, 1.0f);
    EXPECT_EQ(pal.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(out.PixelFormat(), TPixelFormat::pf24bit);
    // Corners map onto corners, where the triangle gives the one pixel full weight, so the colours
    // must match exactly.
    EXPECT_EQ(out.GetPixel(0, 0), pal.GetPixel(0, 0));
    EXPECT_EQ(out.GetPixel(7, 7), pal.GetPixel(3, 3));
}
