/*
 * Runs the bitmap helpers on made-up pictures and compares sizes, pixel formats and chosen pixels
 * with values worked out by hand. Many of the routines change their bitmap in place, so a test
 * keeps the source and hands a copy to the routine. Flat pictures show that resampling keeps a
 * colour, while noise pictures show which source pixel landed where. The JPEG tests go from
 * hand-built marker sequences through files encoded by cjpeg to full decoding at a reduced scale.
 * The last test follows a pixel buffer as it passes from a decoded picture to a bitmap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/classes/bytereader.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"
#include "testutil.h"
#include "imageio/BitmapRoutines.h"

using namespace zv;

namespace {

// Paints through the canvas brush over the whole area, so each pixel has the one colour and a test
// can state its expected results exactly.
TBitmap filled(int w, int h, TColor c, TPixelFormat pf = TPixelFormat::pf24bit) {
    TBitmap b(w, h, pf);
    b.Canvas().Brush.Color = c;
    b.Canvas().FillRect(Rect(0, 0, w, h));
    return b;
}

// Gives an in-place routine its own bitmap to change, so the source can still serve as the
// reference afterwards.
TBitmap copyOf(const TBitmap& b) {
    TBitmap c;
    c.Assign(b);
    return c;
}

// Stops at the first differing pixel. A bitmap without pixels passes, so this check says nothing
// about the size.
bool allPixels(const TBitmap& b, TColor c) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (b.GetPixel(x, y) != c) return false;
    return true;
}

}  // namespace

TEST(BitmapRoutines, ClampByteAndRectangles) {
    // The inputs sit on both sides of each limit, and the two int extremes show that clamping does
    // not overflow.
    for (auto [in, out] : {std::pair{-5, 0}, std::pair{0, 0}, std::pair{128, 128}, std::pair{255, 255},
                           std::pair{256, 255}, std::pair{INT32_MIN, 0}, std::pair{INT32_MAX, 255}})
        EXPECT_EQ(ClampByte(in), out);
    // Left and top are larger than right and bottom here, so plain differences would be 4 - 10 =
    // -6 and 5 - 20 = -15. The width and height helpers must give their absolute values.
    const TRect r{10, 20, 4, 5};
    EXPECT_EQ(RectWidth(r), 6);
    EXPECT_EQ(RectHeight(r), 15);
    EXPECT_FALSE(RectIsEmpty(r));
    // One side of length zero is enough: left and right are both 3, although the height is 8. The
    // reversed rectangle above is not empty.
    EXPECT_TRUE(RectIsEmpty(TRect{3, 1, 3, 9}));
    EXPECT_EQ(NormalizeRect(r), (TRect{4, 5, 10, 20}));
}

TEST(BitmapRoutines, BlendThroughMask) {
    TBitmap bg = filled(4, 1, RGB(0, 0, 0));
    // Only this background pixel is not black, so a result of (200, 100, 50) proves that the
    // background was read at the same position.
    bg.PutPixel(0, 0, RGB(200, 100, 50));
    TBitmap mask = filled(4, 1, clWhite);
    mask.PutPixel(1, 0, clBlack);
    TBitmap photo = filled(4, 1, RGB(5, 7, 9));

    // The photo is also the output of the blend, so each percentage needs a fresh copy; otherwise
    // it would blend an earlier result.
    TBitmap p = copyOf(photo);
    BlendThroughMask(bg, p, mask, 100);
    EXPECT_EQ(p.GetPixel(0, 0), RGB(5, 7, 9));  // white: the photo
    EXPECT_EQ(p.GetPixel(1, 0), RGB(0, 0, 0));  // black: the background

    p = copyOf(photo);
    // At 0 percent the background shows even where the mask is white, so the percentage scales
    // what the mask lets through.
    BlendThroughMask(bg, p, mask, 0);
    EXPECT_EQ(p.GetPixel(0, 0), RGB(200, 100, 50));
    EXPECT_EQ(p.GetPixel(2, 0), RGB(0, 0, 0));

    // Half way: 5 / 2 = 2.5 goes to 2, 7 / 2 = 3.5 to 4, 9 / 2 = 4.5 to 4.
    p = copyOf(photo);
    // Pixel 3 has a white mask over a black background, so the result is half the photo. Exact
    // halves go to the even neighbour.
    BlendThroughMask(bg, p, mask, 50);
    EXPECT_EQ(p.GetPixel(3, 0), RGB(2, 4, 4));

    // A photo or mask smaller than the background is only read and written where it exists.
    TBitmap small = filled(2, 1, RGB(5, 7, 9));
    BlendThroughMask(bg, small, mask, 0);
    EXPECT_EQ(small.GetPixel(0, 0), RGB(200, 100, 50));
}

TEST(BitmapRoutines, BlendLayerAtClipsToTheBase) {
    TBitmap base = filled(4, 3, RGB(100, 100, 100));
    TBitmap layer = filled(3, 2, RGB(200, 0, 50));
    // Starts with another size and colour than the base, so the checks below show that the result
    // is resized and fully rewritten.
    TBitmap result = filled(1, 1, clRed);

    // The layer would cover x 2 to 4 and y 2 to 3, but the 4 x 3 base leaves only (2, 2) and (3,
    // 2). Half way gives (100 + 200) / 2 = 150, (100 + 0) / 2 = 50 and (100 + 50) / 2 = 75.
    BlendLayerAt(base, layer, result, 2, 2, 50);  // hangs over the right and the bottom
    ASSERT_EQ(result.Width(), 4);
    ASSERT_EQ(result.Height(), 3);
    EXPECT_EQ(result.GetPixel(2, 2), RGB(150, 50, 75));
    EXPECT_EQ(result.GetPixel(3, 2), RGB(150, 50, 75));
    EXPECT_EQ(result.GetPixel(1, 2), RGB(100, 100, 100));
    EXPECT_EQ(result.GetPixel(3, 1), RGB(100, 100, 100));

    // With offsets of -2 and -1, only the layer's last pixel (2, 1) lands on the base, at (0, 0).
    // Its neighbours must keep the base colour.
    BlendLayerAt(base, layer, result, -2, -1, 150);  // Percent limited to 100
    EXPECT_EQ(result.GetPixel(0, 0), RGB(200, 0, 50));
    EXPECT_EQ(result.GetPixel(1, 0), RGB(100, 100, 100));
    EXPECT_EQ(result.GetPixel(0, 1), RGB(100, 100, 100));

    TBitmap untouched = filled(1, 1, clRed);
    // An offset of 5 lies beyond the base width of 4 and leaves the target alone, unlike an offset
    // of exactly 4, which still fills it.
    BlendLayerAt(base, layer, untouched, 5, 0, 50);
    EXPECT_EQ(untouched.Width(), 1);
    EXPECT_EQ(untouched.GetPixel(0, 0), clRed);
    BlendLayerAt(base, layer, untouched, 4, 0, 50);  // at the edge: a plain copy of the base
    EXPECT_TRUE(untouched.SameContent(base));
}

TEST(BitmapRoutines, ShrinkBitmapToFitSizes) {
    struct Case {
        // Source size, the box to fit into, and the expected size.
        int w, h, maxW, maxH, outW, outH;
    };
    // The aspect ratio is kept and the tighter side decides: 400 x 300 in 100 x 100 is a quarter,
    // 100 x 75. A source that fits is not enlarged. For 1000 x 3 in 10 x 10 the height would be
    // 0.03, and it is held at 1 so that the result is not empty.
    for (const Case& c :
         {Case{100, 50, 100, 50, 100, 50}, Case{100, 50, 50, 50, 50, 25}, Case{50, 100, 100, 100, 50, 100},
          Case{400, 300, 100, 100, 100, 75}, Case{300, 400, 100, 100, 75, 100}, Case{1000, 3, 10, 10, 10, 1}})
        for (bool halftone : {true, false}) {
            // The source has 32 bits so that the format check below also proves the conversion to
            // 24 bits when no shrinking is needed.
            TBitmap src = filled(c.w, c.h, RGB(10, 20, 30), TPixelFormat::pf32bit);
            TBitmap target;
            ShrinkBitmapToFit(src, target, c.maxW, c.maxH, halftone);
            EXPECT_EQ(target.Width(), c.outW) << c.w << "x" << c.h;
            EXPECT_EQ(target.Height(), c.outH) << c.w << "x" << c.h;
            EXPECT_EQ(target.PixelFormat(), TPixelFormat::pf24bit);
            EXPECT_TRUE(allPixels(target, RGB(10, 20, 30)));
        }
    // Fitting a bitmap onto itself works from its own pixels.
    TBitmap self = test::NoiseBitmap(8, 8, TPixelFormat::pf24bit, 2);
    const TBitmap before = copyOf(self);
    // Source and target are the same object here. Resizing the target before the source has been
    // read would lose the pixels, and the result would differ from the one made into a separate
    // bitmap.
    ShrinkBitmapToFitHalftone(self, self, 4, 4);
    TBitmap other;
    TBitmap src = copyOf(before);
    ShrinkBitmapToFitHalftone(src, other, 4, 4);
    EXPECT_TRUE(self.SameContent(other));
}

TEST(BitmapRoutines, ResizeBitmapSizesAndLimits) {
    struct Case {
        // The mode, the target size, the source size and the expected size.
        int mode, tw, th, w, h, outW, outH;
    };
    // Mode 0 fits inside the box and mode 1 covers it: 400 x 300 for 200 x 200 gives 200 x 150 or
    // 266 x 200, where 266.67 is cut to 266. Mode 2 follows the width and mode 3 the height,
    // ignoring the other value, and mode 9 acts like mode 3. Mode 4 takes both values as they are.
    // The last case would have height 3 * 10 / 400 = 0.075 and is held at 1.
    for (const Case& c :
         {Case{0, 200, 200, 400, 300, 200, 150}, Case{1, 200, 200, 400, 300, 266, 200},
          Case{0, 200, 200, 300, 400, 150, 200}, Case{1, 200, 200, 300, 400, 200, 266},
          Case{2, 100, 999, 400, 300, 100, 75}, Case{3, 999, 100, 400, 300, 133, 100},
          Case{9, 999, 100, 400, 300, 133, 100}, Case{4, 123, 45, 400, 300, 123, 45}, Case{2, 10, 0, 400, 3, 10, 1}}) {
        TBitmap b = filled(c.w, c.h, RGB(1, 2, 3));
        ResizeBitmap(b, static_cast<uint8_t>(c.mode), 7, c.tw, c.th, 0);
        EXPECT_EQ(b.Width(), c.outW) << "mode " << c.mode;
        EXPECT_EQ(b.Height(), c.outH) << "mode " << c.mode;
    }
    // The same bitmap goes through the three calls below, so the first two must leave it at 40 x
    // 30 for the later expectations to hold.
    TBitmap b = filled(40, 30, RGB(1, 2, 3));
    ResizeBitmap(b, 4, 7, 80, 60, 1);  // Limit 1 only shrinks
    EXPECT_EQ(b.Width(), 40);
    ResizeBitmap(b, 4, 7, 20, 15, 2);  // Limit 2 only enlarges
    EXPECT_EQ(b.Width(), 40);
    ResizeBitmap(b, 4, 7, 20, 60, 1);  // one side shrinks: resized
    EXPECT_EQ(b.Width(), 20);
    TBitmap empty;
    // A bitmap without pixels stays empty instead of getting the target size or raising an
    // exception.
    ResizeBitmap(empty, 4, 7, 20, 20, 0);
    EXPECT_TRUE(empty.Empty());
}

TEST(BitmapRoutines, ResizeBitmapFilters) {
    const TBitmap src = test::NoiseBitmap(30, 20, TPixelFormat::pf24bit, 6);
    // The sizes enlarge both sides, shrink both, and enlarge one while shrinking the other (50 x 9
    // from 30 x 20), so each filter number meets each combination.
    for (int filter : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
        for (auto [w, h] : {std::pair{45, 33}, std::pair{13, 7}, std::pair{50, 9}}) {
            TBitmap b = copyOf(src);
            ResizeBitmap(b, 4, filter, w, h, 0);
            EXPECT_EQ(b.Width(), w) << filter;
            EXPECT_EQ(b.Height(), h) << filter;
            EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf24bit);
        }
    // The normalised methods keep a flat picture flat.
    for (int filter : {5, 7, 8, 9, 10, 12}) {
        TBitmap b = filled(30, 20, RGB(40, 150, 220));
        // The width grows from 30 to 47 while the height shrinks from 20 to 11. Weights that do
        // not add up to one in either direction would shift the flat colour.
        ResizeBitmap(b, 4, filter, 47, 11, 0);
        EXPECT_TRUE(allPixels(b, RGB(40, 150, 220))) << filter;
    }
    // Filter 7 enlarging both ways is the bilinear resample of filter 9.
    TBitmap a = copyOf(src), c = copyOf(src);
    ResizeBitmap(a, 4, 7, 61, 41, 0);
    ResizeBitmap(c, 4, 9, 61, 41, 0);
    EXPECT_TRUE(a.SameContent(c));
    // Filter 1 (Triangle) at the same size is caught by the same-size rule; at another size it is
    // the filtered resampler, which reproduces the corners exactly.
    TBitmap t = copyOf(src);
    // 59 x 39 is 2 * 30 - 1 by 2 * 20 - 1, so the last target pixel (58, 38) answers to the last
    // source pixel (29, 19).
    ResizeBitmap(t, 4, 1, 59, 39, 0);
    EXPECT_EQ(t.GetPixel(0, 0), src.GetPixel(0, 0));
    EXPECT_EQ(t.GetPixel(58, 38), src.GetPixel(29, 19));
}

TEST(BitmapRoutines, ScaleBitmap32) {
    TBitmap32 b(40, 20);
    b.Clear(Color32(10, 20, 30, 90));
    // A mode set before scaling must still be there afterwards, and the alpha of 90 must come
    // through unchanged although the bitmap is set to blend.
    b.DrawMode = dmBlend;
    // Each step scales the result of the one before, so the order matters. From 40 x 20, 5 percent
    // is raised to 10 and gives 4 x 2; from there 2000 is limited to 1000 and gives 40 x 20 again;
    // 150 then gives 60 x 30.
    for (auto [percent, w, h] :
         {std::array{5, 4, 2}, std::array{2000, 40, 20}, std::array{100, 40, 20}, std::array{150, 60, 30}}) {
        ScaleBitmap32(b, percent);
        EXPECT_EQ(b.Width(), w) << percent;
        EXPECT_EQ(b.Height(), h) << percent;
    }
    // The scaling leaves its own stretch filter set on the bitmap, whereas the draw mode stays the
    // caller's.
    EXPECT_EQ(b.StretchFilter, sfLanczos);
    EXPECT_EQ(b.DrawMode, dmBlend);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) ASSERT_EQ(b.GetPixel(x, y), Color32(10, 20, 30, 90));
}

TEST(BitmapRoutines, CopyAndCrop) {
    TBitmap pal = test::NoiseBitmap(6, 4, TPixelFormat::pf8bit, 1);
    // The target begins with another size and format, and both must be replaced by the copy.
    TBitmap t = filled(2, 2, clRed, TPixelFormat::pf32bit);
    CopyGraphicTo24Bit(t, pal);
    EXPECT_EQ(t.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(t.Width(), 6);
    EXPECT_EQ(t.GetPixel(5, 3), pal.GetPixel(5, 3));

    const TBitmap src = test::NoiseBitmap(10, 8, TPixelFormat::pf24bit, 3);
    TBitmap c = copyOf(src);
    // The cut starts at (10 - 4) / 2 = 3 and (8 - 2) / 2 = 3, so the corners (0, 0) and (3, 1)
    // come from (3, 3) and (6, 4).
    CropBitmapCentered(c, 4, 2);
    ASSERT_EQ(c.Width(), 4);
    ASSERT_EQ(c.Height(), 2);
    EXPECT_EQ(c.GetPixel(0, 0), src.GetPixel(3, 3));
    EXPECT_EQ(c.GetPixel(3, 1), src.GetPixel(6, 4));
    c = copyOf(src);
    // The width of 11 exceeds the 10 available. Nothing is cut then, not even the height, which
    // would have had room.
    CropBitmapCentered(c, 11, 2);
    EXPECT_TRUE(c.SameContent(src));

    TBitmap tall = test::NoiseBitmap(300, 400, TPixelFormat::pf24bit, 4);
    TBitmap a = copyOf(tall);
    // The picture is 3:4, the asked ratio turned on its side. With the last argument true it stays
    // whole; with false it is cut to 4:3.
    CropBitmapToAspect(a, 4, 3, true);
    EXPECT_TRUE(a.SameContent(tall));
    // The full width of 300 allows a height of 300 * 3 / 4 = 225. The top offset is (400 - 225) /
    // 2 = 87.5, cut to 87, so the last row 224 comes from row 311.
    CropBitmapToAspect(a, 4, 3, false);
    ASSERT_EQ(a.Width(), 300);
    ASSERT_EQ(a.Height(), 225);
    EXPECT_EQ(a.GetPixel(7, 0), tall.GetPixel(7, 87));
    EXPECT_EQ(a.GetPixel(299, 224), tall.GetPixel(299, 311));
    TBitmap wide = test::NoiseBitmap(400, 100, TPixelFormat::pf32bit, 5);
    a = copyOf(wide);
    // A square from 400 x 100 keeps the height and takes columns from (400 - 100) / 2 = 150 on.
    CropBitmapToAspect(a, 1, 1, false);
    EXPECT_EQ(a.Width(), 100);
    EXPECT_EQ(a.PixelFormat(), TPixelFormat::pf32bit);  // the bitmap keeps its own format
    EXPECT_EQ(a.GetPixel(0, 0), wide.GetPixel(150, 0));
    // A zero or negative ratio term leaves the bitmap alone, and so does 3:4, which 300 x 400
    // already has.
    for (auto [ax, ay] : {std::pair{0, 3}, std::pair{4, -1}, std::pair{3, 4}}) {
        a = copyOf(tall);
        CropBitmapToAspect(a, ax, ay, false);
        EXPECT_TRUE(a.SameContent(tall));
    }
}

TEST(BitmapRoutines, ReadWordBE) {
    const uint8_t bytes[3] = {0x12, 0x34, 0xAB};
    TMemoryStream s;
    s.WriteBuffer(bytes, 3);
    // Writing left the position at the end, so it must go back to the start before reading.
    s.SetPosition(0);
    EXPECT_EQ(ReadWordBE(s), 0x1234);
    EXPECT_EQ(ReadWordBE(s), 0xAB00);  // a missing byte reads as 0
}

namespace {

// Builds one marker segment: 0xFF, the code, a big-endian length, then the body. The length counts
// its own two bytes but not the marker, so a 5-byte body gives length 7 and 9 bytes in all. A body
// above 65533 bytes would not fit the 16-bit length.
std::vector<uint8_t> seg(uint8_t code, std::vector<uint8_t> body) {
    std::vector<uint8_t> v(4 + body.size());
    v[0] = 0xFF;
    v[1] = code;
    StoreBE16(v.data() + 2, uint16_t(body.size() + 2));
    std::copy(body.begin(), body.end(), v.begin() + 4);
    return v;
}

// A JPEG-like marker sequence: SOI, then the given pieces.
std::vector<uint8_t> jpeg(std::initializer_list<std::vector<uint8_t>> parts) {
    // No end marker is added, so a sequence that needs one has to pass it as a piece.
    std::vector<uint8_t> v = {0xFF, 0xD8};
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Frame header body: precision 8, height, width, one component.
std::vector<uint8_t> sof(uint16_t w, uint16_t h) {
    // Height comes before width, each with its high byte first: 640 x 480 is stored as 0x01 0xE0,
    // then 0x02 0x80.
    return {8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0};
}

std::pair<int, int> scan(const std::string& path) {
    uint16_t w = 7, h = 9;  // the caller's values stay when nothing is found
    GetJpegImageSize(path, w, h);
    return {w, h};
}

}  // namespace

TEST(BitmapRoutines, JpegHeaderScanOnMarkerSequences) {
    test::TempDir dir;
    // A body full of 0xFF looks like markers, so a scan that searched the body instead of jumping
    // by the length would go astray.
    const std::vector<uint8_t> app1 = seg(0xE1, std::vector<uint8_t>(300, 0xFF));
    const std::vector<uint8_t> sos = seg(0xDA, {1, 1, 0, 0, 63, 0});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::pair<int, int> want;
    };
    const std::vector<uint8_t> baseline = jpeg({seg(0xE0, {'J', 'F', 'I', 'F', 0}), seg(0xC0, sof(640, 480)), sos});
    std::vector<uint8_t> cut = baseline;
    // Drops the scan segment and the last five bytes of the frame header: the low width byte and
    // the four component bytes. The height is complete, but neither value may be written from a
    // header cut there.
    cut.resize(baseline.size() - sos.size() - 5);  // inside the frame header's width field
    // An expected {7, 9} means that the scan wrote nothing. A length of 1 cannot even cover its
    // own two bytes, so the scan stops there although a complete frame header follows.
    const std::vector<Case> cases = {
        {"baseline", baseline, {640, 480}},
        {"extended sequential", jpeg({seg(0xC1, sof(17, 5000))}), {17, 5000}},
        {"APPn segments first",
         jpeg({app1, seg(0xED, {1, 2, 3}), seg(0xFE, {'h', 'i'}), seg(0xC0, sof(3, 4))}),
         {3, 4}},
        {"fill bytes", jpeg({seg(0xE0, {0}), {0xFF, 0xFF, 0xFF}, seg(0xC0, sof(33, 44))}), {33, 44}},
        {"markers without a segment", jpeg({{0xFF, 0xD3, 0xFF, 0x01}, seg(0xC0, sof(5, 6))}), {5, 6}},
        {"progressive", jpeg({seg(0xC2, sof(640, 480)), sos, {0x12, 0x34, 0xFF, 0xD9}}), {640, 480}},
        {"lossless", jpeg({seg(0xC4, std::vector<uint8_t>(29, 0)), seg(0xC3, sof(41, 42))}), {41, 42}},
        {"hierarchical sequential", jpeg({seg(0xDE, sof(50, 60)), seg(0xC5, sof(25, 30))}), {25, 30}},
        {"hierarchical progressive", jpeg({seg(0xC6, sof(61, 62))}), {61, 62}},
        {"hierarchical lossless", jpeg({seg(0xC7, sof(63, 64))}), {63, 64}},
        {"arithmetic", jpeg({seg(0xC9, sof(640, 480)), sos, {0x55}}), {640, 480}},
        {"arithmetic progressive", jpeg({seg(0xCA, sof(65, 66))}), {65, 66}},
        {"arithmetic lossless", jpeg({seg(0xCB, sof(67, 68))}), {67, 68}},
        {"arithmetic hierarchical", jpeg({seg(0xCD, sof(69, 70))}), {69, 70}},
        {"arithmetic hierarchical progressive", jpeg({seg(0xCE, sof(71, 72))}), {71, 72}},
        {"arithmetic hierarchical lossless", jpeg({seg(0xCF, sof(73, 74))}), {73, 74}},
        // DHT, JPG and DAC share the range of frame markers but are tables: skipped like any segment.
        {"tables in the frame range",
         jpeg({seg(0xC4, sof(1, 2)), seg(0xC8, sof(3, 4)), seg(0xCC, sof(5, 6)), seg(0xC2, sof(77, 78))}),
         {77, 78}},
        {"tables only", jpeg({seg(0xDB, std::vector<uint8_t>(65, 1)), {0xFF, 0xD9}}), {7, 9}},
        {"truncated frame header", cut, {7, 9}},
        {"truncated after SOI", {0xFF, 0xD8}, {7, 9}},
        {"segment past the end", jpeg({{0xFF, 0xE1, 0xFF, 0xF0, 1, 2}}), {7, 9}},
        {"length below 2", jpeg({{0xFF, 0xE1, 0x00, 0x01}, seg(0xC0, sof(1, 1))}), {7, 9}},
        {"no SOI", {0xFF, 0xC0, 0x00, 0x11}, {7, 9}},
        {"PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, {7, 9}},
        {"empty", {}, {7, 9}},
    };
    for (const Case& c : cases) {
        test::WriteFile(dir.file("f.jpg"), c.bytes);
        EXPECT_EQ(scan(dir.file("f.jpg")), c.want) << c.name;
    }
    uint16_t w = 0, h = 0;
    // A file that cannot be opened raises an exception, unlike a readable file without a size,
    // which leaves the values alone.
    EXPECT_THROW(GetJpegImageSize(dir.file("missing.jpg"), w, h), EFOpenError);

    // Random marker soup after SOI ends (at the file's end at the latest) and never reads a size
    // that is not there.
    std::mt19937 rng(12);
    // The fixed seed makes a failing round repeatable. Random bytes may happen to form a frame
    // header, so no size is expected; the call only has to return.
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> bytes = {0xFF, 0xD8};
        const size_t n = rng() % 64;
        // About two bytes in three are 0xFF, which makes markers and fill bytes far more frequent
        // than plain random data would.
        for (size_t k = 0; k < n; ++k) bytes.push_back(rng() % 3 ? 0xFF : uint8_t(rng()));
        test::WriteFile(dir.file("r.jpg"), bytes);
        uint16_t rw = 0, rh = 0;
        GetJpegImageSize(dir.file("r.jpg"), rw, rh);
        (void)rw;
        (void)rh;
    }
}

TEST(BitmapRoutines, JpegHeaderScanOnEncodedFiles) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    // Neither 123 nor 45 is a multiple of 8, so a size rounded up to whole JPEG blocks would not
    // match.
    test::WritePpm(dir.file("in.ppm"), test::NoiseBitmap(123, 45, TPixelFormat::pf24bit, 1));
    struct Case {
        std::vector<std::string> options;
        std::pair<int, int> want;
    };
    // Baseline (SOF0), progressive (SOF2), arithmetic sequential (SOF9) and arithmetic progressive
    // (SOF10) as libjpeg-turbo writes them.
    for (const Case& c :
         {Case{{}, {123, 45}}, Case{{"-optimize", "-restart", "1"}, {123, 45}}, Case{{"-progressive"}, {123, 45}},
          Case{{"-arithmetic"}, {123, 45}}, Case{{"-progressive", "-arithmetic"}, {123, 45}}}) {
        // Options have to stand before the input file name on the command line.
        std::vector<std::string> argv = {"cjpeg"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir.file("in.ppm"));
        ASSERT_EQ(test::RunTool(argv, dir.file("out.jpg")), 0);
        std::string name = "baseline";
        for (const std::string& o : c.options) name += " " + o;
        EXPECT_EQ(scan(dir.file("out.jpg")), c.want) << name;
    }
}

TEST(BitmapRoutines, LoadJpegAtTheSmallestCoveringScale) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    TBitmap src(1600, 1200, TPixelFormat::pf24bit);
    src.Canvas().Brush.Color = RGB(90, 140, 200);
    src.Canvas().FillRect(Rect(0, 0, 1600, 1200));
    test::WritePpm(dir.file("in.ppm"), src);
    ASSERT_EQ(test::RunTool({"cjpeg", "-quality", "95", dir.file("in.ppm")}, dir.file("big.jpg")), 0);
    ASSERT_EQ(test::RunTool({"cjpeg", "-progressive", dir.file("in.ppm")}, dir.file("prog.jpg")), 0);
    struct Case {
        const char* file;
        int tw, th;
        bool shrink;
        int outW, outH, w, h;
    };
    // The decoder's smallest scale that still covers the target is chosen: 300 x 200 needs a
    // quarter, 400 x 300, because an eighth gives only 200 x 150. With shrink set, the decoded
    // picture is then fitted into the box, so 100 x 100 ends as 100 x 75. The reported size stays
    // the stored 1600 x 1200 throughout.
    for (const Case& c :
         {Case{"big.jpg", 160, 120, false, 1600, 1200, 200, 150},  // one eighth
          Case{"big.jpg", 300, 200, false, 1600, 1200, 400, 300},  // one quarter
          Case{"big.jpg", 700, 500, false, 1600, 1200, 800, 600},  // one half
          Case{"big.jpg", 160, 120, true, 1600, 1200, 160, 120}, Case{"big.jpg", 100, 100, true, 1600, 1200, 100, 75},
          // A progressive frame header gives the stored size: the same scale rule.
          Case{"prog.jpg", 160, 120, false, 1600, 1200, 200, 150}}) {
        TBitmap target;
        // Starting at -1 makes a size that was not written fail the checks.
        int32_t outW = -1, outH = -1;
        LoadJpegToTargetSize(dir.file(c.file), target, outW, outH, c.tw, c.th, c.shrink);
        EXPECT_EQ(outW, c.outW) << c.file << " " << c.tw;
        EXPECT_EQ(outH, c.outH) << c.file << " " << c.tw;
        EXPECT_EQ(target.Width(), c.w) << c.file << " " << c.tw;
        EXPECT_EQ(target.Height(), c.h) << c.file << " " << c.tw;
        EXPECT_EQ(target.PixelFormat(), TPixelFormat::pf24bit);
        const TColor p = target.GetPixel(target.Width() / 2, target.Height() / 2);
        // JPEG is lossy, so a small difference is allowed. Blue is 200 and red is 90, so swapped
        // channels would still fail.
        EXPECT_NEAR(GetBValue(p), 200, 3);
    }
    TBitmap thumb;
    LoadJpegFitted(dir.file("big.jpg"), thumb, 100, 100);
    EXPECT_EQ(thumb.Width(), 100);
    EXPECT_EQ(thumb.Height(), 75);

    // A file that is not a JPEG, or one cut short before its pixels, fails with an exception.
    test::WriteFile(dir.file("bad.jpg"), std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10});
    std::vector<uint8_t> cut = test::ReadFile(dir.file("big.jpg"));
    cut.resize(400);
    test::WriteFile(dir.file("cut.jpg"), cut);
    for (const char* f : {"bad.jpg", "cut.jpg", "missing.jpg"}) {
        TBitmap t;
        int32_t w = 0, h = 0;
        // The exception type is left open, and a failed load must not pass silently with an empty
        // bitmap.
        EXPECT_ANY_THROW(LoadJpegToTargetSize(dir.file(f), t, w, h, 50, 50, true)) << f;
    }
}

// A decoded picture that is no longer needed becomes the 24-bit bitmap without a second copy of
// its pixels, and flattens exactly as a copy does: with and without alpha, and from a palette.
TEST(BitmapRoutines, FlattenOverWhiteHandsThePixelsOver) {
    std::mt19937 rng(5);
    const auto picture = [&](TPXBitmap& p, TPXPixelFormat pf, bool alpha) {
        p.Allocate(13, 7, pf, kDefaultDecodeLimits);
        for (int y = 0; y < p.Height(); ++y)
            for (int x = 0; x < p.Width(); ++x) p.SetPixel(x, y, CreateRGB(uint8_t(rng()), uint8_t(rng()), 7));
        if (alpha)
            for (int y = 0; y < p.Height(); ++y)
                for (int x = 0; x < p.Width(); ++x) p.AlphaChannel().GetScanline(y)[x] = uint8_t(rng());
    };
    struct Case {
        TPXPixelFormat pf;
        // The last flag tells whether the bitmap must take over the very same buffer. A palette
        // picture holds indexes instead of 24-bit colours, so its pixels have to be expanded into
        // a new one.
        bool alpha, handedOver;
    } const cases[] = {{px24RGB, false, true}, {px24RGB, true, true}, {px8Palette, false, false}};
    for (const Case& c : cases) {
        TPXBitmap p;
        picture(p, c.pf, c.alpha);
        TBitmap copied;
        // The copying call must come first, because the moving call below empties the picture.
        FlattenOverWhite(p, copied, kDefaultDecodeLimits);
        // Noted before the move and afterwards only compared as an address, never read through.
        const uint8_t* pixels = p.GetScanline(0);
        TBitmap moved;
        FlattenOverWhite(std::move(p), moved, kDefaultDecodeLimits);
        // The picture given away is left empty and without alpha, a state that callers can rely
        // on.
        EXPECT_TRUE(p.Empty());
        EXPECT_FALSE(p.HasAlphaChannel());
        EXPECT_EQ(moved.Bits() == pixels, c.handedOver) << int(c.pf);
        EXPECT_TRUE(moved.SameContent(copied)) << int(c.pf) << " alpha " << c.alpha;
        EXPECT_EQ(moved.PixelFormat(), TPixelFormat::pf24bit);
    }
    // A store of the wrong size is refused and the bitmap stays as it was.
    TBitmap b(3, 3, TPixelFormat::pf24bit);
    // 5 x 3 pixels of 3 bytes need at least 45 bytes, so a store of 36 is too small.
    EXPECT_THROW(b.AdoptPixels(5, 3, TPixelFormat::pf24bit, AllocatePixels(36)), EInvalidGraphicOperation);
    EXPECT_EQ(b.Width(), 3);
}
