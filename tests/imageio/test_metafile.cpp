// Metafiles without a renderer: header checks, record walks, sizes, the SVG they become, and the
// import's failures.

#include <gtest/gtest.h>

#include <cstring>

#include "imageio/pictorio.h"
#include "platform/classes/bytereader.h"
#include "platform/metafile/metafile.h"
#include "support_metafile.h"
#include "testutil.h"

namespace zv {
namespace {

TEST(Metafile, SizesFromTheirHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool enhanced;
        int32_t width, height;
    };
    const Case cases[] = {
        {"placeable WMF", test::SampleWmf(200, 100), false, 200, 100},
        {"plain WMF", test::SampleWmf(300, 150, false), false, 300, 150},
        {"EMF", test::SampleEmf(240, 120), true, 240, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMetafile m;
        m.LoadFromBytes(c.bytes);
        EXPECT_EQ(m.Enhanced(), c.enhanced);
        EXPECT_NEAR(m.Width(), c.width, 1);
        EXPECT_NEAR(m.Height(), c.height, 1);
        const std::string svg = m.ToSvg();
        EXPECT_NE(svg.find("<svg"), std::string::npos);
    }
}

TEST(Metafile, MalformedFilesAreRefusedBeforeDrawing) {
    const std::vector<uint8_t> wmf = test::SampleWmf();
    const std::vector<uint8_t> emf = test::SampleEmf();
    // Every cut of either file inside its records, a record that claims more than the file holds,
    // a zero-size frame and bytes that are no metafile at all.
    std::vector<std::vector<uint8_t>> bad;
    for (size_t n : {size_t(0), size_t(10), size_t(30), wmf.size() - 7, wmf.size() - 1})
        bad.emplace_back(wmf.begin(), wmf.begin() + n);
    for (size_t n : {size_t(40), size_t(90), emf.size() - 3, emf.size() - 21})
        bad.emplace_back(emf.begin(), emf.begin() + n);
    std::vector<uint8_t> longRecord = wmf;
    longRecord[22 + 18] = 0xFF;  // the first record's size
    bad.push_back(longRecord);
    std::vector<uint8_t> emfLong = emf;
    emfLong[88 + 4] = 0xF0;
    bad.push_back(emfLong);
    std::vector<uint8_t> flat = test::SampleWmf(200, 0);
    bad.push_back(flat);
    std::vector<uint8_t> flatEmf = test::SampleEmf(0, 100);
    bad.push_back(flatEmf);
    bad.push_back(std::vector<uint8_t>(200, 0x41));
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        TMetafile m;
        EXPECT_THROW(m.LoadFromBytes(bad[i]), EInvalidGraphic);
        EXPECT_TRUE(m.Empty());
    }
}

// The header record's offsets and counts are checked against the record and the file before the
// converter reads there: what lies inside loads and converts, what points past it is refused.
TEST(Metafile, EmfHeaderPartsStayInsideTheirRecord) {
    struct Case {
        const char* name;
        test::TEmfHeaderParts parts;
        bool sound;
    };
    const Case cases[] = {
        {"plain", {}, true},
        {"description inside", {.Size = 112, .DescriptionChars = 12, .DescriptionAt = 88}, true},
        {"offset without a description", {.Size = 88, .DescriptionAt = 88}, true},
        {"pixel format inside", {.Size = 148, .PixelFormatBytes = 40, .PixelFormatAt = 108}, true},
        {"pixel format offset without bytes", {.Size = 108, .PixelFormatAt = 108}, true},
        {"both and the palette counted",
         {.Size = 168,
          .DescriptionChars = 10,
          .DescriptionAt = 108,
          .PaletteEntries = 2,
          .PixelFormatBytes = 40,
          .PixelFormatAt = 128},
         true},
        {"description past the record", {.Size = 88, .DescriptionChars = 10, .DescriptionAt = 128}, false},
        {"offset past the record without a description", {.Size = 88, .DescriptionAt = 128}, false},
        {"pixel format offset past the record", {.Size = 108, .PixelFormatAt = 112}, false},
        {"description past the file", {.Size = 88, .DescriptionChars = 0x40000000, .DescriptionAt = 88}, false},
        {"pixel format past the record", {.Size = 108, .PixelFormatBytes = 40, .PixelFormatAt = 100}, false},
        {"pixel format too short", {.Size = 148, .PixelFormatBytes = 8, .PixelFormatAt = 120}, false},
        {"record shorter than its fields", {.Size = 8}, false},
        {"palette larger than the file", {.PaletteEntries = 0x10000000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = test::EmfWithHeader(200, 100, c.parts);
        TMetafile m;
        if (!c.sound) {
            EXPECT_THROW(m.LoadFromBytes(bytes), EInvalidGraphic);
            continue;
        }
        m.LoadFromBytes(bytes);
        EXPECT_NE(m.ToSvg().find("<svg"), std::string::npos);
    }
    // A header that claims more bytes than the file holds.
    std::vector<uint8_t> longer = test::SampleEmf();
    StoreLE32(longer.data() + 48, uint32_t(longer.size() + 4));
    TMetafile m;
    EXPECT_THROW(m.LoadFromBytes(longer), EInvalidGraphic);
}

TEST(Metafile, ImportWithoutARendererFailsWithItsReason) {
    if (HaveSvgRasterizer()) GTEST_SKIP() << "a renderer is installed";
    test::TempDir dir;
    test::WriteFile(dir.file("a.wmf"), test::SampleWmf());
    TPictorIO io;
    EXPECT_THROW(io.ImportMetafile(dir.file("a.wmf"), -1, -1, true), EInvalidGraphic);
    EXPECT_TRUE(io.PXBitmap()->Empty());  // refused before a buffer was made
    EXPECT_THROW(io.ImportMetafile(dir.file("missing.wmf"), -1, -1, true), EFOpenError);
}

// The picture is painted once whole, straight into the buffer, and the alpha pass a band of rows
// at a time, the bands tiling the picture. The stand-in renderer paints the upper half of the
// picture white, whichever rows it is given.
TEST(Metafile, AlphaPassPaintedInBandsThatTileThePicture) {
    struct Call {
        int32_t top, rows, height;
    };
    std::vector<Call> calls;
    SetSvgRasterizer([&calls](const std::string&, const TSvgTarget& t, std::string&) {
        calls.push_back({t.Top, t.Rows, t.Height});
        for (int32_t r = 0; r < t.Rows; ++r)
            if (t.Top + r < t.Height / 2) std::memset(t.Bits + r * t.RowBytes, 0xFF, size_t(t.Width) * 3);
        return true;
    });
    TMetafile m;
    m.LoadFromBytes(test::SampleWmf(3000, 2400));
    TPictorIO io;
    io.ImportMetafileCore(m, -1, -1, true);
    SetSvgRasterizer(nullptr);
    ASSERT_FALSE(io.Aborting);
    ASSERT_EQ(io.PXBitmap()->Height(), 2400);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].top, 0);
    EXPECT_EQ(calls[0].rows, 2400);
    int32_t next = 0;
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].top, next);
        EXPECT_EQ(calls[i].height, 2400);
        EXPECT_LT(calls[i].rows, 2400);
        next += calls[i].rows;
    }
    EXPECT_EQ(next, 2400);
    const TPXBitmap& alpha = io.PXBitmap()->AlphaChannel();
    const TColor bg = io.Background();
    const TRGB background = CreateRGB(GetRValue(bg), GetGValue(bg), GetBValue(bg));
    for (const Call& c : calls) {
        for (const int32_t y : {c.top, c.top + c.rows - 1}) {
            SCOPED_TRACE(y);
            EXPECT_EQ(alpha.GetScanline(y)[1500], y < 1200 ? 255 : 0);
            EXPECT_EQ(io.PXBitmap()->GetPixel(1500, y), y < 1200 ? CreateRGB(255, 255, 255) : background);
        }
    }
    EXPECT_EQ(alpha.GetScanline(1199)[0], 255);
    EXPECT_EQ(alpha.GetScanline(1200)[0], 0);
}

}  // namespace
}  // namespace zv
