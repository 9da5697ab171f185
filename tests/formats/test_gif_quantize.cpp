// Colour lookups, the six error-diffusion kernels, the octree quantizer and the reduction of a
// picture to 8 bits: hand-worked errors on a small ramp, exact palettes for few colours, and the
// mean error of a real photo per reduction.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "formats/GIFDither.h"
#include "formats/GIFQuantize.h"
#include "testutil.h"

using namespace zv;

namespace {

// Black and white by the red channel at 127/128, recording the corrected colour it is asked for,
// so the error each engine carries is seen directly.
class RecordingLookup : public TColorLookup {
public:
    RecordingLookup() : TColorLookup(2) {}
    mutable std::vector<int> asked;
    uint8_t NearestColor(uint8_t red, uint8_t, uint8_t, uint8_t& r, uint8_t& g, uint8_t& b) const override {
        asked.push_back(red);
        const bool white = red > 127;
        r = g = b = white ? 255 : 0;
        return white ? 1 : 0;
    }
};

std::vector<int> DitherRamp(const std::function<std::unique_ptr<TDitherEngine>(const TColorLookup&)>& make) {
    RecordingLookup lookup;
    auto engine = make(lookup);
    for (int y = 0; y < 4; ++y) {
        while (engine->Column >= 0 && engine->Column < 4) {
            const auto v = static_cast<uint8_t>(60 * engine->Column + 20 * y + 10);
            uint8_t r, g, b;
            engine->Dither(v, v, v, r, g, b);
        }
        engine->NextLine();
    }
    return lookup.asked;
}

TBitmap Bitmap24(int w, int h, const std::function<TColor(int, int)>& colour) {
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.PutPixel(x, y, colour(x, y));
    return bmp;
}

// Mean absolute error per channel between a 24-bit picture and its reduction.
double MeanError(const TBitmap& a, const TBitmap& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TColor p = a.GetPixel(x, y), q = b.GetPixel(x, y);
            sum += std::abs(GetRValue(p) - GetRValue(q)) + std::abs(GetGValue(p) - GetGValue(q)) +
                   std::abs(GetBValue(p) - GetBValue(q));
        }
    return sum / (3.0 * a.Width() * a.Height());
}

}  // namespace

TEST(GIFDither, KernelsCarryTheirErrorsOverARamp) {
    // The corrected value asked of the lookup for every pixel of a 4 x 4 ramp (60 x + 20 y + 10),
    // in visiting order (rows 1 and 3 right to left), worked out from each kernel's weights.
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TDitherEngine>(const TColorLookup&)> make;
        std::vector<int> asked;
    };
    const Case cases[] = {
        {"nearest",
         [](const TColorLookup& l) { return std::make_unique<TDitherEngine>(4, l); },
         {10, 70, 130, 190, 210, 150, 90, 30, 50, 110, 170, 230, 250, 190, 130, 70}},
        {"Floyd-Steinberg",
         [](const TColorLookup& l) { return std::make_unique<TFloydSteinbergDitherer>(4, l); },
         {10, 74, 162, 150, 210, 93, 88, 75, 52, 162, 177, 239, 243, 176, 63, 58}},
        {"Stucki",
         [](const TColorLookup& l) { return std::make_unique<TStuckiDitherer>(4, l); },
         {10, 72, 145, 177, 189, 117, 106, 65, 80, 160, 178, 200, 230, 176, 110, 100}},
        {"Sierra",
         [](const TColorLookup& l) { return std::make_unique<TSierraDitherer>(4, l); },
         {10, 72, 142, 180, 190, 123, 97, 60, 85, 158, 179, 207, 230, 176, 120, 89}},
        {"Jarvis-Judice-Ninke",
         [](const TColorLookup& l) { return std::make_unique<TJaJuNiDitherer>(4, l); },
         {10, 71, 141, 182, 193, 126, 97, 59, 80, 151, 177, 206, 233, 182, 120, 91}},
        {"Stevenson-Arce",
         [](const TColorLookup& l) { return std::make_unique<TSteveArcheDitherer>(4, l); },
         {10, 70, 132, 201, 193, 153, 67, 21, 50, 104, 163, 232, 230, 192, 121, 72}},
        {"Burkes",
         [](const TColorLookup& l) { return std::make_unique<TBurkesDitherer>(4, l); },
         {10, 73, 150, 174, 182, 106, 109, 76, 89, 178, 198, 209, 228, 160, 86, 89}},
    };
    for (const Case& c : cases) EXPECT_EQ(DitherRamp(c.make), c.asked) << c.name;
    // The diffusion choice names the same engines.
    RecordingLookup l;
    EXPECT_NE(dynamic_cast<TBurkesDitherer*>(GifCreateDitherEngine(TGIFDiffusion::dfBurkes, 4, l).get()), nullptr);
    EXPECT_EQ(GifCreateDitherEngine(static_cast<TGIFDiffusion>(42), 4, l), nullptr);
}

TEST(GIFDither, ExactPaletteColourSpreadsNothingWithAnyKernel) {
    TWebColorLookup web;
    for (int d = 0; d <= int(TGIFDiffusion::dfBurkes); ++d) {
        auto engine = GifCreateDitherEngine(TGIFDiffusion(d), 5, web);
        for (int row = 0; row < 3; ++row) {
            while (engine->Column >= 0 && engine->Column < 5) {
                uint8_t r, g, b;
                EXPECT_EQ(engine->Dither(102, 204, 0, r, g, b), 2 * 36 + 4 * 6) << d;
            }
            engine->NextLine();
        }
    }
}

TEST(GIFColorLookup, GreyMonochromeAndNearestEntry) {
    uint8_t r, g, b;
    TMonochromeLookup mono;
    EXPECT_EQ(mono.NearestColor(128, 128, 128, r, g, b), 1);  // 77 + 150 + 29 = 256: 32768
    EXPECT_EQ(r, 255);
    EXPECT_EQ(mono.NearestColor(127, 127, 127, r, g, b), 0);  // 32512 is not above the threshold
    EXPECT_EQ(g, 0);
    EXPECT_EQ(mono.NearestColor(0, 217, 0, r, g, b), 1);  // 150 * 217 = 32550
    TGrayScaleLookup grey;
    EXPECT_EQ(grey.NearestColor(255, 0, 0, r, g, b), 76);  // 77 * 255 >> 8
    EXPECT_EQ(b, 76);

    // The fast search answers what a scan of every entry answers, the first of equals included.
    std::vector<TRGBQuad> pal;
    uint32_t seed = 7;
    const auto next = [&] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    for (int i = 0; i < 97; ++i) {
        TRGBQuad q;
        q.rgbRed = next();
        q.rgbGreen = next();
        q.rgbBlue = next();
        pal.push_back(q);
    }
    pal.push_back(pal[10]);  // a duplicate: the lower index wins
    TSlowColorLookup slow(pal);
    EXPECT_EQ(slow.ColorCount(), 98);
    for (int i = 0; i < 4000; ++i) {
        const uint8_t cr = next(), cg = next(), cb = next();
        int best = 0, bestD = INT32_MAX;
        for (size_t k = 0; k < pal.size(); ++k) {
            const int dr = pal[k].rgbRed - cr, dg = pal[k].rgbGreen - cg, db = pal[k].rgbBlue - cb;
            if (dr * dr + dg * dg + db * db < bestD) {
                bestD = dr * dr + dg * dg + db * db;
                best = int(k);
            }
        }
        ASSERT_EQ(slow.NearestColor(cr, cg, cb, r, g, b), best) << i;
        ASSERT_EQ(r, pal[size_t(best)].rgbRed);
    }
    EXPECT_EQ(slow.NearestColor(pal[10].rgbRed, pal[10].rgbGreen, pal[10].rgbBlue, r, g, b), 10);
    // No entries: index 0 and the colour left as it was.
    TSlowColorLookup none({});
    r = 9;
    EXPECT_EQ(none.NearestColor(1, 2, 3, r, g, b), 0);
    EXPECT_EQ(r, 9);
}

TEST(GIFOctree, FewColoursComeOutExactlyAndManyStayBounded) {
    // Up to N distinct colours: every colour is a leaf of its own and survives exactly.
    for (int n : {1, 2, 7, 64, 256}) {
        std::set<TColor> wanted;
        const TBitmap bmp = Bitmap24(64, 40, [&](int x, int y) {
            const int k = (x * 13 + y * 7) % n;
            const TColor c = RGB(uint8_t(k * 37), uint8_t(255 - k), uint8_t(k * 91 % 256));
            wanted.insert(c);
            return c;
        });
        const std::vector<TRGBQuad> pal = GifOctreePalette(bmp, 256);
        std::set<TColor> got;
        for (const TRGBQuad& q : pal) got.insert(RGB(q.rgbRed, q.rgbGreen, q.rgbBlue));
        EXPECT_EQ(pal.size(), wanted.size()) << n;
        EXPECT_EQ(got, wanted) << n;
        // Reduced through that palette, every pixel keeps its colour.
        const auto reduced = GifReduceColors(bmp, TGIFReduction::grOptimized, TGIFDiffusion::dfNearest, 8);
        ASSERT_EQ(reduced->PixelFormat(), TPixelFormat::pf8bit);
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) ASSERT_EQ(reduced->GetPixel(x, y), bmp.GetPixel(x, y)) << n;
    }
    // Noise of every colour: never more leaves than asked for, whatever the count.
    const TBitmap noise = test::NoiseBitmap(300, 200, TPixelFormat::pf24bit, 5);
    for (int n : {1, 2, 16, 255}) EXPECT_LE(GifOctreePalette(noise, n).size(), size_t(n)) << n;
    EXPECT_GE(GifOctreePalette(noise, 255).size(), 200u);
    // A single colour over many pixels averages to itself (the sums do not overflow).
    TColorQuantizer q(4);
    const std::vector<uint8_t> px(3 * 1000, 250);
    for (int i = 0; i < 20000; ++i) q.ScanRow(px.data(), 1000);
    const auto table = q.FillColorTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].rgbRed, 250);
}

TEST(GIFReduceColors, PalettesByReduction) {
    const TBitmap ramp = Bitmap24(256, 4, [](int x, int) { return RGB(uint8_t(x), uint8_t(x), uint8_t(x)); });
    // Black and white at the 127/128 threshold, with nearest colour.
    auto mono = GifReduceColors(ramp, TGIFReduction::grMonochrome, TGIFDiffusion::dfNearest, 8);
    ASSERT_EQ(mono->Palette().size(), 2u);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(mono->ScanLine(2)[x], x >= 128 ? 1 : 0) << x;
    // With the static colours: 256 entries, the system's twenty at both ends.
    auto withStatic = GifReduceColors(ramp, TGIFReduction::grOptimizedWithStatic, TGIFDiffusion::dfNearest, 8);
    ASSERT_EQ(withStatic->Palette().size(), 256u);
    EXPECT_EQ(withStatic->Palette()[9], GifSystemDefaultPalette()[9]);
    EXPECT_EQ(withStatic->Palette()[246], GifSystemDefaultPalette()[10]);
    EXPECT_EQ(withStatic->Palette()[255], GifSystemDefaultPalette()[19]);
    // QuantizeBits beyond 8 counts as 8, below 1 as 1.
    EXPECT_EQ(GifReduceColors(ramp, TGIFReduction::grOptimized, TGIFDiffusion::dfNearest, 12)->Palette().size(), 256u);
    EXPECT_EQ(GifReduceColors(ramp, TGIFReduction::grOptimized, TGIFDiffusion::dfNearest, 0)->Palette().size(), 2u);
    // Greys, four greys and web as their lookups say; grNone a 24-bit copy.
    auto grey = GifReduceColors(ramp, TGIFReduction::grGrays256, TGIFDiffusion::dfFloydSteinberg, 8);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(grey->ScanLine(1)[x], x);
    auto four = GifReduceColors(ramp, TGIFReduction::grFourGrays, TGIFDiffusion::dfNearest, 8);
    EXPECT_EQ(four->ScanLine(0)[100], 1);  // 100 is nearest to 128
    EXPECT_EQ(four->ScanLine(0)[63], 0);
    auto copy = GifReduceColors(ramp, TGIFReduction::grNone, TGIFDiffusion::dfNearest, 8);
    EXPECT_EQ(copy->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_TRUE(copy->SameContent(ramp));
    // No palette to reduce to: an empty bitmap.
    EXPECT_TRUE(GifReduceColors(ramp, TGIFReduction::grCustomPalette, TGIFDiffusion::dfNearest, 8)->Empty());
    EXPECT_TRUE(GifReduceColors(ramp, TGIFReduction(77), TGIFDiffusion::dfNearest, 8)->Empty());
    EXPECT_TRUE(GifReduceColors(ramp, TGIFReduction::grWeb216, TGIFDiffusion(77), 8)->Empty());
    const std::vector<TRGBQuad> custom = GifCreateFourGrayPalette();
    EXPECT_EQ(
        GifReduceColors(ramp, TGIFReduction::grCustomPalette, TGIFDiffusion::dfNearest, 8, &custom)->ScanLine(0)[255],
        3);
}

TEST(GIFReduceColors, PhotoMeanErrorPerReduction) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    // ImageMagick's built-in rose is a small true-colour photograph.
    ASSERT_EQ(test::RunTool({"convert", "rose:", "-resize", "300%", dir.file("rose.ppm")}), 0);
    TBitmap photo;
    ASSERT_TRUE(test::ReadPnm(dir.file("rose.ppm"), photo));
    photo.SetPixelFormat(TPixelFormat::pf24bit);
    struct Case {
        TGIFReduction reduction;
        TGIFDiffusion diffusion;
        double bound;  // mean absolute error per channel, of 255
    };
    const Case cases[] = {
        {TGIFReduction::grOptimized, TGIFDiffusion::dfNearest, 4.0},
        {TGIFReduction::grOptimized, TGIFDiffusion::dfFloydSteinberg, 5.0},
        {TGIFReduction::grOptimizedWithStatic, TGIFDiffusion::dfNearest, 4.0},
        // The web levels are cut, not rounded ((v + 3) div 51): up to 50 off without diffusion.
        {TGIFReduction::grWeb216, TGIFDiffusion::dfNearest, 24.0},
        {TGIFReduction::grWeb216, TGIFDiffusion::dfStucki, 16.0},
        {TGIFReduction::grHalftone, TGIFDiffusion::dfBurkes, 16.0},
    };
    for (const Case& c : cases) {
        auto reduced = GifReduceColors(photo, c.reduction, c.diffusion, 8);
        ASSERT_EQ(reduced->Width(), photo.Width());
        const double e = MeanError(photo, *reduced);
        EXPECT_LT(e, c.bound) << int(c.reduction) << "/" << int(c.diffusion);
    }
}
