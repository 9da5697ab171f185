/*
 * Checks the bitmap class and its neighbours: row layout, copying, resizing, format changes,
 * drawing, BMP streams, channel widening and the registry of picture formats. Pixels are written
 * through PutPixel, the canvas or raw scan lines and mostly read back through GetPixel or
 * SameContent, so a fault in either direction shows up. Channel widening is tested by itself first
 * and then through 15-bit and 16-bit pixels, whose colours depend on it.
 */
#include <gtest/gtest.h>

#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/channelwiden.h"
#include "platform/graphics/picture.h"
#include "testutil.h"

using namespace zv;

TEST(Bitmap, RowsArePaddedAndAssignIsDeep) {
    struct Case {
        TPixelFormat pf;
        int w;
        int stride;
    };
    // Rows are rounded up to a multiple of 4 bytes: nine 4-bit pixels need 36 bits, so 5 bytes,
    // and take 8; three 24-bit pixels need 9 and take 12.
    for (const Case& c :
         {Case{TPixelFormat::pf1bit, 9, 4}, Case{TPixelFormat::pf4bit, 9, 8}, Case{TPixelFormat::pf8bit, 5, 8},
          Case{TPixelFormat::pf16bit, 3, 8}, Case{TPixelFormat::pf24bit, 3, 12}, Case{TPixelFormat::pf32bit, 3, 12}}) {
        TBitmap b(c.w, 2, c.pf);
        EXPECT_EQ(b.RowBytes(), c.stride);
    }
    TBitmap a = test::NoiseBitmap(7, 5, TPixelFormat::pf24bit, 1);
    TBitmap b;
    b.Assign(a);
    EXPECT_TRUE(b.SameContent(a));
    // Changing one byte of the copy must not reach the source; with shared pixels the two would
    // still compare equal.
    b.ScanLine(0)[0] ^= 0xFF;
    EXPECT_FALSE(b.SameContent(a));
    EXPECT_THROW(a.ScanLine(5), EInvalidGraphicOperation);
}

TEST(Bitmap, ResizeKeepsTopLeftAndBudgetIsEnforced) {
    TBitmap b(2, 2, TPixelFormat::pf24bit);
    b.PutPixel(1, 1, RGB(10, 20, 30));
    b.SetSize(4, 3);
    EXPECT_EQ(b.GetPixel(1, 1), RGB(10, 20, 30));
    EXPECT_EQ(b.GetPixel(3, 2), clBlack);
    // This would need about 30 GB. The refusal must come before the old picture is given up, which
    // the next two lines check by its width and a pixel.
    EXPECT_THROW(b.SetSize(100000, 100000), EOutOfMemory);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.GetPixel(1, 1), RGB(10, 20, 30));
}

TEST(Bitmap, FormatConversionAndCanvas) {
    TBitmap b(4, 4, TPixelFormat::pf24bit);
    b.Canvas().Brush.Color = RGB(200, 100, 50);
    b.Canvas().FillRect(Rect(1, 1, 3, 3));
    EXPECT_EQ(b.GetPixel(0, 0), clBlack);
    EXPECT_EQ(b.GetPixel(2, 2), RGB(200, 100, 50));
    b.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_EQ(b.GetPixel(2, 2), RGB(200, 100, 50));
    TBitmap big(8, 8, TPixelFormat::pf24bit);
    big.Canvas().Draw(4, 4, b);
    // Drawn at (4, 4), the small picture's pixel (2, 2) lands on (6, 6), and its unpainted corner
    // on (4, 4).
    EXPECT_EQ(big.GetPixel(6, 6), RGB(200, 100, 50));
    EXPECT_EQ(big.GetPixel(4, 4), clBlack);
}

// A channel of w bits widens to 8 by repeating its bits downwards: 0 stays 0, the widest value is
// 255, the top w bits are the value itself and the steps rise evenly.
TEST(ChannelWiden, EveryWidthReachesTheFullRange) {
    for (int32_t w = 1; w <= 8; ++w) {
        SCOPED_TRACE(w);
        const uint32_t top = (1u << w) - 1;
        EXPECT_EQ(WidenChannel(0, w), 0);
        EXPECT_EQ(WidenChannel(top, w), 255);
        // Starts below zero so that the first result, 0, also passes the strictly rising check.
        int32_t last = -1;
        for (uint32_t v = 0; v <= top; ++v) {
            const uint8_t out = WidenChannel(v, w);
            EXPECT_EQ(uint32_t(out) >> (8 - w), v);
            EXPECT_GT(int32_t(out), last);
            last = out;
            EXPECT_EQ(WidenTable(w)[v], out);
        }
    }
    // Bits above the width do not count; wider channels keep their top 8 bits.
    const struct {
        uint32_t v;
        int32_t bits;
        uint8_t out;
    } cases[] = {{16, 5, 132}, {32, 6, 130},   {4, 3, 146},        {1, 2, 85},       {1, 4, 17},
                 {1, 7, 2},    {0x3F, 5, 255}, {0x1234, 16, 0x12}, {0x3FF, 10, 255}, {7, 0, 0}};
    // For example, 16 in 5 bits is 10000, repeated to 10000100 = 132, and 4 in 3 bits is 100,
    // repeated to 10010010 = 146. The value 0x3F in 5 bits loses its top bit and counts as 31,
    // giving 255. A width of 0 gives 0.
    for (const auto& c : cases) EXPECT_EQ(WidenChannel(c.v, c.bits), c.out) << c.v << " in " << c.bits;
    // Pixels of 5-5-5 and 5-6-5 bitmaps read back through the same widening.
    TBitmap b555(1, 1, TPixelFormat::pf15bit);
    // Pixels are stored low byte first, so these two bytes form 0x7FFF, with all fifteen colour
    // bits set.
    b555.ScanLine(0)[0] = 0xFF;
    b555.ScanLine(0)[1] = 0x7F;
    EXPECT_EQ(b555.GetPixel(0, 0), RGB(255, 255, 255));
    TBitmap b565(1, 1, TPixelFormat::pf16bit);
    b565.ScanLine(0)[0] = 0xE0;  // green 63, red 16
    b565.ScanLine(0)[1] = 0x87;
    EXPECT_EQ(b565.GetPixel(0, 0), RGB(132, 255, 0));
}

TEST(Bitmap, BmpStreamRoundTrip) {
    for (TPixelFormat pf : {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TBitmap a = test::NoiseBitmap(13, 7, pf, 3);
        TMemoryStream m;
        a.SaveToStream(m);
        // Saving leaves the position behind the written data; loading reads from the current
        // position, so it has to go back to the start.
        m.SetPosition(0);
        TBitmap b;
        b.LoadFromStream(m);
        EXPECT_TRUE(b.SameContent(a));
    }
    TMemoryStream junk;
    // The "BM" signature is right but no header follows, so a check of the first two bytes alone
    // would not be enough to refuse it.
    junk.WriteBuffer("BMxx", 4);
    junk.SetPosition(0);
    TBitmap c;
    EXPECT_ANY_THROW(c.LoadFromStream(junk));
}

TEST(PictureRegistry, LastRegistrationWinsAndLookupIgnoresCase) {
    struct A : TBitmap {
        const char* ClassName() const override { return "A"; }
    };
    struct B : TBitmap {
        const char* ClassName() const override { return "B"; }
    };
    RegisterFileFormat("zvt", "first", [] { return std::make_unique<A>(); });
    // The leading dot and the capitals do not make this a different extension; it replaces the
    // entry registered just before.
    RegisterFileFormat(".ZVT", "second", [] { return std::make_unique<B>(); });
    auto g = CreateGraphicForExtension(".Zvt");
    ASSERT_TRUE(g);
    EXPECT_STREQ(g->ClassName(), "B");
    // One call must remove the extension altogether: the earlier registration does not come back,
    // and other tests in the same process do not see it.
    UnregisterFileFormat("zvt");
    EXPECT_FALSE(CreateGraphicForExtension("zvt"));
    TPicture p;
    EXPECT_THROW(p.LoadFromFile("/tmp/x.nothing"), EInvalidGraphic);
}
