// The lossless-transform entry: files that cannot be opened or created give false, a turn of a
// whole-MCU picture gives the turned size.

#include <gtest/gtest.h>

#include "imageio/pictorio.h"
#include "imageio/pxtransform.h"
#include "platform/classes/sysutils.h"
#include "testutil.h"

namespace zv {
namespace {

TEST(JpegLosslessTransform, FilesThatCannotBeOpenedOrCreated) {
    test::TempDir dir;
    TRect crop{};
    EXPECT_FALSE(JpegLosslessTransform(dir.file("missing.jpg"), dir.file("out.jpg"), 6, false, 2, crop, false));
    EXPECT_FALSE(FileExists(dir.file("out.jpg")));
    test::WriteFile(dir.file("a.jpg"), std::string("not a jpeg"));
    EXPECT_FALSE(
        JpegLosslessTransform(dir.file("a.jpg"), dir.file("no/such/folder/out.jpg"), 6, false, 2, crop, false));
    // A source that is no JPEG: the destination was created, the transformation fails.
    EXPECT_FALSE(JpegLosslessTransform(dir.file("a.jpg"), dir.file("out.jpg"), 6, false, 2, crop, false));
    EXPECT_TRUE(FileExists(dir.file("out.jpg")));
}

TEST(JpegLosslessTransform, QuarterTurnSwapsTheSides) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    ASSERT_EQ(
        test::RunTool({"convert", "-size", "32x16", "gradient:red-blue", "-sampling-factor", "1x1", dir.file("a.jpg")}),
        0);
    TRect crop{};
    ASSERT_TRUE(JpegLosslessTransform(dir.file("a.jpg"), dir.file("b.jpg"), 6, false, 2, crop, false));
    TPictorIO io;
    io.ParamsFromFile(dir.file("b.jpg"));
    ASSERT_EQ(io.Params.FileType, 3);
    EXPECT_EQ(io.Params.Width, 16);
    EXPECT_EQ(io.Params.Height, 32);
}

}  // namespace
}  // namespace zv
