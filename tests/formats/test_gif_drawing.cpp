// Colour maps, frame bitmaps with their masks and palettes, and drawing frames onto canvases.

#include <gtest/gtest.h>

#include "formats/GIFDither.h"
#include "test_gif_support.h"

using namespace zv;
using namespace zv::giftest;

namespace {

// A local colour map on a frame of its own, to test the table class alone.
struct MapFixture {
    TGIFPicture gif;
    TGIFSubImage frame{gif};
    TGIFColorMap& map = frame.ColorMap();
};

TBitmap Filled(int w, int h, TColor c) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    b.Canvas().Brush.Color = c;
    b.Canvas().FillRect(Rect(0, 0, w, h));
    return b;
}

}  // namespace

TEST(GIFColorMap, GrowthSearchAndFileForm) {
    MapFixture f;
    TGIFColorMap& m = f.map;
    for (int i = 0; i < 16; ++i) m.Add(RGB(uint8_t(i), 0, 0));
    EXPECT_EQ(m.Capacity(), 16);
    m.Add(RGB(99, 0, 0));
    EXPECT_EQ(m.Capacity(), 32);
    while (m.Count() < 33) m.Add(RGB(1, 2, 3));
    EXPECT_EQ(m.Capacity(), 64);
    // The same colour twice: an unsorted table answers the later entry, a sorted one the first.
    EXPECT_EQ(m.FindColor(RGB(1, 2, 3)), 32);
    m.Sorted = true;
    EXPECT_EQ(m.FindColor(RGB(1, 2, 3)), 17);
    EXPECT_EQ(m.FindColor(RGB(7, 7, 7)), -1);
    EXPECT_EQ(m.AddIfAbsent(RGB(5, 0, 0)), 5);

    struct Size {
        int colours, bits, written;
    };
    for (Size s : {Size{1, 1, 2}, Size{2, 1, 2}, Size{3, 2, 4}, Size{5, 3, 8}, Size{129, 8, 256}, Size{256, 8, 256}}) {
        MapFixture g;
        for (int i = 0; i < s.colours; ++i) g.map.Add(RGB(uint8_t(i), 1, 2));
        EXPECT_EQ(g.map.GetBitsPerPixel(), s.bits) << s.colours;
        TMemoryStream out;
        g.map.SaveToStream(out);
        ASSERT_EQ(out.GetSize(), s.written * 3) << s.colours;
        EXPECT_EQ(out.Bytes()[size_t(s.colours - 1) * 3], uint8_t(s.colours - 1));
        if (s.written > s.colours) {
            EXPECT_EQ(out.Bytes().back(), 0);
        }
    }
    MapFixture e;
    EXPECT_EQ(e.map.GetBitsPerPixel(), 0);
    TMemoryStream none;
    e.map.SaveToStream(none);
    EXPECT_EQ(none.GetSize(), 0);
}

TEST(GIFColorMap, BadIndexesAndFullTables) {
    MapFixture f;
    Notices n;
    n.Attach(f.gif);
    TGIFColorMap& m = f.map;
    EXPECT_EQ(m.ColorAt(0), clBlack);  // empty table
    m.Add(RGB(10, 20, 30));
    m.Add(RGB(200, 100, 50));
    EXPECT_EQ(m.ColorAt(5), RGB(10, 20, 30));
    EXPECT_EQ(m.ColorAt(-1), RGB(10, 20, 30));
    EXPECT_EQ(n.Count("Invalid color index"), 2);
    m.DeleteColor(7);
    m.DeleteColor(-2);
    EXPECT_EQ(m.Count(), 2);
    m.DeleteColor(0);
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m.ColorAt(0), RGB(200, 100, 50));
    while (m.Count() < 256) m.Add(RGB(uint8_t(m.Count()), uint8_t(m.Count()), uint8_t(m.Count())));
    EXPECT_EQ(m.Add(RGB(201, 99, 52)), 0);  // full: the nearest entry
    EXPECT_EQ(m.Count(), 256);
    EXPECT_EQ(m.Capacity(), 256);
    m.ImportPalette({});
    EXPECT_EQ(m.Count(), 0);
    TRGBQuad quads[2];
    quads[1].rgbRed = 9;
    quads[1].rgbBlue = 4;
    m.ImportQuads(quads, 2);
    ASSERT_EQ(m.Count(), 2);
    EXPECT_EQ(m.ColorAt(1), RGB(9, 0, 4));
    const TGIFPalette pal = m.ExportPalette();
    ASSERT_TRUE(pal);
    ASSERT_EQ(pal->size(), 2u);
    EXPECT_EQ((*pal)[1].rgbRed, 9);
}

TEST(GIFColorLookup, WebLevelsAndDitherOfExactColours) {
    TWebColorLookup web;
    uint8_t r, g, b;
    const std::pair<int, int> edges[] = {{0, 0},   {47, 0},  {48, 1},  {98, 1},  {99, 2},  {149, 2},
                                         {150, 3}, {200, 3}, {201, 4}, {251, 4}, {252, 5}, {255, 5}};
    for (auto [v, level] : edges) EXPECT_EQ(web.NearestColor(uint8_t(v), 0, 0, r, g, b), level * 36) << v;
    EXPECT_EQ(web.NearestColor(255, 255, 255, r, g, b), 215);
    EXPECT_EQ(web.NearestColor(0, 0, 0, r, g, b), 0);
    const TGIFPalette pal = GifCreateWebPalette();
    ASSERT_EQ(pal->size(), 216u);
    EXPECT_EQ((*pal)[51].rgbRed, 51);
    EXPECT_EQ((*pal)[51].rgbGreen, 102);
    EXPECT_EQ((*pal)[51].rgbBlue, 153);
    // An exact palette colour leaves no error to spread: one index everywhere, in both directions.
    TFloydSteinbergDitherer d(7, web);
    for (int row = 0; row < 4; ++row) {
        int visited = 0;
        while (d.Column >= 0 && d.Column < 7) {
            EXPECT_EQ(d.Dither(51, 102, 153, r, g, b), 51);
            ++visited;
        }
        EXPECT_EQ(visited, 7);
        d.NextLine();
        EXPECT_EQ(d.Direction, row % 2 == 0 ? -1 : 1);
    }
}

TEST(GIFFrameBitmap, PaletteMaskAndCopies) {
    // Frame 0: transparent index 2 that occurs; frame 1: transparent index 3 that never occurs;
    // frame 2: 17 pixels wide.
    std::vector<uint8_t> px = {0, 1, 2, 3, 2, 2, 1, 0};
    TGIFPicture gif;
    LoadBytes(gif, Cat({Header(17, 3), Gce(0, 0, 2), Frame(0, 0, 4, 2, px), Gce(0, 0, 3),
                        Frame(0, 0, 4, 2, {0, 1, 2, 2, 1, 0, 0, 1}), Gce(0, 0, 1), Frame(0, 0, 17, 3, Pattern(51, 4)),
                        Bytes{';'}}));
    ASSERT_EQ(gif.Images().GetCount(), 3);
    TGIFSubImage& f = gif.Images().GetImage(0);
    TBitmap& bmp = f.GetBitmap();
    ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(bmp.Width(), 4);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bmp.ScanLine(i / 4)[i % 4], px[size_t(i)]);
    EXPECT_EQ(bmp.GetPixel(1, 0), RGB(40, 235, 7));
    ASSERT_NE(f.Mask(), nullptr);
    EXPECT_TRUE(f.Mask()->IsTransparent(2, 0));
    EXPECT_TRUE(f.Mask()->IsTransparent(1, 1));
    EXPECT_FALSE(f.Mask()->IsTransparent(3, 0));
    TBitmap copy;
    f.AssignTo(copy);
    EXPECT_TRUE(copy.SameContent(bmp));

    TGIFSubImage& never = gif.Images().GetImage(1);
    never.GetBitmap();
    EXPECT_EQ(never.Mask(), nullptr);
    TBitmap dest = Filled(4, 2, clBlue);
    never.Draw(dest.Canvas(), Rect(0, 0, 4, 2), true, false);
    EXPECT_EQ(dest.GetPixel(2, 0), never.GetBitmap().GetPixel(2, 0));  // drawn opaque

    TGIFSubImage& wide = gif.Images().GetImage(2);
    wide.GetBitmap();
    ASSERT_NE(wide.Mask(), nullptr);
    EXPECT_EQ(wide.Mask()->RowBytes, 4);

    // Changing the transparency flag rebuilds the bitmap and the mask with the next draw.
    f.GraphicControlExtension()->SetTransparent(false);
    EXPECT_FALSE(f.Transparent());
    TBitmap plain = Filled(4, 2, clBlue);
    f.Draw(plain.Canvas(), Rect(0, 0, 4, 2), true, false);
    EXPECT_EQ(plain.GetPixel(2, 0), f.GetBitmap().GetPixel(2, 0));
}

TEST(GIFFrameDrawing, ScaledTiledAndTransparent) {
    TGIFPicture gif;
    LoadBytes(gif, Cat({Header(100, 200), Frame(10, 20, 30, 40, Pattern(1200, 4)), Bytes{';'}}));
    EXPECT_EQ(gif.Images().GetImage(0).ScaleRect(Rect(0, 0, 50, 100)), Rect(5, 10, 20, 30));

    std::vector<uint8_t> px = {0, 1, 2, 3, 3, 2, 1, 0};
    TGIFPicture small;
    LoadBytes(small, Cat({Header(4, 2), Gce(0, 0, 3), Frame(0, 0, 4, 2, px), Bytes{';'}}));
    TGIFSubImage& f = small.Images().GetImage(0);
    const TColor colour[4] = {RGB(0, 255, 0), RGB(40, 235, 7), RGB(80, 215, 14), RGB(120, 195, 21)};

    // Doubled without transparency: every source pixel covers 2 x 2.
    TBitmap big = Filled(8, 4, clBlue);
    f.Draw(big.Canvas(), Rect(0, 0, 8, 4), false, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(big.GetPixel(x, y), colour[px[size_t((y / 2) * 4 + x / 2)]]);

    // Through the mask: pixels of index 3 keep what was there.
    TBitmap masked = Filled(8, 4, clBlue);
    f.Draw(masked.Canvas(), Rect(0, 0, 8, 4), true, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t i = px[size_t((y / 2) * 4 + x / 2)];
            ASSERT_EQ(masked.GetPixel(x, y), i == 3 ? clBlue : colour[i]);
        }

    // Tiled at the frame's own size, stepping by the image's size.
    TBitmap tiled = Filled(10, 5, clBlue);
    f.Draw(tiled.Canvas(), Rect(0, 0, 10, 5), false, true);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(tiled.GetPixel(x, y), colour[px[size_t((y % 2) * 4 + x % 4)]]);

    // The still picture: Draw of a one-frame image goes through the mask (default options).
    TBitmap still = Filled(4, 2, clBlue);
    small.Draw(still.Canvas(), Rect(0, 0, 4, 2));
    EXPECT_EQ(still.GetPixel(3, 0), clBlue);
    EXPECT_EQ(still.GetPixel(1, 0), colour[1]);
    EXPECT_EQ(small.PainterCount(), 0);
}

TEST(GIFFrameDrawing, WholeImageBitmap) {
    TGIFPicture covering, offset;
    LoadBytes(covering, Cat({Header(4, 2), Frame(0, 0, 4, 2, Pattern(8, 4)), Bytes{';'}}));
    LoadBytes(offset, Cat({Header(6, 4), Frame(2, 1, 3, 2, Pattern(6, 4)), Bytes{';'}}));
    TBitmap a, b;
    covering.AssignTo(a);
    EXPECT_TRUE(a.SameContent(covering.Images().GetImage(0).GetBitmap()));
    offset.AssignTo(b);
    ASSERT_EQ(b.Width(), 6);
    ASSERT_EQ(b.Height(), 4);
    TGIFSubImage& f = offset.Images().GetImage(0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(b.GetPixel(x + 2, y + 1), FrameColor(f, x, y));
}

TEST(GIFFrameDrawing, DitherOnlyWhereThePaletteDisplayRuleSaysSo) {
    TGIFPicture gif;
    LoadBytes(gif, Cat({Header(5, 3), Frame(0, 0, 5, 3, Pattern(15, 4)), Bytes{';'}}));
    TGIFSubImage& f = gif.Images().GetImage(0);
    // poDither with poDitherOnPaletteDisplay on a true-colour display keeps the GIF's palette.
    ASSERT_TRUE(gif.PaintOptions() & poDither);
    EXPECT_FALSE(gif.DoDither());
    EXPECT_EQ(f.GetBitmap().GetPixel(1, 0), FrameColor(f, 1, 0));
    // Without the display rule the frame is dithered to the web palette.
    gif.SetPaintOptions(TGIFPaintOptions(gif.PaintOptions() & ~poDitherOnPaletteDisplay));
    ASSERT_TRUE(gif.DoDither());
    TBitmap& web = f.GetBitmap();
    const TGIFPalette webPal = GifCreateWebPalette();
    for (int i = 0; i < 216; ++i) ASSERT_EQ(web.Palette()[size_t(i)], (*webPal)[size_t(i)]);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const TColor c = web.GetPixel(x, y), orig = FrameColor(f, x, y);
            // Each channel lands on a web level near the original (dithering moves it a level at most).
            for (int shift : {0, 8, 16}) {
                const int got = int((c >> shift) & 0xFF), want = int((orig >> shift) & 0xFF);
                EXPECT_EQ(got % 51, 0);
                EXPECT_LE(std::abs(got - want), 51);
            }
        }
}
