/*
 * Checks the 32-bit bitmap from single pixels up to resampling. Draw mode, combine mode, master
 * alpha and stretch filter are set on the source bitmap, and Draw is called on the destination, so
 * the tests change one object and inspect another. Blending and conversion are compared with
 * values worked out by hand, Lanczos output with ImageMagick's, and a clipped stretch with the
 * same stretch drawn whole.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/bitmap32.h"
#include "testutil.h"

using namespace zv;

namespace {

// Red climbs from 0 at the left edge to 255 at the right, which divides by w - 1 and so needs w of
// at least 2. Green and blue swing between 18 and 238, so the conversion to a byte cannot wrap.
TBitmap32 photoLike32(int w, int h) {
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y,
                       Color32(uint8_t(x * 255 / (w - 1)), uint8_t(128 + 110 * std::sin(x * 0.35 + y * 0.1)),
                               uint8_t(128 + 110 * std::cos(y * 0.3))));
    return b;
}

}  // namespace

TEST(Bitmap32, LayoutSizeAndPixelAccess) {
    TBitmap32 b(3, 2);
    EXPECT_EQ(b.GetPixel(2, 1), 0u);
    b.SetPixel(1, 0, Color32(10, 20, 30, 40));
    // Adding 1 before the cast steps over one whole pixel, so bytes[0] is the first byte of pixel
    // (1, 0).
    const auto* bytes = reinterpret_cast<const uint8_t*>(b.ScanLine(0) + 1);
    EXPECT_EQ(bytes[0], 30);  // blue first, alpha last
    EXPECT_EQ(bytes[3], 40);
    // A read outside the bitmap gives 0, and the write outside it below has no effect; neither
    // raises.
    EXPECT_EQ(b.GetPixel(-1, 0), 0u);
    b.SetPixel(3, 0, 0xFFFFFFFFu);  // ignored
    EXPECT_EQ(b.AsBitmap().GetAlpha(1, 0), 40);
    b.SetSize(4, 4);
    EXPECT_EQ(b.GetPixel(1, 0), 0u);  // a new size starts clear
    // 100000 x 100000 pixels of 4 bytes would take 40,000,000,000 bytes. The size is refused, and
    // the width of 4 checked next shows that the failed call left the old size in place.
    EXPECT_THROW(b.SetSize(100000, 100000), EOutOfMemory);
    EXPECT_EQ(b.Width(), 4);
}

TEST(Bitmap32, OpaqueBlendAndMergeDrawing) {
    TBitmap32 dst(4, 4);
    dst.Clear(Color32(0, 0, 200));
    TBitmap32 src(2, 2);
    src.Clear(Color32(255, 0, 0, 128));

    // Opaque: a plain copy, clipped at the edges.
    TBitmap32 a;
    a.Assign(dst);
    // Only one source pixel lands inside: source (1, 0) goes to (0, 3), while source column 0
    // falls at x = -1 and source row 1 at y = 4.
    a.Draw(-1, 3, src);
    EXPECT_EQ(a.GetPixel(0, 3), Color32(255, 0, 0, 128));
    EXPECT_EQ(a.GetPixel(1, 3), Color32(0, 0, 200));
    EXPECT_EQ(a.GetPixel(0, 2), Color32(0, 0, 200));

    // Blend through the pixel's alpha times MasterAlpha: 255 * 128 / 255 and 200 * 127 / 255.
    src.DrawMode = dmBlend;
    TBitmap32 b;
    b.Assign(dst);
    b.Draw(1, 1, src);
    // Blue is 200 * 127 / 255 = 99.6 and is expected as 100, so the blend has to round and not
    // truncate.
    EXPECT_EQ(b.GetPixel(1, 1), Color32(128, 0, 100));
    EXPECT_EQ(b.GetPixel(0, 0), Color32(0, 0, 200));
    // With a master alpha of 0 the source contributes nothing, whatever its own pixels hold.
    src.MasterAlpha = 0;
    b.Draw(0, 0, src);
    EXPECT_EQ(b.GetPixel(0, 0), Color32(0, 0, 200));
    src.MasterAlpha = 255;
    src.Clear(Color32(9, 8, 7));
    // An opaque source at full master alpha must replace the target exactly, with no rounding loss
    // from the blend.
    b.Draw(0, 0, src);
    EXPECT_EQ(b.GetPixel(0, 0), Color32(9, 8, 7));

    // Merge over a transparent background keeps the colour and takes the alpha.
    TBitmap32 clear(2, 2);
    TBitmap32 half(2, 2);
    half.Clear(Color32(40, 50, 60, 100));
    half.DrawMode = dmBlend;
    half.CombineMode = cmMerge;
    clear.Draw(0, 0, half);
    EXPECT_EQ(clear.GetPixel(0, 0), Color32(40, 50, 60, 100));
    clear.Draw(0, 0, half);  // twice: 100 + 155 * 100 / 255 = 161
    EXPECT_EQ(AlphaComponent(clear.GetPixel(1, 1)), 161);
    // The mask drops the alpha byte. Merging a colour over itself must not shift it, even though
    // the alpha grew from 100 to 161.
    EXPECT_EQ(clear.GetPixel(1, 1) & 0xFFFFFF, Color32(40, 50, 60) & 0xFFFFFF);
}

TEST(Bitmap32, AssignFromClassLibraryBitmaps) {
    TBitmap rgb(2, 2, TPixelFormat::pf24bit);
    rgb.PutPixel(0, 0, RGB(1, 2, 3));
    TBitmap32 a;
    a.Assign(rgb);
    EXPECT_EQ(a.GetPixel(0, 0), Color32(1, 2, 3, 255));
    // A 24-bit source carries no alpha, so its pixels arrive opaque, including those that were
    // never painted.
    EXPECT_EQ(AlphaComponent(a.GetPixel(1, 1)), 255);

    TBitmap argb(2, 1, TPixelFormat::pf32bit);
    // Byte 3 of a 32-bit pixel is its alpha; 77 has to come through as it is and not be replaced
    // by 255.
    argb.ScanLine(0)[3] = 77;
    a.Assign(argb);
    EXPECT_EQ(AlphaComponent(a.GetPixel(0, 0)), 77);

    // A transparent bitmap: its transparent colour (or, unset, its bottom-left pixel's) becomes
    // alpha 0.
    rgb.SetTransparent(true);
    rgb.TransparentColor = RGB(1, 2, 3);
    a.Assign(rgb);
    EXPECT_EQ(a.GetPixel(0, 0), Color32(1, 2, 3, 0));
    EXPECT_EQ(AlphaComponent(a.GetPixel(1, 0)), 255);
    // With clNone the key colour is taken from the bottom-left pixel, (0, 1) in this 2 x 2 bitmap.
    // Pixel (0, 0) has another colour, so it turns opaque again although it was the transparent
    // one a moment ago.
    rgb.TransparentColor = clNone;
    a.Assign(rgb);
    EXPECT_EQ(AlphaComponent(a.GetPixel(0, 1)), 0);
    EXPECT_EQ(AlphaComponent(a.GetPixel(0, 0)), 255);

    TBitmap back;
    a.AssignTo(back);
    EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(back.GetAlpha(0, 1), 0);
}

TEST(Bitmap32, StretchFiltersKeepFlatAreasAndNearestReplicates) {
    TBitmap32 flat(5, 4);
    // In an image of one colour, filter weights that do not add up to one show at once as a
    // changed channel. The partly transparent alpha of 90 makes the check cover alpha as well.
    flat.Clear(Color32(10, 200, 30, 90));
    for (TStretchFilter f : {sfNearest, sfDraft, sfLinear, sfCosine, sfSpline, sfLanczos, sfMitchell})
        for (auto [w, h] : {std::pair{13, 11}, std::pair{2, 3}}) {
            flat.StretchFilter = f;
            TBitmap32 out(w, h);
            out.Draw(Rect(0, 0, w, h), Rect(0, 0, 5, 4), flat);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(out.GetPixel(x, y), Color32(10, 200, 30, 90)) << f;
        }
    TBitmap32 src = photoLike32(4, 3);
    TBitmap32 big(8, 6);
    // No filter is set on src here, so this also pins the default: doubling the size turns each
    // source pixel into a 2 x 2 block, hence x / 2 and y / 2 below.
    big.Draw(Rect(0, 0, 8, 6), Rect(0, 0, 4, 3), src);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(big.GetPixel(x, y), src.GetPixel(x / 2, y / 2));
}

TEST(Bitmap32, LanczosMatchesImageMagick) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    // Tolerance: ImageMagick evaluates its windowed sinc by a polynomial and works in 16 bits; the
    // results agree within 1 level at any pixel and within 0.05 level on average.
    for (auto [sw, sh, dw, dh] :
         {std::array{40, 30, 120, 90}, std::array{90, 60, 37, 23}, std::array{31, 17, 50, 40}}) {
        TBitmap32 src = photoLike32(sw, sh);
        src.StretchFilter = sfLanczos;
        TBitmap rgb;
        src.AssignTo(rgb);
        test::WritePpm(dir.file("in.ppm"), rgb);
        // The "!" makes ImageMagick use exactly this size. Without it the aspect ratio would be
        // kept, and 90 x 60 would not come out as 37 x 23.
        const std::string size = std::to_string(dw) + "x" + std::to_string(dh) + "!";
        ASSERT_EQ(
            test::RunTool({"convert", dir.file("in.ppm"), "-filter", "Lanczos", "-resize", size, dir.file("out.ppm")}),
            0);
        TBitmap want;
        ASSERT_TRUE(test::ReadPnm(dir.file("out.ppm"), want));
        TBitmap32 out(dw, dh);
        out.Draw(Rect(0, 0, dw, dh), Rect(0, 0, sw, sh), src);
        int worst = 0;
        double sum = 0;
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                const TColor32 p = out.GetPixel(x, y);
                const TColor q = want.GetPixel(x, y);
                // Channels are compared one by one because the two colour types are unpacked
                // differently: TColor32 has red in bits 16 to 23, TColor goes through the
                // GetRValue family.
                for (int d : {int(uint8_t(p >> 16)) - GetRValue(q), int(uint8_t(p >> 8)) - GetGValue(q),
                              int(uint8_t(p)) - GetBValue(q)}) {
                    worst = std::max(worst, std::abs(d));
                    sum += std::abs(d);
                }
            }
        EXPECT_LE(worst, 1) << sw << "x" << sh << " -> " << dw << "x" << dh;
        EXPECT_LE(sum / (dw * dh * 3.0), 0.05) << sw << "x" << sh << " -> " << dw << "x" << dh;
    }
}

TEST(Bitmap32, ClippedStretchGivesTheSamePixelsAsTheWholeOne) {
    TBitmap32 src = photoLike32(30, 20);
    for (TStretchFilter f : {sfNearest, sfDraft, sfLanczos, sfMitchell})
        for (auto [w, h] : {std::pair{17, 11}, std::pair{75, 52}}) {
            src.StretchFilter = f;
            TBitmap32 whole(w, h);
            whole.Draw(Rect(0, 0, w, h), Rect(0, 0, 30, 20), src);
            TBitmap32 part(w / 2, h / 2);
            // The target rectangle starts left of and above the bitmap. For 17 x 11 the offsets
            // are -5 and -2, so the 8 x 5 part shows columns 5 to 12 and rows 2 to 6 of the whole.
            // Filter positions must follow from the full rectangle; taking them from the visible
            // part would shift the pixels.
            const int dx = -(w / 3), dy = -(h / 5);
            part.Draw(Rect(dx, dy, dx + w, dy + h), Rect(0, 0, 30, 20), src);
            for (int y = 0; y < part.Height(); ++y)
                for (int x = 0; x < part.Width(); ++x)
                    ASSERT_EQ(part.GetPixel(x, y), whole.GetPixel(x - dx, y - dy)) << f << " " << w;
        }
}
