// The transition effects: every style over a table of sizes and progress values with pictures
// whose pixels name their own place, and the worked examples of single styles.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "slideshow/TVEffect.h"

namespace zv {
namespace {

constexpr uint32_t kOld = 0x55000000u, kNew = 0xAA000000u;

TFrameBitmap coded(int32_t w, int32_t h, uint32_t tag) {
    TFrameBitmap b(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.ScanLine(y)[x] = tag | (uint32_t(y) << 12) | uint32_t(x);
    return b;
}

TFrameBitmap frame(int32_t style, int32_t p, const TFrameBitmap& oldPic, const TFrameBitmap& newPic,
                   uint32_t pattern = 1234) {
    TFrameBitmap media(newPic.Width(), newPic.Height());
    TEffectRandom rand;
    rand.Fresh.Seed = 99;
    rand.Pattern = pattern;
    ComposeTransitionFrame(media, oldPic, newPic, style, p, rand);
    return media;
}

bool in(int32_t style, std::initializer_list<std::pair<int32_t, int32_t>> ranges) {
    for (auto [a, b] : ranges)
        if (style >= a && style <= b) return true;
    return false;
}

// Styles that mix the colours of both pictures in a pixel.
bool blends(int32_t style, int32_t p) {
    return style == 119 || style == 172 || (style == 168 && p >= 41 && p <= 59);
}
// Styles that move the old picture.
bool movesOld(int32_t style) {
    return in(style, {{129, 136}, {168, 168}});
}
// Styles that show the new picture only at its own place.
bool newInPlace(int32_t style) {
    return in(
        style,
        {{5, 6}, {11, 12}, {22, 23}, {28, 29}, {43, 46}, {53, 55}, {58, 118}, {124, 128}, {137, 167}, {169, 171}});
}
// Styles whose new part only grows with the progress.
bool reveals(int32_t style) {
    return in(style, {{5, 6},
                      {11, 12},
                      {22, 23},
                      {28, 29},
                      {43, 46},
                      {53, 55},
                      {58, 64},
                      {69, 75},
                      {80, 99},
                      {110, 118},
                      {128, 128},
                      {137, 138},
                      {143, 145},
                      {153, 167},
                      {169, 171}}) &&
           !in(style, {{65, 68}, {76, 79}, {100, 109}, {146, 152}});
}

struct Size {
    int32_t w, h;
};
struct TableCase {
    Size size;
    int32_t firstStyle, lastStyle;
};

class EveryStyle : public testing::TestWithParam<TableCase> {};

// The first pixel of a frame that breaks the rules of its style, as a text; empty when none does.
// The loop is plain code: it runs over millions of pixels per frame under the sanitizers.
std::string frameFault(int32_t style, int32_t p, const TFrameBitmap& f, const TFrameBitmap& oldPic,
                       const TFrameBitmap& newPic, std::vector<uint8_t>& shown) {
    const int32_t W = f.Width(), H = f.Height();
    const TColor32 *px = f.Bits(), *op = oldPic.Bits(), *np = newPic.Bits();
    const bool blend = p > 0 && p < 100 && blends(style, p), rolled = in(style, {{14, 15}, {31, 32}});
    const bool oldStays = !movesOld(style), newStays = newInPlace(style);
    auto fault = [&](const char* what, int32_t x, int32_t y) {
        return std::string(what) + " at " + std::to_string(x) + "," + std::to_string(y);
    };
    shown.assign(size_t(W) * size_t(H), 0);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            const TColor32 v = px[i];
            if (p == 0 && v != op[i]) return fault("not the old picture", x, y);
            if (p == 100 && v != np[i]) return fault("not the new picture", x, y);
            if (blend) {
                if (style == 168) continue;
                if (v >> 24 != kOld >> 24) return fault("fourth byte changed", x, y);
                for (int sh = 0; sh < 24; sh += 8) {
                    const uint32_t c = (v >> sh) & 0xFF, a = (op[i] >> sh) & 0xFF, b = (np[i] >> sh) & 0xFF;
                    if (c < std::min(a, b) || c > std::max(a, b)) return fault("blend outside both colours", x, y);
                }
                continue;
            }
            const uint32_t tag = v & 0xFF000000u, sx = v & 0xFFF, sy = (v >> 12) & 0xFFF;
            if (tag != kOld && tag != kNew) return fault("pixel of neither picture", x, y);
            shown[i] = tag == kNew;
            // The rolled edges of the unroll styles are shaded copies of the new picture.
            if (rolled) continue;
            if (int32_t(sx) >= W || int32_t(sy) >= H) return fault("pixel from outside the picture", x, y);
            const bool here = int32_t(sx) == x && int32_t(sy) == y;
            if (tag == kOld && oldStays && !here) return fault("old pixel moved", x, y);
            if (tag == kNew && newStays && !here) return fault("new pixel away from its place", x, y);
        }
    return {};
}

TEST_P(EveryStyle, FramesTakeEachPixelFromOneOfThePictures) {
    const auto [size, first, last] = GetParam();
    const int32_t W = size.w, H = size.h;
    const TFrameBitmap oldPic = coded(W, H, kOld), newPic = coded(W, H, kNew);
    const int32_t progress[] = {0, 1, 2, 49, 50, 51, 98, 99, 100};
    for (int32_t style = first; style <= last; ++style) {
        std::vector<uint8_t> shown, prev;
        // The diamond of style 166 is centred on (W div 2, H div 2): on an odd size its last
        // frames turn it inside out by a pixel, which shows the old picture there again.
        const bool oddDiamond = style == 166 && (W % 2 == 1 || H % 2 == 1);
        const bool monotonic = reveals(style) && !oddDiamond;
        for (int32_t p : progress) {
            const TFrameBitmap f = frame(style, p, oldPic, newPic);
            const std::string fault = frameFault(style, p, f, oldPic, newPic, shown);
            ASSERT_EQ(fault, "") << "style " << style << " progress " << p;
            if (monotonic && !prev.empty()) {
                const auto bad = std::mismatch(shown.begin(), shown.end(), prev.begin(),
                                               [](uint8_t now, uint8_t before) { return now >= before; });
                ASSERT_TRUE(bad.first == shown.end())
                    << "style " << style << " hid pixel " << (bad.first - shown.begin()) % W << ","
                    << (bad.first - shown.begin()) / W << " again at progress " << p;
            }
            prev = shown;
        }
    }
}

std::vector<TableCase> tableCases() {
    std::vector<TableCase> out;
    for (Size s : {Size{1, 1}, Size{2, 2}, Size{3, 7}, Size{17, 5}, Size{64, 48}, Size{48, 64}})
        out.push_back({s, 1, 172});
    // The full-HD size is split so that its parts run side by side.
    for (int32_t a = 1; a <= 172; a += 6) out.push_back({Size{1920, 1080}, a, std::min(a + 5, 172)});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EveryStyle, testing::ValuesIn(tableCases()),
                         [](const testing::TestParamInfo<TableCase>& param) {
                             const TableCase& c = param.param;
                             return std::to_string(c.size.w) + "x" + std::to_string(c.size.h) + "_" +
                                    std::to_string(c.firstStyle) + "_" + std::to_string(c.lastStyle);
                         });

TEST(EffectTable, NamesStylesAndLooksThemUp) {
    std::set<int32_t> procs;
    for (int32_t i = 1; i <= kEffectCount; ++i) {
        ASSERT_NE(TVEffects[i].Proc, nullptr) << i;
        ASSERT_NE(TVEffects[i].Name[0], '\0') << i;
    }
    EXPECT_STREQ(TVEffects[1].Name, "Expand from right");
    EXPECT_STREQ(TVEffects[172].Name, "Channel Mix");
    EXPECT_EQ(EffectByName("custom"), 0);
    EXPECT_EQ(EffectByName("expand FROM bottom"), 18);  // row 33 has the same name
    EXPECT_EQ(EffectByName("Expand in from top"), 25);
    EXPECT_EQ(EffectByName("Fade"), 119);
    EXPECT_EQ(EffectByName("No such effect"), -1);
}

TEST(EffectRoutines, GeneratorRegionListRampAndRotation) {
    TRandomGenerator g(0);
    EXPECT_EQ(g.Random(100), 0u);
    EXPECT_EQ(g.Random(1), 0u);
    EXPECT_EQ(g.Random(0), 0u);
    TRandomGenerator h(12345);
    for (int k = 0; k < 1000; ++k) ASSERT_LT(h.Random(7), 7u);

    TComplexRegion list;
    EXPECT_EQ(list.Bounds(), (TRect{INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX}));
    for (int32_t i = 0; i < 500; ++i) list.AddRect(i * 3, i % 7, i * 3 + 2, i % 7 + 1);
    EXPECT_EQ(list.Capacity(), 500);
    list.AddRect(-4, -4, 0, 0);
    EXPECT_EQ(list.Capacity(), 1000);
    const TRegion r = list.CreateRegion();
    EXPECT_EQ(r.Area(), 500 * 2 + 16);
    EXPECT_TRUE(r.Contains(3 * 10, 10 % 7));
    EXPECT_FALSE(r.Contains(3 * 10 + 2, 10 % 7));
    EXPECT_EQ(list.Bounds(), Rect(-4, -4, 1499, 7));
    list.Clear();
    EXPECT_TRUE(list.CreateRegion().IsEmpty());

    TFrameBitmap b(12, 2);
    b.Clear(Color32(100, 100, 100));
    ShadeColumnBand(b, 64, 0, 1);
    EXPECT_EQ(b.GetPixel(0, 0), Color32(100, 100, 100));
    ShadeColumnBand(b, 64, 1, 10);
    EXPECT_EQ(b.GetPixel(1, 1), Color32(36, 36, 36));
    EXPECT_EQ(b.GetPixel(0, 1), Color32(100, 100, 100));
    EXPECT_EQ(b.GetPixel(11, 1), Color32(100, 100, 100));
    TFrameBitmap rows(2, 12);
    rows.Clear(Color32(10, 10, 10));
    ShadeRowBand(rows, 64, 2, 10);
    EXPECT_EQ(rows.GetPixel(0, 11), Color32(0, 0, 0));  // the lowest row of the band is darkest
    EXPECT_EQ(rows.GetPixel(0, 1), Color32(10, 10, 10));

    // Angle 0 shifts by one pixel: destination (x, m) takes source (x + 1, m + 1), rows from the bottom.
    const TFrameBitmap src = coded(5, 4, kNew);
    TFrameBitmap dst = coded(5, 4, kOld);
    DrawRotated(dst, src, 2, 2, 0.0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const TColor32 want = x == 4 || y == 0 ? src.GetPixel(x, y) - kNew + kOld : src.GetPixel(x + 1, y - 1);
            EXPECT_EQ(dst.GetPixel(x, y), want) << x << "," << y;
        }
    std::vector<TPoint> pts = {{10, 0}};
    RotatePoints(pts, 0, 0, 3.14159265358979 / 2);
    EXPECT_EQ(pts[0], (TPoint{0, 10}));
}

// Pixels of a frame that show the new picture.
int64_t newPixels(const TFrameBitmap& f) {
    int64_t n = 0;
    for (int64_t i = 0; i < int64_t(f.Width()) * f.Height(); ++i) n += (f.Bits()[i] & 0xFF000000u) == kNew;
    return n;
}
bool isNew(const TFrameBitmap& f, int32_t x, int32_t y) {
    return (f.GetPixel(x, y) & 0xFF000000u) == kNew;
}

TEST(EffectExamples, BlockCopies) {
    const int32_t W = 200, H = 100;
    const TFrameBitmap o = coded(W, H, kOld), n = coded(W, H, kNew);
    // Style 9 at 50: the middle half of the new picture stretched onto (-W/2, 3W/2), twice the width
    // centred on the picture; destination column x is offset x + 100 of 400 over 100 columns.
    TFrameBitmap f = frame(9, 50, o, n);
    for (int32_t x = 0; x < W; ++x) EXPECT_EQ(f.GetPixel(x, 10), n.GetPixel(50 + (2 * x + 201) / 8, 10)) << x;
    // Style 14 early: a roll of width X (X = 10 < W div 10 = 20), mirrored.
    f = frame(14, 5, o, n);
    EXPECT_EQ(f.GetPixel(9, 0), n.GetPixel(9, 0));
    EXPECT_FALSE(isNew(f, 20, 50));
    // Near the end the roll narrows to (W - X) div 2: X = 180 leaves 20 columns, a roll of 10.
    f = frame(14, 90, o, n);
    EXPECT_TRUE(isNew(f, 189, 50));
    EXPECT_FALSE(isNew(f, 190, 50));
    // Style 16 near the end stretches a strip of min(W - X, W div 10) columns.
    f = frame(16, 98, o, n);  // X = 196, a strip of 4 columns over 4 columns
    for (int32_t x = 196; x < W; ++x) EXPECT_EQ(f.GetPixel(x, 3), n.GetPixel(x, 3));
    // Style 54 at 1: only a thin outer frame of the new picture (X div 2 = 1 column, Y div 2 = 0 rows).
    f = frame(54, 1, o, n);
    EXPECT_EQ(newPixels(f), 2 * H);
    EXPECT_TRUE(isNew(f, 0, 50));
    EXPECT_TRUE(isNew(f, W - 1, 50));
    // Push right at 25: the old picture moved right by X, the new one's right part at the left.
    f = frame(129, 25, o, n);
    EXPECT_EQ(f.GetPixel(49, 7), n.GetPixel(199, 7));
    EXPECT_EQ(f.GetPixel(50, 7), o.GetPixel(0, 7));
    EXPECT_EQ(f.GetPixel(199, 7), o.GetPixel(149, 7));
}

TEST(EffectExamples, ClipRegions) {
    const int32_t W = 200, H = 100;
    const TFrameBitmap o = coded(W, H, kOld), n = coded(W, H, kNew);
    // Style 84 at 50 covers all but the corners, style 85 only the corners.
    TFrameBitmap a = frame(84, 50, o, n), b = frame(85, 50, o, n);
    EXPECT_TRUE(isNew(a, 100, 50) && isNew(a, 100, 0) && isNew(a, 0, 50));
    EXPECT_FALSE(isNew(a, 0, 0) || isNew(a, W - 1, H - 1));
    EXPECT_TRUE(isNew(b, 0, 0) && isNew(b, W - 1, 0) && isNew(b, 0, H - 1) && isNew(b, W - 1, H - 1));
    EXPECT_FALSE(isNew(b, 100, 50));
    // Style 64 is complete at X = W, style 60 fills every other bar in its first half.
    EXPECT_EQ(newPixels(frame(64, 99, o, n)) > 0, true);
    const TFrameBitmap bars = frame(60, 50, o, n);  // 2X = W: the first set of bars is full
    const int32_t B = std::min(W, H) / 50 + 1;
    for (int32_t y = 0; y < H; ++y) EXPECT_EQ(isNew(bars, 0, y), (y / B) % 2 == 0) << y;
    // Style 99 shows only the crossings of both bar patterns.
    const TFrameBitmap cross = frame(99, 25, o, n);
    const TFrameBitmap br = frame(86, 25, o, n), tl = frame(89, 25, o, n);
    for (int32_t y = 0; y < H; y += 3)
        for (int32_t x = 0; x < W; x += 3) EXPECT_EQ(isNew(cross, x, y), isNew(br, x, y) && isNew(tl, x, y));
    // Style 128: about half the squares at 50, and every square shown at 50 still shown at 60.
    const TFrameBitmap s50 = frame(128, 50, o, n), s60 = frame(128, 60, o, n);
    const double share = double(newPixels(s50)) / (W * H);
    EXPECT_GT(share, 0.35);
    EXPECT_LT(share, 0.65);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            if (isNew(s50, x, y)) {
                ASSERT_TRUE(isNew(s60, x, y));
            }
    // Styles 139 to 142 draw nothing while X (or Y) is 0.
    const TFrameBitmap o1 = coded(1, 1, kOld), n1 = coded(1, 1, kNew);
    for (int32_t s = 139; s <= 142; ++s) EXPECT_EQ(newPixels(frame(s, 10, o1, n1)), 0) << s;
    // Style 144 at 25: a quarter sector clockwise from twelve o'clock, short of its last wedge.
    const TFrameBitmap sweep = frame(144, 25, o, n);
    EXPECT_TRUE(isNew(sweep, 110, 10));
    EXPECT_TRUE(isNew(sweep, 190, 40));
    EXPECT_FALSE(isNew(sweep, 190, 55));
    EXPECT_FALSE(isNew(sweep, 90, 10));
}

TEST(EffectExamples, PixelEffects) {
    const int32_t W = 64, H = 48;
    TFrameBitmap o(W, H), n(W, H);
    o.Clear(Color32(10, 100, 201, 0x11));
    n.Clear(Color32(21, 50, 0, 0x22));
    // Fade at 50: w = 128, the floor of the mean.
    TFrameBitmap f = frame(119, 50, o, n);
    EXPECT_EQ(f.GetPixel(5, 5), Color32(15, 75, 100, 0x11));
    // Pixelate blends 5 % at 41 and 95 % at 59; none at 40 and 60.
    f = frame(168, 41, o, n);
    EXPECT_EQ(f.GetPixel(W / 2, H / 2), Color32(10 + (11 * MulDiv(256, 5, 100) >> 8), 100 - ((50 * 13 + 255) >> 8),
                                                201 - ((201 * 13 + 255) >> 8), 0x11));
    f = frame(168, 59, o, n);
    EXPECT_EQ(f.GetPixel(W / 2, H / 2) & 0xFFFFFF,
              Color32(10 + (11 * 243 >> 8), 100 + ((-50 * 243) >> 8), 201 + ((-201 * 243) >> 8)) & 0xFFFFFF);
    EXPECT_EQ(frame(168, 40, o, n).GetPixel(W / 2, H / 2), o.GetPixel(0, 0));
    EXPECT_EQ(frame(168, 60, o, n).GetPixel(W / 2, H / 2), n.GetPixel(0, 0));
    // Dissolve with one seed value gives the same pixels; more of them as the progress grows.
    const TFrameBitmap co = coded(W, H, kOld), cn = coded(W, H, kNew);
    EXPECT_TRUE(frame(169, 30, co, cn, 5).AsBitmap().SameContent(frame(169, 30, co, cn, 5).AsBitmap()));
    EXPECT_FALSE(frame(169, 30, co, cn, 5).AsBitmap().SameContent(frame(169, 30, co, cn, 6).AsBitmap()));
    EXPECT_LT(newPixels(frame(169, 30, co, cn)), newPixels(frame(169, 60, co, cn)));
    // Channel mix: one channel at 33 is wholly new, all three at 99.
    f = frame(172, 99, o, n);
    EXPECT_EQ(f.GetPixel(0, 0), n.GetPixel(0, 0) - 0x22000000u + 0x11000000u);
    f = frame(172, 33, o, n);
    int32_t changed = 0;
    for (int sh = 0; sh < 24; sh += 8)
        changed += ((f.GetPixel(0, 0) >> sh) & 0xFF) == ((n.GetPixel(0, 0) >> sh) & 0xFF);
    EXPECT_GE(changed, 1);
}

}  // namespace
}  // namespace zv
