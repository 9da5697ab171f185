// The Pictor containers and image processing: allocation, rows, palette, alpha, copies, format
// conversions, flips and turns.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/classes/exceptions.h"
#include "platform/graphics/bitmap.h"
#include "platform/pictor/pictorview.h"
#include "platform/pictor/pximageproc.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {
namespace {

// Takes the colour red first, although a 24-bit row stores blue first, so tests need not think
// about byte order.
void put(TPXBitmap& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
    b.SetPixel(x, y, CreateRGB(r, g, bl));
}

TEST(PXBitmap, AllocateGivesZeroedPaddedRowsTopDown) {
    struct Case {
        TPXPixelFormat pf;
        int w;
        int rowLen;
    };
    // Rows are padded to a multiple of 4 bytes: 9 one-bit pixels need 2 bytes and take 4, 5 pixels
    // of 24 bits need 15 and take 16, 3 pixels of 48 bits need 18 and take 20.
    for (const Case& c :
         {Case{px1Bit, 9, 4}, Case{px8Palette, 5, 8}, Case{px8Gray, 4, 4}, Case{px16Gray, 3, 8}, Case{px24RGB, 5, 16},
          Case{px32f, 2, 8}, Case{pxRGB48, 3, 20}, Case{pxCMYK, 3, 12}, Case{pxCIELab, 1, 4}}) {
        TPXBitmap b;
        b.Allocate(c.w, 3, c.pf, kDefaultDecodeLimits);
        EXPECT_EQ(b.Width(), c.w);
        EXPECT_EQ(b.Height(), 3);
        EXPECT_EQ(b.RowLen(), c.rowLen) << int(c.pf);
        // A positive distance of exactly one row length means that the top row comes first and
        // nothing lies between rows.
        EXPECT_EQ(b.GetScanline(1) - b.GetScanline(0), c.rowLen);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < c.rowLen; ++i) EXPECT_EQ(b.GetScanline(y)[i], 0);
        // A row outside the picture gives null instead of an address next to the buffer.
        EXPECT_EQ(b.GetScanline(3), nullptr);
        EXPECT_EQ(b.GetScanline(-1), nullptr);
    }
}

TEST(PXBitmap, AllocateSameShapeKeepsPixelsAndHugeSizeRaises) {
    TPXBitmap b;
    b.Allocate(4, 4, px24RGB, kDefaultDecodeLimits);
    // The mark is the red byte of pixel 1 (3 * 1 + 2). It survives because asking for the same
    // shape again does not clear the buffer.
    b.GetScanline(2)[5] = 77;
    b.Allocate(4, 4, px24RGB, kDefaultDecodeLimits);
    EXPECT_EQ(b.GetScanline(2)[5], 77);
    // This asks for 2^40 pixels, so the size calculation must not wrap to something small, and the
    // refusal must come before the old buffer is given up.
    EXPECT_THROW(b.Allocate(1 << 20, 1 << 20, px24RGB, kDefaultDecodeLimits), EOutOfMemory);
    EXPECT_EQ(b.Width(), 4);  // unchanged
    // A zero side is not an error; it leaves the bitmap empty.
    b.Allocate(0, 4, px24RGB, kDefaultDecodeLimits);
    EXPECT_TRUE(b.Empty());
}

// Every pixel buffer is admitted by the limits it is handed, lowered or raised, and a bitmap by its
// own context's: a budget one pixel short refuses the buffer and leaves it as it was, and a
// conversion of a buffer already admitted needs no budget again.
TEST(PXBitmap, EveryBufferKeepsToTheLimitsItServes) {
    // The budget counts pixels, not bytes: 4 x 4 is 16, so 15 is one short and 16 is just enough.
    TDecodeLimits short15;
    short15.PixelBudget = 15;
    TDecodeLimits exact16;
    exact16.PixelBudget = 16;
    const struct {
        const char* name;
        // Each entry starts from a new object, so no buffer from an earlier call can satisfy the
        // request.
        std::function<void(const TDecodeLimits&)> allocate;
    } cases[] = {
        {"TPXBitmap", [](const TDecodeLimits& l) { TPXBitmap().Allocate(4, 4, px24RGB, l); }},
        {"TPXMask", [](const TDecodeLimits& l) { TPXMask().Allocate(4, 4, 8, l); }},
        {"TBitmap",
         [](const TDecodeLimits& l) {
             TBitmap b;
             // A TBitmap is not handed limits by its caller, so its context must have them before
             // SetSize allocates.
             b.Context.Limits = l;
             b.SetPixelFormat(TPixelFormat::pf24bit);
             b.SetSize(4, 4);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(c.allocate(short15), EOutOfMemory) << c.name;
        EXPECT_NO_THROW(c.allocate(exact16)) << c.name;
    }
    TPXBitmap b;
    b.Allocate(4, 4, px24RGB, exact16);
    // 8 x 2 is also 16 pixels but another shape, so it needs a new admission and fails under 15;
    // the 4 x 4 buffer stays.
    EXPECT_THROW(b.Allocate(8, 2, px24RGB, short15), EOutOfMemory);
    EXPECT_EQ(b.Width(), 4);
    // Neither call takes limits: both work at the size already admitted, even though the alpha
    // plane is a further buffer.
    b.ConvertTo(px8Gray);
    b.AlphaChannel();
    EXPECT_EQ(b.PixelFormat(), px8Gray);
    EXPECT_TRUE(b.HasAlphaChannel());
}

TEST(PXBitmap, PaletteAndGetPixel) {
    TPXBitmap b;
    // Palette entries may be set before there are any pixels, and Allocate keeps them.
    b.SetPaletteColor(0, CreateRGB(10, 20, 30));
    b.SetPaletteColor(3, CreateRGB(200, 100, 50));
    b.SetPaletteColor(300, CreateRGB(1, 1, 1));  // ignored
    b.Allocate(2, 1, px8Palette, kDefaultDecodeLimits);
    // The count is the highest index set plus one (3 + 1), not the two entries filled in; index
    // 300 has no effect on it.
    EXPECT_EQ(b.PaletteUsed(), 4);
    b.GetScanline(0)[1] = 3;
    EXPECT_EQ(b.GetPixel(0, 0), CreateRGB(10, 20, 30));
    EXPECT_EQ(b.GetPixel(1, 0), CreateRGB(200, 100, 50));
    TPXBitmap one;
    one.Allocate(10, 1, px1Bit, kDefaultDecodeLimits);
    // Pixel 9 is in byte 9 >> 3 = 1, at bit 7 - (9 & 7) = 6, hence 0x40. No palette was set here,
    // so a set bit reads as white and a clear one as black.
    one.GetScanline(0)[1] = 0x40;  // pixel 9
    EXPECT_EQ(one.GetPixel(9, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(one.GetPixel(8, 0), CreateRGB(0, 0, 0));
}

TEST(PXBitmap, AlphaChannelCreatedOpaqueAndAssignDeepCopies) {
    TPXBitmap b;
    b.Allocate(3, 2, px24RGB, kDefaultDecodeLimits);
    EXPECT_FALSE(b.HasAlphaChannel());
    // The first call creates the plane, filled with 255. The reference stays tied to b, so writes
    // through it change b's alpha.
    TPXBitmap& a = b.AlphaChannel();
    EXPECT_EQ(a.PixelFormat(), px8Gray);
    EXPECT_EQ(a.Width(), 3);
    EXPECT_EQ(a.GetScanline(1)[2], 255);
    EXPECT_TRUE(b.IsAlphaOpaque());
    // The write goes straight into the row, so IsAlphaOpaque has to look at the values to notice
    // it.
    a.GetScanline(1)[2] = 9;
    EXPECT_FALSE(b.IsAlphaOpaque());
    put(b, 1, 1, 1, 2, 3);
    TPXBitmap c;
    c.Assign(b);
    // Colour and alpha of the source both change after the copy; c keeps (1, 2, 3) and 9 only if
    // neither buffer is shared.
    b.AlphaChannel().GetScanline(1)[2] = 100;
    put(b, 1, 1, 9, 9, 9);
    EXPECT_EQ(c.GetPixel(1, 1), CreateRGB(1, 2, 3));
    ASSERT_TRUE(c.HasAlphaChannel());
    EXPECT_EQ(c.AlphaChannel().GetScanline(1)[2], 9);
}

TEST(PXBitmap, MaskIntoAlpha) {
    TPXMask m;
    m.Allocate(2, 2, 8, kDefaultDecodeLimits);
    m.Fill(255);
    EXPECT_TRUE(m.Full);
    // One pixel below 255 is enough to end the full state that Fill set.
    m.SetPixel(1, 0, 0);
    EXPECT_FALSE(m.Full);
    m.SetPixel(5, 5, 0);  // outside: ignored
    TPXBitmap b;
    // The bitmap is one column wider than the mask, so column 2 has no mask value and must come
    // out opaque.
    b.Allocate(3, 2, px24RGB, kDefaultDecodeLimits);
    b.CopyAlphaFromMask(m);
    EXPECT_EQ(b.AlphaChannel().GetScanline(0)[1], 0);
    EXPECT_EQ(b.AlphaChannel().GetScanline(0)[2], 255);  // beyond the mask
    m.Fill(255);
    m.SyncFull();
    EXPECT_TRUE(m.Full);
}

TEST(PXBitmap, EveryFormatConvertsTo24Bit) {
    // Each row: a format, the bytes of one pixel, the colour it stands for.
    struct Case {
        TPXPixelFormat pf;
        std::vector<uint8_t> bytes;
        TRGB expect;
        int tolerance;
    };
    // For the 16-bit formats the high byte is the 8-bit value: 0xC000 becomes 0xC0. The numbers
    // are copied with memcpy so that they have the machine's own byte order, as the rows do.
    uint16_t g16 = 0xC000;
    uint16_t rgb48[3] = {0xFF00, 0x8000, 0x0100};
    float f = 0.5f;
    std::vector<uint8_t> b16(2), b48(6), bf(4);
    std::memcpy(b16.data(), &g16, 2);
    std::memcpy(b48.data(), rgb48, 6);
    std::memcpy(bf.data(), &f, 4);
    // The tolerance covers rounding: 0.5 * 255 is 127.5 and may go either way, while the red in
    // Lab starts from a lightness cut to 135 and whole a and b values, so it gets 6.
    const Case cases[] = {
        {px8Gray, {90}, CreateRGB(90, 90, 90), 0},
        {px16Gray, b16, CreateRGB(0xC0, 0xC0, 0xC0), 0},
        {px32f, bf, CreateRGB(128, 128, 128), 1},
        {pxRGB48, b48, CreateRGB(0xFF, 0x80, 0x01), 0},
        // Inverted CMYK: no ink at all is white, full cyan (c' = 0) has no red.
        {pxCMYK, {255, 255, 255, 255}, CreateRGB(255, 255, 255), 0},
        {pxCMYK, {0, 255, 255, 255}, CreateRGB(0, 255, 255), 0},
        {pxCMYK, {255, 255, 255, 0}, CreateRGB(0, 0, 0), 0},
        // L* 100 white, L* 0 black, and a saturated red (L 53, a 80, b 67 in sRGB red's Lab).
        {pxCIELab, {255, 0, 0}, CreateRGB(255, 255, 255), 1},
        {pxCIELab, {0, 0, 0}, CreateRGB(0, 0, 0), 0},
        {pxCIELab, {uint8_t(53.24 * 2.55), 80, 67}, CreateRGB(255, 0, 0), 6},
    };
    for (const Case& c : cases) {
        TPXBitmap b;
        b.Allocate(1, 1, c.pf, kDefaultDecodeLimits);
        std::memcpy(b.GetScanline(0), c.bytes.data(), c.bytes.size());
        b.ConvertTo(px24RGB);
        ASSERT_EQ(b.PixelFormat(), px24RGB);
        // A 24-bit row holds blue, green, red, so red is compared with the third byte.
        const uint8_t* p = b.GetScanline(0);
        EXPECT_NEAR(p[2], c.expect.r, c.tolerance) << int(c.pf);
        EXPECT_NEAR(p[1], c.expect.g, c.tolerance) << int(c.pf);
        EXPECT_NEAR(p[0], c.expect.b, c.tolerance) << int(c.pf);
    }
}

TEST(PXBitmap, PaletteRowsOfEveryWidthExpandTo24BitAndToABitmap) {
    // Bilevel and palette pictures whose rows end inside a byte and on one, with a palette of
    // their own: the 24-bit picture and the TBitmap they hand over hold each pixel's own colour.
    const TRGB ink = CreateRGB(10, 20, 200), paper = CreateRGB(250, 240, 5);
    for (const TPXPixelFormat pf : {px1Bit, px8Palette}) {
        // 8 and 16 one-bit pixels end on a byte; the other widths leave a last byte only partly
        // used.
        for (const int w : {1, 7, 8, 9, 16, 23, 61}) {
            SCOPED_TRACE(std::to_string(int(pf)) + " width " + std::to_string(w));
            TPXBitmap b;
            b.Allocate(w, 3, pf, kDefaultDecodeLimits);
            b.SetPaletteColor(0, ink);
            b.SetPaletteColor(1, paper);
            // The entries above 1 matter to the 8-bit format only, as a single bit cannot reach
            // them.
            for (int i = 2; i < 256; ++i) b.SetPaletteColor(i, CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
            for (int y = 0; y < 3; ++y) {
                uint8_t* row = b.GetScanline(y);
                for (int x = 0; x < w; ++x) {
                    // Neighbouring pixels get different values, all below 251, so that a shifted
                    // or repeated pixel shows. The one-bit format keeps only the lowest bit.
                    const unsigned v = unsigned(x * 37 + y * 11) % 251;
                    if (pf == px1Bit)
                        row[x >> 3] = uint8_t(row[x >> 3] | ((v & 1) << (7 - (x & 7))));
                    else
                        row[x] = uint8_t(v);
                }
            }
            // The expected colours are read before any conversion, so both conversions are held to
            // what GetPixel says about the source.
            std::vector<TRGB> want;
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < w; ++x) want.push_back(b.GetPixel(x, y));
            TBitmap bmp;
            b.CopyToTBitmap(bmp, kDefaultDecodeLimits);
            TPXBitmap c;
            c.Assign(b);
            c.ConvertTo(px24RGB);
            ASSERT_EQ(bmp.Width(), w);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < w; ++x) {
                    // want was filled row by row, which makes y * w + x the place of a pixel in
                    // it.
                    const TRGB e = want[size_t(y * w + x)];
                    const uint8_t* p = c.GetScanline(y) + 3 * x;
                    // The braces take the bytes in row order, so this relies on TRGB holding blue,
                    // green and red in that order.
                    EXPECT_EQ(TRGB({p[0], p[1], p[2]}), e) << x << "," << y;
                    EXPECT_EQ(bmp.GetPixel(x, y), TColor(RGB(e.r, e.g, e.b))) << x << "," << y;
                }
        }
    }
}

TEST(PXBitmap, ConversionsFrom24BitRoundTrip) {
    TPXBitmap b;
    b.Allocate(3, 1, px24RGB, kDefaultDecodeLimits);
    put(b, 0, 0, 255, 0, 0);
    put(b, 1, 0, 0, 128, 255);
    put(b, 2, 0, 17, 17, 17);
    // Three colours fit into a palette without loss, so all three formats are held to a difference
    // of 1 after the way there and back.
    for (TPXPixelFormat pf : {pxRGB48, pxCMYK, px8Palette}) {
        TPXBitmap c;
        c.Assign(b);
        c.ConvertTo(pf);
        EXPECT_EQ(c.PixelFormat(), pf);
        c.ConvertTo(px24RGB);
        for (int x = 0; x < 3; ++x) {
            EXPECT_NEAR(c.GetPixel(x, 0).r, b.GetPixel(x, 0).r, 1) << int(pf);
            EXPECT_NEAR(c.GetPixel(x, 0).g, b.GetPixel(x, 0).g, 1) << int(pf);
            EXPECT_NEAR(c.GetPixel(x, 0).b, b.GetPixel(x, 0).b, 1) << int(pf);
        }
    }
}

TEST(PXBitmap, ManyColoursToPaletteUseTheColourCube) {
    TPXBitmap b;
    b.Allocate(20, 20, px24RGB, kDefaultDecodeLimits);
    // Red and green alone give each of the 400 pixels a colour of its own, more than 256 entries
    // can hold, so an exact palette is impossible.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) put(b, x, y, uint8_t(x * 13), uint8_t(y * 13), uint8_t((x * y) % 256));
    TPXBitmap c;
    c.Assign(b);
    c.ConvertTo(px8Palette);
    EXPECT_EQ(c.PaletteUsed(), 256);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const TRGB want = b.GetPixel(x, y), got = c.GetPixel(x, y);
            // The bounds fit a cube of 8 red, 8 green and 4 blue levels, 256 in all: the steps are
            // about 36.4 and 85, and the nearest level is at most half a step away, about 18.2 and
            // 42.5.
            EXPECT_NEAR(got.r, want.r, 19);
            EXPECT_NEAR(got.g, want.g, 19);
            EXPECT_NEAR(got.b, want.b, 43);
        }
}

TEST(PXBitmap, ResizeKeepsTopLeftAndFillsNewArea) {
    TPXBitmap b;
    b.Allocate(2, 2, px24RGB, kDefaultDecodeLimits);
    put(b, 1, 1, 5, 6, 7);
    b.AlphaChannel().GetScanline(1)[1] = 0;
    // The last two arguments fill the new area, one for colour and one for alpha. Pixel (3, 2)
    // lies outside the old picture in both directions, while (1, 1) keeps its colour and its alpha
    // of 0.
    b.Resize(4, 3, kDefaultDecodeLimits, CreateRGB(9, 9, 9), 200);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.GetPixel(1, 1), CreateRGB(5, 6, 7));
    EXPECT_EQ(b.GetPixel(3, 2), CreateRGB(9, 9, 9));
    EXPECT_EQ(b.AlphaChannel().GetScanline(1)[1], 0);
    EXPECT_EQ(b.AlphaChannel().GetScanline(2)[3], 200);
    // Shrinking must cut the alpha plane as well, or it would no longer match the colour rows.
    b.Resize(1, 1, kDefaultDecodeLimits);
    EXPECT_EQ(b.Width(), 1);
    EXPECT_EQ(b.AlphaChannel().Width(), 1);
}

TEST(PXImageProc, FlipsAndQuarterTurns) {
    // A 3 x 2 picture with distinct pixels, 24-bit and 1-bit.
    TPXBitmap b;
    b.Allocate(3, 2, px24RGB, kDefaultDecodeLimits);
    // The red value tells where a pixel came from: 21 is old column 2, row 1.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) put(b, x, y, uint8_t(10 * x + y), 0, 0);
    b.AlphaChannel().GetScanline(0)[0] = 1;
    TPXBitmap r;
    r.Assign(b);
    // For a source of height 2, new (x, y) is old (y, 1 - x): new (0, 2) is old (2, 1), red 21.
    // Width and height change places, and the alpha plane turns along.
    PXRotateQuarter(r, 1, kDefaultDecodeLimits);  // clockwise: new (x, y) = old (y', ...)
    ASSERT_EQ(r.Width(), 2);
    ASSERT_EQ(r.Height(), 3);
    EXPECT_EQ(r.GetPixel(1, 0).r, 0);   // old top-left goes to the top-right
    EXPECT_EQ(r.GetPixel(0, 0).r, 1);   // old bottom-left to the top-left
    EXPECT_EQ(r.GetPixel(0, 2).r, 21);  // old bottom-right to the bottom-left
    EXPECT_EQ(r.AlphaChannel().GetScanline(0)[1], 1);
    // One quarter turn and then three make a full turn, so each pixel must be back where it was.
    PXRotateQuarter(r, 3, kDefaultDecodeLimits);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(r.GetPixel(x, y), b.GetPixel(x, y));
    TPXBitmap h;
    h.Assign(b);
    PXFlipHorizontal(h);
    EXPECT_EQ(h.GetPixel(0, 0).r, 20);
    EXPECT_EQ(h.AlphaChannel().GetScanline(0)[2], 1);
    PXFlipVertical(h);
    EXPECT_EQ(h.GetPixel(0, 0).r, 21);
    TPXBitmap h2;
    h2.Assign(b);
    // A half turn equals a horizontal flip followed by a vertical one, which is what h has been
    // through.
    PXRotateQuarter(h2, 2, kDefaultDecodeLimits);
    EXPECT_EQ(h2.GetPixel(0, 0), h.GetPixel(0, 0));

    TPXBitmap bits;
    bits.Allocate(10, 2, px1Bit, kDefaultDecodeLimits);
    bits.GetScanline(0)[0] = 0x80;  // (0, 0) white
    // The row has 10 pixels in 16 bits or more. Reversing whole bytes would carry the padding to
    // the front; pixel 0 must land at pixel 9, not at the end of a byte.
    PXFlipHorizontal(bits);
    EXPECT_EQ(bits.GetPixel(9, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(bits.GetPixel(0, 0), CreateRGB(0, 0, 0));
    // -1 turns the other way. With an old width of 10, new (x, y) is old (9 - y, x), and the 10 x
    // 2 picture becomes 2 x 10.
    PXRotateQuarter(bits, -1, kDefaultDecodeLimits);  // counter-clockwise: (9, 0) goes to (0, 0)
    EXPECT_EQ(bits.Width(), 2);
    EXPECT_EQ(bits.GetPixel(0, 0), CreateRGB(255, 255, 255));
}

TEST(PXImageProc, OneBitCopiesAndInversion) {
    TPXBitmap b;
    b.Allocate(3, 1, px24RGB, kDefaultDecodeLimits);
    put(b, 0, 0, 200, 10, 10);
    put(b, 1, 0, 0, 0, 90);
    put(b, 2, 0, 200, 10, 10);
    TPXBitmap two;
    // The two colours become the palette of the one-bit picture, so they read back exactly instead
    // of as black and white.
    ASSERT_TRUE(PXCopyTo1BitTwoColors(b, two, kDefaultDecodeLimits));
    EXPECT_EQ(two.PixelFormat(), px1Bit);
    EXPECT_EQ(two.GetPixel(0, 0), CreateRGB(200, 10, 10));
    EXPECT_EQ(two.GetPixel(1, 0), CreateRGB(0, 0, 90));
    // A third colour makes the exact copy impossible; the call then returns false and leaves its
    // target empty.
    put(b, 2, 0, 1, 2, 3);
    TPXBitmap none;
    EXPECT_FALSE(PXCopyTo1BitTwoColors(b, none, kDefaultDecodeLimits));
    EXPECT_TRUE(none.Empty());
    TPXBitmap conv;
    PXCopyTo1Bit(b, conv, kDefaultDecodeLimits);
    // Only the top three bits are pixels of this row, so 0xE0 masks out the padding, whose value
    // is not checked.
    EXPECT_EQ(conv.GetScanline(0)[0] & 0xE0, 0x00);  // all three darker than mid gray
    PXInvertBits(conv);
    EXPECT_EQ(conv.GetScanline(0)[0] & 0xE0, 0xE0);
}

TEST(PXImageProc, RowConversionLayouts) {
    struct Case {
        int32_t layout;
        std::vector<uint8_t> src;
        std::vector<uint8_t> bgr;
    };
    // Each row gives a layout, one source pixel and the expected blue, green, red. The 16-bit
    // layouts keep the high byte, which is second in little-endian and first in big-endian. Full
    // magenta in inverted CMYK is a 0 that removes green. For the JFIF red, 76 + 1.402 * (255 -
    // 128) is about 254. The unknown layout 99 must write zeros.
    const Case cases[] = {
        {rlRGB, {1, 2, 3}, {3, 2, 1}},
        {rlBGR, {1, 2, 3}, {1, 2, 3}},
        {rlCMYK, {255, 0, 255, 255}, {255, 0, 255}},
        {rlRGB16LE, {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC}, {0xCC, 0xBB, 0xAA}},
        {rlRGB16BE, {0xAA, 0x11, 0xBB, 0x22, 0xCC, 0x33}, {0xCC, 0xBB, 0xAA}},
        {rlYCbCr, {128, 128, 128}, {128, 128, 128}},
        {rlYCbCr, {76, 85, 255}, {0, 0, 254}},  // JFIF red, within rounding
        {99, {1, 2, 3}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t out[3];
        PXConvertRow(c.layout, c.src.data(), out, 1);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.bgr[size_t(i)], 1) << c.layout;
    }
}

// Red and blue change places where the pixels stand, for every width the vector steps (of 8 and of
// 21 pixels) and the pixel-by-pixel end meet at, from every start within 32 bytes (rows of odd
// widths begin anywhere); the bytes before and after the row stay. Each row is also swapped where
// it ends its buffer, so that the address sanitizer sees a step that touches the byte after it (the
// first of the next row, which another thread may be writing).
TEST(PXImageProc, RedBlueSwapInPlace) {
    for (size_t start = 0; start < 32; ++start) {
        for (int32_t width = 0; width <= 130; ++width) {
            for (const size_t after : {1, 0}) {
                // With after 0 the row ends exactly at the end of the buffer; with after 1 one
                // more byte follows and must stay. At start 0, width 0 and after 0 the vector is
                // empty, so its data pointer may be null.
                std::vector<uint8_t> row(start + size_t(width) * 3 + after);
                // The pattern repeats only after 256 bytes, and the red and blue of a pixel always
                // differ, so a swap left out cannot go unnoticed.
                for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + 1);
                // The expected row is a copy of the whole buffer, so the comparison covers the
                // bytes before the start and after the end too.
                std::vector<uint8_t> want = row;
                for (int32_t x = 0; x < width; ++x)
                    std::swap(want[start + size_t(x) * 3], want[start + size_t(x) * 3 + 2]);
                PXSwapRedBlueInPlace(row.data() + start, width);
                ASSERT_EQ(row, want) << "width " << width << ", start " << start;
            }
        }
    }
}

// The same from one row into another, each starting anywhere within 32 bytes and each ending its
// buffer or not: the bytes around the target row stay.
TEST(PXImageProc, RedBlueSwapIntoAnotherRow) {
    for (size_t start = 0; start < 32; ++start) {
        // 5 has no factor in common with 32, so each source offset comes up exactly once and is
        // mostly unlike the target's: start 1 reads from 5, start 7 from 3. This avoids trying all
        // 1024 pairs.
        const size_t from = (start * 5) % 32;
        for (int32_t width = 0; width <= 130; ++width) {
            for (const size_t after : {1, 0}) {
                // The source always ends with its last pixel, so the address sanitizer catches a
                // step that reads beyond it.
                std::vector<uint8_t> src(from + size_t(width) * 3);
                for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
                // Both rows start out as 0xA5; only the pixels are then changed in want, so a byte
                // written outside them makes the comparison fail.
                std::vector<uint8_t> want(start + size_t(width) * 3 + after, 0xA5), dst = want;
                for (int32_t x = 0; x < width; ++x)
                    for (int32_t c = 0; c < 3; ++c)
                        want[start + size_t(x) * 3 + size_t(c)] = src[from + size_t(x) * 3 + size_t(2 - c)];
                PXConvertRowDefault(rlRGB, src.data() + from, dst.data() + start, width);
                ASSERT_EQ(dst, want) << "width " << width << ", start " << start << ", from " << from;
            }
        }
    }
}

TEST(PictorView, HolderDpiAndCallbacks) {
    TPictorView v;
    EXPECT_EQ(v.DpiX(), 300);
    v.SetDpiX(72);
    // Zero is not taken over, and the 72 set before stays.
    v.SetDpiX(0);  // ignored
    EXPECT_EQ(v.DpiX(), 72);
    int changes = 0;
    int destroyed = 0;
    // Made with new so that the test decides when it is destroyed and can see the callback's last
    // call.
    auto* holder = new TPictorView;
    // The flag is false for a change and true when the view is being destroyed; each kind has its
    // own counter.
    const int32_t h = holder->RegisterBitmapChangeCallback([&](bool d) { d ? ++destroyed : ++changes; });
    holder->Update();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(holder->UpdateCount(), 1);
    delete holder;
    EXPECT_EQ(destroyed, 1);
    const int32_t h2 = v.RegisterBitmapChangeCallback([&](bool) { ++changes; });
    // v was declared before changes and so is destroyed after it. A callback still registered then
    // would be called with a reference to a counter that no longer exists.
    v.UnregisterBitmapChangeCallback(h2);
    v.Update();
    // Still 1: neither deleting the holder nor the update after unregistering was counted as a
    // change.
    EXPECT_EQ(changes, 1);
    (void)h;
}

}  // namespace
}  // namespace zv
