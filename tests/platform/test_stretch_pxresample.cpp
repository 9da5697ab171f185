/*
 * Checks PXResample, which resizes a TPXBitmap in place together with its alpha channel, and the
 * processing object that runs it on a view's bitmap. Flat pictures go through all the listed
 * filters, and small pictures with known results pin down single filters, formats and refused
 * sizes. The last test covers what a caller sees besides the pixels: progress and the view's
 * update count.
 */
#include <gtest/gtest.h>

#include "platform/classes/exceptions.h"
#include "platform/pictor/pxresample.h"

using namespace zv;

namespace {
// Allocation comes first because Fill sets the pixels of the buffer the bitmap already has.
void flat(TPXBitmap& b, int w, int h, TPXPixelFormat pf, TRGB c) {
    b.Allocate(w, h, pf, kDefaultDecodeLimits);
    b.Fill(c);
}
}  // namespace

TEST(PXResample, FlatPicturesAndAlphaStayFlat) {
    for (TPXResampleFilter f :
         {rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfBilinear, rfBicubic})
        for (auto [w, h] : {std::pair{23, 17}, std::pair{3, 2}}) {
            TPXBitmap b;
            flat(b, 9, 7, px24RGB, CreateRGB(200, 30, 90));
            b.AlphaChannel().Fill(TRGB{77, 77, 77});
            // The flag says the alpha is not opaque throughout. It has to survive the resize along
            // with the values, or the 77s would no longer count as transparency.
            b.SetAlphaFull(false);
            PXResample(b, w, h, f, kDefaultDecodeLimits);
            ASSERT_EQ(b.Width(), w);
            ASSERT_EQ(b.Height(), h);
            ASSERT_TRUE(b.HasAlphaChannel());
            EXPECT_EQ(b.AlphaChannel().Width(), w);
            EXPECT_FALSE(b.AlphaFull());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(b.GetPixel(x, y), CreateRGB(200, 30, 90)) << f;
                    ASSERT_EQ(b.AlphaChannel().GetScanline(y)[x], 77) << f;
                }
            TPXBitmap g;
            flat(g, 9, 7, px8Gray, TRGB{50, 50, 50});
            PXResample(g, w, h, f, kDefaultDecodeLimits);
            EXPECT_EQ(g.PixelFormat(), px8Gray);
            EXPECT_EQ(g.GetScanline(h - 1)[w - 1], 50);
        }
}

TEST(PXResample, FiltersAndFormats) {
    // Bilinear between pixel centres: 0 and 240 enlarged to 8.
    TPXBitmap two;
    two.Allocate(2, 1, px8Gray, kDefaultDecodeLimits);
    // Only the right pixel is written; the left one is expected to be 0 from Allocate. Output 4
    // lies at source position 4.5 / 4 - 0.5 = 0.625 and so gives 0.625 * 240 = 150.
    two.GetScanline(0)[1] = 240;
    PXResample(two, 8, 1, rfBilinear, kDefaultDecodeLimits);
    const int want[8] = {0, 0, 30, 90, 150, 210, 240, 240};
    for (int x = 0; x < 8; ++x) EXPECT_EQ(two.GetScanline(0)[x], want[x]) << x;

    // The plain stretch replicates pixels.
    TPXBitmap small;
    small.Allocate(3, 2, px24RGB, kDefaultDecodeLimits);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) small.SetPixel(x, y, CreateRGB(uint8_t(x * 80), uint8_t(y * 100), 7));
    TPXBitmap big;
    big.Assign(small);
    // Both factors are 2, so x / 2 and y / 2 name the source pixel of each output.
    PXResample(big, 6, 4, rfNone, kDefaultDecodeLimits);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(big.GetPixel(x, y), small.GetPixel(x / 2, y / 2));

    // Other formats come out as 24-bit.
    TPXBitmap mono;
    mono.Allocate(8, 8, px1Bit, kDefaultDecodeLimits);
    PXResample(mono, 4, 4, rfLanczos3, kDefaultDecodeLimits);
    EXPECT_EQ(mono.PixelFormat(), px24RGB);
    EXPECT_EQ(mono.Width(), 4);

    // Nothing changes for an empty buffer, a size below 1 or a size past the budget.
    TPXBitmap empty;
    PXResample(empty, 5, 5, rfTriangle, kDefaultDecodeLimits);
    EXPECT_TRUE(empty.Empty());
    // A size below 1 is ignored quietly, while one past the budget throws. In both cases the
    // bitmap keeps its size, and after the throw its last pixel still holds 2 * 80 = 160 and 1 *
    // 100 = 100.
    PXResample(small, 0, 5, rfTriangle, kDefaultDecodeLimits);
    EXPECT_EQ(small.Width(), 3);
    EXPECT_THROW(PXResample(small, 100000, 100000, rfTriangle, kDefaultDecodeLimits), EOutOfMemory);
    EXPECT_EQ(small.Width(), 3);
    EXPECT_EQ(small.GetPixel(2, 1), CreateRGB(160, 100, 7));
}

TEST(PXResample, ProcessingObjectReportsAndUpdatesTheView) {
    TPictorView view;
    view.PXBitmap().Allocate(10, 10, px24RGB, kDefaultDecodeLimits);
    TPXImageProcessing processing(view);
    // Starting at -1 tells a callback that was not called from one that reported 0.
    int last = -1;
    processing.OnProgress = [&last](void*, int32_t percent) { last = percent; };
    // Taken after the allocation, so the difference counts what Resample adds: one update for the
    // whole operation, not one per axis.
    const int32_t before = view.UpdateCount();
    processing.Resample(20, 5, rfBicubic);
    EXPECT_EQ(view.PXBitmap().Width(), 20);
    EXPECT_EQ(view.PXBitmap().Height(), 5);
    EXPECT_EQ(last, 100);
    EXPECT_EQ(view.UpdateCount(), before + 1);
}
