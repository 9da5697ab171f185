/*
 * Builds pixel regions from shapes, then combines, moves and measures them in one packed form: row
 * offsets into a single array of spans. The shape functions work out the covered stretches of each
 * row and hand them to a TBuilder, whose Finish sorts, merges and packs them. Combine packs its
 * rows directly, since its walk already yields them in order. Both paths end in trim, so equal
 * pixel sets have equal arrays.
 */
#include "platform/graphics/region.h"

#include <algorithm>
#include <cmath>

#include "platform/classes/exceptions.h"

namespace zv {

namespace {

__extension__ typedef __int128 int128;

// The limits themselves pass. Taking 64 bits lets Offset test a sum before it is narrowed.
void checkCoordinate(int64_t v) {
    if (v < -kRegionLimit || v > kRegionLimit) throw EOutOfMemory("Region too large");
}

// Floor and ceiling of a / b for b > 0.
int64_t floorDiv(int64_t a, int64_t b) {
    // C++ division truncates towards zero, so negative values are rounded by hand: -7 / 2 gives
    // -((7 + 1) / 2) = -4, not -3.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int64_t ceilDiv(int64_t a, int64_t b) {
    return -floorDiv(-a, b);
}

// Every operation is false when both inputs are false, so combineRow closes its last stretch by
// the time both rows run out.
bool applyOp(TRegionOp op, bool a, bool b) {
    switch (op) {
        case TRegionOp::RGN_AND:
            return a && b;
        case TRegionOp::RGN_OR:
            return a || b;
        case TRegionOp::RGN_XOR:
            return a != b;
        case TRegionOp::RGN_DIFF:
            return a && !b;
    }
    return false;
}

// One row of a combination: walks the span edges of both rows in order and keeps the stretches
// where the operation holds.
void combineRow(TRegion::TRowSpans a, TRegion::TRowSpans b, TRegionOp op, std::vector<TSpan>& out) {
    const size_t rowBegin = out.size();
    const TSpan *pa = a.First, *pb = b.First;
    bool inA = false, inB = false;
    bool inside = false;
    int32_t start = 0;
    while (pa != a.Last || pb != b.Last) {
        // The next edge of a row is the Right of the span it is in, or else the Left of the next
        // span. A finished row reports INT32_MAX, so the other row's edges come first.
        const int32_t ea = pa != a.Last ? (inA ? pa->Right : pa->Left) : INT32_MAX;
        const int32_t eb = pb != b.Last ? (inB ? pb->Right : pb->Left) : INT32_MAX;
        const int32_t x = std::min(ea, eb);
        // Edges at the same x flip both states before the operation is tested, so no empty stretch
        // arises. XOR of 0..10 and 4..6 meets edges 0, 4, 6, 10 and keeps 0..4 and 6..10.
        if (ea == x) {
            if (inA) ++pa;
            inA = !inA;
        }
        if (eb == x) {
            if (inB) ++pb;
            inB = !inB;
        }
        const bool now = applyOp(op, inA, inB);
        if (now && !inside) {
            start = x;
        } else if (!now && inside && x > start) {
            // out also holds the rows above; the rowBegin test stops a stretch from joining the
            // last span of an earlier row.
            if (out.size() > rowBegin && out.back().Right == start)
                out.back().Right = x;
            else
                out.push_back({start, x});
        }
        inside = now;
    }
}

}  // namespace

std::vector<TRegion::TBuilder::Entry>& TRegion::TBuilder::spareEntries() {
    thread_local std::vector<Entry> v;
    return v;
}
std::vector<TSpan>& TRegion::TBuilder::spareSpans() {
    thread_local std::vector<TSpan> v;
    return v;
}
std::vector<uint32_t>& TRegion::TBuilder::spareFill() {
    thread_local std::vector<uint32_t> v;
    return v;
}

TRegion::TBuilder::TBuilder(int32_t top, int32_t bottom) : top_(top), bottom_(std::max(top, bottom)) {
    checkCoordinate(top);
    checkCoordinate(bottom);
    // The checks come first because a constructor that throws runs no destructor, and the borrowed
    // buffers would be freed instead of handed back. A second builder alive on the same thread
    // merely finds the first one's empty vectors here.
    entries_.swap(spareEntries());
    spans_.swap(spareSpans());
    fill_.swap(spareFill());
    // A builder destroyed without Finish hands back its entries, so they are dropped here while
    // the capacity stays.
    entries_.clear();
}

TRegion::TBuilder::~TBuilder() {
    entries_.swap(spareEntries());
    spans_.swap(spareSpans());
    fill_.swap(spareFill());
}

void TRegion::TBuilder::Add(int32_t y, int32_t left, int32_t right) {
    // Empty stretches and rows outside the builder's range are dropped without an error.
    if (right <= left || y < top_ || y >= bottom_) return;
    entries_.push_back({y, left, right});
}

TRegion TRegion::TBuilder::Finish() {
    // Spans go to their rows by counting (no allocation per row), then each row is sorted and
    // merged in place.
    const size_t rows = size_t(bottom_ - top_);
    TRegion r;
    r.top_ = top_;
    r.rowStart_.assign(rows + 1, 0);
    // Counts go one slot ahead, so the running sum below turns them into row starts: rows with 2,
    // 0 and 1 entries give 0, 2, 0, 1 and then 0, 2, 2, 3.
    for (const Entry& e : entries_) ++r.rowStart_[size_t(e.Y - top_) + 1];
    for (size_t i = 0; i < rows; ++i) r.rowStart_[i + 1] += r.rowStart_[i];
    std::vector<TSpan>& spans = spans_;
    spans.resize(entries_.size());
    // A separate write position for each row, since rowStart_ must keep the row limits for the
    // merge below.
    fill_.assign(r.rowStart_.begin(), r.rowStart_.end() - 1);
    for (const Entry& e : entries_) spans[fill_[size_t(e.Y - top_)]++] = {e.Left, e.Right};
    entries_.clear();
    size_t out = 0;
    for (size_t i = 0; i < rows; ++i) {
        // Both limits are read before this row's start is replaced by its packed offset; the next
        // start still holds the unpacked value the next turn needs.
        const size_t a = r.rowStart_[i], b = r.rowStart_[i + 1];
        r.rowStart_[i] = uint32_t(out);
        if (a == b) continue;
        auto first = spans.begin() + ptrdiff_t(a), last = spans.begin() + ptrdiff_t(b);
        if (!std::is_sorted(first, last, [](const TSpan& p, const TSpan& q) { return p.Left < q.Left; }))
            std::sort(first, last, [](const TSpan& p, const TSpan& q) { return p.Left < q.Left; });
        // Packing in place works because out never passes a, the first unread span.
        spans[out] = spans[a];
        for (size_t k = a + 1; k < b; ++k) {
            // Touching spans merge too: 0..5 and 5..8 become 0..8. The maximum keeps a long span
            // that encloses a later short one.
            if (spans[k].Left <= spans[out].Right)
                spans[out].Right = std::max(spans[out].Right, spans[k].Right);
            else
                spans[++out] = spans[k];
        }
        ++out;
    }
    r.rowStart_[rows] = uint32_t(out);
    // Copied rather than moved, so the work buffer goes back to the thread with its capacity.
    r.spans_.assign(spans.begin(), spans.begin() + ptrdiff_t(out));
    r.trim();
    return r;
}

void TRegion::trim() {
    // Every empty region takes this one form, the same as a default-constructed one.
    if (spans_.empty()) {
        top_ = 0;
        rowStart_.clear();
        return;
    }
    // At least one row has a span here, which is what stops both loops. Offsets 0, 0, 2, 3, 3
    // become 0, 2, 3 and top_ moves down by 1.
    size_t first = 0, last = rowStart_.size() - 1;  // rows first .. last - 1
    while (rowStart_[first + 1] == rowStart_[first]) ++first;
    while (rowStart_[last - 1] == rowStart_[last]) --last;
    if (first == 0 && last == rowStart_.size() - 1) return;
    std::vector<uint32_t> rows(rowStart_.begin() + ptrdiff_t(first), rowStart_.begin() + ptrdiff_t(last) + 1);
    const uint32_t base = rows.front();
    for (auto& v : rows) v -= base;
    spans_.erase(spans_.begin() + rowStart_[last], spans_.end());
    spans_.erase(spans_.begin(), spans_.begin() + base);
    rowStart_ = std::move(rows);
    top_ += int32_t(first);
}

TRegion TRegion::FromRect(const TRect& rect) {
    return FromRects(&rect, 1);
}

TRegion TRegion::FromRects(const TRect* rects, size_t count) {
    int32_t top = INT32_MAX, bottom = INT32_MIN;
    for (size_t i = 0; i < count; ++i) {
        if (rects[i].IsEmpty()) continue;
        checkCoordinate(rects[i].Left);
        checkCoordinate(rects[i].Right);
        // Top and Bottom go unchecked here because the builder's constructor checks the outermost
        // ones.
        top = std::min(top, rects[i].Top);
        bottom = std::max(bottom, rects[i].Bottom);
    }
    if (top >= bottom) return TRegion();
    TBuilder b(top, bottom);
    size_t spans = 0;
    for (size_t i = 0; i < count; ++i)
        if (!rects[i].IsEmpty()) spans += size_t(rects[i].Height());
    b.Reserve(spans);
    for (size_t i = 0; i < count; ++i) {
        const TRect& r = rects[i];
        if (r.IsEmpty()) continue;
        for (int32_t y = r.Top; y < r.Bottom; ++y) b.Add(y, r.Left, r.Right);
    }
    return b.Finish();
}

TRegion TRegion::RoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t ew, int32_t eh) {
    if (right <= left || bottom <= top) return TRegion();
    for (int32_t v : {left, top, right, bottom}) checkCoordinate(v);
    const int64_t w = int64_t(right) - left, h = int64_t(bottom) - top;
    ew = int32_t(std::clamp<int64_t>(ew, 0, w));
    eh = int32_t(std::clamp<int64_t>(eh, 0, h));
    if (ew == 0 || eh == 0) return FromRect(Rect(left, top, right, bottom));
    // Doubled coordinates of the inner rectangle.
    const int64_t L2 = 2 * int64_t(left) + ew, R2 = 2 * int64_t(right) - ew;
    const int64_t T2 = 2 * int64_t(top) + eh, B2 = 2 * int64_t(bottom) - eh;
    // Sides may reach 2^25, so the product of two squares may need about 100 bits.
    const int128 ew2 = int128(ew) * ew, eh2 = int128(eh) * eh;
    TBuilder b(top, bottom);
    for (int32_t y = top; y < bottom; ++y) {
        const int64_t py = 2 * int64_t(y) + 1;
        // Zero on rows level with the inner rectangle, where d comes out as ew and the row spans
        // the full width.
        const int64_t dy = std::max<int64_t>({0, T2 - py, py - B2});
        // The largest dx with dx^2 eh^2 <= ew^2 (eh^2 - dy^2).
        const int128 rhs = ew2 * (eh2 - int128(dy) * dy);
        if (rhs < 0) continue;
        // The floating-point root is only a first guess; the integer loops below settle it
        // exactly. For an ellipse in 0, 0, 4, 4, row 0 has dy = 3 and rhs = 112, so d = 2 and
        // pixels 1 and 2 are covered.
        int64_t d = int64_t(std::sqrt(double(rhs) / double(eh2)));
        while (d > 0 && int128(d) * d * eh2 > rhs) --d;
        while (int128(d + 1) * (d + 1) * eh2 <= rhs) ++d;
        // Pixels whose doubled centre 2x + 1 lies in L2 - d .. R2 + d.
        const int64_t x0 = ceilDiv(L2 - d - 1, 2), x1 = floorDiv(R2 + d - 1, 2) + 1;
        b.Add(y, int32_t(std::max<int64_t>(x0, left)), int32_t(std::min<int64_t>(x1, right)));
    }
    return b.Finish();
}

TRegion TRegion::Ellipse(const TRect& rect) {
    return RoundRect(rect.Left, rect.Top, rect.Right, rect.Bottom, rect.Width(), rect.Height());
}

TRegion TRegion::Polygon(const TPoint* points, size_t count, TPolyFillMode mode) {
    if (count < 3) return TRegion();
    int32_t top = INT32_MAX, bottom = INT32_MIN;
    for (size_t i = 0; i < count; ++i) {
        checkCoordinate(points[i].X);
        checkCoordinate(points[i].Y);
        top = std::min(top, points[i].Y);
        bottom = std::max(bottom, points[i].Y);
    }
    if (top >= bottom) return TRegion();
    struct Edge {
        int64_t x0, y0, x1, y1;
        int dir;
    };
    std::vector<Edge> edges;
    edges.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const TPoint a = points[i], c = points[(i + 1) % count];
        // A horizontal edge never crosses the height of a pixel centre.
        if (a.Y == c.Y) continue;
        // Edges are stored top to bottom, which keeps the divisor below positive as ceilDiv
        // requires; dir remembers the way the outline ran.
        if (a.Y < c.Y)
            edges.push_back({a.X, a.Y, c.X, c.Y, 1});
        else
            edges.push_back({c.X, c.Y, a.X, a.Y, -1});
    }
    struct Crossing {
        int64_t x;  // first pixel whose centre is at or right of the crossing
        int dir;
    };
    std::vector<Crossing> xs;
    TBuilder b(top, bottom);
    for (int32_t y = top; y < bottom; ++y) {
        xs.clear();
        const int64_t yc2 = 2 * int64_t(y) + 1;
        for (const Edge& e : edges) {
            // yc2 is odd and doubled vertex heights are even, so equality cannot occur and a
            // vertex shared by two edges is neither missed nor counted twice.
            if (yc2 < 2 * e.y0 || yc2 > 2 * e.y1) continue;
            // Crossing at xc = num / den; the first pixel with 2x + 1 >= 2 xc is
            // ceil((2 num - den) / (2 den)).
            const int64_t dy = e.y1 - e.y0;
            // For the edge (0, 0) to (3, 2), row 0 gives num = 3 and den = 4, a crossing at 0.75;
            // ceilDiv(2, 8) = 1 is the first pixel with its centre beyond it.
            const int64_t num = 2 * e.x0 * dy + (yc2 - 2 * e.y0) * (e.x1 - e.x0);
            const int64_t den = 2 * dy;
            xs.push_back({ceilDiv(2 * num - den, 2 * den), e.dir});
        }
        std::sort(xs.begin(), xs.end(), [](const Crossing& p, const Crossing& q) { return p.x < q.x; });
        int wind = 0;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            // Crossings at 0, 2, 5, 9 with directions 1, 1, -1, -1 give winding sums 1, 2, 1, so
            // 0..9 is filled once Finish joins the pieces. Alternate fill counts 1, 2, 3 and
            // leaves 2..5 out.
            wind += mode == TPolyFillMode::WINDING ? xs[i].dir : 1;
            const bool inside = mode == TPolyFillMode::WINDING ? wind != 0 : (wind & 1) != 0;
            if (inside) b.Add(y, int32_t(xs[i].x), int32_t(xs[i + 1].x));
        }
    }
    return b.Finish();
}

TRegion TRegion::Combine(const TRegion& a, const TRegion& b, TRegionOp op) {
    if (a.IsEmpty() && b.IsEmpty()) return TRegion();
    int32_t top, bottom;
    // An empty region reports rows 0..0, which would wrongly stretch the range to row 0 if it took
    // part in the minimum and maximum.
    if (a.IsEmpty()) {
        top = b.Top(), bottom = b.Bottom();
    } else if (b.IsEmpty()) {
        top = a.Top(), bottom = a.Bottom();
    } else {
        top = std::min(a.Top(), b.Top());
        bottom = std::max(a.Bottom(), b.Bottom());
    }
    TRegion r;
    r.top_ = top;
    r.rowStart_.reserve(size_t(bottom - top) + 1);
    r.rowStart_.push_back(0);
    for (int32_t y = top; y < bottom; ++y) {
        combineRow(a.RowSpans(y), b.RowSpans(y), op, r.spans_);
        // Pushed for rows without spans as well, since RowSpans finds a row by its position in
        // this array.
        r.rowStart_.push_back(uint32_t(r.spans_.size()));
    }
    r.trim();
    return r;
}

void TRegion::Offset(int32_t dx, int32_t dy) {
    if (IsEmpty()) return;
    const TRect b = Bounds();
    // All four limits are tested before anything moves, so a throw leaves the region as it was.
    checkCoordinate(int64_t(b.Left) + dx);
    checkCoordinate(int64_t(b.Right) + dx);
    checkCoordinate(int64_t(b.Top) + dy);
    checkCoordinate(int64_t(b.Bottom) + dy);
    top_ += dy;
    for (TSpan& s : spans_) {
        s.Left += dx;
        s.Right += dx;
    }
}

TRect TRegion::Bounds() const {
    if (IsEmpty()) return TRect{};
    int32_t l = INT32_MAX, r = INT32_MIN;
    for (int32_t y = 0; y < Rows(); ++y) {
        // Rows between the first and last may be empty and have no span to read. In the others,
        // sorted disjoint spans put the smallest Left first and the largest Right last.
        if (rowStart_[size_t(y)] == rowStart_[size_t(y) + 1]) continue;
        l = std::min(l, spans_[rowStart_[size_t(y)]].Left);
        r = std::max(r, spans_[rowStart_[size_t(y) + 1] - 1].Right);
    }
    return Rect(l, top_, r, Bottom());
}

TRegion::TRowSpans TRegion::RowSpans(int32_t y) const {
    if (y < top_ || y >= Bottom()) return {};
    const size_t i = size_t(y - top_);
    // Equal offsets give an empty range. The pointers lead into spans_, so they hold only until
    // the region is changed or destroyed.
    return {spans_.data() + rowStart_[i], spans_.data() + rowStart_[i + 1]};
}

bool TRegion::Contains(int32_t x, int32_t y) const {
    for (const TSpan& s : RowSpans(y))
        if (x >= s.Left && x < s.Right) return true;
    return false;
}

int64_t TRegion::Area() const {
    int64_t a = 0;
    for (const TSpan& s : spans_) a += int64_t(s.Right) - s.Left;
    return a;
}

// Comparing the arrays is enough because touching spans are merged and blank outer rows trimmed,
// leaving one form for each set of pixels.
bool operator==(const TRegion& a, const TRegion& b) {
    return a.top_ == b.top_ && a.rowStart_ == b.rowStart_ && a.spans_ == b.spans_;
}

}  // namespace zv
