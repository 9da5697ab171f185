// Drawing the PNG picture object and its pixel access.

#include <gtest/gtest.h>

#include "formats/pngpicture.h"
#include "support_png.h"
#include "testutil.h"

namespace zv {
namespace {

using test::PngChunk;
using test::PngFile;
using test::PngIhdr;
using test::Zlib;

// A 3 x 1 RGBA image: black with alpha 0, 255 and 128.
void rgbaStrip(TPNGPicture& png) {
    // The IDAT bytes are one row: the leading 0 is the filter type, then come three pixels of four
    // bytes each. All colour samples are 0, so only the alpha bytes 0, 255 and 128 tell the pixels
    // apart.
    test::LoadPng(png,
                  PngFile({PngIhdr(3, 1, 8, 6), PngChunk("IDAT", Zlib({0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128})),
                           PngChunk("IEND", {})}));
}

// Right and bottom of a Rect are exclusive, so (0, 0, w, h) fills the whole bitmap. The tests need
// a known white ground: a pixel left alone by Draw stays white and a blended one turns grey.
TBitmap white(int w, int h, TPixelFormat pf = TPixelFormat::pf24bit) {
    TBitmap b(w, h, pf);
    b.Canvas().Brush.Color = clWhite;
    b.Canvas().FillRect(Rect(0, 0, w, h));
    return b;
}

TEST(PNGDrawing, AlphaBlendsOverTheDestination) {
    TPNGPicture png;
    rgbaStrip(png);
    // Mode 2 stands for alpha that varies from pixel to pixel; the next test gets mode 1 for a
    // single transparent colour.
    EXPECT_EQ(png.GetTransparencyMode(), 2);
    for (TPixelFormat pf : {TPixelFormat::pf24bit, TPixelFormat::pf32bit, TPixelFormat::pf16bit}) {
        TBitmap b = white(3, 1, pf);
        png.Draw(b.Canvas(), Rect(0, 0, 3, 1));
        EXPECT_EQ(b.GetPixel(0, 0), clWhite);
        EXPECT_EQ(b.GetPixel(1, 0), clBlack);
        // A 16-bit pixel has only five or six bits for a channel and can't hold 127 exactly, while
        // black and white survive the rounding.
        if (pf != TPixelFormat::pf16bit) {
            // Black with alpha 128 over white leaves 255 * (255 - 128) / 255 = 127 in each
            // channel.
            EXPECT_EQ(b.GetPixel(2, 0), RGB(127, 127, 127));
        }
    }
    // Twice the size: each source pixel covers 2 x 2; a reversed rectangle is the same.
    TBitmap big = white(6, 2);
    png.Draw(big.Canvas(), Rect(6, 2, 0, 0));
    // x / 2 gives the source column: 0 and 1 come from the clear pixel, 2 and 3 from the opaque
    // one, 4 and 5 from the half transparent one.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(big.GetPixel(x, y), x / 2 == 0 ? clWhite : x / 2 == 1 ? clBlack : RGB(127, 127, 127));
    // No width draws nothing; off the bitmap is clipped.
    TBitmap b = white(3, 1);
    png.Draw(b.Canvas(), Rect(1, 0, 1, 1));
    // Of this 6 x 6 target only pixel (0, 0) lies on the bitmap. Neither call may touch pixel (1,
    // 0), so the one check below serves both.
    png.Draw(b.Canvas(), Rect(-5, -5, 1, 1));
    EXPECT_EQ(b.GetPixel(1, 0), clWhite);
    // Converted, the image is laid over black in 24 bits.
    TBitmap conv;
    png.AssignTo(conv);
    EXPECT_EQ(conv.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(conv.GetPixel(0, 0), clBlack);
}

TEST(PNGDrawing, TransparentColourShowsTheDestination) {
    // 1-bit palette, index 1 fully transparent: one transparent colour.
    TPNGPicture pal;
    test::LoadPng(pal,
                  PngFile({PngIhdr(10, 1, 1, 3), PngChunk("PLTE", {255, 0, 0, 0, 0, 255}), PngChunk("tRNS", {255, 0}),
                           PngChunk("IDAT", Zlib({0, 0xAA, 0x80})), PngChunk("IEND", {})}));
    // The tRNS entries are 255 for index 0 and 0 for index 1. With no value in between, no
    // blending is needed and one colour, the blue of index 1, describes the transparency.
    EXPECT_EQ(pal.GetTransparencyMode(), 1);
    EXPECT_EQ(pal.GetTransparentColor(), clBlue);
    TBitmap b = white(10, 1);
    pal.Draw(b.Canvas(), Rect(0, 0, 10, 1));
    // 0xAA is 10101010 and 0x80 begins with 10, so the even columns hold index 1 and let the white
    // through, and the odd ones hold index 0, red. Column 8 comes from the top bit of the second
    // byte, which checks the step from one byte to the next.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(b.GetPixel(x, 0), (x % 2 == 0 && x < 9) ? clWhite : clRed) << x;
    // Entries below 255 other than one 0 blend.
    TPNGPicture half;
    test::LoadPng(half, PngFile({PngIhdr(2, 1, 8, 3), PngChunk("PLTE", {0, 0, 0, 0, 0, 0}), PngChunk("tRNS", {128}),
                                 PngChunk("IDAT", Zlib({0, 0, 1})), PngChunk("IEND", {})}));
    // The tRNS chunk has one entry for two colours. Index 0 gets alpha 128 and index 1, past the
    // end of tRNS, counts as opaque. Both palette entries are black, so a difference in the drawn
    // pixels can come only from alpha.
    EXPECT_EQ(half.GetTransparencyMode(), 2);
    TBitmap hb = white(2, 1);
    half.Draw(hb.Canvas(), Rect(0, 0, 2, 1));
    EXPECT_EQ(hb.GetPixel(0, 0), RGB(127, 127, 127));
    EXPECT_EQ(hb.GetPixel(1, 0), clBlack);

    // RGB 16-bit with a colour key: only whole matching samples are transparent.
    std::vector<uint8_t> raw = {0, 0x12, 0x34, 0, 0, 0, 0, 0x12, 0x35, 0, 0, 0, 0};
    // After the filter byte, raw holds two pixels of six bytes, with red samples 0x1234 and
    // 0x1235. Only the first equals the key in tRNS.
    TPNGPicture rgb;
    test::LoadPng(rgb, PngFile({PngIhdr(2, 1, 16, 2), PngChunk("tRNS", {0x12, 0x34, 0, 0, 0, 0}),
                                PngChunk("IDAT", Zlib(raw)), PngChunk("IEND", {})}));
    TBitmap rb = white(2, 1);
    rgb.Draw(rb.Canvas(), Rect(0, 0, 2, 1));
    EXPECT_EQ(rb.GetPixel(0, 0), clWhite);
    // Both reds have the high byte 0x12. A comparison made after the reduction to 8 bits would
    // take this pixel for transparent too, and it would stay white.
    EXPECT_EQ(rb.GetPixel(1, 0), RGB(0x12, 0, 0));
    TBitmap conv;
    rgb.AssignTo(conv);
    EXPECT_TRUE(conv.Transparent());
    // The bitmap's key is made of the high byte of each sample, so 0x1234 becomes 0x12.
    EXPECT_EQ(conv.TransparentColor, RGB(0x12, 0, 0));
}

TEST(PNGDrawing, ConversionKeepsTheImageFormat) {
    struct Case {
        uint8_t depth, ct;
        std::vector<uint8_t> plte;
        TPixelFormat expected;
    };
    // A 4-bit grey, an 8-bit palette and a 1-bit grey image each have a bitmap format of the same
    // depth. Grey with alpha is expected in 24 bits, since its alpha is blended away.
    const Case cases[] = {{4, 0, {}, TPixelFormat::pf4bit},
                          {8, 3, {1, 2, 3, 4, 5, 6}, TPixelFormat::pf8bit},
                          {8, 4, {}, TPixelFormat::pf24bit},
                          {1, 0, {}, TPixelFormat::pf1bit}};
    for (const Case& c : cases) {
        // Two pixels of grey and alpha take 4 bytes. The others round up to whole bytes: 1 bit
        // gives (2 + 7) / 8 = 1, 4 bits give 15 / 8 = 1 and 8 bits give 23 / 8 = 2.
        const int rowBytes = c.ct == 4 ? 4 : (2 * c.depth + 7) / 8;
        std::vector<std::vector<uint8_t>> chunks = {PngIhdr(2, 2, c.depth, c.ct)};
        if (!c.plte.empty()) chunks.push_back(PngChunk("PLTE", c.plte));
        std::vector<uint8_t> raw;
        for (int y = 0; y < 2; ++y) {
            raw.push_back(0);
            // The palette image gets the indices 0 and 1, because its PLTE has two entries and a
            // larger index could not be read. In the other images 0x9F mixes set and clear bits.
            for (int i = 0; i < rowBytes; ++i) raw.push_back(static_cast<uint8_t>(c.ct == 3 ? i % 2 : 0x9F));
        }
        chunks.push_back(PngChunk("IDAT", Zlib(raw)));
        chunks.push_back(PngChunk("IEND", {}));
        TPNGPicture png;
        test::LoadPng(png, PngFile(chunks));
        TBitmap b;
        png.AssignTo(b);
        EXPECT_EQ(b.PixelFormat(), c.expected);
        // Grey+alpha is laid over black; the others keep their pixels.
        for (int x = 0; x < 2; ++x) {
            // Grey and alpha are both 0x9F = 159, and over black (159 * 159 + 255) >> 8 = 25536 >>
            // 8 = 99. The expected value depends on this exact rounding.
            const uint8_t v = c.ct == 4 ? uint8_t((0x9F * 0x9F + 255) >> 8) : 0;
            EXPECT_EQ(b.GetPixel(x, 1), c.ct == 4 ? RGB(v, v, v) : png.GetPixel(x, 1)) << int(c.ct);
        }
    }
}

TEST(PNGDrawing, PixelsPaletteAndResize) {
    TPNGPicture png;
    rgbaStrip(png);
    // A position outside the image reads as 0 and raises nothing.
    EXPECT_EQ(png.GetPixel(-1, 0), 0u);
    png.SetPixel(0, 0, RGB(1, 2, 3));
    EXPECT_EQ(png.GetPixel(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(png.GetAlpha(2, 0), 128);
    // The refused size must leave the image as it was, since the checks below go on with the same
    // object.
    EXPECT_THROW(png.Resize(0, 10), EPNGInvalidNewSize);
    png.Resize(5, 2);
    EXPECT_EQ(png.Width(), 5);
    EXPECT_EQ(png.GetAlpha(2, 0), 128);
    // Pixel (4, 1) lies outside the old 3 x 1 area. New pixels are black and opaque, while the old
    // ones keep their place at the top left with colour and alpha.
    EXPECT_EQ(png.GetAlpha(4, 1), 255);
    EXPECT_EQ(png.GetPixel(0, 0), RGB(1, 2, 3));
    EXPECT_EQ(png.GetPixel(4, 1), 0u);
    TPNGPicture saved;
    // Saving and loading again shows that the resized data and its header agree, not just the
    // values in memory.
    test::LoadPng(saved, test::SavePng(png));
    EXPECT_EQ(saved.Width(), 5);
    EXPECT_EQ(saved.GetAlpha(2, 0), 128);

    // A palette index beyond PLTE is refused.
    TPNGPicture pal;
    test::LoadPng(pal, PngFile({PngIhdr(2, 1, 2, 3), PngChunk("PLTE", {9, 9, 9}), PngChunk("IDAT", Zlib({0, 0x30})),
                                PngChunk("IEND", {})}));
    // 0x30 is 00 11 00 00, so the first pixel has index 0 and the second index 3, while PLTE has a
    // single entry. The load accepts this; only reading the second pixel raises.
    EXPECT_EQ(pal.GetPixel(0, 0), RGB(9, 9, 9));
    EXPECT_THROW(pal.GetPixel(1, 0), EPngError);
    // The colour is not in the palette, so the pixel gets the index of the only entry, (9, 9, 9).
    // That replaces the bad index 3, and the read below succeeds.
    pal.SetPixel(1, 0, RGB(9, 9, 8));
    EXPECT_EQ(pal.GetPixel(1, 0), RGB(9, 9, 9));

    // 2-bit grey shows its four levels.
    TPNGPicture grey;
    test::LoadPng(grey, PngFile({PngIhdr(4, 1, 2, 0), PngChunk("IDAT", Zlib({0, 0x1B})), PngChunk("IEND", {})}));
    // 0x1B is 00 01 10 11, the samples 0 to 3 in order. They are scaled by 255 / 3 = 85, giving 0,
    // 85, 170 and 255.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(grey.GetPixel(x, 0), RGB(uint8_t(85 * x), uint8_t(85 * x), uint8_t(85 * x)));

    // A copy takes pixels, palette and settings.
    grey.CompressionLevel = 3;
    TPNGPicture copy;
    copy.Assign(grey);
    EXPECT_EQ(copy.CompressionLevel, 3);
    EXPECT_EQ(copy.GetPixel(3, 0), clWhite);
    EXPECT_EQ(copy.Chunks.Count(), grey.Chunks.Count());
}

}  // namespace
}  // namespace zv
