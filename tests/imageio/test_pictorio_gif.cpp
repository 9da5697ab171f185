// GIF frames composed on the logical screen by the GIF load step.

#include <gtest/gtest.h>

#include <vector>

#include "imageio/pictorio.h"
#include "testutil.h"

namespace zv {
namespace {

// A 6 x 4 animation: a red full frame, a blue 2 x 2 frame at (1, 1) to be restored to the
// background (disposal 2), a lime 2 x 2 frame at (4, 2).
std::string makeAnimation(const test::TempDir& dir) {
    const std::string out = dir.file("anim.gif");
    const int rc = test::RunTool({"convert",    "-dispose", "none",    "-size", "6x4", "xc:red",  "-dispose",
                                  "background", "-page",    "6x4+1+1", "-size", "2x2", "xc:blue", "-dispose",
                                  "none",       "-page",    "6x4+4+2", "-size", "2x2", "xc:lime", out});
    return rc == 0 ? out : std::string();
}

uint8_t alphaAt(const TPXBitmap& b, int x, int y) {
    const TPXBitmap* a = b.AlphaChannelOrNull();
    return a ? a->GetScanline(y)[x] : 255;
}

TEST(PictorIOGif, FramesAreComposedWithDisposal) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const std::string file = makeAnimation(dir);
    ASSERT_FALSE(file.empty());

    TPictorIO io;
    io.Params.GifImageIndex = 2;
    EXPECT_EQ(io.LoadFromFileGIF(file), 3);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.FileType, 2);
    EXPECT_EQ(io.Params.GifImageIndex, 2);
    const TPXBitmap& b = *io.PXBitmap();
    ASSERT_EQ(b.Width(), 6);
    ASSERT_EQ(b.Height(), 4);
    EXPECT_EQ(b.GetPixel(0, 0), CreateRGB(255, 0, 0));
    EXPECT_EQ(alphaAt(b, 0, 0), 255);
    // Frame 1's rectangle went back to the background, transparent.
    EXPECT_EQ(alphaAt(b, 1, 1), 0);
    EXPECT_EQ(alphaAt(b, 2, 2), 0);
    EXPECT_EQ(b.GetPixel(1, 1), io.Params.GifBackground);
    EXPECT_EQ(b.GetPixel(4, 2), CreateRGB(0, 255, 0));
    EXPECT_EQ(alphaAt(b, 5, 3), 255);

    TPictorIO one;
    one.Params.GifImageIndex = 1;
    EXPECT_EQ(one.LoadFromFileGIF(file), 3);
    EXPECT_EQ(one.PXBitmap()->GetPixel(1, 1), CreateRGB(0, 0, 255));
    EXPECT_EQ(alphaAt(*one.PXBitmap(), 1, 1), 255);
    EXPECT_EQ(one.PXBitmap()->GetPixel(4, 2), CreateRGB(255, 0, 0));
}

TEST(PictorIOGif, HugeScreenOfATinyFileIsNotHonoured) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const std::string file = makeAnimation(dir);
    ASSERT_FALSE(file.empty());
    std::vector<uint8_t> b = test::ReadFile(file);
    ASSERT_GT(b.size(), 10u);
    // Logical screen 60000 x 1000 in a file of about a hundred bytes.
    b[6] = uint8_t(60000 & 0xFF);
    b[7] = uint8_t(60000 >> 8);
    b[8] = uint8_t(1000 & 0xFF);
    b[9] = uint8_t(1000 >> 8);
    test::WriteFile(dir.file("huge.gif"), b);
    TPictorIO io;
    io.Params.GifImageIndex = 2;
    const int32_t frames = io.LoadFromFileGIF(dir.file("huge.gif"));
    ASSERT_EQ(frames, 3);
    EXPECT_EQ(io.PXBitmap()->Width(), 6);
    EXPECT_EQ(io.PXBitmap()->Height(), 4);
    EXPECT_EQ(io.PXBitmap()->GetPixel(4, 2), CreateRGB(0, 255, 0));
}

// A file of 151 bytes: a screen of 20 x 8468 and a first frame of 15124 x 20. Neither the screen
// with the frame nor the canvas grown to the screen is honoured; frame 1 is composed on the canvas
// of frame 0 (it was grown to 15124 x 8468, a gigabyte with its alpha, before).
TEST(PictorIOGif, ScreenIsWeighedWithTheCanvasItWouldGrow) {
    TPictorIO io;
    io.Params.GifImageIndex = 1;
    EXPECT_GE(io.LoadFromFileGIF(std::string(ZV_SOURCE_DIR) + "/tests/data/gifcompose/wide-frame-tall-screen.gif"), 2);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.PXBitmap()->Width(), 15124);
    EXPECT_EQ(io.PXBitmap()->Height(), 20);
}

TEST(PictorIOGif, SingleFrameLoadsAtItsOwnSize) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    ASSERT_EQ(test::RunTool({"convert", "-size", "5x3", "xc:blue", dir.file("one.gif")}), 0);
    TPictorIO io;
    const int32_t frames = io.LoadFromFileGIF(dir.file("one.gif"));
    ASSERT_EQ(frames, 1);
    EXPECT_EQ(io.PXBitmap()->Width(), 5);
    EXPECT_EQ(io.PXBitmap()->Height(), 3);
    EXPECT_FALSE(io.PXBitmap()->HasAlphaChannel());
    EXPECT_EQ(io.Params.DpiX, 300);
}

}  // namespace
}  // namespace zv
