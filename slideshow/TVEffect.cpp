#include "slideshow/TVEffect.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/graphics/cpuclones.h"
#include "slideshow/TVEffectFamilies.h"

namespace zv {

namespace {

using Family = void (*)(int32_t, TFrameBitmap&, const TFrameBitmap&, int32_t, int32_t, int32_t, int32_t, int32_t,
                        TEffectRandom&);
constexpr Family Block = &effects::BlockEffect;
constexpr Family Region = &effects::RegionEffect;
constexpr Family Pixel = &effects::PixelEffect;

template <Family F, int32_t Style>
void row(TFrameBitmap& D, const TFrameBitmap& I, int32_t W, int32_t H, int32_t X, int32_t Y, int32_t P,
         TEffectRandom& rand) {
    F(Style, D, I, W, H, X, Y, P, rand);
}

uint8_t clampByte(int32_t v) {
    return uint8_t(std::clamp(v, 0, 255));
}

// Adds d to blue, green and red of a pixel, each kept in 0..255.
void addToPixel(TColor32& p, int32_t d) {
    const uint32_t b = clampByte(int32_t(p & 0xFF) + d), g = clampByte(int32_t((p >> 8) & 0xFF) + d),
                   r = clampByte(int32_t((p >> 16) & 0xFF) + d);
    p = (p & 0xFF000000u) | (r << 16) | (g << 8) | b;
}

// The offsets of a ramp of n steps starting at -amount. With amount > n / 2 the value moves by
// amount / half per step, rising for the first riseSteps steps and falling after; otherwise it
// moves by 1 after every (half / amount) steps, rising while the step count is below half.
std::vector<int32_t> rampOffsets(int32_t amount, int32_t n, int32_t riseSteps) {
    const int32_t half = n / 2;
    std::vector<int32_t> out(static_cast<size_t>(n));
    int32_t v = -amount;
    if (amount > half) {
        const int32_t d = amount / half;
        for (int32_t i = 1; i <= n; ++i) {
            out[size_t(i - 1)] = v;
            v += i <= riseSteps ? d : -d;
        }
    } else {
        const int32_t every = half / amount;
        for (int32_t i = 1; i <= n; ++i) {
            out[size_t(i - 1)] = v;
            if (i % every == 0) v += i < half ? 1 : -1;
        }
    }
    return out;
}

// d + (s - d) w / 256 rounded down is (s w + d (256 - w)) / 256 rounded down, at most 255 * 256 for
// w in 0..256, so blue and red share one 32-bit product in two 16-bit halves and green takes
// another; the fourth byte stays.
ZV_CPU_CLONES void blendRow(TColor32* d, const TColor32* s, int32_t n, uint32_t w) {
    const uint32_t k = 256 - w;
    for (int32_t x = 0; x < n; ++x) {
        const uint32_t dv = d[x], sv = s[x];
        const uint32_t rb = (((sv & 0x00FF00FFu) * w + (dv & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu;
        const uint32_t g = ((((sv >> 8) & 0xFFu) * w + ((dv >> 8) & 0xFFu) * k) >> 8) << 8;
        d[x] = (dv & 0xFF000000u) | rb | g;
    }
}

}  // namespace

void TRandomGenerator::Randomize() {
    Seed = uint32_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

const TEffect TVEffects[kEffectCount + 1] = {
    {"Custom", nullptr},
    {"Expand from right", &row<Block, 1>},
    {"Expand from left", &row<Block, 2>},
    {"Slide in from right", &row<Block, 3>},
    {"Slide in from left", &row<Block, 4>},
    {"Reveal from left", &row<Block, 5>},
    {"Reveal from right", &row<Block, 6>},
    {"Expand in from right", &row<Block, 7>},
    {"Expand in from left", &row<Block, 8>},
    {"Expand in to middle", &row<Block, 9>},
    {"Expand out from middle", &row<Block, 10>},
    {"Reveal out from middle", &row<Block, 11>},
    {"Reveal in from sides", &row<Block, 12>},
    {"Expand in from sides", &row<Block, 13>},
    {"Unroll from left", &row<Block, 14>},
    {"Unroll from right", &row<Block, 15>},
    {"Build up from right", &row<Block, 16>},
    {"Build up from left", &row<Block, 17>},
    {"Expand from bottom", &row<Block, 18>},
    {"Expand from top", &row<Block, 19>},
    {"Slide in from bottom", &row<Block, 20>},
    {"Slide in from top", &row<Block, 21>},
    {"Reveal from top", &row<Block, 22>},
    {"Reveal from bottom", &row<Block, 23>},
    {"Expand in from bottom", &row<Block, 24>},
    {"Expand in from top", &row<Block, 25>},
    {"Expand in to middle (horiz)", &row<Block, 26>},
    {"Expand out from middle (horiz)", &row<Block, 27>},
    {"Reveal from middle (horiz)", &row<Block, 28>},
    {"Slide in from top / bottom", &row<Block, 29>},
    {"Expand in from top / bottom", &row<Block, 30>},
    {"Unroll from top", &row<Block, 31>},
    {"Unroll from bottom", &row<Block, 32>},
    {"Expand from bottom", &row<Block, 33>},
    {"Expand in from top", &row<Block, 34>},
    {"Expand from bottom right", &row<Block, 35>},
    {"Expand from top right", &row<Block, 36>},
    {"Expand from top left", &row<Block, 37>},
    {"Expand from bottom left", &row<Block, 38>},
    {"Slide in from bottom right", &row<Block, 39>},
    {"Slide in from top right", &row<Block, 40>},
    {"Slide in from top left", &row<Block, 41>},
    {"Slide in from bottom left", &row<Block, 42>},
    {"Reveal from top left", &row<Block, 43>},
    {"Reveal from bottom left", &row<Block, 44>},
    {"Reveal from bottom right", &row<Block, 45>},
    {"Reveal from top right", &row<Block, 46>},
    {"Appear and Contract to top left", &row<Block, 47>},
    {"Appear and Contract to bottom left", &row<Block, 48>},
    {"Appear and Contract to bottom right", &row<Block, 49>},
    {"Appear and Contract to top right", &row<Block, 50>},
    {"Appear and Contract to middle", &row<Block, 51>},
    {"Expand out from centre", &row<Block, 52>},
    {"Reveal out from centre", &row<Block, 53>},
    {"Reveal in to centre", &row<Block, 54>},
    {"Quarters Reveal in to middle", &row<Block, 55>},
    {"Quarters Expand to middle", &row<Block, 56>},
    {"Quarters Slide in to middle", &row<Block, 57>},
    {"Curved Reveal from left", &row<Region, 58>},
    {"Curved Reveal from right", &row<Region, 59>},
    {"Bars in from right", &row<Region, 60>},
    {"Bars in from left", &row<Region, 61>},
    {"Bars left then right", &row<Region, 62>},
    {"Bars right then left", &row<Region, 63>},
    {"Bars from both sides", &row<Region, 64>},
    {"Uneven shred from right", &row<Region, 65>},
    {"Uneven shred from left", &row<Region, 66>},
    {"Uneven shred out from middle (horiz)", &row<Region, 67>},
    {"Uneven shred in to middle (horiz)", &row<Region, 68>},
    {"Curved Reveal from top", &row<Region, 69>},
    {"Curved Reveal from bottom", &row<Region, 70>},
    {"Bars from bottom", &row<Region, 71>},
    {"Bars from top", &row<Region, 72>},
    {"Bars top then bottom", &row<Region, 73>},
    {"Bars bottom then top", &row<Region, 74>},
    {"Bars from top and bottom", &row<Region, 75>},
    {"Unven shred from bottom", &row<Region, 76>},
    {"Uneven shred from top", &row<Region, 77>},
    {"Uneven shred from horizon", &row<Region, 78>},
    {"Uneven shred in to horizon", &row<Region, 79>},
    {"Curved reveal from top left", &row<Region, 80>},
    {"Curved reveal from top right", &row<Region, 81>},
    {"Curved reveal from bottom left", &row<Region, 82>},
    {"Curved reveal from bottom right", &row<Region, 83>},
    {"Elliptic reveal out from centre", &row<Region, 84>},
    {"Elliptic reveal in to centre", &row<Region, 85>},
    {"Criss Cross reveal from bottom right", &row<Region, 86>},
    {"Criss Cross reveal from top right", &row<Region, 87>},
    {"Criss Cross reveal from bottom left", &row<Region, 88>},
    {"Criss Cross reveal from top left", &row<Region, 89>},
    {"Criss Cross reveal bounce from top left", &row<Region, 90>},
    {"Criss Cross reveal bounce from bottom left", &row<Region, 91>},
    {"Criss Cross reveal bounce from top right", &row<Region, 92>},
    {"Criss Cross reveal bounce from bottom right", &row<Region, 93>},
    {"Criss Cross reveal from right top and bottom", &row<Region, 94>},
    {"Criss Cross reveal from left top and bottom", &row<Region, 95>},
    {"Criss Cross reveal from left right and bottom", &row<Region, 96>},
    {"Criss Cross reveal from left right and top", &row<Region, 97>},
    {"Criss Cross reveal from top left right and bottom", &row<Region, 98>},
    {"Criss Cross reveal from bottom left top right", &row<Region, 99>},
    {"Uneven shred from bottom and right", &row<Region, 100>},
    {"Uneven shred from top and right", &row<Region, 101>},
    {"Uneven shred from bottom and left", &row<Region, 102>},
    {"Uneven shred from top and left", &row<Region, 103>},
    {"Uneven shred from horiz and right", &row<Region, 104>},
    {"Uneven shred from horiz and left", &row<Region, 105>},
    {"Uneven shred from bottom and vert middle", &row<Region, 106>},
    {"Uneven shred from top and vert middle", &row<Region, 107>},
    {"Uneven shred from centre", &row<Region, 108>},
    {"Uneven shred to centre", &row<Region, 109>},
    {"Reveal diagonal from top left", &row<Region, 110>},
    {"Reveal diagonal from top right", &row<Region, 111>},
    {"Reveal diagonal from bottom left", &row<Region, 112>},
    {"Reveal diagonal from bottom right", &row<Region, 113>},
    {"Diagonal sweep from top left bottom right anticlockwise", &row<Region, 114>},
    {"Diagonal sweep from top left bottom right clockwise", &row<Region, 115>},
    {"Starburst clockwise from center", &row<Region, 116>},
    {"Starburst anticlockwise from center", &row<Region, 117>},
    {"Triangular shred", &row<Region, 118>},
    {"Fade", &row<Pixel, 119>},
    {"Pivot from top left", &row<Pixel, 120>},
    {"Pivot from bottom left", &row<Pixel, 121>},
    {"Pivot from top right", &row<Pixel, 122>},
    {"Pivot from bottom right", &row<Pixel, 123>},
    {"Speckle appear from right", &row<Region, 124>},
    {"Speckle appear from left", &row<Region, 125>},
    {"Speckle appear from bottom", &row<Region, 126>},
    {"Speckle appear from top", &row<Region, 127>},
    {"Random squares appear", &row<Region, 128>},
    {"Push right", &row<Block, 129>},
    {"Push left", &row<Block, 130>},
    {"Push and squeeze right", &row<Block, 131>},
    {"Push and squeeze left", &row<Block, 132>},
    {"Push down", &row<Block, 133>},
    {"Push up", &row<Block, 134>},
    {"Push and sqeeze down", &row<Block, 135>},
    {"Push and sqeeze up", &row<Block, 136>},
    {"Blind vertically", &row<Region, 137>},
    {"Blind horizontally", &row<Region, 138>},
    {"Uneven blind from left", &row<Region, 139>},
    {"Uneven blind from right", &row<Region, 140>},
    {"Uneven blind from top", &row<Region, 141>},
    {"Uneven blind from bottom", &row<Region, 142>},
    {"Rectangular shred", &row<Region, 143>},
    {"Sweep clockwise", &row<Region, 144>},
    {"Sweep anticlockwise", &row<Region, 145>},
    {"Rectangles apear from left and disapear to right", &row<Region, 146>},
    {"Rectangles apear from right and disapear to left", &row<Region, 147>},
    {"Rectangles apear from up and disapear to bottom", &row<Region, 148>},
    {"Rectangles apear from bottom and disapear to up", &row<Region, 149>},
    {"Rotational rectangle in center", &row<Region, 150>},
    {"Rotational star in center", &row<Region, 151>},
    {"Spiral rectangle", &row<Region, 152>},
    {"Circular shred", &row<Region, 153>},
    {"Reveal V from left", &row<Region, 154>},
    {"Reveal V from right", &row<Region, 155>},
    {"Reveal V from top", &row<Region, 156>},
    {"Reveal V from bottom", &row<Region, 157>},
    {"Bow Tie Horizontal", &row<Region, 158>},
    {"Bow Tie Vertical", &row<Region, 159>},
    {"Diagonal Cross In", &row<Region, 160>},
    {"Diagonal Cross Out", &row<Region, 161>},
    {"Zigzag Horizontal", &row<Region, 162>},
    {"Zigzag Vertical", &row<Region, 163>},
    {"Diamond shred", &row<Region, 164>},
    {"Reveal diamond out from centre", &row<Region, 165>},
    {"Reveal diamond in to centre", &row<Region, 166>},
    {"Diagonal Box Out", &row<Region, 167>},
    {"Pixelate", &row<Pixel, 168>},
    {"Dissolve", &row<Pixel, 169>},
    {"Random Bars Horizontal", &row<Pixel, 170>},
    {"Random Bars Vertical", &row<Pixel, 171>},
    {"Channel Mix", &row<Pixel, 172>},
};

int32_t EffectByName(const std::string& name) {
    auto same = [&](const char* s) {
        const size_t n = std::strlen(s);
        if (n != name.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(uint8_t(s[i])) != std::tolower(uint8_t(name[i]))) return false;
        return true;
    };
    for (int32_t i = 0; i <= kEffectCount; ++i)
        if (same(TVEffects[i].Name)) return i;
    return -1;
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return 0;
    const int64_t p = int64_t(a) * b;
    const bool neg = (p < 0) != (c < 0);
    const int64_t q = (std::abs(p) + std::abs(int64_t(c)) / 2) / std::abs(int64_t(c));
    return int32_t(neg ? -q : q);
}

void ProgressToPixels(int32_t W, int32_t H, int32_t progress, int32_t& X, int32_t& Y) {
    if (H > W) {
        Y = MulDiv(H, progress, 100);
        X = MulDiv(Y, W, H);
    } else {
        X = MulDiv(W, progress, 100);
        Y = MulDiv(X, H, W);
    }
}

void ComposeTransitionFrame(TFrameBitmap& media, const TFrameBitmap& oldPic, const TFrameBitmap& newPic, int32_t style,
                            int32_t progress, TEffectRandom& rand) {
    const int32_t W = newPic.Width(), H = newPic.Height();
    style = std::clamp(style, 0, kEffectCount);
    progress = std::clamp(progress, 0, 100);
    media.SelectClipRgn(nullptr);
    media.SetViewportOrg(0, 0);
    int32_t CX = 0, CY = 0;
    double angle = 0;
    if (progress > 0 && progress < 100 && effects::PivotOf(style, W, H, progress, CX, CY, angle) &&
        std::min(oldPic.Width(), media.Width()) >= W && std::min(oldPic.Height(), media.Height()) >= H) {
        // The turned picture covers most of a pivot's frame: each row takes the old picture only
        // beside the turned run, so no pixel is written twice.
        DrawRotated(media, newPic, CX, CY, angle, &oldPic);
        return;
    }
    media.CopyRect(0, 0, oldPic, Rect(0, 0, W, H));
    if (progress == 100) {
        media.CopyRect(0, 0, newPic, Rect(0, 0, W, H));
    } else if (progress > 0 && style > 0 && W > 0 && H > 0) {
        int32_t X = 0, Y = 0;
        ProgressToPixels(W, H, progress, X, Y);
        TVEffects[style].Proc(media, newPic, W, H, X, Y, progress, rand);
        media.SelectClipRgn(nullptr);
        media.SetViewportOrg(0, 0);
    }
}

void TComplexRegion::Clear() {
    rects_.clear();
    rects_.shrink_to_fit();
    capacity_ = 0;
    bounds_ = TRect{INT32_MAX, INT32_MAX, -INT32_MAX, -INT32_MAX};
}

void TComplexRegion::AddRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    // The list's capacity grows in steps of 500 rectangles; the storage beneath grows as the
    // standard vector does, so a long list is not copied once per step.
    if (int32_t(rects_.size()) == capacity_) capacity_ += 500;
    rects_.push_back(TRect{left, top, right, bottom});
    bounds_ = TRect{std::min(bounds_.Left, left), std::min(bounds_.Top, top), std::max(bounds_.Right, right),
                    std::max(bounds_.Bottom, bottom)};
}

namespace {

// A sweep down the rows through a list of rectangles clipped to W by H: the rectangles by their top
// row, and those across the current row sorted by their left edge, whose union on that row is a
// few runs. The runs are joined anew only on a row where a rectangle starts or ends, so a list of
// tall rectangles costs little per row. The lists live per thread (slot tells the two sweeps of a
// copy apart), so that a frame allocates nothing once the first is drawn.
class TRowSweep {
public:
    TRowSweep(const std::vector<TRect>& list, int32_t W, int32_t H, int slot) : lists_(scratch(slot)) {
        std::vector<TRect>& rects = lists_.rects;
        rects.clear();
        for (const TRect& r : list) {
            const TRect c{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, W), std::min(r.Bottom, H)};
            if (!c.IsEmpty()) rects.push_back(c);
        }
        std::sort(rects.begin(), rects.end(),
                  [](const TRect& a, const TRect& b) { return a.Top != b.Top ? a.Top < b.Top : a.Left < b.Left; });
        lists_.active.clear();
        lists_.runs.clear();
    }

    // Steps to the next row that a rectangle crosses; false past the last rectangle.
    bool Next() {
        changed_ = false;
        if (++y_ < until_) return true;
        std::vector<TRect>&rects = lists_.rects, &active = lists_.active, &merged = lists_.merged;
        size_t kept = 0;
        for (const TRect& r : active)
            if (r.Bottom > y_) active[kept++] = r;
        active.resize(kept);
        if (active.empty()) {
            if (next_ == rects.size()) return false;
            y_ = rects[next_].Top;
        }
        if (next_ < rects.size() && rects[next_].Top == y_) {
            size_t last = next_;
            while (last < rects.size() && rects[last].Top == y_) ++last;
            merged.clear();
            std::merge(active.begin(), active.end(), rects.begin() + ptrdiff_t(next_), rects.begin() + ptrdiff_t(last),
                       std::back_inserter(merged), [](const TRect& a, const TRect& b) { return a.Left < b.Left; });
            active.swap(merged);
            next_ = last;
        }
        std::vector<TSpan>& runs = lists_.runs;
        runs.clear();
        TSpan run{active[0].Left, active[0].Right};
        until_ = next_ < rects.size() ? rects[next_].Top : INT32_MAX;
        for (const TRect& r : active) {
            if (r.Left > run.Right) {
                runs.push_back(run);
                run = TSpan{r.Left, r.Right};
            } else {
                run.Right = std::max(run.Right, r.Right);
            }
            until_ = std::min(until_, r.Bottom);
        }
        runs.push_back(run);
        changed_ = true;
        return true;
    }

    int32_t Row() const { return y_; }
    // The runs of the union on the current row, left to right with a gap between any two.
    const std::vector<TSpan>& Runs() const { return lists_.runs; }
    // Whether the runs differ from those of the row before.
    bool Changed() const { return changed_; }

private:
    struct Lists {
        std::vector<TRect> rects, active, merged;
        std::vector<TSpan> runs;
    };
    static Lists& scratch(int slot) {
        thread_local Lists lists[2];
        return lists[slot];
    }
    Lists& lists_;
    size_t next_ = 0;
    // The current row, and the first row below it where a rectangle starts or ends.
    int32_t y_ = -2, until_ = -1;
    bool changed_ = false;
};

void copyRuns(TColor32* out, const TColor32* in, const std::vector<TSpan>& runs) {
    for (const TSpan& r : runs) std::memcpy(out + r.Left, in + r.Left, size_t(r.Right - r.Left) * 4);
}

}  // namespace

void TComplexRegion::CopyThrough(TFrameBitmap& Display, const TBitmap32& Image) const {
    const int32_t W = std::min(Display.Width(), Image.Width()), H = std::min(Display.Height(), Image.Height());
    for (TRowSweep sweep(rects_, W, H, 0); sweep.Next();)
        copyRuns(Display.ScanLine(sweep.Row()), Image.ScanLine(sweep.Row()), sweep.Runs());
}

void TComplexRegion::CopyThroughBoth(TFrameBitmap& Display, const TBitmap32& Image, const TComplexRegion& other) const {
    const int32_t W = std::min(Display.Width(), Image.Width()), H = std::min(Display.Height(), Image.Height());
    TRowSweep a(rects_, W, H, 0), b(other.rects_, W, H, 1);
    thread_local std::vector<TSpan> common;
    common.clear();
    bool stale = true;
    if (!a.Next() || !b.Next()) return;
    for (;;) {
        // Rows that only one list crosses have nothing in common.
        if (a.Row() != b.Row()) {
            stale = true;
            if (!(a.Row() < b.Row() ? a.Next() : b.Next())) return;
            continue;
        }
        if (stale || a.Changed() || b.Changed()) {
            common.clear();
            const std::vector<TSpan>&runsA = a.Runs(), &runsB = b.Runs();
            for (auto i = runsA.begin(), j = runsB.begin(); i != runsA.end() && j != runsB.end();) {
                const int32_t left = std::max(i->Left, j->Left), right = std::min(i->Right, j->Right);
                if (left < right) common.push_back(TSpan{left, right});
                if (i->Right < j->Right)
                    ++i;
                else
                    ++j;
            }
            stale = false;
        }
        copyRuns(Display.ScanLine(a.Row()), Image.ScanLine(a.Row()), common);
        if (!a.Next() || !b.Next()) return;
    }
}

TRegion CreatePolygonRegion(const std::vector<TPoint>& points) {
    return TRegion::Polygon(points, TPolyFillMode::WINDING);
}

TRegion CreateBarsRegion(int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode, int32_t VMode) {
    TComplexRegion list;
    AddBarsRects(list, XExtent, YExtent, W, H, HMode, VMode);
    return list.CreateRegion();
}

void AddBarsRects(TComplexRegion& list, int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode,
                  int32_t VMode) {
    const int32_t B = std::min(W, H) / 50 + 1;
    if (HMode != 0) {
        for (int32_t y = XExtent > W ? B : 0; y < H + B; y += 2 * B) {
            if (XExtent > W) {
                if (HMode == 1 || HMode == 4) list.AddRect(2 * W - XExtent, y, W, y + B);
                if (HMode == 2 || HMode == 5) list.AddRect(0, y, XExtent - W, y + B);
                list.AddRect(0, y - B, W, y);
            } else if (HMode == 1 || HMode == 5) {
                list.AddRect(W - XExtent, y, W, y + B);
            } else if (HMode == 2 || HMode == 4) {
                list.AddRect(0, y, XExtent, y + B);
            } else if (HMode == 3) {
                list.AddRect(0, y + B, XExtent, y + 2 * B);
                list.AddRect(W - XExtent, y, W, y + B);
            }
        }
    }
    if (VMode != 0) {
        for (int32_t x = YExtent > H ? B : 0; x < W + B; x += 2 * B) {
            if (YExtent > H) {
                if (VMode == 1 || VMode == 4) list.AddRect(x, 2 * H - YExtent, x + B, H);
                if (VMode == 2 || VMode == 5) list.AddRect(x, 0, x + B, YExtent - H);
                list.AddRect(x - B, 0, x, H);
            } else if (VMode == 1 || VMode == 5) {
                list.AddRect(x, H - YExtent, x + B, H);
            } else if (VMode == 2 || VMode == 4) {
                list.AddRect(x, 0, x + B, YExtent);
            } else if (VMode == 3) {
                list.AddRect(x, H - YExtent, x + B, H);
                list.AddRect(x + B, 0, x + 2 * B, YExtent);
            }
        }
    }
}

TRegion CreateShredRegion(int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode, int32_t VMode,
                          TRandomGenerator& rnd) {
    TComplexRegion list;
    AddShredRects(list, XExtent, YExtent, W, H, HMode, VMode, rnd);
    return list.CreateRegion();
}

void AddShredRects(TComplexRegion& list, int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode,
                   int32_t VMode, TRandomGenerator& rnd) {
    const int32_t S = std::min(W, H) / 200 + 1;
    const int32_t RX = W % S, RY = H % S, MX = W / 2, MY = H / 2;
    if (HMode != 0) {
        const int32_t J = XExtent < W ? W / 10 : 0;
        for (int32_t y = 0; y < H; y += S) {
            const int32_t e = XExtent + int32_t(rnd.Random(uint32_t(2 * J))) - J;
            const int32_t b = y + S + RY;
            if (HMode == 1) {
                list.AddRect(W - e, y, W, b);
            } else if (HMode == 2) {
                list.AddRect(0, y, e, b);
            } else if (HMode == 3) {
                list.AddRect(MX - e / 2, y, MX, b);
                list.AddRect(MX, y, MX + e / 2, b);
            } else {
                list.AddRect(W - e / 2, y, W, b);
                list.AddRect(0, y, e / 2, b);
            }
        }
    }
    if (VMode != 0) {
        const int32_t J = YExtent < H ? H / 10 : 0;
        for (int32_t x = 0; x < W; x += S) {
            const int32_t e = YExtent + int32_t(rnd.Random(uint32_t(2 * J))) - J;
            const int32_t r = x + S + RX;
            if (VMode == 1) {
                list.AddRect(x, H - e, r, H);
            } else if (VMode == 2) {
                list.AddRect(x, 0, r, e);
            } else if (VMode == 3) {
                list.AddRect(x, MY - e / 2, r, MY);
                list.AddRect(x, MY, r, MY + e / 2);
            } else {
                list.AddRect(x, H - e / 2, r, H);
                list.AddRect(x, 0, r, e / 2);
            }
        }
    }
}

TRegion CreateSpeckleRegion(int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode, int32_t VMode,
                            TRandomGenerator& rnd) {
    TComplexRegion list;
    AddSpeckleRects(list, XExtent, YExtent, W, H, HMode, VMode, rnd);
    return list.CreateRegion();
}

void AddSpeckleRects(TComplexRegion& list, int32_t XExtent, int32_t YExtent, int32_t W, int32_t H, int32_t HMode,
                     int32_t VMode, TRandomGenerator& rnd) {
    // One axis: the solid part up to the extent, then specks beyond it, likelier near the edge.
    auto axis = [&](int32_t extent, int32_t length, int32_t across, bool fromEnd, auto add) {
        const int32_t F = extent < length ? length / 10 : 0;
        const int32_t D = std::max(F / 20, 2), step = std::max(D / 2, 1), N = F / D, T = (3 * F) / (4 * D);
        // The solid part is a band D wide at every step across, and as a step is never wider than
        // a band, the bands join into one rectangle up to the last band's far side.
        if (across > 0) {
            const int32_t end = (across - 1) / step * step + D;
            if (fromEnd)
                add(length - extent, 0, length, end);
            else
                add(0, 0, extent, end);
        }
        for (int32_t a = 0; a < across; a += step) {
            for (int32_t k = N; k >= 1; --k) {
                if (rnd.Random(uint32_t(k)) > uint32_t(k <= T ? 1 : 0)) continue;
                if (fromEnd)
                    add(length - extent - k * D, a, length - extent - k * D + D, a + D);
                else
                    add(extent + k * D - D, a, extent + k * D, a + D);
            }
        }
    };
    if (HMode != 0)
        axis(XExtent, W, H, HMode == 1, [&](int32_t l, int32_t t, int32_t r, int32_t b) { list.AddRect(l, t, r, b); });
    if (VMode != 0)
        axis(YExtent, H, W, VMode == 1, [&](int32_t t, int32_t l, int32_t b, int32_t r) { list.AddRect(l, t, r, b); });
}

TRegion CreateSweepRegion(int32_t CX, int32_t CY, int32_t Radius, double StartAngle, double EndAngle, int32_t Steps) {
    std::vector<TPoint> pts;
    pts.reserve(size_t(std::max(Steps, 0)) + 1);
    pts.push_back({CX, CY});
    for (int32_t k = 0; k < Steps; ++k) {
        const double a = StartAngle + k * (EndAngle - StartAngle) / Steps;
        pts.push_back(
            {CX + int32_t(std::nearbyint(Radius * std::cos(a))), CY + int32_t(std::nearbyint(Radius * std::sin(a)))});
    }
    return CreatePolygonRegion(pts);
}

void ShadeColumnBand(TBitmap32& bitmap, int32_t Amount, int32_t First, int32_t Width) {
    if (Width < 2 || Amount == 0) return;
    const std::vector<int32_t> off = rampOffsets(Amount, Width, Width / 2);
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        TColor32* row = bitmap.ScanLine(y);
        for (int32_t i = 0; i < Width; ++i) {
            const int32_t x = First + i;
            if (x >= 0 && x < bitmap.Width()) addToPixel(row[x], off[size_t(i)]);
        }
    }
}

void ShadeRowBand(TBitmap32& bitmap, int32_t Amount, int32_t First, int32_t Height) {
    if (Height < 2 || Amount == 0) return;
    const std::vector<int32_t> off = rampOffsets(Amount, Height, Height / 2 - 1);
    for (int32_t i = 0; i < Height; ++i) {
        const int32_t y = First + Height - 1 - i;
        if (y < 0 || y >= bitmap.Height()) continue;
        TColor32* row = bitmap.ScanLine(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) addToPixel(row[x], off[size_t(i)]);
    }
}

void BlendBitmaps(TBitmap32& Dst, const TBitmap32& Src, int32_t Percent, int32_t Left, int32_t Top, int32_t Width,
                  int32_t Height) {
    const int32_t w = MulDiv(256, Percent, 100);
    const TRect r =
        IntersectRect(Bounds(Left, Top, Width, Height),
                      IntersectRect(Rect(0, 0, Dst.Width(), Dst.Height()), Rect(0, 0, Src.Width(), Src.Height())));
    if (w < 0 || w > 256) {
        for (int32_t y = r.Top; y < r.Bottom; ++y) {
            TColor32* d = Dst.ScanLine(y);
            const TColor32* s = Src.ScanLine(y);
            for (int32_t x = r.Left; x < r.Right; ++x) {
                uint32_t out = d[x] & 0xFF000000u;
                for (int sh = 0; sh < 24; sh += 8) {
                    const int32_t dv = int32_t((d[x] >> sh) & 0xFF), sv = int32_t((s[x] >> sh) & 0xFF);
                    out |= uint32_t(dv + (((sv - dv) * w) >> 8)) << sh;
                }
                d[x] = out;
            }
        }
        return;
    }
    for (int32_t y = r.Top; y < r.Bottom; ++y)
        blendRow(Dst.ScanLine(y) + r.Left, Src.ScanLine(y) + r.Left, r.Right - r.Left, uint32_t(w));
}

namespace {

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Narrows [lo, hi] to the x with low <= a0 + k x <= high.
void keepWhere(int64_t a0, int64_t k, int64_t low, int64_t high, int64_t& lo, int64_t& hi) {
    if (k == 0) {
        if (a0 < low || a0 > high) hi = lo - 1;
        return;
    }
    int64_t first = -floorDiv(-(low - a0), k), last = floorDiv(high - a0, k);  // for k > 0
    if (k < 0) first = -floorDiv(-(high - a0), k), last = floorDiv(low - a0, k);
    lo = std::max(lo, first);
    hi = std::min(hi, last);
}

// One row's run of a turned picture: the columns lo..hi whose source lies inside the picture, and
// the fixed-point source position of column lo.
struct TRotatedRun {
    int32_t lo, hi, ax, ay;
};

// n pixels of a turned row from the source position (ax, ay), stepping by (c, s): the source pixel
// of a position is src[base + (ax >> 16) - (ay >> 16) * W], as the source rows count upwards. The
// offsets stay within 32 bits, as the picture is smaller than 32768 pixels across and down together.
void rotatedSpanPlain(TColor32* out, int32_t n, int32_t ax, int32_t ay, int32_t c, int32_t s, const TColor32* src,
                      int32_t base, int32_t W) {
    for (int32_t x = 0; x < n; ++x, ax += c, ay += s) out[x] = src[base + (ax >> 16) - (ay >> 16) * W];
}

// The rows of a tile are drawn before the tile beside it, so the source a row reaches a tile
// further on has left the cache by the time it is read; every eighth pixel asks for the source
// pixel one tile ahead in advance. The position there may lie outside the
// picture, where a prefetch does no harm: its sums wrap and its address is only a hint.
constexpr int32_t kRotationTile = 64;

inline void prefetchAhead(const TColor32* src, int32_t base, int32_t ax, int32_t ay, int32_t c, int32_t s, int32_t W) {
    const int32_t px = int32_t(uint32_t(ax) + uint32_t(c) * uint32_t(kRotationTile));
    const int32_t py = int32_t(uint32_t(ay) + uint32_t(s) * uint32_t(kRotationTile));
    const int64_t at = int64_t(base) + (px >> 16) - int64_t(py >> 16) * W;
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(src) + uintptr_t(at * 4)));
}

// The pixels of a tile's row, eight at a time with one prefetch each.
void rotatedSpanAhead(TColor32* out, int32_t n, int32_t ax, int32_t ay, int32_t c, int32_t s, const TColor32* src,
                      int32_t base, int32_t W) {
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        prefetchAhead(src, base, ax, ay, c, s, W);
        rotatedSpanPlain(out + x, 8, ax, ay, c, s, src, base, W);
        ax += 8 * c;
        ay += 8 * s;
    }
    rotatedSpanPlain(out + x, n - x, ax, ay, c, s, src, base, W);
}

#if defined(__x86_64__)
// The same eight pixels at a time, the source pixels fetched by one gather; the lanes compute the
// same sums as the plain loop. Picked at run time, as the loader's choice of target clones is not
// there under ThreadSanitizer.
__attribute__((target("avx2"))) void rotatedSpanAvx2(TColor32* out, int32_t n, int32_t ax, int32_t ay, int32_t c,
                                                     int32_t s, const TColor32* src, int32_t base, int32_t W) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i vx = _mm256_add_epi32(_mm256_set1_epi32(ax), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(c)));
    __m256i vy = _mm256_add_epi32(_mm256_set1_epi32(ay), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(s)));
    const __m256i stepX = _mm256_set1_epi32(int32_t(uint32_t(c) * 8u));
    const __m256i stepY = _mm256_set1_epi32(int32_t(uint32_t(s) * 8u));
    const __m256i width = _mm256_set1_epi32(W), origin = _mm256_set1_epi32(base);
    const int* pixels = reinterpret_cast<const int*>(src);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        prefetchAhead(src, base, ax + x * c, ay + x * s, c, s, W);
        const __m256i at = _mm256_sub_epi32(_mm256_add_epi32(origin, _mm256_srai_epi32(vx, 16)),
                                            _mm256_mullo_epi32(_mm256_srai_epi32(vy, 16), width));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_i32gather_epi32(pixels, at, 4));
        vx = _mm256_add_epi32(vx, stepX);
        vy = _mm256_add_epi32(vy, stepY);
    }
    if (x < n) rotatedSpanPlain(out + x, n - x, ax + x * c, ay + x * s, c, s, src, base, W);
}
#endif

void rotatedSpan(TColor32* out, int32_t n, int32_t ax, int32_t ay, int32_t c, int32_t s, const TColor32* src,
                 int32_t base, int32_t W) {
#if defined(__x86_64__)
    if (HaveAvx2()) return rotatedSpanAvx2(out, n, ax, ay, c, s, src, base, W);
#endif
    rotatedSpanAhead(out, n, ax, ay, c, s, src, base, W);
}

// n pixels of a row turned by a few degrees at most (0 < |s| <= 4096, so c > 65536 - 128): the
// source row stays for a score of pixels or more, and along one source row the column steps by one
// except once in several hundred pixels, so most stretches are a straight copy of the row.
void nearlyLevelSpan(TColor32* out, int32_t n, int32_t ax, int32_t ay, int32_t c, int32_t s, const TColor32* src,
                     int32_t base, int32_t W) {
    // Its stretches are copies, so the prefetch asks for each cache line the row reaches a tile on.
    for (int32_t x = 0; x < n; x += 16) prefetchAhead(src, base, ax + x * c, ay + x * s, c, s, W);
    for (int32_t x = 0; x < n;) {
        // The pixels up to the next change of the sum's upper half.
        const int32_t row = ay >> 16;
        const uint32_t into = uint32_t(ay) & 0xFFFFu;
        const int32_t steps =
            s > 0 ? int32_t((0x10000u - into + uint32_t(s) - 1) / uint32_t(s)) : int32_t(into / uint32_t(-s)) + 1;
        const int32_t k = std::min(n - x, steps);
        const int64_t rowStart = int64_t(base) - int64_t(row) * W;
        const int32_t first = ax >> 16, last = (ax + (k - 1) * c) >> 16;
        if (last - first == k - 1) {
            std::memcpy(out + x, src + (rowStart + first), size_t(k) * 4);
            ax += k * c;
            x += k;
        } else {
            for (const int32_t end = x + k; x < end; ++x, ax += c) out[x] = src[rowStart + (ax >> 16)];
        }
        ay += s * k;
    }
}

}  // namespace

void DrawRotated(TBitmap32& Dst, const TBitmap32& Src, int32_t CX, int32_t CY, double Angle, const TBitmap32* Under) {
    const int32_t W = Src.Width(), H = Src.Height();
    if (W <= 0 || H <= 0 || Dst.Width() < W || Dst.Height() < H) return;
    if (Under && (Under->Width() < W || Under->Height() < H)) return;
    // Dst as its own Under already holds what would be copied.
    if (Under == &Dst) Under = nullptr;
    const int32_t s = int32_t(std::trunc(std::sin(-Angle) * 65536.0));
    const int32_t c = int32_t(std::trunc(std::cos(-Angle) * 65536.0));
    const int64_t reachU = std::max(std::abs(1 - int64_t(CX)), std::abs(int64_t(W) - CX));
    const int64_t reachV = std::max(std::abs(1 - int64_t(CY)), std::abs(int64_t(H) - CY));
    if ((reachU + reachV + 2) * 65536 >= (int64_t(1) << 31)) {
        // The fixed-point result is bits 16 to 31 of the 32-bit sum, read as a signed 16-bit number.
        auto hi16 = [](uint32_t v) { return int32_t(int16_t(uint16_t(v >> 16))); };
        for (int32_t m = 0; m < H; ++m) {
            TColor32* out = Dst.ScanLine(H - 1 - m);
            if (Under) std::memcpy(out, Under->ScanLine(H - 1 - m), size_t(W) * 4);
            const int32_t v = m + 1 - CY;
            int32_t u = 1 - CX;
            uint32_t ax = uint32_t(u) * uint32_t(c) - uint32_t(v) * uint32_t(s);
            uint32_t ay = uint32_t(u) * uint32_t(s) + uint32_t(v) * uint32_t(c);
            for (int32_t x = 0; x < W; ++x, ax += uint32_t(c), ay += uint32_t(s)) {
                const int32_t sx = CX + hi16(ax), sm = CY + hi16(ay);
                if (sx >= 0 && sx < W && sm >= 0 && sm < H) out[x] = Src.Bits()[int64_t(H - 1 - sm) * W + sx];
            }
        }
        return;
    }
    // Here the sums never leave 32 bits, so their upper half is their floor division by 65536 and
    // the pixels of a row whose source lies inside the picture are one run, found by solving the
    // four bounds; the run is then drawn without a test per pixel. Under fills each row beside its
    // run, so that every pixel of the rows is written once.
    const TColor32* src = Src.Bits();
    const int32_t base = (H - 1 - CY) * W + CX;
    thread_local std::vector<TRotatedRun> runs;
    runs.resize(size_t(H));
    for (int32_t m = 0; m < H; ++m) {
        const int64_t v = m + 1 - CY, u = 1 - CX;
        int64_t lo = 0, hi = W - 1;
        keepWhere(u * c - v * s, c, -int64_t(CX) * 65536, (int64_t(W) - CX) * 65536 - 1, lo, hi);
        keepWhere(u * s + v * c, s, -int64_t(CY) * 65536, (int64_t(H) - CY) * 65536 - 1, lo, hi);
        if (lo > hi) lo = W, hi = W - 1;
        runs[size_t(m)] = {int32_t(lo), int32_t(hi), int32_t((u + lo) * c - v * s), int32_t((u + lo) * s + v * c)};
    }
    for (int32_t m = 0; Under && m < H; ++m) {
        const TRotatedRun& r = runs[size_t(m)];
        TColor32* out = Dst.ScanLine(H - 1 - m);
        const TColor32* in = Under->ScanLine(H - 1 - m);
        std::memcpy(out, in, size_t(r.lo) * 4);
        std::memcpy(out + r.hi + 1, in + r.hi + 1, size_t(W - 1 - r.hi) * 4);
    }
    // A row reads a slanted line of the source, and the next row reads the line beside it: drawn a
    // row at a time, the rows would read the source in as many short pieces as the line crosses
    // source rows, each from memory. Drawn in square tiles, the source lines a tile reads stay at
    // hand for all of its rows, and the lines of the next tile are asked for in advance.
    const auto span = s != 0 && std::abs(s) <= 4096 ? &nearlyLevelSpan : &rotatedSpan;
    constexpr int32_t kTile = kRotationTile;
    for (int32_t m0 = 0; m0 < H; m0 += kTile) {
        const int32_t m1 = std::min(H, m0 + kTile);
        int32_t first = W, last = -1;
        for (int32_t m = m0; m < m1; ++m) {
            const TRotatedRun& r = runs[size_t(m)];
            if (r.lo > r.hi) continue;
            first = std::min(first, r.lo);
            last = std::max(last, r.hi);
        }
        for (int32_t x0 = first; x0 <= last; x0 += kTile) {
            const int32_t x1 = std::min(last, x0 + kTile - 1);
            for (int32_t m = m0; m < m1; ++m) {
                const TRotatedRun& r = runs[size_t(m)];
                const int32_t a = std::max(r.lo, x0), b = std::min(r.hi, x1);
                if (a > b) continue;
                span(Dst.ScanLine(H - 1 - m) + a, b - a + 1, r.ax + (a - r.lo) * c, r.ay + (a - r.lo) * s, c, s, src,
                     base, W);
            }
        }
    }
}

void RotatePoints(std::vector<TPoint>& points, int32_t CX, int32_t CY, double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    for (TPoint& p : points) {
        const double dx = p.X - CX, dy = p.Y - CY;
        p = TPoint{int32_t(std::nearbyint(dx * c - dy * s)) + CX, int32_t(std::nearbyint(dx * s + dy * c)) + CY};
    }
}

}  // namespace zv
