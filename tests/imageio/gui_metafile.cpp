// Metafiles drawn through the program's SVG rasteriser: colours where the records put them, the
// import's sizes, the 16000-pixel cap and the pixel budget, and the alpha pass.

#include <gtest/gtest.h>

#include "imageio/pictorio.h"
#include "platform/classes/allocgate.h"
#include "platform/metafile/metafile.h"
#include "platform/qt/svgraster.h"
#include "support_metafile.h"
#include "testutil.h"

namespace zv {
namespace {

class MetafileDraw : public ::testing::Test {
protected:
    void SetUp() override { InstallSvgRasterizer(); }
    test::TempDir dir;
};

TRGB at(TPictorIO& io, int32_t x, int32_t y) {
    return io.PXBitmap()->GetPixel(x, y);
}
uint8_t alphaAt(TPictorIO& io, int32_t x, int32_t y) {
    return io.PXBitmap()->HasAlphaChannel() ? io.PXBitmap()->AlphaChannel().GetScanline(y)[x] : 255;
}

TEST_F(MetafileDraw, WmfRecordsLandWhereTheyDraw) {
    test::WriteFile(dir.file("a.wmf"), test::SampleWmf(200, 100));
    TPictorIO io;
    io.LoadFromFile(dir.file("a.wmf"));
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.FileType, 9);
    ASSERT_EQ(io.PXBitmap()->Width(), 200);
    ASSERT_EQ(io.PXBitmap()->Height(), 100);
    EXPECT_EQ(at(io, 20, 20), CreateRGB(255, 0, 0));   // the red rectangle
    EXPECT_EQ(at(io, 150, 75), CreateRGB(0, 0, 255));  // inside the ellipse
    // Outside every shape the metafile paints nothing: the background shows, and is transparent.
    EXPECT_EQ(alphaAt(io, 20, 20), 255);
    EXPECT_EQ(alphaAt(io, 150, 75), 255);
    EXPECT_EQ(alphaAt(io, 20, 85), 0);
    EXPECT_EQ(alphaAt(io, 195, 3), 0);
}

// A picture of several bands: the alpha pass, drawn a band of rows at a time, finds the shapes
// where the whole drawing put them.
TEST_F(MetafileDraw, AlphaBandsMeetTheDrawing) {
    test::WriteFile(dir.file("tall.wmf"), test::SampleWmf(4000, 2400));
    TPictorIO io;
    io.LoadFromFile(dir.file("tall.wmf"));
    ASSERT_FALSE(io.Aborting);
    ASSERT_EQ(io.PXBitmap()->Height(), 2400);
    EXPECT_EQ(at(io, 1000, 1100), CreateRGB(255, 0, 0));
    EXPECT_EQ(at(io, 3000, 1800), CreateRGB(0, 0, 255));
    for (const auto& [x, y] : {std::pair{1000, 20}, {1000, 1100}, {1990, 1190}, {3000, 1250}, {3000, 1800}})
        EXPECT_EQ(alphaAt(io, x, y), 255) << x << "," << y;
    for (const auto& [x, y] : {std::pair{1000, 1300}, {2100, 1250}, {3000, 2396}, {2010, 20}, {100, 2300}})
        EXPECT_EQ(alphaAt(io, x, y), 0) << x << "," << y;
}

// Fill and line colours come out as the records give them, not as the nearest named colour.
TEST_F(MetafileDraw, WmfColoursAreExact) {
    struct Case {
        uint32_t brush, pen;
    };
    const Case cases[] = {
        {0x255BCB, 0x00A000},  // near royalblue and green
        {0x010203, 0xFE8007},  // near black and darkorange
        {0xFF0000, 0x0000FF},  // named colours themselves
        {0x808080, 0x808081},  // two colours that share one name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.brush) + " " + std::to_string(c.pen));
        test::WriteFile(dir.file("c.wmf"), test::ColouredWmf(c.brush, c.pen));
        TPictorIO io;
        io.LoadFromFile(dir.file("c.wmf"));
        ASSERT_FALSE(io.Aborting);
        ASSERT_EQ(io.PXBitmap()->Width(), 200);
        auto rgb = [](uint32_t v) { return CreateRGB(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)); };
        EXPECT_EQ(at(io, 100, 50), rgb(c.brush));  // inside
        EXPECT_EQ(at(io, 100, 2), rgb(c.pen));     // on the outline
    }
}

// A placeable WMF is drawn where its frame puts it, with the margin its records leave unpainted.
TEST_F(MetafileDraw, PlaceableWmfDrawnInItsFrame) {
    for (const uint16_t origin : {uint16_t(0), uint16_t(100)}) {
        SCOPED_TRACE(origin);
        test::WriteFile(dir.file("f.wmf"), test::FramedWmf(origin));
        TPictorIO io;
        io.LoadFromFile(dir.file("f.wmf"));
        ASSERT_FALSE(io.Aborting);
        ASSERT_EQ(io.PXBitmap()->Width(), 400);
        ASSERT_EQ(io.PXBitmap()->Height(), 400);
        for (const int32_t v : {45, 200, 355}) {
            EXPECT_EQ(at(io, v, v), CreateRGB(255, 0, 0)) << v;
            EXPECT_EQ(alphaAt(io, v, v), 255) << v;
        }
        for (const int32_t v : {5, 35, 365, 395}) EXPECT_EQ(alphaAt(io, v, v), 0) << v;
    }
}

TEST_F(MetafileDraw, EmfRecordsLandWhereTheyDraw) {
    test::WriteFile(dir.file("a.emf"), test::SampleEmf(200, 100));
    TPictorIO io;
    io.LoadFromFile(dir.file("a.emf"));
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.FileType, 10);
    ASSERT_NEAR(io.PXBitmap()->Width(), 200, 1);
    ASSERT_NEAR(io.PXBitmap()->Height(), 100, 1);
    EXPECT_EQ(at(io, 150, 50), CreateRGB(0, 255, 0));
    EXPECT_EQ(alphaAt(io, 150, 50), 255);
    EXPECT_EQ(alphaAt(io, 40, 50), 0);
}

TEST_F(MetafileDraw, ImportSizes) {
    test::WriteFile(dir.file("a.wmf"), test::SampleWmf(200, 100));
    test::WriteFile(dir.file("wide.wmf"), test::SampleWmf(20000, 100));
    test::WriteFile(dir.file("tall.wmf"), test::SampleWmf(100, 20000));
    struct Case {
        const char* file;
        int32_t w, h;
        int32_t wantW, wantH;
    };
    const Case cases[] = {
        {"a.wmf", 400, -1, 400, 200},    {"a.wmf", -1, 50, 100, 50},      {"a.wmf", 30, 40, 30, 40},
        {"wide.wmf", -1, -1, 16000, 80}, {"tall.wmf", -1, -1, 80, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        TPictorIO io;
        io.ImportMetafile(dir.file(c.file), c.w, c.h, false);
        ASSERT_FALSE(io.Aborting);
        EXPECT_EQ(io.PXBitmap()->Width(), c.wantW);
        EXPECT_EQ(io.PXBitmap()->Height(), c.wantH);
        EXPECT_FALSE(io.PXBitmap()->HasAlphaChannel());
    }
    TPictorIO zero;
    zero.ImportMetafile(dir.file("a.wmf"), 0, 10, true);
    EXPECT_TRUE(zero.PXBitmap()->Empty());
}

// A metafile whose own size is beyond the pixel budget opens at the largest size of its shape within
// it, drawn whole at that size: the green right half lands on the right half of the picture.
TEST_F(MetafileDraw, BeyondThePixelBudgetDrawnSmaller) {
    test::WriteFile(dir.file("huge.emf"), test::SampleEmf(400000, 4000));
    TMetafile metafile;
    metafile.LoadFromFile(dir.file("huge.emf"));
    EXPECT_NEAR(metafile.NativeWidth(), 400000, 1);
    EXPECT_NEAR(metafile.NativeHeight(), 4000, 1);
    EXPECT_LE(int64_t(metafile.Width()) * metafile.Height(), kPixelBudget);
    EXPECT_GT(int64_t(metafile.Width()) * metafile.Height(), kPixelBudget / 100 * 99);
    EXPECT_NEAR(double(metafile.Width()) / metafile.Height(), 100.0, 0.1);

    TPictorIO io;
    io.LoadFromFile(dir.file("huge.emf"));
    ASSERT_FALSE(io.Aborting);
    ASSERT_EQ(io.PXBitmap()->Width(), 16000);
    ASSERT_NEAR(io.PXBitmap()->Height(), 160, 1);
    const int32_t h = io.PXBitmap()->Height();
    for (int32_t x : {8100, 12000, 15990}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(at(io, x, h / 2), CreateRGB(0, 255, 0));
        EXPECT_EQ(alphaAt(io, x, h / 2), 255);
    }
    EXPECT_EQ(alphaAt(io, 4000, h / 2), 0);
}

TEST_F(MetafileDraw, APictureClassDrawsIntoACanvasRectangle) {
    TMetafile m;
    m.LoadFromBytes(test::SampleWmf(200, 100));
    TBitmap canvas(300, 200, TPixelFormat::pf24bit);
    canvas.Canvas().Brush.Color = clWhite;
    canvas.Canvas().FillRect(Rect(0, 0, 300, 200));
    m.Draw(canvas.Canvas(), Rect(100, 100, 300, 200));
    EXPECT_EQ(canvas.GetPixel(50, 50), clWhite);    // outside the rectangle: untouched
    EXPECT_EQ(canvas.GetPixel(120, 120), clRed);    // the red rectangle, moved
    EXPECT_EQ(canvas.GetPixel(120, 190), clWhite);  // unpainted parts keep the canvas
    TBitmap copy;
    copy.Assign(m);
    EXPECT_EQ(copy.Width(), 200);
    EXPECT_EQ(copy.GetPixel(20, 20), clRed);
}

}  // namespace
}  // namespace zv
