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
    const TJpegTransformOptions turn{.Transform = 6};
    EXPECT_FALSE(JpegLosslessTransform(dir.file("missing.jpg"), dir.file("out.jpg"), turn));
    EXPECT_FALSE(FileExists(dir.file("out.jpg")));
    test::WriteFile(dir.file("a.jpg"), std::string("not a jpeg"));
    EXPECT_FALSE(JpegLosslessTransform(dir.file("a.jpg"), dir.file("no/such/folder/out.jpg"), turn));
    // A source that is no JPEG: the destination was created, the transformation fails.
    EXPECT_FALSE(JpegLosslessTransform(dir.file("a.jpg"), dir.file("out.jpg"), turn));
    EXPECT_TRUE(FileExists(dir.file("out.jpg")));
}

TEST(JpegLosslessTransform, QuarterTurnSwapsTheSides) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    ASSERT_EQ(
        test::RunTool({"convert", "-size", "32x16", "gradient:red-blue", "-sampling-factor", "1x1", dir.file("a.jpg")}),
        0);
    ASSERT_TRUE(JpegLosslessTransform(dir.file("a.jpg"), dir.file("b.jpg"), {.Transform = 6}));
    TPictorIO io;
    io.ParamsFromFile(dir.file("b.jpg"));
    ASSERT_EQ(io.Params.FileType, 3);
    EXPECT_EQ(io.Params.Width, 16);
    EXPECT_EQ(io.Params.Height, 32);
}

// The transformation spends what its caller's limits allow: the coefficients of the whole picture
// (the pixel budget) and, for a progressive source, every scan (the scan count). What the defaults
// admit, lowered limits refuse, on either road (a turn through the coefficients, a crop through
// TurboJPEG).
TEST(JpegLosslessTransform, KeepsToTheCallersLimits) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    for (const char* name : {"b.jpg", "p.jpg"}) {
        const bool progressive = name[0] == 'p';
        ASSERT_EQ(test::RunTool({"convert", "-size", "32x16", "gradient:red-blue", "-sampling-factor", "1x1",
                                 "-interlace", progressive ? "JPEG" : "None", dir.file(name)}),
                  0);
    }
    const int64_t pixels = 32 * 16;
    struct Row {
        const char* what;
        const char* file;
        int32_t transform;
        int64_t pixelBudget;
        int32_t scans;
        bool done;
    } const rows[] = {
        {"a turn under the defaults", "b.jpg", 6, kDefaultDecodeLimits.PixelBudget, 1000, true},
        {"a turn within a budget of its size", "b.jpg", 6, pixels, 1000, true},
        {"a turn over a lowered budget", "b.jpg", 6, pixels - 1, 1000, false},
        {"a crop under the defaults", "b.jpg", 1, kDefaultDecodeLimits.PixelBudget, 1000, true},
        {"a crop over a lowered budget", "b.jpg", 1, pixels - 1, 1000, false},
        {"a progressive turn under the defaults", "p.jpg", 6, kDefaultDecodeLimits.PixelBudget, 500, true},
        {"a progressive turn over a lowered scan count", "p.jpg", 6, kDefaultDecodeLimits.PixelBudget, 1, false},
    };
    for (const Row& r : rows) {
        TDecodeLimits limits;
        limits.PixelBudget = r.pixelBudget;
        limits.MaxJpegTransformScans = r.scans;
        const std::vector<uint8_t> src = test::ReadFile(dir.file(r.file));
        TBytesStream in(src.data(), static_cast<int64_t>(src.size()));
        TMemoryStream out;
        TJpegTransformResult outcome;
        const bool done = JpegLosslessTransformStream(
            in, out, {.Transform = r.transform, .CropRect = TRect{0, 0, 15, 7}, .Limits = &limits}, &outcome);
        EXPECT_EQ(done, r.done) << r.what << ": " << outcome.Message;
        EXPECT_EQ(out.GetSize() > 0, r.done) << r.what;
    }
    // Without limits of its own the transformation keeps to those of its progress record's context.
    TDecodeContext context;
    context.Limits.PixelBudget = pixels - 1;
    bool aborted = false;
    TPXProgressRecord progress(aborted, context);
    const std::vector<uint8_t> src = test::ReadFile(dir.file("b.jpg"));
    TBytesStream in(src.data(), static_cast<int64_t>(src.size()));
    TMemoryStream out;
    JpegTransformStreams(in, out, progress, {.Transform = 6});
    EXPECT_TRUE(aborted);
    EXPECT_EQ(context.Failure.Reason, "Picture too large");
}

}  // namespace
}  // namespace zv
