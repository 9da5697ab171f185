// The decode pipeline's last road: files the engine has no reader for open through the picture
// registry's format classes.

#include <gtest/gtest.h>

#include "../formats/support_psp.h"
#include "testutil.h"
#include "viewer/globalUnit.h"

namespace zv {
namespace {

TEST(LoadImageFile, FormatsWithoutAnEngineReaderOpenThroughThePictureRegistry) {
    test::TempDir dir;
    // A Paint Shop Pro file of 4 x 2 pixels.
    const std::vector<uint8_t> red = {1, 2, 3, 4, 5, 6, 7, 8}, green(8, 100), blue(8, 9);
    test::WriteFile(dir.file("a.psp"), test::pspFile(4, 0, 24, {{1, red}, {2, green}, {3, blue}}));
    bool full = false;
    auto psp = LoadImageFile(dir.file("a.psp"), full);
    ASSERT_TRUE(psp);
    EXPECT_EQ(psp->Width(), 4);
    EXPECT_EQ(psp->GetPixel(3, 1), RGB(8, 100, 9));
    // An SGI file with alpha is laid over white.
    if (test::HaveTool("convert")) {
        ASSERT_EQ(test::RunShell("convert -size 5x3 xc:'rgba(255,0,0,0)' -compress RLE " + dir.file("b.sgi")), 0);
        auto sgi = LoadImageFile(dir.file("b.sgi"), full);
        ASSERT_TRUE(sgi);
        EXPECT_EQ(sgi->Width(), 5);
        EXPECT_EQ(sgi->GetPixel(2, 1), clWhite);
        // A Photo-CD pack, which the engine has no reader for either.
        ASSERT_EQ(test::RunShell("convert -size 768x512 xc:gray50 " + dir.file("d.pcd")), 0);
        auto pcd = LoadImageFile(dir.file("d.pcd"), full);
        ASSERT_TRUE(pcd);
        EXPECT_EQ(pcd->Width(), 768);
        EXPECT_EQ(pcd->Height(), 512);
    }
    // A file no class reads stays a failed decode.
    test::WriteFile(dir.file("c.rla"), std::string(100, 'x'));
    EXPECT_ANY_THROW(LoadImageFile(dir.file("c.rla"), full));
}

}  // namespace
}  // namespace zv
