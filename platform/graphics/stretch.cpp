#include "platform/graphics/stretch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/classes/allocgate.h"
#include "platform/system/workpool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zv {

// ---- Kernels

namespace {
using ext = long double;
constexpr ext kPi = 3.141592653589793238462643383279502884L;
}  // namespace

float BoxFilter(float x) {
    return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
}

float TriangleFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    return t < 1 ? static_cast<float>(1 - t) : 0.0f;
}

float HermiteFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    return t < 1 ? static_cast<float>((2 * t - 3) * t * t + 1) : 0.0f;
}

float BellFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    if (t < 0.5L) return static_cast<float>(0.75L - t * t);
    if (t < 1.5L) {
        const ext u = static_cast<float>(t - 1.5L);
        return static_cast<float>(0.5L * u * u);
    }
    return 0.0f;
}

float BSplineFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    if (t < 1) {
        const ext tt = static_cast<float>(t * t);
        return static_cast<float>(0.5L * tt * t - tt + 2.0L / 3.0L);
    }
    if (t < 2) {
        const ext u = static_cast<float>(2 - t);
        return static_cast<float>(u * u * u / 6.0L);
    }
    return 0.0f;
}

float SincFunction(float x) {
    if (x == 0.0f) return 1.0f;
    const ext p = static_cast<float>(kPi * x);
    return static_cast<float>(std::sin(p) / p);
}

float Lanczos3Filter(float x) {
    const float t = std::fabs(x);
    if (t >= 3.0f) return 0.0f;
    return static_cast<float>(static_cast<ext>(SincFunction(t)) * SincFunction(static_cast<float>(t / 3.0L)));
}

float MitchellFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    const ext tt = static_cast<float>(t * t);
    if (t < 1) {
        const ext num = static_cast<float>(7 * t * tt - 12 * tt + 16.0L / 3.0L);
        return static_cast<float>(num / 6);
    }
    if (t < 2) {
        const ext num = static_cast<float>(-7.0L / 3.0L * t * tt + 12 * tt - 20 * t + 32.0L / 3.0L);
        return static_cast<float>(num / 6);
    }
    return 0.0f;
}

float BicubicFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    if (t < 1) return static_cast<float>((1.5L * t - 2.5L) * t * t + 1);
    if (t < 2) return static_cast<float>(((-0.5L * t + 2.5L) * t - 4) * t + 2);
    return 0.0f;
}

// ---- Tap tables

namespace {

// Output i's entries of a table with `taps` entries per output, from its contributors l[0..size).
void fillTaps(const TTap* l, size_t size, size_t taps, bool normalize, int32_t* idx, int32_t* w, int32_t& span) {
    if (size == 0) return;
    constexpr double one = double(1 << kTapBits);
    double sum = 0;
    int32_t lo = l[0].Index, hi = l[0].Index;
    for (size_t k = 0; k < size; ++k) {
        sum += l[k].Weight;
        lo = std::min(lo, l[k].Index);
        hi = std::max(hi, l[k].Index);
    }
    span = std::max(span, hi - lo + 1);
    for (size_t k = 0; k < taps; ++k) idx[k] = l[0].Index;
    if (normalize && std::fabs(sum) < 1e-12) {
        w[0] = 1 << kTapBits;
        return;
    }
    const double f = normalize ? one / sum : one;
    int32_t total = 0;
    size_t biggest = 0;
    for (size_t k = 0; k < size; ++k) {
        idx[k] = l[k].Index;
        w[k] = static_cast<int32_t>(std::lround(l[k].Weight * f));
        total += w[k];
        if (std::abs(w[k]) > std::abs(w[biggest])) biggest = k;
    }
    // Normalised weights sum to exactly one, so a flat area stays flat.
    if (normalize) w[biggest] += (1 << kTapBits) - total;
}

}  // namespace

TAxisTaps MakeAxisTaps(const std::vector<std::vector<TTap>>& lists, bool normalize) {
    TAxisTaps r;
    r.Count = static_cast<int32_t>(lists.size());
    size_t taps = 1;
    for (const auto& l : lists) taps = std::max(taps, l.size());
    r.Taps = static_cast<int32_t>(taps);
    r.Span = 1;
    r.Index.assign(lists.size() * taps, 0);
    r.Weight.assign(lists.size() * taps, 0);
    for (size_t i = 0; i < lists.size(); ++i)
        fillTaps(lists[i].data(), lists[i].size(), taps, normalize, &r.Index[i * taps], &r.Weight[i * taps], r.Span);
    return r;
}

TAxisTaps FilterTaps(int32_t srcCount, int32_t dstCount, TFilterKernel kernel, float support, int32_t srcOffset,
                     int32_t first, int32_t count) {
    first = std::clamp(first, 0, std::max(dstCount, 0));
    if (count < 0 || count > dstCount - first) count = std::max(0, dstCount - first);
    std::vector<std::vector<TTap>> lists(static_cast<size_t>(count));
    if (srcCount < 1 || dstCount < 1) return MakeAxisTaps(lists, true);
    const double ratio = double(srcCount) / double(dstCount);
    const double fs = std::max(1.0, ratio);
    const double reach = double(support) * fs;
    for (int32_t k = 0; k < count; ++k) {
        const double center = (first + k + 0.5) * ratio - 0.5;
        auto& l = lists[static_cast<size_t>(k)];
        const auto a = static_cast<int64_t>(std::floor(center - reach));
        const auto b = static_cast<int64_t>(std::ceil(center + reach));
        for (int64_t j = std::max<int64_t>(a, 0); j <= std::min<int64_t>(b, srcCount - 1); ++j) {
            const float w = kernel(static_cast<float>((double(j) - center) / fs));
            if (w != 0.0f) l.push_back(TTap{static_cast<int32_t>(j + srcOffset), w});
        }
        if (l.empty()) {
            const auto n = static_cast<int32_t>(std::clamp<double>(std::floor(center + 0.5), 0, srcCount - 1));
            l.push_back(TTap{n + srcOffset, 1.0});
        }
    }
    return MakeAxisTaps(lists, true);
}

TAxisTaps HalftoneTaps(int32_t first, int32_t count, int32_t total, double srcStart, double srcLength, bool flip,
                       int32_t lo, int32_t hi) {
    count = std::max(0, count);
    if (total < 1 || hi < lo) return MakeAxisTaps(std::vector<std::vector<TTap>>(size_t(count)), true);
    // The contributors of all outputs in one list (output k's from start[k]), which spares an
    // allocation per output; the table is then built exactly as MakeAxisTaps builds it.
    std::vector<TTap> all;
    std::vector<size_t> start(size_t(count) + 1);
    const double r = srcLength / total;  // source pixels per output pixel
    all.reserve(size_t(count) * size_t(std::ceil(std::max(r, 1.0)) + 1));
    auto clampIndex = [lo, hi](double j) { return static_cast<int32_t>(std::clamp<double>(j, lo, hi)); };
    for (int32_t k = 0; k < count; ++k) {
        start[size_t(k)] = all.size();
        const int64_t d = int64_t(first) + k;
        const double p = double(flip ? total - 1 - d : d);
        if (r > 1.0) {
            const double a = srcStart + p * r, b = a + r;
            for (double j = std::floor(a); j < b; j += 1.0) {
                const double cover = std::min(b, j + 1) - std::max(a, j);
                if (cover > 1e-9) all.push_back(TTap{clampIndex(j), cover});
            }
        } else {
            const double center = srcStart + (p + 0.5) * r - 0.5;
            const double j0 = std::floor(center), f = center - j0;
            all.push_back(TTap{clampIndex(j0), 1.0 - f});
            if (f > 0) all.push_back(TTap{clampIndex(j0 + 1), f});
        }
        if (all.size() == start[size_t(k)]) all.push_back(TTap{clampIndex(srcStart + p * r), 1.0});
    }
    start[size_t(count)] = all.size();
    TAxisTaps t;
    t.Count = count;
    size_t taps = 1;
    for (int32_t k = 0; k < count; ++k) taps = std::max(taps, start[size_t(k) + 1] - start[size_t(k)]);
    t.Taps = static_cast<int32_t>(taps);
    t.Span = 1;
    t.Index.assign(size_t(count) * taps, 0);
    t.Weight.assign(size_t(count) * taps, 0);
    for (size_t k = 0; k < size_t(count); ++k)
        fillTaps(all.data() + start[k], start[k + 1] - start[k], taps, true, &t.Index[k * taps], &t.Weight[k * taps],
                 t.Span);
    return t;
}

// ---- The two-pass engine

namespace {

// acc / 2^shift rounded to the nearest integer, halves to the even neighbour (weights such as 3/4
// and 1/8 are exact in fixed point, so exact halves do occur).
inline int32_t roundHalfEven(int32_t acc, int32_t shift) {
    const int32_t v = acc >> shift;
    const int32_t rem = acc - (v << shift);
    const int32_t half = 1 << (shift - 1);
    return v + ((rem > half) | ((rem == half) & v & 1));
}

// The hottest row loops are built twice, for AVX2 and for any x86-64, and the loader picks one. The
// loader's resolver runs before ThreadSanitizer's runtime is up, so sanitized builds take the plain form.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(ZV_NO_CPU_CLONES)
#define ZV_CPU_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZV_CPU_CLONES
#endif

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

// ---- The fast engine: the same sums as the plain loops above, in SSE2 (part of every x86-64), and
// the output rows shared out among the work pool's threads. All arithmetic is on integers, so a
// different order of the additions gives the same bits.

#if defined(__SSE2__)
// Weight pairs go through 16-bit multiplies; -32768 is left out so that the sum of two products
// cannot overflow.
bool weightsFit16(const TAxisTaps& t) {
    for (int32_t w : t.Weight)
        if (w < -32767 || w > 32767) return false;
    return true;
}

// Whether sum |w| * 32768 + 2^19 stays below 2^31 for every output, so that the short form of the
// rounding below cannot overflow on 16-bit inputs.
bool quickRoundFits(const TAxisTaps& t) {
    for (int32_t i = 0; i < t.Count; ++i) {
        int64_t sum = 0;
        for (int32_t k = 0; k < t.Taps; ++k) sum += std::abs(t.Weight[size_t(i) * size_t(t.Taps) + size_t(k)]);
        if (sum > 65000) return false;
    }
    return true;
}

// Two weights for _mm_madd_epi16 against (a, b) pairs: a * w0 + b * w1 in each 32-bit lane.
inline int32_t packWeights(int32_t w0, int32_t w1) {
    return static_cast<int32_t>((uint32_t(uint16_t(w1)) << 16) | uint16_t(w0));
}
inline __m128i weightPair(int32_t w0, int32_t w1) {
    return _mm_set1_epi32(packWeights(w0, w1));
}

// roundHalfEven of four sums at once, for shift 20 (kTapBits + 6). With Quick, the same result as
// (acc + half - 1 + (acc >> shift & 1)) >> shift, which is exact while acc + half does not overflow.
template <bool Quick>
inline __m128i roundHalfEven4(__m128i acc) {
    constexpr int32_t shift = kTapBits + 6;
    const __m128i one = _mm_set1_epi32(1);
    if constexpr (Quick) {
        const __m128i odd = _mm_and_si128(_mm_srai_epi32(acc, shift), one);
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(acc, _mm_set1_epi32((1 << (shift - 1)) - 1)), odd), shift);
    } else {
        const __m128i half = _mm_set1_epi32(1 << (shift - 1));
        const __m128i v = _mm_srai_epi32(acc, shift);
        const __m128i rem = _mm_and_si128(acc, _mm_set1_epi32((1 << shift) - 1));
        const __m128i up = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(rem, half), one),
                                        _mm_and_si128(_mm_cmpeq_epi32(rem, half), _mm_and_si128(v, one)));
        return _mm_add_epi32(v, up);
    }
}

inline __m128i load4Bytes(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline __m128i load3Bytes(const uint8_t* p) {
    return _mm_cvtsi32_si128(int32_t(p[0]) | int32_t(p[1]) << 8 | int32_t(p[2]) << 16);
}

inline void store4Bytes(uint8_t* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// The taps of the row pass laid out for the vector loops, built once per call: for each output
// `pairs` pairs of sample offsets (source column - base, times the channels) with their weights
// packed for _mm_madd_epi16. Taps of weight 0 are left out; a pair short of a tap repeats the
// output's first offset at weight 0.
struct RowTable {
    int32_t count = 0;
    int32_t pairs = 1;
    std::vector<int32_t> offset;  // count * pairs * 2
    // count * pairs weight pairs, each already in all four lanes
    struct alignas(16) Lanes {
        int32_t v[4];
    };
    std::vector<Lanes> weight;
    std::vector<int32_t> picked;  // the weights of one output while it is built
    std::vector<uint8_t> edge;    // outputs that read column `last` (3 channels: read with care)
    bool quick = false;           // the short rounding is exact
    // Outputs runFirst..runLast-1 read neighbouring columns from their first offset on (tap k at
    // first + k pixels), as an area average or an interpolation between pixel centres does; the
    // outputs at the ends, whose taps the picture's edges fold together, are usually left out.
    int32_t runFirst = 0, runLast = 0;
    // Outputs 0..wide-1 may read a whole 8 (one pair) or 16 (two pairs) bytes from their first
    // offset within a row of bytes that ends after column `last`.
    int32_t wide = 0;
    std::vector<uint8_t> run;

    void build(const TAxisTaps& xs, int32_t base, int32_t channels, int32_t last) {
        count = xs.Count;
        int32_t most = 1;
        for (int32_t i = 0; i < xs.Count; ++i) {
            int32_t k = 0;
            for (int32_t t = 0; t < xs.Taps; ++t) k += xs.Weight[size_t(i) * size_t(xs.Taps) + size_t(t)] != 0;
            most = std::max(most, k);
        }
        pairs = (most + 1) / 2;
        offset.resize(size_t(count) * size_t(pairs) * 2);
        weight.resize(size_t(count) * size_t(pairs));
        edge.resize(size_t(count));
        quick = quickRoundFits(xs);
        run.resize(size_t(count));
        picked.resize(size_t(pairs) * 2);
        std::vector<int32_t>& w = picked;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t* idx = &xs.Index[size_t(i) * size_t(xs.Taps)];
            const int32_t* wt = &xs.Weight[size_t(i) * size_t(xs.Taps)];
            int32_t* off = &offset[size_t(i) * size_t(pairs) * 2];
            int32_t k = 0;
            bool reachesLast = false, runs = true;
            for (int32_t t = 0; t < xs.Taps; ++t) {
                if (wt[t] == 0) continue;
                off[k] = (idx[t] - base) * channels;
                w[size_t(k)] = wt[t];
                reachesLast |= idx[t] == last;
                runs = runs && off[k] == off[0] + k * channels;
                ++k;
            }
            for (; k < pairs * 2; ++k) {
                off[k] = (idx[0] - base) * channels;
                w[size_t(k)] = 0;
                reachesLast |= idx[0] == last;
            }
            for (int32_t p = 0; p < pairs; ++p) {
                const int32_t both = packWeights(w[size_t(2 * p)], w[size_t(2 * p + 1)]);
                weight[size_t(i) * size_t(pairs) + size_t(p)] = Lanes{{both, both, both, both}};
            }
            edge[size_t(i)] = reachesLast;
            run[size_t(i)] = runs;
        }
        runFirst = 0;
        while (runFirst < count && !run[size_t(runFirst)]) ++runFirst;
        runLast = runFirst;
        while (runLast < count && run[size_t(runLast)]) ++runLast;
        const int64_t readable = int64_t(last - base + 1) * channels;
        const int32_t bytes = pairs == 1 ? 8 : 16;
        wide = 0;
        while (wide < count && offset[size_t(wide) * size_t(pairs) * 2] + bytes <= readable) ++wide;
    }
};

// The sums of output i of a row pass (four lanes, one per channel), P pairs known at compile time
// or (P = 0) taken from the table. load(offset) gives 4 samples as 16-bit lanes in the low half.
template <int P, class Load>
inline __m128i tapSums(const RowTable& t, int32_t i, Load load, __m128i acc) {
    const int32_t pairs = P > 0 ? P : t.pairs;
    const int32_t* off = &t.offset[size_t(i) * size_t(pairs) * 2];
    const RowTable::Lanes* w = &t.weight[size_t(i) * size_t(pairs)];
    for (int32_t p = 0; p < pairs; ++p)
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(load(off[2 * p]), load(off[2 * p + 1])),
                                                _mm_load_si128(reinterpret_cast<const __m128i*>(w[p].v))));
    return acc;
}

// The row pass of the columns-first order for 3 or 4 channels: from value * 64 rows (readable one
// sample past the last pixel) to bytes, as rowPassOut does, two outputs at a time.
template <int C, int P, bool Quick>
void rowPassOutFast(const int16_t* row, const RowTable& t, uint8_t* out, int32_t i, int32_t end) {
    auto load = [row](int32_t off) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + off)); };
    const __m128i zero = _mm_setzero_si128();
    out += size_t(i) * C;
    // A 3-byte pixel is written as 4 bytes, the extra one overwritten by the next pixel (outputs
    // are written in order); the last pixel of the row writes exactly its own bytes.
    const int32_t paired = C == 4 ? end - 1 : std::min(end, t.count - 1) - 1;
    for (; i < paired; i += 2) {
        const __m128i a = roundHalfEven4<Quick>(tapSums<P>(t, i, load, zero));
        const __m128i b = roundHalfEven4<Quick>(tapSums<P>(t, i + 1, load, zero));
        const __m128i v = _mm_packs_epi32(a, b);
        const __m128i bytes = _mm_packus_epi16(v, v);
        if constexpr (C == 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        } else {
            store4Bytes(out, bytes);
            store4Bytes(out + 3, _mm_srli_epi64(bytes, 32));
        }
        out += 2 * C;
    }
    for (; i < end; ++i) {
        const __m128i v = _mm_packs_epi32(roundHalfEven4<Quick>(tapSums<P>(t, i, load, zero)), zero);
        const int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        std::memcpy(out, &px, C == 4 || i + 1 < t.count ? 4 : 3);
        out += C;
    }
}

// The row pass of the rows-first order for 3 or 4 channels: from source bytes to value * 64 in 16
// bits (limited as Limit says), as rowPassFine does. A 3-byte pixel is read as 4 bytes except by
// the outputs that reach the last column read. out is writable one sample past the last pixel.
template <int C, int P, bool Limit>
void rowPassInFast(const uint8_t* row, const RowTable& t, int16_t* out, int32_t i, int32_t end) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r128 = _mm_set1_epi32(128);
    auto load = [row, zero](int32_t off) { return _mm_unpacklo_epi8(load4Bytes(row + off), zero); };
    auto loadEdge = [row, zero](int32_t off) {
        return _mm_unpacklo_epi8(C == 4 ? load4Bytes(row + off) : load3Bytes(row + off), zero);
    };
    auto finish = [](__m128i a, __m128i b) {
        __m128i v = _mm_packs_epi32(_mm_srai_epi32(a, 8), _mm_srai_epi32(b, 8));
        if constexpr (Limit) v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255 * 64));
        return v;
    };
    out += size_t(i) * C;
    while (i < end) {
        if (C == 3 && t.edge[size_t(i)]) {
            const __m128i v = finish(tapSums<P>(t, i, loadEdge, r128), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
            out += C;
            ++i;
            continue;
        }
        if (i + 1 < end && !(C == 3 && t.edge[size_t(i + 1)])) {
            const __m128i v = finish(tapSums<P>(t, i, load, r128), tapSums<P>(t, i + 1, load, r128));
            if constexpr (C == 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3), _mm_srli_si128(v, 8));
            }
            out += 2 * C;
            i += 2;
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), finish(tapSums<P>(t, i, load, r128), zero));
            out += C;
            ++i;
        }
    }
}

// Column pass of the columns-first order: out[x] = (sum of w * row[x] + 128) >> 8 over the given
// rows, limited to 16 bits, as addRow8 and narrowRow do. K rows known at compile time, or (K = 0)
// `taps`.
template <int K>
void addRowsNarrow(const uint8_t* const* rows, const int32_t* w, int32_t taps, int32_t x, int32_t n, int16_t* out) {
    const int32_t k = K > 0 ? K : taps;
    const __m128i zero = _mm_setzero_si128();
    const __m128i r128 = _mm_set1_epi32(128);
    for (; x + 16 <= n; x += 16) {
        __m128i a0 = r128, a1 = r128, a2 = r128, a3 = r128;
        for (int32_t t = 0; t < k; t += 2) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
            const __m128i q = t + 1 < k ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x)) : zero;
            const __m128i wp = weightPair(w[t], t + 1 < k ? w[t + 1] : 0);
            const __m128i pl = _mm_unpacklo_epi8(p, zero), ph = _mm_unpackhi_epi8(p, zero);
            const __m128i ql = _mm_unpacklo_epi8(q, zero), qh = _mm_unpackhi_epi8(q, zero);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(pl, ql), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(pl, ql), wp));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(ph, qh), wp));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(ph, qh), wp));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packs_epi32(_mm_srai_epi32(a0, 8), _mm_srai_epi32(a1, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8),
                         _mm_packs_epi32(_mm_srai_epi32(a2, 8), _mm_srai_epi32(a3, 8)));
    }
    for (; x < n; ++x) {
        int32_t s = 0;
        for (int32_t t = 0; t < k; ++t) s += w[t] * rows[t][x];
        const int32_t v = (s + 128) >> 8;
        out[x] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

// Column pass of the rows-first order: bytes from the sums of w * row[x] over rows of value * 64,
// rounded as storeRow does.
template <int K, bool Quick>
void addRowsStore(const int16_t* const* rows, const int32_t* w, int32_t taps, int32_t x, int32_t n, uint8_t* out) {
    const int32_t k = K > 0 ? K : taps;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= n; x += 8) {
        __m128i a0 = zero, a1 = zero;
        for (int32_t t = 0; t < k; t += 2) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
            const __m128i q = t + 1 < k ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x)) : zero;
            const __m128i wp = weightPair(w[t], t + 1 < k ? w[t + 1] : 0);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(p, q), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(p, q), wp));
        }
        const __m128i v = _mm_packs_epi32(roundHalfEven4<Quick>(a0), roundHalfEven4<Quick>(a1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
    }
    for (; x < n; ++x) {
        int32_t s = 0;
        for (int32_t t = 0; t < k; ++t) s += w[t] * rows[t][x];
        const int32_t v = roundHalfEven(s, kTapBits + 6);
        out[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

#if defined(__x86_64__)
// The column passes once more for AVX2, picked at run time (the loader's own selection of
// target_clones is unavailable under ThreadSanitizer; this choice is an ordinary branch). They
// cover whole blocks of 32 or 16 samples and leave the rest to the SSE2 loops.
#define ZV_AVX2 __attribute__((target("avx2")))

template <int K>
ZV_AVX2 int32_t addRowsNarrowAvx2(const uint8_t* const* rows, const int32_t* w, int32_t taps, int32_t n, int16_t* out) {
    const int32_t k = K > 0 ? K : taps;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r128 = _mm256_set1_epi32(128);
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i a0 = r128, a1 = r128, a2 = r128, a3 = r128;
        for (int32_t t = 0; t < k; t += 2) {
            // Widened in order: 16 bytes to 16 samples, so that the packs below keep the order.
            const __m256i p0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x)));
            const __m256i p1 =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x + 16)));
            __m256i q0 = zero, q1 = zero;
            if (t + 1 < k) {
                q0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x)));
                q1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x + 16)));
            }
            const __m256i wp = _mm256_set1_epi32(packWeights(w[t], t + 1 < k ? w[t + 1] : 0));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(p0, q0), wp));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(p0, q0), wp));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(p1, q1), wp));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(p1, q1), wp));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_packs_epi32(_mm256_srai_epi32(a0, 8), _mm256_srai_epi32(a1, 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16),
                            _mm256_packs_epi32(_mm256_srai_epi32(a2, 8), _mm256_srai_epi32(a3, 8)));
    }
    return x;
}

template <bool Quick>
ZV_AVX2 inline __m256i roundHalfEven8(__m256i acc) {
    constexpr int32_t shift = kTapBits + 6;
    const __m256i one = _mm256_set1_epi32(1);
    if constexpr (Quick) {
        const __m256i odd = _mm256_and_si256(_mm256_srai_epi32(acc, shift), one);
        return _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32((1 << (shift - 1)) - 1)), odd), shift);
    } else {
        const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
        const __m256i v = _mm256_srai_epi32(acc, shift);
        const __m256i rem = _mm256_and_si256(acc, _mm256_set1_epi32((1 << shift) - 1));
        const __m256i up = _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(rem, half), one),
                                           _mm256_and_si256(_mm256_cmpeq_epi32(rem, half), _mm256_and_si256(v, one)));
        return _mm256_add_epi32(v, up);
    }
}

template <int K, bool Quick>
ZV_AVX2 int32_t addRowsStoreAvx2(const int16_t* const* rows, const int32_t* w, int32_t taps, int32_t n, uint8_t* out) {
    const int32_t k = K > 0 ? K : taps;
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m256i a0 = zero, a1 = zero;
        for (int32_t t = 0; t < k; t += 2) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x));
            const __m256i q = t + 1 < k ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + x)) : zero;
            const __m256i wp = _mm256_set1_epi32(packWeights(w[t], t + 1 < k ? w[t + 1] : 0));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(p, q), wp));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(p, q), wp));
        }
        // Within each 128-bit lane the unpacks and the pack cancel out: v holds samples x..x+15 in order.
        const __m256i v = _mm256_packs_epi32(roundHalfEven8<Quick>(a0), roundHalfEven8<Quick>(a1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    return x;
}

bool haveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

template <int K>
void addRowsNarrowOf(const uint8_t* const* rows, const int32_t* w, int32_t taps, int32_t n, int16_t* out) {
    int32_t x = 0;
#if defined(__x86_64__)
    if (haveAvx2()) x = addRowsNarrowAvx2<K>(rows, w, taps, n, out);
#endif
    addRowsNarrow<K>(rows, w, taps, x, n, out);
}

void addRowsNarrowAny(const uint8_t* const* rows, const int32_t* w, int32_t taps, int32_t n, int16_t* out) {
    switch (taps) {
        case 1:
            addRowsNarrowOf<1>(rows, w, taps, n, out);
            break;
        case 2:
            addRowsNarrowOf<2>(rows, w, taps, n, out);
            break;
        case 3:
            addRowsNarrowOf<3>(rows, w, taps, n, out);
            break;
        case 4:
            addRowsNarrowOf<4>(rows, w, taps, n, out);
            break;
        default:
            addRowsNarrowOf<0>(rows, w, taps, n, out);
            break;
    }
}

template <int K, bool Quick>
void addRowsStoreAny(const int16_t* const* rows, const int32_t* w, int32_t taps, int32_t n, uint8_t* out) {
    int32_t x = 0;
#if defined(__x86_64__)
    if (haveAvx2()) x = addRowsStoreAvx2<K, Quick>(rows, w, taps, n, out);
#endif
    addRowsStore<K, Quick>(rows, w, taps, x, n, out);
}

template <bool Quick>
void addRowsStoreOf(const int16_t* const* rows, const int32_t* w, int32_t taps, int32_t n, uint8_t* out) {
    switch (taps) {
        case 1:
            addRowsStoreAny<1, Quick>(rows, w, taps, n, out);
            break;
        case 2:
            addRowsStoreAny<2, Quick>(rows, w, taps, n, out);
            break;
        case 3:
            addRowsStoreAny<3, Quick>(rows, w, taps, n, out);
            break;
        case 4:
            addRowsStoreAny<4, Quick>(rows, w, taps, n, out);
            break;
        default:
            addRowsStoreAny<0, Quick>(rows, w, taps, n, out);
            break;
    }
}

#if defined(__x86_64__)
// The row pass of the columns-first order for tables of runs of up to four taps, two outputs per
// AVX2 register: a pixel's taps are read by one or two 8-sample loads and put into (tap, next tap)
// order by a byte shuffle. Leaves the last one or two outputs (returns where it stopped) to the SSE2
// loop. The row is readable 16 samples past its end.
template <int C, int P, bool Quick>
ZV_AVX2 int32_t rowPassOutRunsAvx2(const int16_t* row, const RowTable& t, uint8_t* out, int32_t i, int32_t end) {
    static_assert(P == 1 || P == 2);
    // (sample c of tap 0, sample c of tap 1) for c = 0..C-1; a fourth pair of zeros for 3 channels.
    const __m256i order = C == 3 ? _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128, 0, 1,
                                                    6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128)
                                 : _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                                    3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    // (Lambdas would not take the function's target, hence the macros.)
#define ZV_LOAD(off) _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (off)))
#define ZV_BOTH(lo, hi) _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1)
    // Two neighbouring weight entries of the table.
#define ZV_WEIGHTS(k) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weight[size_t(k)].v))
    const int32_t paired = C == 4 ? end - 1 : std::min(end, t.count - 1) - 1;
    out += size_t(i) * C;
    for (; i < paired; i += 2) {
        const int32_t a = t.offset[size_t(i) * P * 2], b = t.offset[size_t(i + 1) * P * 2];
        __m256i sums;
        if constexpr (P == 1) {
            // Outputs i and i + 1 side by side; their weight pairs are neighbours in the table.
            sums = _mm256_madd_epi16(_mm256_shuffle_epi8(ZV_BOTH(ZV_LOAD(a), ZV_LOAD(b)), order), ZV_WEIGHTS(i));
        } else {
            // Taps 0 and 1 of an output in the low half, 2 and 3 in the high half.
            const __m256i ma = _mm256_madd_epi16(_mm256_shuffle_epi8(ZV_BOTH(ZV_LOAD(a), ZV_LOAD(a + 2 * C)), order),
                                                 ZV_WEIGHTS(2 * i));
            const __m256i mb = _mm256_madd_epi16(_mm256_shuffle_epi8(ZV_BOTH(ZV_LOAD(b), ZV_LOAD(b + 2 * C)), order),
                                                 ZV_WEIGHTS(2 * i + 2));
            sums = _mm256_add_epi32(_mm256_permute2x128_si256(ma, mb, 0x20), _mm256_permute2x128_si256(ma, mb, 0x31));
        }
        const __m256i v = _mm256_packs_epi32(roundHalfEven8<Quick>(sums), _mm256_setzero_si256());
        const __m256i bytes = _mm256_packus_epi16(v, v);
        // A 3-byte pixel is written as 4 bytes; the next pixel overwrites the extra one.
        store4Bytes(out, _mm256_castsi256_si128(bytes));
        store4Bytes(out + C, _mm256_extracti128_si256(bytes, 1));
        out += 2 * C;
    }
#undef ZV_LOAD
#undef ZV_BOTH
#undef ZV_WEIGHTS
    return i;
}
#endif

template <int C, bool Quick>
void rowPassOutPairs(const int16_t* row, const RowTable& t, uint8_t* out) {
    auto plain = [row, &t, out](int32_t i, int32_t end) {
        switch (t.pairs) {
            case 1:
                rowPassOutFast<C, 1, Quick>(row, t, out, i, end);
                break;
            case 2:
                rowPassOutFast<C, 2, Quick>(row, t, out, i, end);
                break;
            default:
                rowPassOutFast<C, 0, Quick>(row, t, out, i, end);
                break;
        }
    };
#if defined(__x86_64__)
    if (t.pairs <= 2 && t.runLast - t.runFirst >= 2 && haveAvx2()) {
        plain(0, t.runFirst);
        const int32_t i = t.pairs == 1 ? rowPassOutRunsAvx2<C, 1, Quick>(row, t, out, t.runFirst, t.runLast)
                                       : rowPassOutRunsAvx2<C, 2, Quick>(row, t, out, t.runFirst, t.runLast);
        plain(i, t.count);
        return;
    }
#endif
    plain(0, t.count);
}

#if defined(__x86_64__)
// The row pass of the rows-first order for tables of runs of up to four taps, two outputs per AVX2
// register: a byte shuffle puts the bytes of each tap pair side by side as 16-bit samples. Covers
// the outputs that may read whole 8 or 16 bytes (returns where it stopped).
template <int C, int P, bool Limit>
ZV_AVX2 int32_t rowPassInRunsAvx2(const uint8_t* row, const RowTable& t, int16_t* out, int32_t i, int32_t end) {
    static_assert(P == 1 || P == 2);
    // Byte c of tap 0 and byte c of tap 1 (taps 2 and 3 in the high half when P is 2), widened.
    constexpr int8_t z = -128;
    const __m256i order = C == 3 ? (P == 1 ? _mm256_setr_epi8(0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z, 0, z, 3,
                                                              z, 1, z, 4, z, 2, z, 5, z, z, z, z, z)
                                           : _mm256_setr_epi8(0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z, 6, z, 9,
                                                              z, 7, z, 10, z, 8, z, 11, z, z, z, z, z))
                                 : (P == 1 ? _mm256_setr_epi8(0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 0, z, 4,
                                                              z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z)
                                           : _mm256_setr_epi8(0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 8, z, 12,
                                                              z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z));
    const __m256i r128 = _mm256_set1_epi32(128);
#define ZV_WEIGHTS(k) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weight[size_t(k)].v))
    out += size_t(i) * C;
    for (; i + 1 < end; i += 2) {
        const int32_t a = t.offset[size_t(i) * P * 2], b = t.offset[size_t(i + 1) * P * 2];
        __m256i sums;
        if constexpr (P == 1) {
            const __m256i v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + b)), 1);
            sums = _mm256_madd_epi16(_mm256_shuffle_epi8(v, order), ZV_WEIGHTS(i));
        } else {
            const __m256i va = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + a)));
            const __m256i vb = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b)));
            const __m256i ma = _mm256_madd_epi16(_mm256_shuffle_epi8(va, order), ZV_WEIGHTS(2 * i));
            const __m256i mb = _mm256_madd_epi16(_mm256_shuffle_epi8(vb, order), ZV_WEIGHTS(2 * i + 2));
            sums = _mm256_add_epi32(_mm256_permute2x128_si256(ma, mb, 0x20), _mm256_permute2x128_si256(ma, mb, 0x31));
        }
        __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, r128), 8), _mm256_setzero_si256());
        if constexpr (Limit)
            v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255 * 64));
        // Four samples each; for 3 channels the fourth is overwritten by the next pixel (or lands
        // in the slack after the row).
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + C), _mm256_extracti128_si256(v, 1));
        out += 2 * C;
    }
#undef ZV_WEIGHTS
    return i;
}
#endif

template <int C, bool Limit>
void rowPassInPairs(const uint8_t* row, const RowTable& t, int16_t* out) {
    auto plain = [row, &t, out](int32_t i, int32_t end) {
        switch (t.pairs) {
            case 1:
                rowPassInFast<C, 1, Limit>(row, t, out, i, end);
                break;
            case 2:
                rowPassInFast<C, 2, Limit>(row, t, out, i, end);
                break;
            default:
                rowPassInFast<C, 0, Limit>(row, t, out, i, end);
                break;
        }
    };
#if defined(__x86_64__)
    const int32_t last = std::min(t.runLast, t.wide);
    if (t.pairs <= 2 && last - t.runFirst >= 2 && haveAvx2()) {
        plain(0, t.runFirst);
        const int32_t i = t.pairs == 1 ? rowPassInRunsAvx2<C, 1, Limit>(row, t, out, t.runFirst, last)
                                       : rowPassInRunsAvx2<C, 2, Limit>(row, t, out, t.runFirst, last);
        plain(i, t.count);
        return;
    }
#endif
    plain(0, t.count);
}

// Reusable buffers of one thread, so that a repeated stretch allocates nothing.
struct Scratch {
    RowTable table;  // of the call this thread made
    std::vector<int16_t> rows;
    std::vector<int32_t> slotRow;
    std::vector<int32_t> index, weights;
    std::vector<const uint8_t*> sourceRows;
    std::vector<const int16_t*> passedRows;

    // Buffers much larger than a screen's worth are given back after each use: the rows after
    // each piece, the table (which other threads read) only once the whole call is done.
    void trimRows() {
        if (rows.capacity() > (size_t(2) << 20)) rows = {};
    }
    void trimAll() {
        trimRows();
        if (table.offset.capacity() > (size_t(1) << 20)) table = RowTable{};
    }
};

Scratch& threadScratch() {
    thread_local Scratch s;
    return s;
}

// One resampling job; rows() computes output rows i0..i1-1 and may run on any thread, each call
// with its own scratch.
struct FastJob {
    const uint8_t* src;
    int64_t srcStride;
    uint8_t* dst;
    int64_t dstStride;
    int32_t channels;
    const TAxisTaps& xs;
    const TAxisTaps& ys;
    TRowPrecision precision;
    bool columnsFirst;
    int32_t lo, hi;  // source columns the row pass reads
    int32_t n;       // output samples per row
    const std::function<void(int32_t)>* onRow;
    const RowTable* table;  // of xs, for 3 or 4 channels
    bool quickColumns;      // the short rounding is exact for ys

    // The rows of one output with a weight, as the plain loops pick them (all weights zero: none).
    int32_t gather(int32_t i, Scratch& s) const {
        const int32_t* idx = &ys.Index[size_t(i) * size_t(ys.Taps)];
        const int32_t* w = &ys.Weight[size_t(i) * size_t(ys.Taps)];
        int32_t k = 0;
        for (int32_t t = 0; t < ys.Taps; ++t) {
            if (w[t] == 0) continue;
            s.index[size_t(k)] = idx[t];
            s.weights[size_t(k)] = w[t];
            ++k;
        }
        return k;
    }

    void rows(int32_t i0, int32_t i1, Scratch& s) const {
        const auto taps = size_t(std::max(ys.Taps, 1));
        s.index.resize(taps);
        s.weights.resize(taps);
        s.sourceRows.resize(taps);
        s.passedRows.resize(taps);
        if (columnsFirst)
            columnsFirstRows(i0, i1, s);
        else
            rowsFirstRows(i0, i1, s);
    }

    void rowPassOut(const int16_t* row, uint8_t* out) const {
        if (table == nullptr)
            rowPassOutOf(row, lo, xs, out, channels);
        else if (channels == 3)
            table->quick ? rowPassOutPairs<3, true>(row, *table, out) : rowPassOutPairs<3, false>(row, *table, out);
        else
            table->quick ? rowPassOutPairs<4, true>(row, *table, out) : rowPassOutPairs<4, false>(row, *table, out);
    }

    void columnsFirstRows(int32_t i0, int32_t i1, Scratch& s) const {
        const int32_t m = (hi - lo + 1) * channels;
        // The row passes read up to 16 samples past the last pixel (at weight 0).
        s.rows.resize(size_t(m) + 16);
        int16_t* row = s.rows.data();
        std::fill(row + m, row + m + 16, int16_t(0));
        for (int32_t i = i0; i < i1; ++i) {
            if (*onRow) (*onRow)(i);
            const int32_t k = gather(i, s);
            for (int32_t t = 0; t < k; ++t)
                s.sourceRows[size_t(t)] = src + int64_t(s.index[size_t(t)]) * srcStride + int64_t(lo) * channels;
            addRowsNarrowAny(s.sourceRows.data(), s.weights.data(), k, m, row);
            rowPassOut(row, dst + int64_t(i) * dstStride);
        }
    }

    void rowPassIn(const uint8_t* in, int16_t* out) const {
        const bool limit = precision == TRowPrecision::LimitedRows;
        if (table == nullptr)
            rowPass(in, xs, out, channels, precision);
        else if (channels == 3)
            limit ? rowPassInPairs<3, true>(in, *table, out) : rowPassInPairs<3, false>(in, *table, out);
        else
            limit ? rowPassInPairs<4, true>(in, *table, out) : rowPassInPairs<4, false>(in, *table, out);
    }

    void rowsFirstRows(int32_t i0, int32_t i1, Scratch& s) const {
        const int32_t slots = std::max(1, ys.Span);
        // Slots are a little wider than a row: the 3-channel row pass writes four samples per pixel.
        const int64_t slotSize = int64_t(n) + 8;
        s.rows.resize(size_t(slots * slotSize));
        s.slotRow.assign(size_t(slots), -1);
        for (int32_t i = i0; i < i1; ++i) {
            if (*onRow) (*onRow)(i);
            const int32_t k = gather(i, s);
            for (int32_t t = 0; t < k; ++t) {
                const int32_t j = s.index[size_t(t)];
                // Indices of one output lie within Span rows, so they never share a slot.
                const auto slot = static_cast<size_t>(j % slots);
                int16_t* cached = s.rows.data() + int64_t(slot) * slotSize;
                if (s.slotRow[slot] != j) {
                    rowPassIn(src + int64_t(j) * srcStride, cached);
                    s.slotRow[slot] = j;
                }
                s.passedRows[size_t(t)] = cached;
            }
            uint8_t* out = dst + int64_t(i) * dstStride;
            if (quickColumns)
                addRowsStoreOf<true>(s.passedRows.data(), s.weights.data(), k, n, out);
            else
                addRowsStoreOf<false>(s.passedRows.data(), s.weights.data(), k, n, out);
        }
    }
};

// Below this many estimated multiply-adds a job stays on the calling thread: waking the workers
// costs more than they would save.
constexpr double kParallelWork = 1.5e6;
#endif  // __SSE2__

}  // namespace

void ResampleChannels(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t channels,
                      const TAxisTaps& xs, const TAxisTaps& ys, TRowPrecision precision,
                      const std::function<void(int32_t)>& onRow) {
    if (xs.Count < 1 || ys.Count < 1 || channels < 1) return;
#if defined(__SSE2__)
    if (!weightsFit16(xs) || !weightsFit16(ys)) {
        ResampleChannelsSerial(src, srcStride, dst, dstStride, channels, xs, ys, precision, onRow);
        return;
    }
    const int64_t n64 = int64_t(xs.Count) * channels;
    if (n64 > INT32_MAX / 2) throw EOutOfMemory();
    const auto n = static_cast<int32_t>(n64);
    int32_t lo = 0, hi = 0;
    const bool columnsFirst = columnsFirstCheaper(xs, ys, channels, lo, hi) && precision == TRowPrecision::FineRows;
    if (!columnsFirst) {
        const int64_t ringSize = CheckedMul(std::max(1, ys.Span), n);
        if (ringSize < 0 || ringSize > (int64_t(1) << 31)) throw EOutOfMemory();
    }
    // A caller that follows the rows sees them in order, on its own thread; its callback may even
    // resample something else, so this call keeps its buffers to itself.
    Scratch own;
    Scratch& s = onRow ? own : threadScratch();
    const RowTable* table = nullptr;
    if (channels == 3 || channels == 4) {
        // Offsets count from the first column the row pass reads: lo in the columns-first order's
        // rows, the source row's start otherwise.
        s.table.build(xs, columnsFirst ? lo : 0, channels, hi);
        table = &s.table;
    }
    const FastJob job{src, srcStride, dst,    dstStride, channels,          xs, ys, precision, columnsFirst, lo,
                      hi,  n,         &onRow, table,     quickRoundFits(ys)};
    // Work estimate: the samples each output row reads in its column pass and its row pass.
    const double work = double(ys.Count) * (double(ys.Taps) * n + double(xs.Taps) * n);
    const int32_t threads = WorkPoolSize();
    if (onRow || threads == 1 || work < kParallelWork || ys.Count < 16) {
        job.rows(0, ys.Count, s);
        s.trimAll();
        return;
    }
    // A few pieces per thread even out threads that are slowed by other work.
    const int32_t pieces = std::min(ys.Count / 8, threads * 3);
    ParallelFor(pieces, [&job, pieces](int32_t k) {
        const int32_t i0 = static_cast<int32_t>(int64_t(job.ys.Count) * k / pieces);
        const int32_t i1 = static_cast<int32_t>(int64_t(job.ys.Count) * (k + 1) / pieces);
        Scratch& mine = threadScratch();
        job.rows(i0, i1, mine);
        mine.trimRows();
    });
    s.trimAll();
#else
    ResampleChannelsSerial(src, srcStride, dst, dstStride, channels, xs, ys, precision, onRow);
#endif
}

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

// ---- StretchBlt

namespace {

int32_t bytesPerPixel(TPixelFormat pf) {
    switch (pf) {
        case TPixelFormat::pf24bit:
            return 3;
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf32bit:
            return 4;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
            return 2;
        case TPixelFormat::pf8bit:
            return 1;
        default:
            return 0;
    }
}

// One axis of the copy: the unclipped rectangles, and the destination pixels that are drawn.
struct Axis {
    int32_t dl = 0;  // first destination pixel of the unclipped rectangle
    int32_t dn = 0;  // its length
    int32_t sl = 0;  // first source pixel of the unclipped rectangle
    int32_t sn = 0;  // its length
    bool flip = false;
    int32_t first = 0;  // drawn destination pixels: dl + first .. dl + last - 1
    int32_t last = 0;

    // Position p (0..dn-1) of destination offset d, after mirroring.
    int64_t pos(int64_t d) const { return flip ? dn - 1 - d : d; }
    // The nearest source pixel of destination offset d.
    int32_t nearest(int64_t d) const { return sl + static_cast<int32_t>((pos(d) * 2 + 1) * sn / (2 * int64_t(dn))); }
};

// Clips one axis; false when nothing is drawn.
bool setupAxis(Axis& a, int32_t d0, int32_t d1, int32_t s0, int32_t s1, int32_t destSize, int32_t srcSize) {
    a.dl = std::min(d0, d1);
    a.dn = std::abs(d1 - d0);
    a.sl = std::min(s0, s1);
    a.sn = std::abs(s1 - s0);
    a.flip = (d1 < d0) != (s1 < s0);
    const int64_t lo = std::max<int64_t>(0, -int64_t(a.dl));
    const int64_t hi = std::min<int64_t>(a.dn, int64_t(destSize) - a.dl);
    if (lo >= hi) return false;
    // Keep the destination pixels whose source centre lies inside the source bitmap; they form one
    // run because the mapping is monotonic.
    int64_t first = -1, last = -1;
    for (int64_t d = lo; d < hi; ++d) {
        const int32_t s = a.nearest(d);
        if (s >= 0 && s < srcSize) {
            if (first < 0) first = d;
            last = d + 1;
        } else if (first >= 0) {
            break;
        }
    }
    if (first < 0) return false;
    a.first = static_cast<int32_t>(first);
    a.last = static_cast<int32_t>(last);
    return true;
}

void stretchNearest(TBitmap& dest, const Axis& ax, const Axis& ay, const TBitmap& src) {
    const int32_t count = ax.last - ax.first;
    std::vector<int32_t> xmap(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) xmap[size_t(k)] = ax.nearest(ax.first + k);
    const int32_t bpp = bytesPerPixel(dest.PixelFormat());
    const bool sameFormat = bpp > 0 && dest.PixelFormat() == src.PixelFormat() &&
                            (dest.PixelFormat() != TPixelFormat::pf8bit || dest.Palette() == src.Palette());
    const bool contiguous = !ax.flip && ax.sn == ax.dn;
    for (int32_t d = ay.first; d < ay.last; ++d) {
        const int32_t y = ay.dl + d;
        const int32_t sy = ay.nearest(d);
        uint8_t* out = dest.ScanLine(y) + int64_t(ax.dl + ax.first) * std::max(bpp, 0);
        const uint8_t* in = src.ScanLine(sy);
        if (sameFormat && contiguous) {
            std::memcpy(out, in + int64_t(xmap[0]) * bpp, size_t(count) * size_t(bpp));
        } else if (sameFormat) {
            for (int32_t k = 0; k < count; ++k)
                std::memcpy(out + int64_t(k) * bpp, in + int64_t(xmap[size_t(k)]) * bpp, size_t(bpp));
        } else {
            const bool alpha = dest.PixelFormat() == TPixelFormat::pf32bit;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t x = ax.dl + ax.first + k, sx = xmap[size_t(k)];
                dest.PutPixel(x, y, src.GetPixel(sx, sy));
                if (alpha) dest.ScanLine(y)[x * 4 + 3] = src.GetAlpha(sx, sy);
            }
        }
    }
}

void stretchHalftone(TBitmap& dest, const Axis& ax, const Axis& ay, const TBitmap& src) {
    // Sample a 24- or 32-bit source in place; any other format through a 32-bit copy.
    const TBitmap* s = &src;
    TBitmap converted;
    int32_t ch = src.PixelFormat() == TPixelFormat::pf24bit ? 3 : 0;
    if (src.PixelFormat() == TPixelFormat::pf32bit || src.PixelFormat() == TPixelFormat::pfDevice) ch = 4;
    if (ch == 0) {
        converted.Assign(src);
        converted.SetPixelFormat(TPixelFormat::pf32bit);
        for (int32_t y = 0; y < converted.Height(); ++y) {
            uint8_t* row = converted.ScanLine(y);
            for (int32_t x = 0; x < converted.Width(); ++x) row[x * 4 + 3] = 255;
        }
        s = &converted;
        ch = 4;
    }
    const int32_t xlo = std::max(0, ax.sl), xhi = std::min(s->Width(), ax.sl + ax.sn) - 1;
    const int32_t ylo = std::max(0, ay.sl), yhi = std::min(s->Height(), ay.sl + ay.sn) - 1;
    const TAxisTaps xs = HalftoneTaps(ax.first, ax.last - ax.first, ax.dn, ax.sl, ax.sn, ax.flip, xlo, xhi);
    const TAxisTaps ys = HalftoneTaps(ay.first, ay.last - ay.first, ay.dn, ay.sl, ay.sn, ay.flip, ylo, yhi);
    const int32_t w = xs.Count, h = ys.Count;
    const int32_t x0 = ax.dl + ax.first, y0 = ay.dl + ay.first;
    const int32_t destCh = bytesPerPixel(dest.PixelFormat());
    const bool direct =
        destCh == ch && (dest.PixelFormat() == TPixelFormat::pf24bit || dest.PixelFormat() == TPixelFormat::pf32bit);
    if (direct) {
        ResampleChannels(s->Bits(), s->RowBytes(), dest.ScanLine(y0) + int64_t(x0) * ch, dest.RowBytes(), ch, xs, ys,
                         TRowPrecision::FineRows);
        return;
    }
    const int64_t stride = int64_t(w) * ch;
    std::vector<uint8_t> tmp = AllocateBytes(CheckedMul(stride, h));
    ResampleChannels(s->Bits(), s->RowBytes(), tmp.data(), stride, ch, xs, ys, TRowPrecision::FineRows);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = tmp.data() + y * stride;
        uint8_t* out = dest.ScanLine(y0 + y);
        if (dest.PixelFormat() == TPixelFormat::pf24bit) {
            for (int32_t x = 0; x < w; ++x) std::memcpy(out + int64_t(x0 + x) * 3, p + int64_t(x) * ch, 3);
        } else if (dest.PixelFormat() == TPixelFormat::pf32bit || dest.PixelFormat() == TPixelFormat::pfDevice) {
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* q = out + int64_t(x0 + x) * 4;
                std::memcpy(q, p + int64_t(x) * ch, 3);
                q[3] = ch == 4 ? p[int64_t(x) * ch + 3] : 255;
            }
        } else {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* q = p + int64_t(x) * ch;
                dest.PutPixel(x0 + x, y0 + y, RGB(q[2], q[1], q[0]));
            }
        }
    }
}

}  // namespace

void StretchBlt(TBitmap& dest, const TRect& destRect, const TBitmap& src, const TRect& srcRect, TStretchMode mode) {
    if (dest.Empty() || src.Empty()) return;
    if (destRect.Left == destRect.Right || destRect.Top == destRect.Bottom) return;
    if (srcRect.Left == srcRect.Right || srcRect.Top == srcRect.Bottom) return;
    if (&dest == &src) {
        // Overlapping copies within one bitmap read from a snapshot.
        TBitmap snapshot;
        snapshot.Assign(src);
        StretchBlt(dest, destRect, snapshot, srcRect, mode);
        return;
    }
    Axis ax, ay;
    if (!setupAxis(ax, destRect.Left, destRect.Right, srcRect.Left, srcRect.Right, dest.Width(), src.Width())) return;
    if (!setupAxis(ay, destRect.Top, destRect.Bottom, srcRect.Top, srcRect.Bottom, dest.Height(), src.Height())) return;
    const bool unscaled = ax.sn == ax.dn && ay.sn == ay.dn;
    if (mode == HALFTONE && !unscaled)
        stretchHalftone(dest, ax, ay, src);
    else
        stretchNearest(dest, ax, ay, src);
}

}  // namespace zv
