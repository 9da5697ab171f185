#include <gtest/gtest.h>

#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture.h"
#include "testutil.h"

using namespace zv;

TEST(Bitmap, RowsArePaddedAndAssignIsDeep) {
    struct Case {
        TPixelFormat pf;
        int w;
        int stride;
    };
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
    EXPECT_EQ(big.GetPixel(6, 6), RGB(200, 100, 50));
    EXPECT_EQ(big.GetPixel(4, 4), clBlack);
}

TEST(Bitmap, BmpStreamRoundTrip) {
    for (TPixelFormat pf : {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TBitmap a = test::NoiseBitmap(13, 7, pf, 3);
        TMemoryStream m;
        a.SaveToStream(m);
        m.SetPosition(0);
        TBitmap b;
        b.LoadFromStream(m);
        EXPECT_TRUE(b.SameContent(a));
    }
    TMemoryStream junk;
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
    RegisterFileFormat(".ZVT", "second", [] { return std::make_unique<B>(); });
    auto g = CreateGraphicForExtension(".Zvt");
    ASSERT_TRUE(g);
    EXPECT_STREQ(g->ClassName(), "B");
    UnregisterFileFormat("zvt");
    EXPECT_FALSE(CreateGraphicForExtension("zvt"));
    TPicture p;
    EXPECT_THROW(p.LoadFromFile("/tmp/x.nothing"), EInvalidGraphic);
}
