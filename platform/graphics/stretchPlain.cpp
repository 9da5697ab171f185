// The two-pass engine in plain loops: the yardstick of the fast form, and the path of every call
// whose weights do not fit its 16-bit multiplies.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/graphics/stretchEngine.h"

namespace zv {

namespace stretch_detail {

// The column pass adds whole rows; these loops carry most of the work, so they are built for AVX2
// as well and the better copy is picked when the program starts.
ZV_CPU_CLONES void addRow16(int32_t* acc, const int16_t* row, int32_t w, int32_t n, bool first) {
    if (first)
        for (int32_t x = 0; x < n; ++x) acc[x] = w * row[x];
    else
        for (int32_t x = 0; x < n; ++x) acc[x] += w * row[x];
}

ZV_CPU_CLONES void addRow8(int32_t* acc, const uint8_t* row, int32_t w, int32_t n, bool first) {
    if (first)
        for (int32_t x = 0; x < n; ++x) acc[x] = w * row[x];
    else
        for (int32_t x = 0; x < n; ++x) acc[x] += w * row[x];
}

// Column sums (weights of 2^14) to value * 64 in 16 bits.
ZV_CPU_CLONES void narrowRow(int16_t* out, const int32_t* acc, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        const int32_t v = (acc[x] + 128) >> 8;
        out[x] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

ZV_CPU_CLONES void storeRow(uint8_t* out, const int32_t* acc, int32_t n, int32_t shift) {
    for (int32_t x = 0; x < n; ++x) {
        const int32_t v = roundHalfEven(acc[x], shift);
        out[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Row pass results are value * 64 in 16 bits: room for the overshoot of negative lobes, or limited
// to 0..255 * 64 when Limit is set.
template <int C, bool Limit>
void rowPassFine(const uint8_t* row, const TAxisTaps& xs, int16_t* out, int32_t channels) {
    constexpr int32_t lo = Limit ? 0 : -32768, hi = Limit ? 255 * 64 : 32767;
    const int32_t taps = xs.Taps;
    const int32_t ch = C > 0 ? C : channels;
    for (int32_t i = 0; i < xs.Count; ++i) {
        const int32_t* idx = &xs.Index[size_t(i) * size_t(taps)];
        const int32_t* w = &xs.Weight[size_t(i) * size_t(taps)];
        int32_t a[4] = {128, 128, 128, 128};
        if constexpr (C > 0) {
            for (int32_t t = 0; t < taps; ++t) {
                const uint8_t* p = row + size_t(idx[t]) * C;
                for (int c = 0; c < C; ++c) a[c] += w[t] * p[c];
            }
            for (int c = 0; c < C; ++c) out[c] = static_cast<int16_t>(std::clamp(a[c] >> 8, lo, hi));
            out += C;
        } else {
            for (int32_t c = 0; c < ch; ++c) {
                int32_t s = 128;
                for (int32_t t = 0; t < taps; ++t) s += w[t] * row[size_t(idx[t]) * size_t(ch) + size_t(c)];
                out[c] = static_cast<int16_t>(std::clamp(s >> 8, lo, hi));
            }
            out += ch;
        }
    }
}

template <bool Limit>
void rowPassOf(const uint8_t* row, const TAxisTaps& xs, int16_t* out, int32_t channels) {
    switch (channels) {
        case 1:
            rowPassFine<1, Limit>(row, xs, out, 1);
            break;
        case 3:
            rowPassFine<3, Limit>(row, xs, out, 3);
            break;
        case 4:
            rowPassFine<4, Limit>(row, xs, out, 4);
            break;
        default:
            rowPassFine<0, Limit>(row, xs, out, channels);
            break;
    }
}

void rowPass(const uint8_t* row, const TAxisTaps& xs, int16_t* out, int32_t channels, TRowPrecision precision) {
    if (precision == TRowPrecision::FineRows)
        rowPassOf<false>(row, xs, out, channels);
    else
        rowPassOf<true>(row, xs, out, channels);
}

// The row pass of the columns-first order: from value * 64 rows (starting at source column lo)
// straight to bytes.
template <int C>
void rowPassOut(const int16_t* row, int32_t lo, const TAxisTaps& xs, uint8_t* out, int32_t channels) {
    const int32_t taps = xs.Taps;
    const int32_t ch = C > 0 ? C : channels;
    for (int32_t i = 0; i < xs.Count; ++i) {
        const int32_t* idx = &xs.Index[size_t(i) * size_t(taps)];
        const int32_t* w = &xs.Weight[size_t(i) * size_t(taps)];
        int32_t a[4] = {0, 0, 0, 0};
        if constexpr (C > 0) {
            for (int32_t t = 0; t < taps; ++t) {
                const int16_t* p = row + size_t(idx[t] - lo) * C;
                for (int c = 0; c < C; ++c) a[c] += w[t] * p[c];
            }
            for (int c = 0; c < C; ++c) {
                const int32_t v = roundHalfEven(a[c], kTapBits + 6);
                out[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            out += C;
        } else {
            for (int32_t c = 0; c < ch; ++c) {
                int32_t sum = 0;
                for (int32_t t = 0; t < taps; ++t) sum += w[t] * row[size_t(idx[t] - lo) * size_t(ch) + size_t(c)];
                const int32_t v = roundHalfEven(sum, kTapBits + 6);
                out[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            out += ch;
        }
    }
}

void rowPassOutOf(const int16_t* row, int32_t lo, const TAxisTaps& xs, uint8_t* out, int32_t channels) {
    switch (channels) {
        case 1:
            rowPassOut<1>(row, lo, xs, out, 1);
            break;
        case 3:
            rowPassOut<3>(row, lo, xs, out, 3);
            break;
        case 4:
            rowPassOut<4>(row, lo, xs, out, 4);
            break;
        default:
            rowPassOut<0>(row, lo, xs, out, channels);
            break;
    }
}

// Columns first: each output row adds its source rows (whole, vectorised), then runs the row pass
// once. Cheaper than rows first when the picture shrinks vertically, since the row pass, which
// cannot be vectorised, then runs on output rows only.
void resampleColumnsFirst(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t channels,
                          const TAxisTaps& xs, const TAxisTaps& ys, int32_t lo, int32_t hi,
                          const std::function<void(int32_t)>& onRow) {
    const int32_t m = (hi - lo + 1) * channels;
    std::vector<int32_t> acc(static_cast<size_t>(m));
    std::vector<int16_t> row(static_cast<size_t>(m));
    for (int32_t i = 0; i < ys.Count; ++i) {
        if (onRow) onRow(i);
        const int32_t* idx = &ys.Index[size_t(i) * size_t(ys.Taps)];
        const int32_t* w = &ys.Weight[size_t(i) * size_t(ys.Taps)];
        bool first = true;
        for (int32_t t = 0; t < ys.Taps; ++t) {
            if (w[t] == 0 && !(first && t == ys.Taps - 1)) continue;
            addRow8(acc.data(), src + int64_t(idx[t]) * srcStride + int64_t(lo) * channels, w[t], m, first);
            first = false;
        }
        narrowRow(row.data(), acc.data(), m);
        rowPassOutOf(row.data(), lo, xs, dst + int64_t(i) * dstStride, channels);
    }
}

// Whether adding source rows first costs fewer multiply-adds than the row pass first, by the
// estimate both engines share (so that they pick the same order, and so the same roundings). The
// scalar row pass counts four times a vectorised row addition. lo..hi receive the source columns
// the row pass reads.
bool columnsFirstCheaper(const TAxisTaps& xs, const TAxisTaps& ys, int32_t channels, int32_t& lo, int32_t& hi) {
    const auto [xlo, xhi] = std::minmax_element(xs.Index.begin(), xs.Index.end());
    const auto [ylo, yhi] = std::minmax_element(ys.Index.begin(), ys.Index.end());
    lo = *xlo;
    hi = *xhi;
    std::vector<bool> used(static_cast<size_t>(*yhi - *ylo + 1));
    for (int32_t j : ys.Index) used[size_t(j - *ylo)] = true;
    const double rows = double(std::count(used.begin(), used.end(), true));
    const double rowPassCost = 4.0 * double(xs.Count) * xs.Taps * channels;
    const double cols = double(*xhi - *xlo + 1) * channels;
    const double n = double(xs.Count) * channels;
    const double rowsFirst = rows * rowPassCost + double(ys.Count) * ys.Taps * n;
    const double columnsFirst = double(ys.Count) * (ys.Taps * cols + rowPassCost);
    return columnsFirst < rowsFirst;
}

}  // namespace stretch_detail

using namespace stretch_detail;

void ResampleChannelsSerial(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t channels,
                            const TAxisTaps& xs, const TAxisTaps& ys, TRowPrecision precision,
                            const std::function<void(int32_t)>& onRow) {
    if (xs.Count < 1 || ys.Count < 1 || channels < 1) return;
    const int64_t n64 = int64_t(xs.Count) * channels;
    if (n64 > INT32_MAX / 2) throw EOutOfMemory();
    const auto n = static_cast<int32_t>(n64);
    int32_t lo = 0, hi = 0;
    if (precision == TRowPrecision::FineRows && columnsFirstCheaper(xs, ys, channels, lo, hi)) {
        resampleColumnsFirst(src, srcStride, dst, dstStride, channels, xs, ys, lo, hi, onRow);
        return;
    }
    const int32_t slots = std::max(1, ys.Span);
    const int64_t ringSize = CheckedMul(slots, n);
    if (ringSize < 0 || ringSize > (int64_t(1) << 31)) throw EOutOfMemory();
    std::vector<int16_t> ring(static_cast<size_t>(ringSize));
    std::vector<int32_t> slotRow(static_cast<size_t>(slots), -1);
    std::vector<int32_t> acc(static_cast<size_t>(n));
    for (int32_t i = 0; i < ys.Count; ++i) {
        if (onRow) onRow(i);
        const int32_t* idx = &ys.Index[size_t(i) * size_t(ys.Taps)];
        const int32_t* w = &ys.Weight[size_t(i) * size_t(ys.Taps)];
        bool first = true;
        for (int32_t t = 0; t < ys.Taps; ++t) {
            if (w[t] == 0 && !(first && t == ys.Taps - 1)) continue;
            const int32_t j = idx[t];
            // Indices of one output lie within Span rows, so they never share a slot.
            const auto slot = static_cast<size_t>(j % slots);
            int16_t* cached = ring.data() + int64_t(slot) * n;
            if (slotRow[slot] != j) {
                rowPass(src + int64_t(j) * srcStride, xs, cached, channels, precision);
                slotRow[slot] = j;
            }
            addRow16(acc.data(), cached, w[t], n, first);
            first = false;
        }
        storeRow(dst + int64_t(i) * dstStride, acc.data(), n, kTapBits + 6);
    }
}

}  // namespace zv
