/*
 * Compares saved PNG files pixel by pixel with what pngtopam, an outside decoder, makes of them,
 * and checks PNG and GIF objects that hold no image. The PNG class does not read its own files
 * back here, so an error made alike by writer and reader cannot hide.
 */
#include <gtest/gtest.h>

#include "formats/GIFPicture.h"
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
                // Only the 32-bit source has alpha of its own to compare.
                if (pf == TPixelFormat::pf32bit) {
                    ASSERT_EQ(GetRValue(alpha.GetPixel(x, y)),
                              src.GetAlpha(x, y));  // -alpha gives the alpha plane as gray
                }
            }
    }
    TPNGPicture empty;
    // Without an image there is no header to write, so saving throws and leaves no bytes behind.
    EXPECT_THROW(empty.SaveToFile(dir.file("empty.png")), EPNGHeaderNotPresent);
    EXPECT_TRUE(test::ReadFile(dir.file("empty.png")).empty());
}

TEST(GIFPicture, EmptyImageAndFrameIndexChecks) {
    TGIFPicture gif;
    EXPECT_EQ(gif.Images().GetCount(), 0);
    EXPECT_THROW(gif.Images().GetImage(0), EListError);
    gif.SetWidth(5);
    EXPECT_EQ(gif.Width(), 5);
    gif.Clear();
    TGIFPicture copy;
    // Assigning a GIF without frames must work and give an empty copy.
    copy.Assign(gif);
    EXPECT_TRUE(copy.Empty());
}
