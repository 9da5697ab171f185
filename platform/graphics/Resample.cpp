#include "platform/graphics/Resample.h"

#include <algorithm>
#include <cmath>

#include "platform/classes/exceptions.h"
#include "platform/system/statushooks.h"

namespace zv {

const std::array<TResampleFilter, 7> ResampleFilters = {{
    {"Box", BoxFilter, 0.5f},
    {"Triangle", TriangleFilter, 1.0f},
    {"Hermite", HermiteFilter, 1.0f},
    {"Bell", BellFilter, 1.5f},
    {"B-Spline", BSplineFilter, 2.0f},
    {"Lanczos3", Lanczos3Filter, 3.0f},
    {"Mitchell", MitchellFilter, 2.0f},
}};

namespace {
const std::string kListsCaption = "生成缩放参数";
const std::string kColumnsCaption = "列采样缩放计算";

// Percent done of step k of count steps; a single step is reported as done.
int32_t percentOf(int64_t k, int64_t count) {
    return count > 1 ? static_cast<int32_t>(k * 100 / (count - 1)) : 100;
}
}  // namespace

float ResampleScale(int32_t n, int32_t m) {
    if (m <= 1) return static_cast<float>(n) / static_cast<float>(std::max(m, 1));
    // A single output position would give a scale of 0; it takes the whole source instead.
    if (n <= 1) return 1.0f / static_cast<float>(m);
    return static_cast<float>(n - 1) / static_cast<float>(m - 1);
}

std::vector<std::vector<TContributor>> MakeContributors(int32_t n, int32_t m, float s, TFilterKernel kernel,
                                                        float support) {
    std::vector<std::vector<TContributor>> lists(static_cast<size_t>(std::max(n, 0)));
    if (n < 1 || m < 1 || !(s > 0.0f)) return lists;
    const bool shrink = s < 1.0f;
    const float reach = shrink ? support / s : support;
    const float fscale = shrink ? 1.0f / s : 1.0f;
    const auto capacity = static_cast<size_t>(std::min<double>(std::trunc(2.0 * double(reach) + 1.0), 1 << 24));
    for (int32_t i = 0; i < n; ++i) {
        ShowProgress(percentOf(i, n), kListsCaption);
        // A single output position sits in the middle of the source rather than on its first pixel.
        const float center = n == 1 ? static_cast<float>(m - 1) / 2.0f : static_cast<float>(i) / s;
        const auto left = static_cast<int64_t>(std::floor(center - reach));
        const auto right = static_cast<int64_t>(std::ceil(center + reach));
        auto& list = lists[static_cast<size_t>(i)];
        list.reserve(std::min<size_t>(capacity, size_t(right - left + 1)));
        for (int64_t j = left; j <= right && list.size() < capacity; ++j) {
            const float x = center - static_cast<float>(j);
            const float w = shrink ? kernel(x / fscale) / fscale : kernel(x);
            if (w == 0.0f) continue;
            int64_t k = j;
            if (k < 0)
                k = -k;
            else if (k >= m)
                k = int64_t(m) - k + m - 1;
            k = std::clamp<int64_t>(k, 0, m - 1);
            list.push_back(TContributor{static_cast<int32_t>(k), w});
        }
    }
    ShowStatusText("");
    return lists;
}

namespace {
TAxisTaps toTaps(const std::vector<std::vector<TContributor>>& lists) {
    std::vector<std::vector<TTap>> taps(lists.size());
    for (size_t i = 0; i < lists.size(); ++i)
        for (const TContributor& c : lists[i]) taps[i].push_back(TTap{c.Pixel, c.Weight});
    return MakeAxisTaps(taps, false);
}
}  // namespace

void ResampleStretch(TBitmap& Source, TBitmap& Target, TFilterKernel Kernel, float Support) {
    const int32_t dstW = Target.Width(), dstH = Target.Height();
    const int32_t srcW = Source.Width(), srcH = Source.Height();
    if (srcW < 1 || srcH < 1) throw Exception("Source bitmap too small");
    if (&Source == &Target) {
        // The passes read the source while the target is written; a bitmap resampled onto itself
        // reads from a copy.
        TBitmap copy;
        copy.Assign(Source);
        ResampleStretch(copy, Target, Kernel, Support);
        return;
    }
    Source.SetPixelFormat(TPixelFormat::pf24bit);
    Target.SetPixelFormat(Source.PixelFormat());
    if (dstW < 1 || dstH < 1) return;
    const TAxisTaps xs = toTaps(MakeContributors(dstW, srcW, ResampleScale(dstW, srcW), Kernel, Support));
    const TAxisTaps ys = toTaps(MakeContributors(dstH, srcH, ResampleScale(dstH, srcH), Kernel, Support));
    // The row pass runs as the column pass first needs each source row. Its results are limited to
    // 0..255 as in a 24-bit work bitmap but keep 6 fraction bits, which spares the picture a second
    // rounding (each result is within 1 of the same passes through a byte-rounded work bitmap).
    ResampleChannels(Source.Bits(), Source.RowBytes(), Target.Bits(), Target.RowBytes(), 3, xs, ys,
                     TRowPrecision::LimitedRows,
                     [dstH](int32_t row) { ShowProgress(percentOf(row, dstH), kColumnsCaption); });
    ShowStatusText("");
}

}  // namespace zv
