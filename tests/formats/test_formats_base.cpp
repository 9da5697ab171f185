#include <gtest/gtest.h>

#include "formats/GIFPicture.h"
#include "formats/GraphicKit.h"
#include "formats/pngpicture.h"
#include "platform/classes/streams.h"
#include "testutil.h"

using namespace zv;

TEST(PNGPicture, SavedFileReadsBackExactly) {
    ZV_REQUIRE_TOOL("pngtopam");
    test::TempDir dir;
    for (TPixelFormat pf : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        TBitmap src = test::NoiseBitmap(23, 17, pf, 4);
        TPNGPicture png;
        png.Assign(src);
        png.SaveToFile(dir.file("out.png"));
        ASSERT_EQ(test::RunTool({"pngtopam", "-alpha", dir.file("out.png")}, dir.file("a.pam")), 0);
        ASSERT_EQ(test::RunTool({"pngtopam", dir.file("out.png")}, dir.file("c.ppm")), 0);
        TBitmap colour, alpha;
        ASSERT_TRUE(test::ReadPnm(dir.file("c.ppm"), colour));
        ASSERT_TRUE(test::ReadPnm(dir.file("a.pam"), alpha));
        for (int y = 0; y < src.Height(); ++y)
            for (int x = 0; x < src.Width(); ++x) {
                ASSERT_EQ(colour.GetPixel(x, y), src.GetPixel(x, y));
                if (pf == TPixelFormat::pf32bit) {
                    ASSERT_EQ(GetRValue(alpha.GetPixel(x, y)),
                              src.GetAlpha(x, y));  // -alpha gives the alpha plane as gray
                }
            }
    }
    TPNGPicture empty;
    EXPECT_THROW(empty.SaveToFile(dir.file("empty.png")), EPNGHeaderNotPresent);
    EXPECT_TRUE(test::ReadFile(dir.file("empty.png")).empty());
}

TEST(PPMGraphic, ReadsEveryKindLikeNetpbm) {
    ZV_REQUIRE_TOOL("pnmtoplainpnm");
    test::TempDir dir;
    TBitmap src = test::NoiseBitmap(19, 11, TPixelFormat::pf24bit, 6);
    test::WritePpm(dir.file("raw.ppm"), src);
    ASSERT_EQ(test::RunTool({"pnmtoplainpnm", dir.file("raw.ppm")}, dir.file("plain.ppm")), 0);
    for (const char* f : {"raw.ppm", "plain.ppm"}) {
        TFileStream s(dir.file(f), fmOpenRead);
        TPPMGraphic g;
        g.LoadFromStream(s);
        ASSERT_EQ(g.Width(), 19);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 19; ++x) ASSERT_EQ(g.GetPixel(x, y), src.GetPixel(x, y)) << f;
    }
    // Plain PBM: 1 is black.
    test::WriteFile(dir.file("p1.pbm"), "P1\n# c\n3 1\n1 0 1\n");
    TFileStream s(dir.file("p1.pbm"), fmOpenRead);
    TPPMGraphic g;
    g.LoadFromStream(s);
    EXPECT_EQ(g.GetPixel(0, 0), clBlack);
    EXPECT_EQ(g.GetPixel(1, 0), clWhite);
}

TEST(PPMGraphic, BadInputRaisesThePictureError) {
    const std::string cases[] = {
        "", "P9\n1 1\n255\n", "P6\n100000 100000\n255\n", "P6\n2 2\n255\nabc", "P5\n1 1\n0\n\x01", "P3\n1 1\n255\n1 2"};
    for (const std::string& c : cases) {
        TBytesStream s(c.data(), static_cast<int64_t>(c.size()));
        TPPMGraphic g;
        try {
            g.LoadFromStream(s);
            ADD_FAILURE() << "accepted: " << c;
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
        } catch (const EReadError&) {
        }
    }
}

TEST(GIFPicture, EmptyImageAndFrameIndexChecks) {
    TGIFPicture gif;
    EXPECT_EQ(gif.Images().GetCount(), 0);
    EXPECT_THROW(gif.Images().GetImage(0), EListError);
    gif.SetWidth(5);
    EXPECT_EQ(gif.Width(), 5);
    gif.Clear();
    TGIFPicture copy;
    copy.Assign(gif);
    EXPECT_TRUE(copy.Empty());
}
