/*
 * Checks the stretching code in three ways: the filter kernels against values worked out by hand,
 * StretchBlt against pixels that can be predicted from the source, and its HALFTONE mode against
 * two external image tools. The helpers feed these tests: halftone stretches a whole bitmap into a
 * new 24-bit one, photoLike makes smooth input, and maxDiff reduces two bitmaps to their worst
 * channel difference. COLORONCOLOR results are compared for equality, since that mode picks source
 * pixels. The tool comparisons allow a difference of 2 per channel and exchange pictures through
 * files in a temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/graphics/stretch.h"
#include "testutil.h"

using namespace zv;

namespace {

// Largest per-channel difference of two bitmaps of equal size (compared as colours).
int maxDiff(const TBitmap& a, const TBitmap& b) {
    // A size mismatch fails the test but does not stop it, so the loops below run only over the
    // area both bitmaps have and no pixel is read outside either one.
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    int worst = 0;
    for (int y = 0; y < std::min(a.Height(), b.Height()); ++y)
        for (int x = 0; x < std::min(a.Width(), b.Width()); ++x) {
            const TColor p = a.GetPixel(x, y), q = b.GetPixel(x, y);
            worst = std::max({worst, std::abs(GetRValue(p) - GetRValue(q)), std::abs(GetGValue(p) - GetGValue(q)),
                              std::abs(GetBValue(p) - GetBValue(q))});
        }
    return worst;
}

// Maps the whole source onto the whole result, so the scale is w / src.Width() across and h /
// src.Height() down, each free to shrink or enlarge on its own.
TBitmap halftone(const TBitmap& src, int w, int h) {
    TBitmap out(w, h, TPixelFormat::pf24bit);
    StretchBlt(out, Rect(0, 0, w, h), src, Rect(0, 0, src.Width(), src.Height()), HALFTONE);
    return out;
}

// A smooth picture with some detail, closer to a photo than noise is.
TBitmap photoLike(int w, int h) {
    // Red is a ramp from 0 to 255, with max(1, w - 1) keeping a one-column picture from dividing
    // by zero. Green wraps at 256 and so brings in hard edges. Blue stays within 28..228, so its
    // cast to a byte cannot overflow.
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.PutPixel(x, y,
                       RGB(static_cast<uint8_t>(x * 255 / std::max(1, w - 1)), static_cast<uint8_t>((x * y) % 256),
                           static_cast<uint8_t>(128 + 100 * std::sin(x * 0.3) * std::cos(y * 0.2))));
    return b;
}

}  // namespace

// The box is closed on one side only, 1 at 0.5 and 0 at -0.5, so a point halfway between two
// pixels belongs to one of them and is not counted twice. The other rows take the centre, the
// points where the pieces of a kernel meet, and the end of its support.
TEST(FilterKernels, KnownValues) {
    struct Case {
        TFilterKernel k;
        float x;
        double want;
    };
    // Lanczos3 is sinc(x) * sinc(x / 3). At x = 0.5 the first factor is sin(pi/2) / (pi/2) = 2/pi
    // and the second is sinc(1/6), which is this value.
    const double sinc6 = std::sin(M_PI / 6) / (M_PI / 6);
    for (const Case& c : {Case{BoxFilter, 0.5f, 1},
                          Case{BoxFilter, -0.5f, 0},
                          Case{BoxFilter, 0.0f, 1},
                          Case{TriangleFilter, -0.25f, 0.75},
                          Case{TriangleFilter, 1.0f, 0},
                          Case{HermiteFilter, 0.5f, 0.5},
                          Case{HermiteFilter, 1.0f, 0},
                          Case{BellFilter, 0.0f, 0.75},
                          Case{BellFilter, 1.0f, 0.125},
                          Case{BellFilter, 1.5f, 0},
                          Case{BSplineFilter, 0.0f, 2.0 / 3},
                          Case{BSplineFilter, 1.0f, 1.0 / 6},
                          Case{BSplineFilter, -2.0f, 0},
                          Case{SincFunction, 0.0f, 1},
                          Case{SincFunction, 0.5f, 2 / M_PI},
                          Case{Lanczos3Filter, 0.0f, 1},
                          Case{Lanczos3Filter, 0.5f, 2 / M_PI * sinc6},
                          Case{Lanczos3Filter, 3.0f, 0},
                          Case{MitchellFilter, 0.0f, 8.0 / 9},
                          Case{MitchellFilter, 1.0f, 1.0 / 18},
                          Case{MitchellFilter, 2.0f, 0},
                          Case{BicubicFilter, 0.5f, 0.5625},
                          Case{BicubicFilter, 1.0f, 0},
                          Case{BicubicFilter, 1.5f, -0.0625}})
        EXPECT_NEAR(c.k(c.x), c.want, 2e-6) << "x = " << c.x;
    // Lanczos3 crosses zero at whole distances, so a pixel that falls on a source pixel takes
    // nothing from its neighbours. The sine of a rounded pi is not quite zero, hence the
    // tolerance.
    EXPECT_NEAR(Lanczos3Filter(1.0f), 0.0, 1e-6);
    EXPECT_NEAR(Lanczos3Filter(2.0f), 0.0, 1e-6);
}

TEST(FilterKernels, InterpolatingAndSmoothingKernelsSumToOne) {
    // Shifted copies of these kernels add up to one everywhere, so a flat area stays flat even
    // with the resampler's unnormalised weights.
    for (TFilterKernel k : {TriangleFilter, HermiteFilter, BellFilter, BSplineFilter, MitchellFilter, BicubicFilter})
        for (float x = 0.0f; x < 1.0f; x += 0.0625f) {
            double sum = 0;
            // The widest kernels here reach 2 to each side, so for x in 0..1 the shifts -3..3
            // cover all nonzero terms. For the bicubic at x = 0.5 they are -0.0625 + 0.5625 +
            // 0.5625 - 0.0625 = 1. Lanczos3 is not in the list because its shifted copies add up
            // to one only roughly.
            for (int j = -3; j <= 3; ++j) sum += k(x + float(j));
            EXPECT_NEAR(sum, 1.0, 1e-5) << "x = " << x;
        }
}

TEST(StretchBlt, UnscaledCopyMirrorAndClipping) {
    const TBitmap src = test::NoiseBitmap(13, 9, TPixelFormat::pf24bit, 7);
    for (TStretchMode mode : {COLORONCOLOR, HALFTONE}) {
        TBitmap same(13, 9, TPixelFormat::pf24bit);
        StretchBlt(same, Rect(0, 0, 13, 9), src, Rect(0, 0, 13, 9), mode);
        EXPECT_TRUE(same.SameContent(src));

        // A negative destination width mirrors left to right, a negative height top to bottom.
        TBitmap mirrored(13, 9, TPixelFormat::pf24bit);
        // Both extents are negative here, so the picture is turned by half a circle: destination
        // (0, 0) shows source (12, 8). At equal size HALFTONE must not mix neighbours, so both
        // modes are held to equality.
        StretchBlt(mirrored, Rect(13, 9, 0, 0), src, Rect(0, 0, 13, 9), mode);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) ASSERT_EQ(mirrored.GetPixel(x, y), src.GetPixel(12 - x, 8 - y));
    }

    // A destination hanging off the bitmap writes only inside it; a source rectangle reaching past
    // the source leaves the destination pixels it cannot fill alone.
    TBitmap dest(6, 6, TPixelFormat::pf24bit);
    dest.Canvas().Brush.Color = clRed;
    dest.Canvas().FillRect(Rect(0, 0, 6, 6));
    // Unscaled, with the origin at -2, so destination x shows source x + 2. Pixels 0..3 are
    // covered, and 4 lies past the right edge of the rectangle and stays red.
    StretchBlt(dest, Rect(-2, -2, 4, 4), src, Rect(0, 0, 6, 6), COLORONCOLOR);
    EXPECT_EQ(dest.GetPixel(0, 0), src.GetPixel(2, 2));
    EXPECT_EQ(dest.GetPixel(3, 3), src.GetPixel(5, 5));
    EXPECT_EQ(dest.GetPixel(4, 4), clRed);
    dest.Canvas().FillRect(Rect(0, 0, 6, 6));
    // The source has 13 columns and 9 rows, so of this rectangle only columns 10..12 and rows 5..8
    // exist. They fill destination columns 0..2 and rows 0..3; pixel (3, 0) would need column 13
    // and (0, 4) would need row 9.
    StretchBlt(dest, Rect(0, 0, 6, 6), src, Rect(10, 5, 16, 11), COLORONCOLOR);
    EXPECT_EQ(dest.GetPixel(2, 3), src.GetPixel(12, 8));
    EXPECT_EQ(dest.GetPixel(3, 0), clRed);
    EXPECT_EQ(dest.GetPixel(0, 4), clRed);
    // Nothing at all when the rectangles do not meet their bitmaps.
    TBitmap before;
    before.Assign(dest);
    // In turn: a destination that starts just past the last column, a source wholly to the right
    // of its bitmap, and a destination of zero width.
    StretchBlt(dest, Rect(6, 0, 9, 3), src, Rect(0, 0, 3, 3), HALFTONE);
    StretchBlt(dest, Rect(0, 0, 3, 3), src, Rect(20, 0, 23, 3), HALFTONE);
    StretchBlt(dest, Rect(0, 0, 0, 3), src, Rect(0, 0, 3, 3), HALFTONE);
    EXPECT_TRUE(dest.SameContent(before));
}

TEST(StretchBlt, NearestEnlargeReplicatesAndOverlappingCopyReadsTheOriginal) {
    const TBitmap src = test::NoiseBitmap(5, 4, TPixelFormat::pf24bit, 3);
    TBitmap big(15, 8, TPixelFormat::pf24bit);
    // The factors are whole, 3 across and 2 down, so each source pixel becomes a 3 x 2 block and
    // integer division finds it again: x = 7 comes from column 2.
    StretchBlt(big, Rect(0, 0, 15, 8), src, Rect(0, 0, 5, 4), COLORONCOLOR);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 15; ++x) ASSERT_EQ(big.GetPixel(x, y), src.GetPixel(x / 3, y / 2));

    TBitmap b;
    b.Assign(src);
    // Source and destination are the same bitmap, shifted right by one column. A plain
    // left-to-right copy would read columns it had just overwritten and smear column 0 along the
    // row.
    b.Canvas().CopyRect(Rect(1, 0, 5, 4), b.Canvas(), Rect(0, 0, 4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 1; x < 5; ++x) ASSERT_EQ(b.GetPixel(x, y), src.GetPixel(x - 1, y));
}

TEST(StretchBlt, HalftoneShrinkAveragesAndEnlargeInterpolates) {
    // 2 x 2 blocks average exactly.
    const TBitmap src = test::NoiseBitmap(8, 6, TPixelFormat::pf24bit, 11);
    const TBitmap half = halftone(src, 4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            int sum = 0;
            // k runs through the block as (0,0), (1,0), (0,1), (1,1). The mean can end in .5, and
            // the tolerance of 0.51 accepts rounding to either side.
            for (int k = 0; k < 4; ++k) sum += GetGValue(src.GetPixel(2 * x + k % 2, 2 * y + k / 2));
            ASSERT_NEAR(GetGValue(half.GetPixel(x, y)), sum / 4.0, 0.51);
        }
    // Two pixels 0 and 240 enlarged to 8: pixel centres at source positions -0.375 + k / 4.
    TBitmap two(2, 1, TPixelFormat::pf24bit);
    two.PutPixel(0, 0, RGB(0, 0, 0));
    two.PutPixel(1, 0, RGB(240, 240, 240));
    const TBitmap wide = halftone(two, 8, 1);
    // Output 2 lies at 0.125 and gives 0.125 * 240 = 30; output 3 at 0.375 gives 90. Positions
    // below 0 or above 1 are held at the edge pixel, which makes the two zeros and the two 240s.
    const int want[8] = {0, 0, 30, 90, 150, 210, 240, 240};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(GetRValue(wide.GetPixel(x, 0)), want[x]) << x;
    // A flat picture stays flat at any scale.
    TBitmap flat(7, 5, TPixelFormat::pf24bit);
    flat.Canvas().Brush.Color = RGB(201, 7, 99);
    flat.Canvas().FillRect(Rect(0, 0, 7, 5));
    // A shrink, an enlargement, and a mix that shrinks the width while enlarging the height.
    // Equality is required, so rounding of the weights may not shift a channel by even one.
    for (auto [w, h] : {std::pair{3, 2}, std::pair{19, 11}, std::pair{4, 9}}) {
        const TBitmap r = halftone(flat, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(r.GetPixel(x, y), RGB(201, 7, 99));
    }
}

TEST(StretchBlt, HalftoneKeepsAlphaAndConvertsFormats) {
    TBitmap src(4, 2, TPixelFormat::pf32bit);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y) {
            src.PutPixel(x, y, RGB(100, 100, 100));
            // Each 2 x 2 block has one alpha value, 0 on the left and 200 on the right, so
            // averaging must return these numbers unchanged. An alpha dropped or forced to opaque
            // would show in either output pixel.
            src.ScanLine(y)[x * 4 + 3] = static_cast<uint8_t>(x < 2 ? 0 : 200);
        }
    TBitmap out(2, 1, TPixelFormat::pf32bit);
    StretchBlt(out, Rect(0, 0, 2, 1), src, Rect(0, 0, 4, 2), HALFTONE);
    EXPECT_EQ(out.GetAlpha(0, 0), 0);
    EXPECT_EQ(out.GetAlpha(1, 0), 200);

    // A palette source goes through its colours; a 24-bit source gives opaque 32-bit pixels.
    TBitmap pal(4, 4, TPixelFormat::pf8bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) pal.ScanLine(y)[x] = 255;
    TBitmap rgb(2, 2, TPixelFormat::pf24bit);
    StretchBlt(rgb, Rect(0, 0, 2, 2), pal, Rect(0, 0, 4, 4), HALFTONE);
    EXPECT_EQ(rgb.GetPixel(1, 1), clWhite);
    TBitmap argb(2, 2, TPixelFormat::pf32bit);
    // This reads the bitmap filled by the stretch above, so it depends on that one having come out
    // white. One source row is spread over two.
    StretchBlt(argb, Rect(0, 0, 2, 2), rgb, Rect(0, 0, 2, 1), HALFTONE);
    EXPECT_EQ(argb.GetAlpha(1, 1), 255);
    EXPECT_EQ(argb.GetPixel(1, 1), clWhite);
}

TEST(StretchBlt, HalftoneShrinkMatchesPamscale) {
    ZV_REQUIRE_TOOL("pamscale");
    test::TempDir dir;
    // Noise is the hardest input for an average, so one case uses it. The factors are fractional,
    // so source pixels on a border are shared between outputs; the last case keeps the height and
    // shrinks only the width.
    for (auto [sw, sh, dw, dh] :
         {std::array{97, 61, 40, 25}, std::array{120, 90, 47, 31}, std::array{64, 48, 21, 48}}) {
        const TBitmap src = (sw == 97) ? test::NoiseBitmap(sw, sh, TPixelFormat::pf24bit, 5) : photoLike(sw, sh);
        test::WritePpm(dir.file("in.ppm"), src);
        // -linear: mix the stored values as they are, as the platform's HALFTONE does.
        ASSERT_EQ(test::RunTool({"pamscale", "-linear", "-xsize", std::to_string(dw), "-ysize", std::to_string(dh),
                                 dir.file("in.ppm")},
                                dir.file("out.pam")),
                  0);
        TBitmap want;
        ASSERT_TRUE(test::ReadPnm(dir.file("out.pam"), want));
        EXPECT_LE(maxDiff(halftone(src, dw, dh), want), 2) << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
}

TEST(StretchBlt, HalftoneShrinkMatchesImageMagickBox) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    // ImageMagick's box weighs whole source pixels, which is the area average at whole factors.
    for (auto [sw, sh, f] : {std::array{96, 60, 3}, std::array{80, 64, 4}, std::array{50, 30, 2}}) {
        const TBitmap src = photoLike(sw, sh);
        test::WritePpm(dir.file("in.ppm"), src);
        // The exclamation mark makes the tool use this size as given instead of fitting the
        // picture's proportions into it.
        const std::string size = std::to_string(sw / f) + "x" + std::to_string(sh / f) + "!";
        ASSERT_EQ(
            test::RunTool({"convert", dir.file("in.ppm"), "-filter", "Box", "-resize", size, dir.file("out.ppm")}), 0);
        TBitmap want;
        ASSERT_TRUE(test::ReadPnm(dir.file("out.ppm"), want));
        EXPECT_LE(maxDiff(halftone(src, sw / f, sh / f), want), 2) << sw << "x" << sh << " / " << f;
    }
}

TEST(StretchBlt, ClippedDrawingGivesTheSamePixelsAsTheWholeOne) {
    // Drawing a picture half off the destination must give the pixels the whole drawing has there:
    // the clipped part keeps the mapping of the unclipped rectangle.
    const TBitmap src = test::NoiseBitmap(50, 40, TPixelFormat::pf24bit, 21);
    for (TStretchMode mode : {COLORONCOLOR, HALFTONE})
        for (auto [w, h] : {std::pair{23, 17}, std::pair{90, 70}}) {
            TBitmap whole(w, h, TPixelFormat::pf24bit);
            StretchBlt(whole, Rect(0, 0, w, h), src, Rect(0, 0, 50, 40), mode);
            TBitmap part(w / 2, h / 2, TPixelFormat::pf24bit);
            // For 23 x 17 the part is 11 x 8 and the offset (-7, -4), so part pixel (0, 0) must
            // equal whole pixel (7, 4). The drawing is cut on all four sides, and the two sizes
            // cover a shrink and an enlargement of the 50 x 40 source.
            const int dx = -(w / 3), dy = -(h / 4);
            StretchBlt(part, Rect(dx, dy, dx + w, dy + h), src, Rect(0, 0, 50, 40), mode);
            for (int y = 0; y < part.Height(); ++y)
                for (int x = 0; x < part.Width(); ++x)
                    ASSERT_EQ(part.GetPixel(x, y), whole.GetPixel(x - dx, y - dy)) << mode << " " << w;
        }
}
