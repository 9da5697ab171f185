/*
 * Reduces 24-bit rows to a small palette by splitting a 32 x 32 x 32 colour histogram into boxes.
 * The row constructor counts the pixels, starts with one box over the whole cube, and repeatedly
 * hands the box with the largest squared error to Split, which measures both halves again. When
 * enough boxes exist or none can be split, each box writes its mean colour to the palette and its
 * index to the lookup table. The bitmap constructor only supplies scanlines to the row one.
 */
#include "platform/pictor/pxquant.h"

#include <algorithm>
#include <array>

namespace zv {

namespace {

constexpr int32_t kLevels = 32;

// The boxes partition the cube: lo and hi also cover levels without pixels, while minOcc and
// maxOcc hug the occupied ones.
struct THistBox {
    std::array<int32_t, 3> lo{};  // partition bounds in 5-bit levels (red, green, blue), inclusive
    std::array<int32_t, 3> hi{};
    // Statistics of the pixels inside the box.
    int64_t count = 0;
    std::array<int32_t, 3> minOcc{};
    std::array<int32_t, 3> maxOcc{};
    std::array<double, 3> sum{};
    std::array<double, 3> sumSq{};
    double error = 0;  // sum of squared distances to the mean
};

inline int32_t Key(int32_t r, int32_t g, int32_t b) {
    return r * 1024 + g * 32 + b;
}

void Measure(THistBox& box, const std::vector<uint32_t>& hist) {
    box.count = 0;
    box.sum = {0, 0, 0};
    box.sumSq = {0, 0, 0};
    // An empty box keeps these inverted bounds, so no axis of it ever shows a spread.
    box.minOcc = {kLevels, kLevels, kLevels};
    box.maxOcc = {-1, -1, -1};
    for (int32_t r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int32_t g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int32_t b = box.lo[2]; b <= box.hi[2]; ++b) {
                const uint32_t c = hist[static_cast<size_t>(Key(r, g, b))];
                if (c == 0) continue;
                box.count += c;
                const int32_t v[3] = {r, g, b};
                for (int k = 0; k < 3; ++k) {
                    box.sum[k] += double(c) * v[k];
                    box.sumSq[k] += double(c) * v[k] * v[k];
                    box.minOcc[k] = std::min(box.minOcc[k], v[k]);
                    box.maxOcc[k] = std::max(box.maxOcc[k], v[k]);
                }
            }
    // Sum of squares minus squared sum over count, per axis: one pixel each at levels 10 and 14
    // gives 296 - 576 / 2 = 8, which is 2 * 2 + 2 * 2.
    box.error = 0;
    if (box.count > 0)
        for (int k = 0; k < 3; ++k) box.error += box.sumSq[k] - box.sum[k] * box.sum[k] / double(box.count);
}

bool Splittable(const THistBox& box) {
    if (box.count < 2) return false;
    for (int k = 0; k < 3; ++k)
        if (box.maxOcc[k] > box.minOcc[k]) return true;
    return false;
}

// Splits box at the weighted median of its widest-spread axis; both halves keep pixels.
THistBox Split(THistBox& box, const std::vector<uint32_t>& hist) {
    // Needs a box that passed Splittable, which leaves at least one axis to choose before axis is
    // used as an index.
    int axis = -1;
    double best = -1;
    for (int k = 0; k < 3; ++k) {
        if (box.maxOcc[k] <= box.minOcc[k]) continue;
        const double var = box.sumSq[k] - box.sum[k] * box.sum[k] / double(box.count);
        if (var > best) {
            best = var;
            axis = k;
        }
    }
    // Pixel counts per level along the axis.
    std::array<int64_t, kLevels> perLevel{};
    for (int32_t r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int32_t g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int32_t b = box.lo[2]; b <= box.hi[2]; ++b) {
                const uint32_t c = hist[static_cast<size_t>(Key(r, g, b))];
                const int32_t v[3] = {r, g, b};
                perLevel[static_cast<size_t>(v[axis])] += c;
            }
    int64_t acc = 0;
    int32_t cut = box.minOcc[axis];
    // Stopping short of maxOcc leaves at least that level to the upper half. With 1, 1 and 8
    // pixels at levels 2, 5 and 9, half the count is not reached and cut ends at 8.
    for (int32_t l = box.minOcc[axis]; l < box.maxOcc[axis]; ++l) {
        acc += perLevel[static_cast<size_t>(l)];
        cut = l;
        if (2 * acc >= box.count) break;
    }
    // Copied before box.hi changes, so that upper keeps the old upper bound.
    THistBox upper = box;
    box.hi[axis] = cut;
    upper.lo[axis] = cut + 1;
    Measure(box, hist);
    Measure(upper, hist);
    return upper;
}

}  // namespace

THistQuantizer::THistQuantizer(const TPXBitmap& bitmap, TRGB* palette, int32_t nColors)
    : THistQuantizer(
          bitmap.Width(), bitmap.Height(), [&bitmap](int32_t y) { return bitmap.GetScanline(y); }, palette, nColors) {}

THistQuantizer::THistQuantizer(int32_t width, int32_t height, const std::function<const uint8_t*(int32_t)>& row,
                               TRGB* palette, int32_t nColors)
    : table_(32768, 0) {
    std::vector<uint32_t> hist(32768, 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = row(y);
        for (int32_t x = 0; x < width; ++x, p += 3) {
            uint32_t& c = hist[static_cast<size_t>(Key(p[2] >> 3, p[1] >> 3, p[0] >> 3))];
            // Saturates instead of wrapping to 0, which would make a very common colour look
            // absent.
            if (c != UINT32_MAX) ++c;
        }
    }
    std::vector<THistBox> boxes(1);
    boxes[0].lo = {0, 0, 0};
    boxes[0].hi = {kLevels - 1, kLevels - 1, kLevels - 1};
    Measure(boxes[0], hist);
    const int32_t want = std::max(nColors, 1);
    while (static_cast<int32_t>(boxes.size()) < want) {
        int32_t pick = -1;
        double worst = -1;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (!Splittable(boxes[i])) continue;
            if (boxes[i].error > worst) {
                worst = boxes[i].error;
                pick = static_cast<int32_t>(i);
            }
        }
        if (pick < 0) break;
        THistBox upper = Split(boxes[static_cast<size_t>(pick)], hist);
        boxes.push_back(upper);
    }
    count_ = static_cast<int32_t>(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const THistBox& box = boxes[i];
        int32_t level[3];
        for (int k = 0; k < 3; ++k) {
            // Only a picture without pixels reaches the midpoint, since Split leaves pixels in
            // both halves: (0 + 31) / 2 = 15, written as 120.
            if (box.count > 0)
                level[k] = static_cast<int32_t>(box.sum[k] / double(box.count) + 0.5);
            else
                level[k] = (box.lo[k] + box.hi[k]) / 2;
        }
        palette[i] = TRGB{static_cast<uint8_t>(level[2] * 8), static_cast<uint8_t>(level[1] * 8),
                          static_cast<uint8_t>(level[0] * 8)};
        // Together the boxes cover all 32768 keys, so colours absent from the picture also get a
        // valid index.
        for (int32_t r = box.lo[0]; r <= box.hi[0]; ++r)
            for (int32_t g = box.lo[1]; g <= box.hi[1]; ++g)
                for (int32_t b = box.lo[2]; b <= box.hi[2]; ++b)
                    table_[static_cast<size_t>(Key(r, g, b))] = static_cast<uint16_t>(i);
    }
}

}  // namespace zv
