// Clip-region effects: every frame builds the region where the new picture already shows and
// copies the whole new picture through it, so the old picture stays outside. Where the region is a
// list of rectangles (bars, shreds, specks, blinds, squares) the copy goes through the list row by
// row instead, which gives the same pixels without turning each tall rectangle into a span a row.

#include <cmath>
#include <numbers>

#include "slideshow/TVEffectFamilies.h"

namespace zv::effects {

namespace {

using Points = std::vector<TPoint>;

TRegion poly(const Points& p) {
    return CreatePolygonRegion(p);
}
TRegion unite(const TRegion& a, const TRegion& b) {
    return TRegion::Combine(a, b, TRegionOp::RGN_OR);
}
// The union starts from an empty region, so an empty list gives an empty region. Pixels shared by
// several polygons stay in it, unlike with exclusive below.
TRegion unite(std::initializer_list<Points> polygons) {
    TRegion r;
    for (const Points& p : polygons) r = unite(r, poly(p));
    return r;
}
// Against the full frame rectangle this inverts a shape: pixels inside the shape drop out and the
// rest of the frame stays. Parts of the shape beyond the frame stay in the region too, but the
// copy in RegionEffect covers only W x H.
TRegion exclusive(const TRegion& a, const TRegion& b) {
    return TRegion::Combine(a, b, TRegionOp::RGN_XOR);
}

// Curved and elliptic windows (58, 59, 69, 70, 80 to 85).
TRegion curvedRegion(int32_t style, int32_t W, int32_t H, int32_t X, int32_t Y) {
    const int32_t hw = W / 2, hh = H / 2;
    switch (style) {
        case 58:
            // The corner radius along x is W, so the curve takes up the last W columns before the
            // right edge at 2 * X. At X = W it runs from column W to 2 * W, wholly outside the
            // frame, which is then fully covered. An edge that stopped at W would leave the
            // corners of the frame open. Styles 59, 69 and 70 do the same from the other sides.
            return TRegion::RoundRect(-2 * W, 0, 2 * X, H + 1, 2 * W, 2 * W);
        case 59:
            return TRegion::RoundRect(W - 2 * X, 0, 3 * W, H + 1, 2 * W, 2 * W);
        case 69:
            return TRegion::RoundRect(0, -2 * H, W + 1, 2 * Y, 2 * H, 2 * H);
        case 70:
            return TRegion::RoundRect(0, H - 2 * Y, W + 1, 3 * H, 2 * H, 2 * H);
        case 80:
            // One rounded corner with radii W and H moves over the frame. At X = W and Y = H its
            // arc is centred on (W / 2, H / 2), and the far frame corner lies half a radius away
            // on both axes: 0.25 + 0.25 is below 1, so it is inside. The factor 3 / 2 gives this
            // reach; with a factor of 1 the far corner would stay uncovered.
            return TRegion::RoundRect(-W, -H, (3 * X) / 2, (3 * Y) / 2, 2 * W, 2 * H);
        case 81:
            return TRegion::RoundRect(W - (3 * X) / 2, -H, 2 * W, (3 * Y) / 2, 2 * W, 2 * H);
        case 82:
            return TRegion::RoundRect(-W, H - (3 * Y) / 2, (3 * X) / 2, 2 * H, 2 * W, 2 * H);
        case 83:
            return TRegion::RoundRect(W - (3 * X) / 2, H - (3 * Y) / 2, 2 * W, 2 * H, 2 * W, 2 * H);
        case 84:
            // The radii are nine tenths of the half extents, so the window is nearly an ellipse.
            // It touches the frame sides at half progress and has to grow to twice the frame size
            // before the frame corners are inside.
            return TRegion::RoundRect(hw - X, hh - Y, hw + X, hh + Y, (9 * X) / 5, (9 * Y) / 5);
        default:
            // Style 85 is the reverse of 84: the hole has half extents of about W - X and H - Y,
            // covers the frame at the start and shrinks to nothing at the centre when X = W and Y
            // = H.
            return exclusive(
                TRegion::FromRect(Rect(0, 0, W, H)),
                TRegion::RoundRect(X - hw, Y - hh, 3 * hw - X, 3 * hh - Y, (9 * (W - X)) / 5, (9 * (H - Y)) / 5));
    }
}

// Arguments of the bar styles: XExtent, YExtent as multiples of X and Y, then the two modes.
struct BarArgs {
    int32_t style, xk, yk, hmode, vmode;
};
// Rows that use mode 3 on an axis, alone or paired, take the extents once; the others take them
// twice. A factor of 0 goes with mode 0, which leaves that axis unused.
constexpr BarArgs kBars[] = {{60, 2, 0, 1, 0}, {61, 2, 0, 2, 0}, {62, 2, 0, 4, 0}, {63, 2, 0, 5, 0}, {64, 1, 0, 3, 0},
                             {71, 0, 2, 0, 1}, {72, 0, 2, 0, 2}, {73, 0, 2, 0, 4}, {74, 0, 2, 0, 5}, {75, 0, 1, 0, 3},
                             {86, 2, 2, 1, 1}, {87, 2, 2, 1, 2}, {88, 2, 2, 2, 1}, {89, 2, 2, 2, 2}, {90, 2, 2, 4, 4},
                             {91, 2, 2, 4, 5}, {92, 2, 2, 5, 4}, {93, 2, 2, 5, 5}, {94, 1, 1, 1, 3}, {95, 1, 1, 2, 3},
                             {96, 1, 1, 3, 1}, {97, 1, 1, 3, 2}, {98, 1, 1, 3, 3}};

// Arguments of the strip and speck styles (the extents are X and Y themselves or 0).
struct StripArgs {
    int32_t style, hmode, vmode;
};
constexpr StripArgs kShreds[] = {{65, 1, 0},  {66, 2, 0},  {67, 3, 0},  {68, 4, 0},  {76, 0, 1},  {77, 0, 2},
                                 {78, 0, 3},  {79, 0, 4},  {100, 1, 1}, {101, 1, 2}, {102, 2, 1}, {103, 2, 2},
                                 {104, 1, 3}, {105, 2, 3}, {106, 3, 1}, {107, 3, 2}, {108, 3, 3}, {109, 4, 4}};
constexpr StripArgs kSpecks[] = {{124, 1, 0}, {125, 2, 0}, {126, 0, 1}, {127, 0, 2}};

// Triangles, polygons and diamonds.
TRegion polygonRegion(int32_t style, int32_t W, int32_t H, int32_t X, int32_t Y) {
    const int32_t hw = W / 2, hh = H / 2;
    const TPoint C{hw, hh};
    switch (style) {
        case 110:
            // The legs are twice the progress because the slanted side has to pass the opposite
            // corner: at X = W and Y = H it runs from (2W, 0) to (0, 2H), straight through (W, H).
            // The same doubling serves 111 to 113 and the single triangles 154 to 157.
            return poly({{0, 0}, {2 * X, 0}, {0, 2 * Y}});
        case 111:
            return poly({{W, 0}, {W - 2 * X, 0}, {W, 2 * Y}});
        case 112:
            return poly({{0, H}, {2 * X, H}, {0, H - 2 * Y}});
        case 113:
            return poly({{W, H}, {W - 2 * X, H}, {W, H - 2 * Y}});
        case 114:
            // At X = W the two triangles meet along the diagonal from (0, 0) to (W, H), each
            // filling one half, so no doubling is needed.
            return unite({{{0, H}, {0, 0}, {X, H}}, {{W, H}, {W, 0}, {W - X, 0}}});
        case 115:
            return unite({{{W, 0}, {0, 0}, {W, Y}}, {{W, H}, {0, H}, {0, H - Y}}});
        case 116:
            // Four wedges share the centre, and the moving corner of each runs along one frame
            // side, clockwise here and counterclockwise in 117. At full progress each wedge fills
            // the quarter between the centre and its side.
            return unite({{C, {0, 0}, {X, 0}}, {C, {0, H}, {0, H - Y}}, {C, {W, H}, {W - X, H}}, {C, {W, 0}, {W, Y}}});
        case 117:
            return unite({{C, {0, 0}, {0, Y}}, {C, {0, H}, {X, H}}, {C, {W, H}, {W, H - Y}}, {C, {W, 0}, {W - X, 0}}});
        case 154:
            return poly({{0, hh - Y}, {2 * X, hh}, {0, hh + Y}});
        case 155:
            return poly({{W, hh - Y}, {W - 2 * X, hh}, {W, hh + Y}});
        case 156:
            return poly({{hw - X, 0}, {hw, 2 * Y}, {hw + X, 0}});
        case 157:
            return poly({{hw - X, H}, {hw, H - 2 * Y}, {hw + X, H}});
        case 158:
            return unite({{{0, hh - Y}, {X, hh}, {0, hh + Y}}, {{W, hh - Y}, {W - X, hh}, {W, hh + Y}}});
        case 159:
            return unite({{{hw - X, 0}, {hw, 2 * Y}, {hw + X, 0}}, {{hw - X, H}, {hw, H - 2 * Y}, {hw + X, H}}});
        case 160:
        case 161: {
            // For 160 the triangles grow from the middle of each side until their tips meet at the
            // centre. For 161 they start at that size and shrink, and what they leave free of the
            // frame is the window.
            const int32_t a = style == 160 ? X / 2 : (W - X) / 2, b = style == 160 ? Y / 2 : (H - Y) / 2;
            const Points four[] = {{{0, hh - b}, {a, hh}, {0, hh + b}},
                                   {{W, hh - b}, {W - a, hh}, {W, hh + b}},
                                   {{hw - a, 0}, {hw, b}, {hw + a, 0}},
                                   {{hw - a, H}, {hw, H - b}, {hw + a, H}}};
            TRegion r = style == 161 ? TRegion::FromRect(Rect(0, 0, W, H)) : TRegion();
            // Cutting with exclusive works because the four triangles never overlap: at their
            // largest they only touch along the diagonals. A pixel lying in two of them would be
            // switched back on.
            for (const Points& p : four) r = style == 161 ? exclusive(r, poly(p)) : unite(r, poly(p));
            return r;
        }
        case 165:
            return poly({{hw - X, hh}, {hw, hh - Y}, {hw + X, hh}, {hw, hh + Y}});
        case 166:
            return exclusive(TRegion::FromRect(Rect(0, 0, W, H)),
                             poly({{X - hw, hh}, {hw, Y - hh}, {3 * hw - X, hh}, {hw, 3 * hh - Y}}));
        default: {  // 167
            // The window is the band between two diamonds around the one that joins the middles of
            // the sides. With W = 100 and X = 40, a is 20: the outer diamond spans -20 to 120 and
            // the inner one 20 to 80. At X = W the inner one has shrunk to the centre and the
            // outer one passes through the frame corners.
            const int32_t a = X / 2, b = Y / 2;
            return exclusive(poly({{-a, hh}, {hw, -b}, {2 * hw + a, hh}, {hw, 2 * hh + b}}),
                             poly({{a, hh}, {hw, b}, {2 * hw - a, hh}, {hw, 2 * hh - b}}));
        }
    }
}

// The zigzag band of styles 162 (vertical = false) and 163.
TRegion zigzagRegion(bool vertical, int32_t W, int32_t H, int32_t X, int32_t Y, int32_t P) {
    const int32_t len = vertical ? H : W, across = vertical ? W : H, prog = vertical ? X : Y;
    const int32_t s = len / 10, A = across / 10, mid = across / 2;
    // The term with A pushes the teeth out as the band widens; without it the inner tips would end
    // A short of the frame edges. With across = 200, P = 50 and prog = 100, A is 20 and o is 60,
    // so one edge swings between 60 and 20 and the other between 180 and 140. At P = 100 o is 120,
    // and the innermost tips lie at 0 and 200.
    const int32_t o = MulDiv(A, P, 100) + prog / 2;
    const int32_t t1 = mid + A - o, t2 = mid - A - o, b1 = mid + A + o, b2 = mid - A + o;
    Points p(24);
    // Twelve points make eleven steps, because s is rounded down: for len = 109 it is 10, and ten
    // steps would stop at 100. The second edge is stored backwards from index 23, so that the
    // outline runs out along one edge and back along the other without crossing itself.
    for (int32_t k = 0; k < 12; ++k) {
        const int32_t t = k % 2 == 0 ? t1 : t2, b = k % 2 == 0 ? b1 : b2;
        p[size_t(k)] = vertical ? TPoint{t, k * s} : TPoint{k * s, t};
        p[size_t(23 - k)] = vertical ? TPoint{b, k * s} : TPoint{k * s, b};
    }
    return poly(p);
}

// The union of many shapes, joined in pairs and the pairs again, so that the growing union is not
// walked once for every shape.
TRegion uniteAll(std::vector<TRegion>& parts) {
    // The vector is used up: joined regions overwrite its front and the result is moved out of
    // parts[0], which has to exist.
    if (parts.empty()) return TRegion();
    for (size_t n = parts.size(); n > 1; n = (n + 1) / 2) {
        // Writing in place is possible because slot i is never ahead of the pair 2i, 2i + 1 being
        // read. An odd last part moves up unjoined, so five parts become three, then two, then
        // one.
        for (size_t i = 0; i < n / 2; ++i) parts[i] = unite(parts[2 * i], parts[2 * i + 1]);
        if (n % 2 == 1) parts[n / 2] = std::move(parts[n - 1]);
    }
    return std::move(parts[0]);
}

// Grids of cells in which a shape grows (118, 153, 164).
TRegion cellRegion(int32_t style, int32_t W, int32_t H, int32_t P) {
    std::vector<TRegion> parts;
    if (style == 118) {
        // The + 1 keeps the loop step above zero for tiny frames.
        const int32_t CW = W / 10 + 1, CH = H / 10 + 1;
        // At P = 100 a triangle reaches two half cells each way, yet it narrows downwards and is
        // only as wide as its cell at the cell's centre. The lower half of a cell is filled by the
        // triangles of the row below, which is why the y loop runs on to H + CH.
        const int32_t dx = MulDiv(CW, P, 50), dy = MulDiv(CH, P, 50);
        for (int32_t x = 0; x < W; x += 2 * CW)
            for (int32_t y = 0; y < H + CH; y += 2 * CH) {
                const int32_t cx = x + CW, cy = y + CH;
                parts.push_back(poly({{cx - dx, cy - dy}, {cx, cy + dy}, {cx + dx, cy - dy}}));
            }
        return uniteAll(parts);
    }
    const int32_t S = std::min(W, H) / 10 + 1;
    for (int32_t x = 0; x < W; x += 2 * S)
        for (int32_t y = 0; y < H; y += 2 * S) {
            const int32_t cx = x + S, cy = y + S;
            if (style == 153) {
                // The final radius is 1.5 * S, since the corners of a cell lie about 1.41 * S from
                // its centre.
                const int32_t q = MulDiv(3 * S, P, 200);
                parts.push_back(TRegion::Ellipse(Rect(cx - q, cy - q, cx + q, cy + q)));
            } else {
                // The diamond touches the cell sides at P = 50 and at P = 100 reaches 2 * S, just
                // enough to include the cell corners.
                const int32_t d = MulDiv(S, P, 50);
                parts.push_back(poly({{cx - d, cy}, {cx, cy - d}, {cx + d, cy}, {cx, cy + d}}));
            }
        }
    return uniteAll(parts);
}

// The squares of style 143, one in each cell.
void addSquares(TComplexRegion& list, int32_t W, int32_t H, int32_t P) {
    // d ends at S, where the squares fill their cells of 2 * S and join up.
    const int32_t S = std::min(W, H) / 10 + 1, d = MulDiv(S, P, 100);
    for (int32_t x = 0; x < W; x += 2 * S)
        for (int32_t y = 0; y < H; y += 2 * S) list.AddRect(x + S - d, y + S - d, x + S + d, y + S + d);
}

// Slats whose pitch grows with the progress (139 to 142), added to list.
void addSlats(TComplexRegion& list, int32_t style, int32_t W, int32_t H, int32_t X, int32_t Y, int32_t P) {
    if (style == 139 || style == 140) {
        // X is the loop step below, so at 0 the loop would never end. The same holds for Y further
        // down.
        if (X == 0) return;
        // A slat covers P percent of its pitch. With W = 200, X = 20 and P = 10 there are ten
        // slats 2 wide; with X = 100 and P = 50, two slats 50 wide. Once X = W and P = 100, a
        // single slat covers the frame.
        const int32_t d = MulDiv(X, P, 100);
        if (style == 139)
            for (int32_t x = 0; x < W; x += X) list.AddRect(x, 0, x + d, H);
        else
            for (int32_t x = W; x > 0; x -= X) list.AddRect(x - d, 0, x, H);
    } else {
        if (Y == 0) return;
        const int32_t d = MulDiv(Y, P, 100);
        if (style == 141)
            for (int32_t y = 0; y < H; y += Y) list.AddRect(0, y, W, y + d);
        else
            for (int32_t y = H; y > 0; y -= Y) list.AddRect(0, y - d, W, y);
    }
}

// Blinds, uneven blinds and the rectangles of 146 to 149.
void addBlinds(TComplexRegion& list, int32_t style, int32_t W, int32_t H, int32_t X, int32_t Y, int32_t P) {
    if (style == 137) {
        const int32_t S = W / 40 + 1, d = MulDiv(S, P, 100);
        for (int32_t x = 0; x < W; x += 2 * S) list.AddRect(x + S - d, 0, x + S + d, H);
    } else if (style == 138) {
        const int32_t S = H / 40 + 1, d = MulDiv(S, P, 100);
        for (int32_t y = 0; y < H; y += 2 * S) list.AddRect(0, y + S - d, W, y + S + d);
    } else if (style <= 142) {
        addSlats(list, style, W, H, X, Y, P);
    } else if (style <= 147) {
        // S would be 0 for a frame less than 20 high, and the loop over 3 * S would not end.
        if (X == 0 || H / 20 == 0) return;
        const int32_t S = H / 20, d = MulDiv(S, P, 100);
        // The bands cover at most 2 * S of every 3 * S, and the slats added next close the gaps.
        // With H = 400 and P = 100, S is 20, the bands are -40 to 0, 20 to 60, 80 to 120 and so
        // on, and 0 to 20 is left to the slats.
        for (int32_t y = -S; y < H; y += 3 * S) list.AddRect(0, y - d, W, y + d);
        addSlats(list, style == 146 ? 139 : 140, W, H, X, Y, P);
    } else {
        if (Y == 0 || W / 20 == 0) return;
        const int32_t S = W / 20, d = MulDiv(S, P, 100);
        for (int32_t x = -S; x < W; x += 3 * S) list.AddRect(x - d, 0, x + d, H);
        addSlats(list, style == 148 ? 141 : 142, W, H, X, Y, P);
    }
}

// Random squares that stay once shown (128): the same numbers in every frame of a transition.
void addRandomSquares(TComplexRegion& list, int32_t W, int32_t H, int32_t P, uint32_t pattern) {
    // Each cell draws exactly one number, in a fixed order and whether or not it is shown, so a
    // cell compares the same number with P in every frame. A draw skipped for some cells would
    // shift the numbers of all later ones. Numbers run from 0 to 99: P = 0 shows no square and P =
    // 100 shows all.
    TRandomGenerator g(pattern);
    const int32_t S = std::min(W, H) / 50 + 1;
    for (int32_t x = 0; x < W; x += 2 * S)
        for (int32_t y = 0; y < H; y += 2 * S)
            if (int32_t(g.Random(100)) < P) list.AddRect(x, y, x + 2 * S, y + 2 * S);
}

// A rectangle or star turning by a full turn over the transition (150 to 152).
TRegion turningRegion(int32_t style, int32_t W, int32_t H, int32_t X, int32_t Y, int32_t P, uint32_t pattern) {
    // At X = W and Y = H the rectangle matches the frame, and the inner corners of the star fall
    // on the frame corners. The angle is then a full turn, so the shape is upright again and
    // covers the picture.
    const int32_t hw = W / 2, hh = H / 2, a = X / 2, b = Y / 2;
    Points p;
    if (style == 151)
        p = {{hw - 2 * X, hh}, {hw - a, hh - b}, {hw, hh - 2 * Y}, {hw + a, hh - b},
             {hw + 2 * X, hh}, {hw + a, hh + b}, {hw, hh + 2 * Y}, {hw - a, hh + b}};
    else
        p = {{hw - a, hh - b}, {hw + a, hh - b}, {hw + a, hh + b}, {hw - a, hh + b}};
    double angle = P * std::numbers::pi / 50;
    // The direction hangs on the pattern, not on a fresh random number, so it stays the same as
    // long as the pattern does.
    if (pattern & 1) angle = -angle;
    if (style == 152)
        RotatePoints(p, X, Y, angle);
    else
        RotatePoints(p, hw, hh, angle);
    return poly(p);
}

// The styles whose window is a list of rectangles: false for the others.
bool styleRects(TComplexRegion& list, int32_t style, int32_t W, int32_t H, int32_t X, int32_t Y, int32_t P,
                TEffectRandom& rand) {
    // The comma operator fills the list and then returns true. True means that the style belongs
    // here, even if its list stays empty, as for 139 at X = 0; RegionEffect then does not try
    // styleRegion.
    for (const BarArgs& b : kBars)
        if (b.style == style) return AddBarsRects(list, b.xk * X, b.yk * Y, W, H, b.hmode, b.vmode), true;
    for (const StripArgs& s : kShreds)
        if (s.style == style) return AddShredRects(list, X, Y, W, H, s.hmode, s.vmode, rand.Fresh), true;
    for (const StripArgs& s : kSpecks)
        if (s.style == style) return AddSpeckleRects(list, X, Y, W, H, s.hmode, s.vmode, rand.Fresh), true;
    if (style == 128) return addRandomSquares(list, W, H, P, rand.Pattern), true;
    if (style == 143) return addSquares(list, W, H, P), true;
    if (style >= 137 && style <= 149 && style != 144 && style != 145)
        return addBlinds(list, style, W, H, X, Y, P), true;
    return false;
}

TRegion styleRegion(int32_t style, int32_t W, int32_t H, int32_t X, int32_t Y, int32_t P, TEffectRandom& rand) {
    switch (style) {
        case 58:
        case 59:
        case 69:
        case 70:
        case 80:
        case 81:
        case 82:
        case 83:
        case 84:
        case 85:
            return curvedRegion(style, W, H, X, Y);
        case 118:
        case 153:
        case 164:
            return cellRegion(style, W, H, P);
        case 144:
        case 145: {
            const int32_t hw = W / 2, hh = H / 2;
            // Half the diagonal, rounded up, so that the sector reaches the frame corners: 500 for
            // 800 x 600. The conversion to double comes before the multiplication, which keeps the
            // squares from overflowing int32_t.
            const int32_t radius = int32_t(std::ceil(std::sqrt(double(hw) * hw + double(hh) * hh)));
            const double start = -std::numbers::pi / 2, sweep = P * std::numbers::pi / 50;
            return CreateSweepRegion(hw, hh, radius, start, style == 144 ? start + sweep : start - sweep, P);
        }
        case 150:
        case 151:
        case 152:
            return turningRegion(style, W, H, X, Y, P, rand.Pattern);
        case 162:
        case 163:
            return zigzagRegion(style == 163, W, H, X, Y, P);
        default:
            break;
    }
    // A style without a case above ends in polygonRegion, whose default draws 167, so a new region
    // style needs its own case in one of the two switches.
    return polygonRegion(style, W, H, X, Y);
}

}  // namespace

void RegionEffect(int32_t style, TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t X, int32_t Y,
                  int32_t P, TEffectRandom& rand) {
    TComplexRegion list;
    if (styleRects(list, style, W, H, X, Y, P, rand)) return list.CopyThrough(D, I);
    // Style 99 needs the overlap of two bar lists, which a row of kBars cannot express.
    if (style == 99) {
        // The bars from the right and bottom where they cross those from the left and top.
        TComplexRegion other;
        AddBarsRects(list, 2 * X, 2 * Y, W, H, 1, 1);
        AddBarsRects(other, 2 * X, 2 * Y, W, H, 2, 2);
        return list.CopyThroughBoth(D, I, other);
    }
    const TRegion r = styleRegion(style, W, H, X, Y, P, rand);
    if (r.IsEmpty()) return;
    D.SelectClipRgn(&r);
    D.CopyRect(0, 0, I, Rect(0, 0, W, H));
    // The clip is taken off again before r goes out of scope, and so that later drawing into D is
    // not confined to this window.
    D.SelectClipRgn(nullptr);
}

}  // namespace zv::effects
