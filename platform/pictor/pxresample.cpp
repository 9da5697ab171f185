/*
 * Resizes a bitmap by building one list of weighted source taps per axis and passing both to
 * ResampleChannels. PXResample makes the resized alpha plane and picture aside, using the same
 * taps for both so that they stay aligned, and swaps them in at the end. The TPXImageProcessing
 * method runs it on the view's bitmap and then updates the view.
 */
#include "platform/pictor/pxresample.h"

#include <algorithm>

#include "platform/classes/allocgate.h"
#include "platform/graphics/stretch.h"

namespace zv {

namespace {

TAxisTaps tapsFor(int32_t src, int32_t dst, TPXResampleFilter filter) {
    switch (filter) {
        case rfTriangle:
        case rfBilinear:
            return FilterTaps(src, dst, TriangleFilter, 1.0f);
        case rfHermite:
            return FilterTaps(src, dst, HermiteFilter, 1.0f);
        case rfBell:
            return FilterTaps(src, dst, BellFilter, 1.5f);
        case rfBSpline:
            return FilterTaps(src, dst, BSplineFilter, 2.0f);
        case rfLanczos3:
            return FilterTaps(src, dst, Lanczos3Filter, 3.0f);
        case rfMitchell:
            return FilterTaps(src, dst, MitchellFilter, 2.0f);
        case rfBicubic:
            return FilterTaps(src, dst, BicubicFilter, 2.0f);
        case rfNone:
            break;
    }
    // The nearest pixel: one tap of weight one per output.
    std::vector<std::vector<TTap>> lists(static_cast<size_t>(dst));
    // Takes the source pixel under the centre of output i: going from 4 to 2 pixels picks 1 and 3.
    // The index stays below src, and the product is formed in 64 bits so that large sizes do not
    // overflow.
    for (int32_t i = 0; i < dst; ++i)
        lists[size_t(i)].push_back(TTap{static_cast<int32_t>((int64_t(i) * 2 + 1) * src / (2 * int64_t(dst))), 1.0});
    return MakeAxisTaps(lists, true);
}

void resamplePlane(TPXBitmap& plane, int32_t width, int32_t height, const TAxisTaps& xs, const TAxisTaps& ys,
                   int32_t channels, const TDecodeLimits& limits, const std::function<void(int32_t)>& onRow) {
    TPXBitmap out;
    out.Allocate(width, height, plane.PixelFormat(), limits);
    ResampleChannels(plane.Bits(), plane.RowLen(), out.Bits(), out.RowLen(), channels, xs, ys, TRowPrecision::FineRows,
                     onRow);
    plane.Swap(out);
}

}  // namespace

void PXResample(TPXBitmap& bitmap, int32_t width, int32_t height, TPXResampleFilter filter, const TDecodeLimits& limits,
                const std::function<void(int32_t percent)>& progress) {
    if (bitmap.Empty() || width < 1 || height < 1) return;
    // Checked before the same-size return, so a size over the budget throws even when no
    // resampling is needed.
    if (!WithinPixelBudget(width, height, limits)) throw EOutOfMemory();
    if (width == bitmap.Width() && height == bitmap.Height()) return;
    // The filtering below handles three channels or one, so other formats become 24-bit first; a
    // same-size call has already returned and keeps its format.
    if (bitmap.PixelFormat() != px24RGB && bitmap.PixelFormat() != px8Gray) bitmap.ConvertTo(px24RGB);
    const TAxisTaps xs = tapsFor(bitmap.Width(), width, filter);
    const TAxisTaps ys = tapsFor(bitmap.Height(), height, filter);
    auto onRow = [&progress, height](int32_t row) {
        // Row 2 of 5 (counted from 0) reports 200 / 4 = 50; a single row would divide by zero, so
        // it reports 100 directly.
        if (progress) progress(height > 1 ? static_cast<int32_t>(int64_t(row) * 100 / (height - 1)) : 100);
    };
    // The alpha channel goes first, so that a failure leaves the picture as it was.
    std::unique_ptr<TPXBitmap> alpha;
    if (bitmap.HasAlphaChannel()) {
        alpha = std::make_unique<TPXBitmap>();
        alpha->Assign(bitmap.AlphaChannel());
        resamplePlane(*alpha, width, height, xs, ys, 1, limits, {});
    }
    TPXBitmap pixels;
    pixels.Allocate(width, height, bitmap.PixelFormat(), limits);
    ResampleChannels(bitmap.Bits(), bitmap.RowLen(), pixels.Bits(), pixels.RowLen(),
                     bitmap.PixelFormat() == px24RGB ? 3 : 1, xs, ys, TRowPrecision::FineRows, onRow);
    // Read before the swap, because bitmap then holds the contents of pixels.
    const bool alphaFull = bitmap.AlphaFull();
    bitmap.Swap(pixels);
    if (alpha) {
        bitmap.AlphaChannel().Swap(*alpha);
        bitmap.SetAlphaFull(alphaFull);
    }
}

void TPXImageProcessing::Resample(int32_t width, int32_t height, TPXResampleFilter filter) {
    PXResample(view_.PXBitmap(), width, height, filter, Limits, [this](int32_t percent) {
        if (OnProgress) OnProgress(this, percent);
    });
    // Also runs when PXResample returned early, but not when it throws.
    view_.Update();
}

}  // namespace zv
