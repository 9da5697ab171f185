#pragma once
// TRegion: a set of pixels, held as a sorted list of spans for every row, in the manner of the
// platform's clip regions. A clipped copy is then a loop over the spans of each row.
//
// Which pixels a shape covers (every shape decides by the centre (x + 1/2, y + 1/2) of pixel (x, y),
// computed exactly in integers):
// - Rectangle (l, t, r, b): the pixels l <= x < r and t <= y < b. An empty rectangle covers nothing.
// - Rounded rectangle (l, t, r, b, ew, eh): the pixels of the rectangle whose centre lies inside or on
//   the outline made of the rectangle with its corners cut by quarter ellipses ew wide and eh high
//   (ew is limited to r - l and eh to b - t; a zero ew or eh leaves a plain rectangle). Measured in
//   doubled coordinates, the centre (2x + 1, 2y + 1) is dx and dy away from the inner rectangle
//   (2l + ew .. 2r - ew, 2t + eh .. 2b - eh), and is covered when dx^2 eh^2 + dy^2 ew^2 <= ew^2 eh^2.
// - Ellipse in (l, t, r, b): the rounded rectangle (l, t, r, b, r - l, b - t), so a centre on the
//   ellipse itself is inside.
// - Polygon: the points joined in order and closed back to the first. A horizontal ray from a pixel
//   centre towards smaller x crosses the edges that span the centre's height (centres never lie at a
//   vertex's height); a crossing exactly at the centre counts as crossed, so a left edge through a
//   centre takes the pixel in and a right edge leaves it out. Alternate fill covers a centre with an
//   odd number of crossings, winding fill a centre whose crossings, counted +1 for edges that go
//   down and -1 for edges that go up, do not sum to 0.
// - Combinations are exact set operations on the pixels; offsets move every pixel.
//
// Shapes are limited to coordinates within +-kRegionLimit; larger ones raise EOutOfMemory (no
// picture of the program comes near).

#include <cstdint>
#include <vector>

#include "platform/graphics/types.h"

namespace zv {

constexpr int32_t kRegionLimit = 1 << 24;

enum class TPolyFillMode { ALTERNATE = 1, WINDING = 2 };
// The operations of CombineRgn.
enum class TRegionOp { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4 };

// Pixels Left <= x < Right of one row.
struct TSpan {
    int32_t Left = 0;
    int32_t Right = 0;
    friend bool operator==(const TSpan&, const TSpan&) = default;
};

class TRegion {
public:
    TRegion() = default;

    static TRegion FromRect(const TRect& rect);
    static TRegion RoundRect(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t ew, int32_t eh);
    static TRegion Ellipse(const TRect& rect);
    static TRegion Polygon(const TPoint* points, size_t count, TPolyFillMode mode);
    static TRegion Polygon(const std::vector<TPoint>& points, TPolyFillMode mode) {
        return Polygon(points.data(), points.size(), mode);
    }
    // The union of a list of rectangles (empty ones add nothing), in one pass.
    static TRegion FromRects(const TRect* rects, size_t count);
    static TRegion FromRects(const std::vector<TRect>& rects) { return FromRects(rects.data(), rects.size()); }
    static TRegion Combine(const TRegion& a, const TRegion& b, TRegionOp op);

    void Offset(int32_t dx, int32_t dy);
    bool IsEmpty() const { return spans_.empty(); }
    // The smallest rectangle around every pixel; empty for an empty region.
    TRect Bounds() const;
    bool Contains(int32_t x, int32_t y) const;
    int64_t Area() const;

    // Rows Top() .. Bottom() - 1 may hold spans; the spans of a row are sorted, disjoint and never
    // touch. RowSpans gives an empty range outside those rows.
    int32_t Top() const { return top_; }
    int32_t Bottom() const { return top_ + Rows(); }
    int32_t Rows() const { return rowStart_.empty() ? 0 : int32_t(rowStart_.size() - 1); }
    struct TRowSpans {
        const TSpan* First = nullptr;
        const TSpan* Last = nullptr;
        const TSpan* begin() const { return First; }
        const TSpan* end() const { return Last; }
        bool empty() const { return First == Last; }
    };
    TRowSpans RowSpans(int32_t y) const;

    friend bool operator==(const TRegion& a, const TRegion& b);

    // Collects spans row by row, then packs them into a region. Spans may come in any order and
    // overlap; Finish sorts and merges them.
    class TBuilder {
    public:
        TBuilder(int32_t top, int32_t bottom);
        ~TBuilder();
        TBuilder(const TBuilder&) = delete;
        TBuilder& operator=(const TBuilder&) = delete;
        void Add(int32_t y, int32_t left, int32_t right);
        void Reserve(size_t spans) { entries_.reserve(spans); }
        TRegion Finish();

    private:
        struct Entry {
            int32_t Y, Left, Right;
        };
        int32_t top_, bottom_;
        // Work space borrowed from the thread for the builder's life: regions are built for every
        // frame of a transition, and fresh large blocks would be paged in again each time.
        std::vector<Entry> entries_;
        std::vector<TSpan> spans_;
        std::vector<uint32_t> fill_;
        static std::vector<Entry>& spareEntries();
        static std::vector<TSpan>& spareSpans();
        static std::vector<uint32_t>& spareFill();
    };

private:
    int32_t top_ = 0;
    std::vector<uint32_t> rowStart_;  // Rows() + 1 offsets into spans_
    std::vector<TSpan> spans_;
    // Drops empty rows at both ends.
    void trim();
};

}  // namespace zv
