// The filter kernels that every resampler of the program shares, and the tap tables built from them.

#include <algorithm>
#include <cmath>

#include "platform/graphics/stretch.h"

namespace zv {

// ---- Kernels

namespace {
using ext = long double;
// Evaluates the filter curves and turns a source-to-destination mapping into integer tap tables.
// FilterTaps samples a kernel around each output's centre and passes its lists to MakeAxisTaps,
// while HalftoneTaps derives its weights from covered area or linear interpolation and keeps them
// in one flat list. Both end in fillTaps, which scales the weights to fixed point and corrects the
// rounding. Nothing is kept between calls, so a table depends on the arguments alone.
constexpr ext kPi = 3.141592653589793238462643383279502884L;
}  // namespace

float BoxFilter(float x) {
    // The half-open interval settles ties: for a centre of 2.5, pixel 2 lies at -0.5 and is left
    // out, while pixel 3 lies at 0.5 and counts.
    return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
}

float TriangleFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    return t < 1 ? static_cast<float>(1 - t) : 0.0f;
}

float HermiteFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    // Falls smoothly from 1 to 0; halfway, (1 - 3) * 0.25 + 1 = 0.5.
    return t < 1 ? static_cast<float>((2 * t - 3) * t * t + 1) : 0.0f;
}

float BellFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    if (t < 0.5L) return static_cast<float>(0.75L - t * t);
    if (t < 1.5L) {
        // The distance is rounded to single before it is squared. Both pieces give 0.5 where they
        // meet at t = 0.5.
        const ext u = static_cast<float>(t - 1.5L);
        return static_cast<float>(0.5L * u * u);
    }
    return 0.0f;
}

float BSplineFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    if (t < 1) {
        const ext tt = static_cast<float>(t * t);
        // The pieces meet at 1/6 for t = 1. The peak is only 2/3, so this kernel softens the
        // picture even at unchanged size.
        return static_cast<float>(0.5L * tt * t - tt + 2.0L / 3.0L);
    }
    if (t < 2) {
        const ext u = static_cast<float>(2 - t);
        return static_cast<float>(u * u * u / 6.0L);
    }
    return 0.0f;
}

float SincFunction(float x) {
    // The quotient would be 0 / 0 here; 1 is its limit.
    if (x == 0.0f) return 1.0f;
    const ext p = static_cast<float>(kPi * x);
    return static_cast<float>(std::sin(p) / p);
}

float Lanczos3Filter(float x) {
    const float t = std::fabs(x);
    if (t >= 3.0f) return 0.0f;
    // Each sinc is already rounded to single before the two are multiplied in extended precision.
    return static_cast<float>(static_cast<ext>(SincFunction(t)) * SincFunction(static_cast<float>(t / 3.0L)));
}

float MitchellFilter(float x) {
    const ext t = std::fabs(static_cast<ext>(x));
    const ext tt = static_cast<float>(t * t);
    if (t < 1) {
        // The numerator is rounded to single before the division by 6. At t = 1 both pieces give
        // (1/3) / 6 = 1/18.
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
    // This outer piece is negative between 1 and 2, for example -0.0625 at t = 1.5, which is where
    // overshoot at edges comes from.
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
    // Span sizes the engine's ring of rows: rows of one output must differ by less than the slot
    // count, or two would share a slot.
    span = std::max(span, hi - lo + 1);
    // Unused entries repeat a real index, so they widen neither the span nor the range of columns
    // read. Their weights stay at the 0 the caller filled in.
    for (size_t k = 0; k < taps; ++k) idx[k] = l[0].Index;
    // A vanishing sum cannot be scaled to one, so entry 0 takes the full weight before the
    // division is reached.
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
    // Starting at 1 gives even an empty list one entry, with index 0 and weight 0.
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
    // Must come before the ratio, which divides by dstCount.
    if (srcCount < 1 || dstCount < 1) return MakeAxisTaps(lists, true);
    const double ratio = double(srcCount) / double(dstCount);
    const double fs = std::max(1.0, ratio);
    const double reach = double(support) * fs;
    for (int32_t k = 0; k < count; ++k) {
        // For 8 pixels onto 4 with the triangle kernel, output 0 has centre 0.5 and reach 2.
        // Pixels 0, 1 and 2 weigh 0.75, 0.75 and 0.25, pixel -1 is dropped, and normalising gives
        // 3/7, 3/7 and 1/7.
        const double center = (first + k + 0.5) * ratio - 0.5;
        auto& l = lists[static_cast<size_t>(k)];
        const auto a = static_cast<int64_t>(std::floor(center - reach));
        const auto b = static_cast<int64_t>(std::ceil(center + reach));
        for (int64_t j = std::max<int64_t>(a, 0); j <= std::min<int64_t>(b, srcCount - 1); ++j) {
            const float w = kernel(static_cast<float>((double(j) - center) / fs));
            if (w != 0.0f) l.push_back(TTap{static_cast<int32_t>(j + srcOffset), w});
        }
        // If the kernel is 0 at each candidate, the nearest pixel stands in, so that the output
        // still has a source.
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
    // A stretch of length r touches at most ceil(r) + 1 pixels: 0.75 to 2.25 touches three.
    all.reserve(size_t(count) * size_t(std::ceil(std::max(r, 1.0)) + 1));
    // Outside positions are moved to the border rather than dropped, so one output may list the
    // same index twice; the engine simply adds both weights.
    auto clampIndex = [lo, hi](double j) { return static_cast<int32_t>(std::clamp<double>(j, lo, hi)); };
    for (int32_t k = 0; k < count; ++k) {
        start[size_t(k)] = all.size();
        const int64_t d = int64_t(first) + k;
        const double p = double(flip ? total - 1 - d : d);
        if (r > 1.0) {
            // For 5 pixels onto 2, output 0 covers 0 to 2.5: areas 1, 1 and 0.5, normalised to
            // 0.4, 0.4 and 0.2.
            const double a = srcStart + p * r, b = a + r;
            for (double j = std::floor(a); j < b; j += 1.0) {
                const double cover = std::min(b, j + 1) - std::max(a, j);
                // Skips slivers that arise when rounding puts b just past a pixel boundary.
                if (cover > 1e-9) all.push_back(TTap{clampIndex(j), cover});
            }
        } else {
            // For 2 pixels onto 4, output 1 has centre 0.25 and takes 0.75 of pixel 0 and 0.25 of
            // pixel 1.
            const double center = srcStart + (p + 0.5) * r - 0.5;
            const double j0 = std::floor(center), f = center - j0;
            all.push_back(TTap{clampIndex(j0), 1.0 - f});
            if (f > 0) all.push_back(TTap{clampIndex(j0 + 1), f});
        }
        if (all.size() == start[size_t(k)]) all.push_back(TTap{clampIndex(srcStart + p * r), 1.0});
    }
    // The closing entry lets the last output's length be found as a difference like the others.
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

}  // namespace zv
