// Regions against a point-by-point reference of each shape's pixel rule, and the frame bitmap's
// clipped, mirrored and overlapping copies.

#include <gtest/gtest.h>

#include <random>

#include "platform/graphics/framebitmap.h"
#include "platform/graphics/region.h"

namespace zv {
namespace {

// Expected pixels are worked out in whole numbers on doubled coordinates: pixel centres lie at
// halves, so doubling makes them odd integers and no rounding enters. inRoundRect and inPolygon
// answer for one pixel, and expectPixels walks a rectangle comparing that answer with Contains and
// then the total with Area. Combinations take their expectation from Contains of the two operands
// instead. The bitmap tests draw from pictures whose pixel values encode their position, so a
// wrong offset shows as a wrong number. The 128-bit type holds the products of four lengths in
// inRoundRect.
__extension__ typedef __int128 int128;

// The pixel rule of a rounded rectangle, straight from its definition.
bool inRoundRect(int64_t x, int64_t y, int64_t l, int64_t t, int64_t r, int64_t b, int64_t ew, int64_t eh) {
    if (x < l || x >= r || y < t || y >= b) return false;
    // The return above guarantees r > l and b > t, which std::clamp needs for its bounds. Corners
    // larger than the rectangle shrink to it, so a 40 by 40 corner on a 20 by 7 rectangle gives a
    // full ellipse.
    ew = std::clamp<int64_t>(ew, 0, r - l);
    eh = std::clamp<int64_t>(eh, 0, b - t);
    if (ew == 0 || eh == 0) return true;
    const int64_t px = 2 * x + 1, py = 2 * y + 1;
    // dx and dy are doubled distances by which the pixel centre lies beyond the corner ellipse's
    // centre, and 0 in the straight middle band.
    const int64_t dx = std::max<int64_t>({0, 2 * l + ew - px, px - (2 * r - ew)});
    const int64_t dy = std::max<int64_t>({0, 2 * t + eh - py, py - (2 * b - eh)});
    // This is (dx/ew)² + (dy/eh)² <= 1 multiplied out. For a 4 by 4 ellipse pixel (0, 0) has dx =
    // dy = 3, and 144 + 144 > 256 leaves it out; pixel (1, 0) has dx = 1, dy = 3, and 16 + 144 <=
    // 256 takes it in.
    return int128(dx) * dx * eh * eh + int128(dy) * dy * ew * ew <= int128(ew) * ew * eh * eh;
}

// Crossings of a leftward ray from the pixel centre, with the crossing at the centre counted.
bool inPolygon(int64_t x, int64_t y, const std::vector<TPoint>& p, TPolyFillMode mode) {
    int wind = 0, count = 0;
    const int64_t px2 = 2 * x + 1, py2 = 2 * y + 1;
    for (size_t i = 0; i < p.size(); ++i) {
        const TPoint a = p[i], b = p[(i + 1) % p.size()];
        if (a.Y == b.Y) continue;
        const bool down = a.Y < b.Y;
        // Each edge is ordered top to bottom so that y1 - y0 is positive and the inequality below
        // can be multiplied by it without turning round. The original direction survives in down.
        const int64_t y0 = down ? a.Y : b.Y, y1 = down ? b.Y : a.Y;
        const int64_t x0 = down ? a.X : b.X, x1 = down ? b.X : a.X;
        // py2 is odd and doubled vertex heights are even, so the ray never passes through a vertex
        // and no crossing is counted twice where two edges meet.
        if (py2 < 2 * y0 || py2 > 2 * y1) continue;
        // crossing xc = x0 + (py2/2 - y0) (x1 - x0) / (y1 - y0); crossed when 2 xc <= px2.
        if ((2 * x0 * (y1 - y0) + (py2 - 2 * y0) * (x1 - x0)) <= px2 * (y1 - y0)) {
            ++count;
            wind += down ? 1 : -1;
        }
    }
    return mode == TPolyFillMode::WINDING ? wind != 0 : (count & 1) != 0;
}

// The area must enclose the whole shape: Contains is compared inside it, and Area then exposes
// pixels the region holds elsewhere. A failed ASSERT_EQ returns from this helper only, so the
// calling test goes on with its next shape.
template <typename Fn>
void expectPixels(const TRegion& r, const TRect& area, Fn&& inside, const char* what) {
    int64_t n = 0;
    for (int32_t y = area.Top; y < area.Bottom; ++y)
        for (int32_t x = area.Left; x < area.Right; ++x) {
            const bool want = inside(x, y);
            n += want;
            ASSERT_EQ(r.Contains(x, y), want) << what << " at " << x << "," << y;
        }
    EXPECT_EQ(r.Area(), n) << what << ": pixels outside the checked area";
}

TEST(Region, RoundRectsAndEllipsesFollowTheCentreRule) {
    struct Case {
        int32_t l, t, r, b, ew, eh;
    };
    // The cases include corners larger than the rectangle, a single pixel, a negative origin and a
    // corner width of 0, which means square corners whatever the height.
    const Case cases[] = {{0, 0, 10, 10, 10, 10},   {-3, 2, 17, 9, 40, 40},   {1, 1, 2, 2, 1, 1},
                          {0, 0, 7, 3, 7, 3},       {-20, -5, 13, 30, 9, 13}, {4, 4, 30, 11, 0, 5},
                          {0, 0, 100, 60, 180, 108}};
    for (const Case& c : cases) {
        const TRegion r = TRegion::RoundRect(c.l, c.t, c.r, c.b, c.ew, c.eh);
        expectPixels(
            r, Rect(c.l - 2, c.t - 2, c.r + 2, c.b + 2),
            [&](int32_t x, int32_t y) { return inRoundRect(x, y, c.l, c.t, c.r, c.b, c.ew, c.eh); }, "round rect");
    }
    const TRegion e = TRegion::Ellipse(Rect(0, 0, 4, 4));
    EXPECT_FALSE(e.Contains(0, 0));
    EXPECT_TRUE(e.Contains(1, 0));
    EXPECT_TRUE(e.Contains(0, 1));
    // A rectangle of zero width has no pixels, even though its height is 6.
    EXPECT_TRUE(TRegion::Ellipse(Rect(3, 3, 3, 9)).IsEmpty());
}

TEST(Region, PolygonsFollowTheCrossingRuleInBothFillModes) {
    const std::vector<std::vector<TPoint>> shapes = {
        {{0, 0}, {10, 0}, {0, 10}},
        {{5, -3}, {12, 8}, {-4, 11}},
        // A pentagram: the centre is inside with winding fill and outside with alternate fill.
        {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}},
        {{0, 0}, {3, 1}, {3, 1}, {7, 9}, {0, 9}},
        {{2, 2}, {2, 2}, {2, 2}},
    };
    // The fixed seed repeats the same shapes on every run. Each has 3 to 8 points with x from -10
    // to 30 and y from -5 to 25, which stays inside the area checked below.
    std::mt19937 gen(7);
    std::vector<std::vector<TPoint>> all = shapes;
    for (int k = 0; k < 20; ++k) {
        std::vector<TPoint> p(size_t(3 + gen() % 6));
        for (auto& q : p) q = TPoint{int32_t(gen() % 41) - 10, int32_t(gen() % 31) - 5};
        all.push_back(p);
    }
    for (const auto& p : all)
        for (TPolyFillMode mode : {TPolyFillMode::ALTERNATE, TPolyFillMode::WINDING}) {
            const TRegion r = TRegion::Polygon(p, mode);
            expectPixels(
                r, Rect(-15, -10, 35, 30), [&](int32_t x, int32_t y) { return inPolygon(x, y, p, mode); }, "polygon");
        }
    const std::vector<TPoint> star = shapes[2];
    // The ray from (10, 10) crosses two edges that run the same way: the winding sum is -2, so
    // inside, while the count of 2 is even, so outside.
    EXPECT_TRUE(TRegion::Polygon(star, TPolyFillMode::WINDING).Contains(10, 10));
    EXPECT_FALSE(TRegion::Polygon(star, TPolyFillMode::ALTERNATE).Contains(10, 10));
    // A left edge through pixel centres takes them in, a right edge leaves them out.
    const TRegion right = TRegion::Polygon({{0, 0}, {4, 4}, {0, 4}}, TPolyFillMode::WINDING);
    // At row 1 the slanted edge crosses at x = 1.5, exactly the centre of pixel (1, 1). The
    // crossing counts there, together with the one at x = 0, so that pixel is out, while (0, 1)
    // has only the crossing at 0.
    EXPECT_TRUE(right.Contains(0, 1));
    EXPECT_FALSE(right.Contains(1, 1));
    const TRegion left = TRegion::Polygon({{4, 0}, {4, 4}, {0, 4}}, TPolyFillMode::WINDING);
    // Here the slanted edge is the left one and crosses row 0 at x = 3.5, the centre of pixel 3,
    // which is therefore the first one inside.
    EXPECT_TRUE(left.Contains(3, 0));
    EXPECT_FALSE(left.Contains(2, 0));
}

TEST(Region, CombinationsAreSetOperationsOnPixels) {
    std::mt19937 gen(11);
    auto randomRegion = [&] {
        // Up to 8 rectangles may overlap, and sizes from 0 to 11 let some of them be empty.
        std::vector<TRect> rects(size_t(1 + gen() % 8));
        for (auto& r : rects) {
            const int32_t x = int32_t(gen() % 30) - 5, y = int32_t(gen() % 30) - 5;
            r = Bounds(x, y, int32_t(gen() % 12), int32_t(gen() % 12));
        }
        TRegion a = TRegion::FromRects(rects);
        if (gen() % 2)
            a = TRegion::Combine(a, TRegion::Ellipse(Bounds(int32_t(gen() % 20), 3, 15, 11)), TRegionOp::RGN_OR);
        return a;
    };
    for (int k = 0; k < 40; ++k) {
        const TRegion a = randomRegion(), b = randomRegion();
        for (TRegionOp op : {TRegionOp::RGN_AND, TRegionOp::RGN_OR, TRegionOp::RGN_XOR, TRegionOp::RGN_DIFF}) {
            const TRegion c = TRegion::Combine(a, b, op);
            expectPixels(
                c, Rect(-10, -10, 50, 50),
                [&](int32_t x, int32_t y) {
                    const bool p = a.Contains(x, y), q = b.Contains(x, y);
                    switch (op) {
                        case TRegionOp::RGN_AND:
                            return p && q;
                        case TRegionOp::RGN_OR:
                            return p || q;
                        case TRegionOp::RGN_XOR:
                            return p != q;
                        // Only RGN_DIFF gets here, as the loop lists just these four operations.
                        default:
                            return p && !q;
                    }
                },
                "combination");
            // Each row must be in its shortest form: spans not empty, ascending, with at least one
            // free pixel between neighbours. [2, 5) and [5, 9) would have to be stored as [2, 9).
            for (int32_t y = c.Top(); y < c.Bottom(); ++y) {
                const auto row = c.RowSpans(y);
                for (const TSpan* s = row.First; s != row.Last; ++s) {
                    EXPECT_LT(s->Left, s->Right);
                    if (s + 1 != row.Last) {
                        EXPECT_LT(s->Right, (s + 1)->Left) << "spans touch or overlap";
                    }
                }
            }
        }
    }
    TRegion moved = TRegion::FromRect(Rect(0, 0, 3, 2));
    moved.Offset(-5, 7);
    EXPECT_EQ(moved, TRegion::FromRect(Rect(-5, 7, -2, 9)));
    EXPECT_EQ(moved.Bounds(), Rect(-5, 7, -2, 9));
    EXPECT_TRUE(TRegion::Combine(moved, moved, TRegionOp::RGN_XOR).IsEmpty());
    // One pixel wider than kRegionLimit must raise instead of giving a region.
    EXPECT_THROW(TRegion::FromRect(Rect(0, 0, kRegionLimit + 1, 2)), EOutOfMemory);
}

// Pixel value n at (x, y) of a w-wide picture, so a copied pixel tells where it came from.
TFrameBitmap coded(int32_t w, int32_t h, uint32_t tag) {
    TFrameBitmap b(w, h);
    // OR keeps tag and index apart as long as the index stays below the tag's bits; in an 8 by 6
    // picture it is at most 47.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.ScanLine(y)[x] = tag | uint32_t(y * w + x);
    return b;
}

TEST(FrameBitmap, CopiesAndStretchesAreClippedAndMirrored) {
    const TFrameBitmap src = coded(8, 6, 0x10000000);
    TFrameBitmap d = coded(8, 6, 0x20000000);
    // A copy partly outside both bitmaps lands where its visible part belongs.
    d.CopyRect(-2, 3, src, Rect(-1, 0, 5, 6));
    // Source x is target x + 1 and source y is target y - 3, because (-1, 0) goes to (-2, 3).
    EXPECT_EQ(d.GetPixel(0, 3), 0x10000000u | 1u);  // source (1, 0)
    EXPECT_EQ(d.GetPixel(2, 5), 0x10000000u | uint32_t(2 * 8 + 3));
    // Target column 4 would need source column 5, which is the rectangle's exclusive right edge,
    // so it keeps its old value.
    EXPECT_EQ(d.GetPixel(4, 3), 0x20000000u | uint32_t(3 * 8 + 4));
    // A mirrored stretch of the whole width onto half of it takes every other pixel backwards.
    d = coded(8, 6, 0x20000000);
    // Left greater than Right asks for the mirroring: columns 0 to 3 read source columns 7, 5, 3
    // and 1.
    d.StretchRect(Rect(4, 0, 0, 6), src, Rect(0, 0, 8, 6));
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(d.GetPixel(x, 0), 0x10000000u | uint32_t(7 - 2 * x)) << x;
    EXPECT_EQ(d.GetPixel(4, 0), 0x20000000u | 4u);
    // Zero extents draw nothing; a source partly outside leaves those pixels alone.
    d = coded(8, 6, 0x20000000);
    d.StretchRect(Rect(0, 0, 0, 6), src, Rect(0, 0, 8, 6));
    d.StretchRect(Rect(0, 0, 8, 6), src, Rect(0, 0, 8, 0));
    // Target column 0 maps to source column -1 and stays as it was; column 1 gets source column 0.
    d.StretchRect(Rect(0, 0, 2, 1), src, Rect(-1, 0, 1, 1));
    EXPECT_EQ(d.GetPixel(0, 0), 0x20000000u);
    EXPECT_EQ(d.GetPixel(1, 0), 0x10000000u);
    EXPECT_EQ(d.GetPixel(2, 0), 0x20000000u | 2u);
}

TEST(FrameBitmap, OverlappingCopiesReadTheSourceFirst) {
    TFrameBitmap d = coded(10, 4, 0);
    // Source and target share pixels, so reading after writing would go wrong: (4, 2) must get 12,
    // the old value of (2, 1), although (2, 1) is itself overwritten with 0.
    d.CopyRect(2, 1, d, Rect(0, 0, 8, 3));
    for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 2; x < 10; ++x) EXPECT_EQ(d.GetPixel(x, y), uint32_t((y - 1) * 10 + x - 2));
    d = coded(10, 4, 0);
    // Columns 5 to 9 are doubled over the whole row they lie in. Column 7 must get 8, though
    // column 8 ends up holding 9.
    d.StretchRect(Rect(0, 0, 10, 4), d, Rect(5, 0, 10, 4));
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(d.GetPixel(x, 0), uint32_t(5 + x / 2)) << x;
}

TEST(FrameBitmap, ClipRegionExcludedRectAndViewportSteerEveryDrawing) {
    const TFrameBitmap src = coded(6, 6, 0x10000000);
    TFrameBitmap d(6, 6);
    const TRegion clip = TRegion::Ellipse(Rect(0, 0, 6, 6));
    d.SelectClipRgn(&clip);
    d.CopyRect(0, 0, src, Rect(0, 0, 6, 6));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(d.GetPixel(x, y), clip.Contains(x, y) ? src.GetPixel(x, y) : 0u) << x << "," << y;
    // Without lifting the ellipse the corners (0, 0) and (5, 5), which lie outside it, could not
    // take the fill below.
    d.SelectClipRgn(nullptr);
    d.Clear(0);
    d.SetViewportOrg(1, 2);
    d.ExcludeClipRect(Rect(0, 0, 2, 2));  // device (1, 2) .. (3, 4)
    // The origin (1, 2) turns this into device (0, 0) .. (6, 6), the whole bitmap, so just the
    // excluded square stays 0. Its right edge is exclusive, hence 7 at (3, 3).
    d.Fill(Rect(-1, -2, 5, 4), 7);
    EXPECT_EQ(d.GetPixel(0, 0), 7u);
    EXPECT_EQ(d.GetPixel(1, 2), 0u);
    EXPECT_EQ(d.GetPixel(2, 3), 0u);
    EXPECT_EQ(d.GetPixel(3, 3), 7u);
    EXPECT_EQ(d.GetPixel(5, 5), 7u);
    // Excluding a rectangle creates a clip region even when none was selected before.
    EXPECT_NE(d.ClipRegion(), nullptr);
}

}  // namespace
}  // namespace zv
