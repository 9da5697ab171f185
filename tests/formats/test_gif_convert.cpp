// Other pictures as GIF frames, colour maps ordered by use, the optimizer (checked by coalescing
// the animation before and after with ImageMagick) and the clipboard routines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "formats/GIFDither.h"
#include "formats/GIFQuantize.h"
#include "formats/enginegraphics.h"
#include "test_gif_support.h"

using namespace zv;
using namespace zv::giftest;

namespace {

TBitmap Palette8(int w, int h, int colours) {
    TBitmap bmp(w, h, TPixelFormat::pf8bit);
    std::vector<TRGBQuad> pal(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i) {
        pal[size_t(i)].rgbRed = uint8_t(255 - i);
        pal[size_t(i)].rgbGreen = uint8_t(i * 2);
        pal[size_t(i)].rgbBlue = uint8_t(i * 5);
    }
    bmp.SetPalette(pal);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.ScanLine(y)[x] = uint8_t((x * 3 + y * 5) % colours);
    return bmp;
}

// Coalesces a GIF with ImageMagick into one raw RGBA file per frame; the frames' bytes.
std::vector<Bytes> Coalesce(const std::string& gif, const test::TempDir& dir, const std::string& tag) {
    const std::string pattern = "rgba:" + dir.file(tag + "-%03d.rgba");
    EXPECT_EQ(test::RunTool({"convert", gif, "-coalesce", "-alpha", "set", "-depth", "8", pattern}), 0);
    std::vector<Bytes> frames;
    for (int i = 0;; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%03d.rgba", tag.c_str(), i);
        const std::string p = dir.file(name);
        if (FILE* f = std::fopen(p.c_str(), "rb")) {
            std::fclose(f);
            frames.push_back(test::ReadFile(p));
        } else {
            break;
        }
    }
    return frames;
}

int Gces(const TGIFSubImage& f) {
    int n = 0;
    for (int i = 0; i < f.Extensions().Count(); ++i)
        n += dynamic_cast<TGIFGraphicControlExtension*>(&f.Extensions().Items(i)) != nullptr;
    return n;
}

}  // namespace

TEST(GIFConvert, PaletteBitmapsKeepIndicesAndPalette) {
    TGIFPicture gif;
    // 8 bits: indices and palette order exactly; the image grows to the frame.
    const TBitmap b8 = Palette8(13, 7, 200);
    gif.Assign(b8);
    ASSERT_EQ(gif.Images().GetCount(), 1);
    EXPECT_EQ(gif.Width(), 13);
    EXPECT_EQ(gif.Height(), 7);
    const TGIFSubImage& f = gif.Images().GetImage(0);
    ASSERT_EQ(f.ColorMap().Count(), 200);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(f.ColorMap().ColorAt(i), RGB(uint8_t(255 - i), uint8_t(i * 2), uint8_t(i * 5)));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) ASSERT_EQ(f.PixelAt(x, y), b8.ScanLine(y)[x]);
    // 4 and 1 bits: high nibble and most significant bit first.
    for (TPixelFormat pf : {TPixelFormat::pf4bit, TPixelFormat::pf1bit}) {
        const int colours = pf == TPixelFormat::pf4bit ? 16 : 2;
        TBitmap b = Palette8(11, 5, colours);
        b.SetPixelFormat(pf);
        TGIFPicture g;
        g.Add(b);
        const TGIFSubImage& fr = g.Images().GetImage(0);
        EXPECT_EQ(fr.ColorMap().Count(), colours);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) ASSERT_EQ(FrameColor(fr, x, y), b.GetPixel(x, y)) << x << "," << y;
    }
}

TEST(GIFConvert, TrueColourIsReducedAsTheImageSays) {
    TBitmap photo = test::NoiseBitmap(40, 30, TPixelFormat::pf24bit, 9);
    // The default reduction: the web palette, nearest colour.
    TGIFPicture web;
    web.Assign(photo);
    const TGIFSubImage& f = web.Images().GetImage(0);
    ASSERT_EQ(f.ColorMap().Count(), 216);
    TWebColorLookup lookup;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const TColor c = photo.GetPixel(x, y);
            uint8_t r, g, b;
            ASSERT_EQ(f.PixelAt(x, y), lookup.NearestColor(GetRValue(c), GetGValue(c), GetBValue(c), r, g, b));
        }
    // No reduction: colours in order of first appearance, exactly while they fit.
    TBitmap few(9, 4, TPixelFormat::pf32bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) few.PutPixel(x, y, RGB(uint8_t(x * 20), uint8_t(y * 60), uint8_t((x + y) % 3)));
    TGIFPicture exact;
    exact.Reduction = TGIFReduction::grNone;
    exact.Assign(few);
    const TGIFSubImage& e = exact.Images().GetImage(0);
    EXPECT_EQ(e.ColorMap().ColorAt(0), few.GetPixel(0, 0) & 0xFFFFFF);
    EXPECT_EQ(e.ColorMap().ColorAt(1), few.GetPixel(1, 0) & 0xFFFFFF);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(FrameColor(e, x, y), few.GetPixel(x, y) & 0xFFFFFF);
    // More than 256 colours without reduction: the table stops at 256, the rest take a near one.
    TGIFPicture many;
    many.Reduction = TGIFReduction::grNone;
    many.Assign(photo);
    EXPECT_EQ(many.Images().GetImage(0).ColorMap().Count(), 256);
}

TEST(GIFConvert, PhotoFrameMeanErrorWithTheOctree) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    ASSERT_EQ(test::RunTool({"convert", "rose:", "-resize", "200%", dir.file("rose.ppm")}), 0);
    TBitmap photo;
    ASSERT_TRUE(test::ReadPnm(dir.file("rose.ppm"), photo));
    TGIFPicture gif;
    gif.Reduction = TGIFReduction::grOptimized;
    gif.Diffusion = TGIFDiffusion::dfFloydSteinberg;
    gif.Assign(photo);
    const TGIFSubImage& f = gif.Images().GetImage(0);
    EXPECT_LE(f.ColorMap().Count(), 256);
    double sum = 0;
    for (int y = 0; y < photo.Height(); ++y)
        for (int x = 0; x < photo.Width(); ++x) {
            const TColor a = photo.GetPixel(x, y), b = FrameColor(f, x, y);
            sum += std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                   std::abs(GetBValue(a) - GetBValue(b));
        }
    // Mean absolute error per channel of a 256-colour octree palette with Floyd-Steinberg.
    EXPECT_LT(sum / (3.0 * photo.Width() * photo.Height()), 5.0);
}

TEST(GIFConvert, TransparencyBecomesATransparentColour) {
    // A transparent bitmap (transparent colour named): its pixels of that colour turn transparent.
    TBitmap b = Palette8(10, 6, 20);
    b.SetPixelFormat(TPixelFormat::pf24bit);
    const TColor key = b.GetPixel(3, 2);
    b.SetTransparent(true);
    b.TransparentColor = key;
    TGIFPicture gif;
    gif.Reduction = TGIFReduction::grNone;
    gif.Assign(b);
    const TGIFSubImage& f = gif.Images().GetImage(0);
    ASSERT_TRUE(f.Transparent());
    ASSERT_NE(f.GraphicControlExtension(), nullptr);
    const uint8_t t = f.GraphicControlExtension()->TransparentColorIndex;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            if ((b.GetPixel(x, y) & 0xFFFFFF) == key)
                ASSERT_EQ(f.PixelAt(x, y), t);
            else
                ASSERT_EQ(FrameColor(f, x, y), b.GetPixel(x, y) & 0xFFFFFF);
        }
    // A mask that marks nothing: no extension, the map only reordered by use.
    TGIFPicture none;
    TGIFSubImage& n = none.Images().GetImage(none.Add(Palette8(8, 8, 5)));
    n.ImportTransparencyMask(std::vector<uint8_t>(64, 0));
    EXPECT_EQ(Gces(n), 0);
    EXPECT_EQ(n.ColorMap().Count(), 5);
    // A full map cannot take a transparent colour.
    TGIFPicture full;
    TBitmap every = Palette8(16, 16, 256);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) every.ScanLine(y)[x] = uint8_t(y * 16 + x);
    TGIFSubImage& fl = full.Images().GetImage(full.Add(every));
    std::vector<uint8_t> mask(256, 0);
    mask[5] = 1;
    fl.ImportTransparencyMask(mask);
    EXPECT_FALSE(fl.Transparent());
    // An icon's transparent pixels are those of no alpha.
    TIcon icon;
    icon.SetPixelFormat(TPixelFormat::pf32bit);
    icon.SetSize(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = icon.ScanLine(y) + x * 4;
            p[0] = 200;
            p[1] = uint8_t(x * 50);
            p[2] = 10;
            p[3] = x == y ? 0 : 255;
        }
    TGIFPicture ig;
    ig.Reduction = TGIFReduction::grNone;
    ig.Assign(icon);
    const TGIFSubImage& fi = ig.Images().GetImage(0);
    ASSERT_TRUE(fi.Transparent());
    EXPECT_EQ(fi.PixelAt(2, 2), fi.GraphicControlExtension()->TransparentColorIndex);
    EXPECT_NE(fi.PixelAt(1, 2), fi.GraphicControlExtension()->TransparentColorIndex);
}

TEST(GIFColorMap, OrderByUse) {
    // Colours 0..4 used 1, 5, 0, 9 and 3 times, colour 3 equal to colour 1: the search answers the
    // last equal entry before and the first after.
    TGIFPicture gif;
    TBitmap b(18, 1, TPixelFormat::pf8bit);
    std::vector<TRGBQuad> pal(5);
    for (int i = 0; i < 5; ++i) pal[size_t(i)].rgbRed = uint8_t(10 * i);
    pal[3] = pal[1];
    b.SetPalette(pal);
    const uint8_t px[18] = {0, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4};
    std::memcpy(b.ScanLine(0), px, 18);
    gif.Assign(b);
    TGIFSubImage& f = gif.Images().GetImage(0);
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    gce->SetTransparent(true);
    gce->TransparentColorIndex = 4;
    f.Extensions().Add(std::move(gce));
    TGIFLocalColorMap& m = f.ColorMap();
    EXPECT_EQ(m.FindColor(RGB(10, 0, 0)), 3);
    const std::vector<uint8_t> before = FramePixels(f);
    ASSERT_TRUE(m.DoOptimize());
    EXPECT_TRUE(m.Sorted);
    EXPECT_EQ(m.Count(), 4);  // colour 2 is used by no pixel
    EXPECT_EQ(m.FindColor(RGB(10, 0, 0)), 0);
    // Every pixel shows the colour it showed; the transparent index moved with its colour.
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(m.ColorAt(FramePixels(f)[i]), RGB(uint8_t(pal[before[i]].rgbRed), 0, 0)) << i;
    EXPECT_EQ(m.ColorAt(f.GraphicControlExtension()->TransparentColorIndex), RGB(40, 0, 0));
    // A map already in use order keeps its unused tail.
    TGIFPicture inOrder;
    TBitmap c(5, 1, TPixelFormat::pf8bit);
    c.SetPalette(std::vector<TRGBQuad>(3));
    const uint8_t used[5] = {0, 0, 0, 1, 1};
    std::memcpy(c.ScanLine(0), used, 5);
    inOrder.Assign(c);
    TGIFLocalColorMap& k = inOrder.Images().GetImage(0).ColorMap();
    ASSERT_TRUE(k.DoOptimize());
    EXPECT_EQ(k.Count(), 3);
    // Pixels beyond the table keep their value.
    TGIFPicture beyond;
    TBitmap d(3, 1, TPixelFormat::pf8bit);
    d.SetPalette(std::vector<TRGBQuad>(2));
    d.ScanLine(0)[0] = 1;
    d.ScanLine(0)[1] = 9;
    d.ScanLine(0)[2] = 1;
    beyond.Assign(d);
    ASSERT_TRUE(beyond.Images().GetImage(0).ColorMap().DoOptimize());
    EXPECT_EQ(FramePixels(beyond.Images().GetImage(0)), (std::vector<uint8_t>{0, 9, 0}));
}

TEST(GIFOptimize, AnimationsCoalesceAsBefore) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    // Full frames over a fixed background: a moving square, a repeated frame, a photo patch, with
    // each disposal in turn; and one animation with a comment and a loop.
    for (const char* dispose : {"none", "background", "previous"}) {
        SCOPED_TRACE(dispose);
        const std::string src = dir.file(std::string("src-") + dispose + ".gif");
        ASSERT_EQ(test::RunTool({"convert",
                                 "-delay",
                                 "5",
                                 "-dispose",
                                 dispose,
                                 "(",
                                 "-size",
                                 "64x48",
                                 "xc:white",
                                 "-fill",
                                 "blue",
                                 "-draw",
                                 "rectangle 30,30 60,44",
                                 ")",
                                 "(",
                                 "+clone",
                                 "-fill",
                                 "red",
                                 "-draw",
                                 "rectangle 5,5 20,20",
                                 ")",
                                 "(",
                                 "-clone",
                                 "0",
                                 "-fill",
                                 "red",
                                 "-draw",
                                 "rectangle 9,8 24,23",
                                 ")",
                                 "(",
                                 "+clone",
                                 ")",
                                 "(",
                                 "-clone",
                                 "0",
                                 "rose:",
                                 "-geometry",
                                 "+10+10",
                                 "-composite",
                                 ")",
                                 "-set",
                                 "comment",
                                 "made by the test",
                                 "-loop",
                                 "0",
                                 src}),
                  0);
        TGIFPicture gif;
        gif.LoadFromFile(src);
        ASSERT_EQ(gif.Images().GetCount(), 5);
        const std::string before = dir.file("before.gif");
        gif.SaveToFile(before);
        gif.Optimize(ocCropBorders | ocMergeFrames | ocCleanup | ocSortColorMaps);
        const std::string after = dir.file("after.gif");
        gif.SaveToFile(after);
        const std::vector<Bytes> a = Coalesce(before, dir, std::string("a") + dispose);
        const std::vector<Bytes> b = Coalesce(after, dir, std::string("b") + dispose);
        ASSERT_EQ(a.size(), 5u);
        // The repeated frame may go, its time added to the frame before: compare what is shown.
        ASSERT_GE(b.size(), 4u);
        size_t j = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            if (j < b.size() && a[i] == b[j]) {
                ++j;
                continue;
            }
            ASSERT_GT(i, 0u) << "frame " << i;
            ASSERT_EQ(a[i], a[i - 1]) << "frame " << i << " differs and is not a repeat";
        }
        EXPECT_EQ(j, b.size());
        // Comments are gone, the loop stays on the first frame.
        bool loop = false;
        for (int i = 0; i < gif.Images().GetCount(); ++i)
            for (int k = 0; k < gif.Images().GetImage(i).Extensions().Count(); ++k) {
                TGIFExtension& e = gif.Images().GetImage(i).Extensions().Items(k);
                EXPECT_EQ(dynamic_cast<TGIFCommentExtension*>(&e), nullptr);
                if (dynamic_cast<TGIFAppExtNSLoop*>(&e)) loop = i == 0;
            }
        EXPECT_TRUE(loop);
        EXPECT_LT(test::ReadFile(after).size(), test::ReadFile(before).size());
    }
}

TEST(GIFOptimize, MergingCroppingAndSingleFrames) {
    // Frame 1 repeats frame 0 except one pixel: everything else becomes transparent and is cut
    // away. Frame 2 repeats frame 1 whole: it goes, and its delay joins frame 1's.
    TGIFPicture gif;
    for (int i = 0; i < 4; ++i) gif.GetGlobalColorMap().Add(RGB(uint8_t(i * 60), 0, 0));
    std::vector<uint8_t> px(64, 1);
    for (int n = 0; n < 3; ++n) {
        TBitmap b(8, 8, TPixelFormat::pf8bit);
        b.SetPalette(std::vector<TRGBQuad>(4));
        for (int y = 0; y < 8; ++y) std::memcpy(b.ScanLine(y), px.data() + y * 8, 8);
        if (n >= 1) b.ScanLine(5)[6] = 2;
        auto f = std::make_unique<TGIFSubImage>(gif);
        TGIFSubImage& fr = *f;
        gif.Add(std::move(f));
        fr.SetDescriptorValue(3, 8);
        fr.SetDescriptorValue(4, 8);
        for (int y = 0; y < 8; ++y) std::memcpy(fr.GetScanline(y), b.ScanLine(y), 8);
        auto gce = std::make_unique<TGIFGraphicControlExtension>(fr);
        gce->Delay = uint16_t(10 + n);
        fr.Extensions().Add(std::move(gce));
    }
    gif.Optimize(ocCropBorders | ocMergeFrames | ocCleanup);
    ASSERT_EQ(gif.Images().GetCount(), 2);
    const TGIFSubImage& f1 = gif.Images().GetImage(1);
    EXPECT_EQ(f1.GetBoundsRect(), Rect(6, 5, 7, 6));
    EXPECT_EQ(f1.PixelAt(0, 0), 2);
    EXPECT_EQ(f1.GraphicControlExtension()->Delay, 11 + 12);

    // A single frame drops its graphic control extension and loop unless it is transparent.
    TGIFPicture one;
    TGIFSubImage& s = one.Images().GetImage(one.Add(Palette8(4, 4, 4)));
    auto gce = std::make_unique<TGIFGraphicControlExtension>(s);
    gce->Delay = 50;
    s.Extensions().Add(std::move(gce));
    s.Extensions().Add(std::make_unique<TGIFAppExtNSLoop>(s));
    one.Optimize(ocCleanup);
    ASSERT_EQ(one.Images().GetCount(), 1);
    EXPECT_EQ(one.Images().GetImage(0).Extensions().Count(), 0);
}
