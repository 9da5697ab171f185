#pragma once
// The Pictor pack's filtered resampling of a decoded-image buffer. The filters share the kernels of
// the class library layer (platform/graphics/stretch.h); weights are normalised and centred on
// pixel centres, and a shrinking filter is widened by the factor so that it also averages. The
// alpha channel, when there is one, is resampled with the same filter.

#include <cstdint>
#include <functional>

#include "platform/pictor/pictorview.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

enum TPXResampleFilter : int32_t {
    rfNone = 0,  // plain stretch: the nearest pixel
    rfTriangle,
    rfHermite,
    rfBell,
    rfBSpline,
    rfLanczos3,
    rfMitchell,
    rfBilinear,
    rfBicubic
};

// Resamples the buffer to width x height. px24RGB and px8Gray buffers keep their format; every
// other format is converted to px24RGB first. An empty buffer, or a size below 1, leaves the
// buffer as it is; a size over the pixel budget of limits (the caller's) raises EOutOfMemory before
// anything changes. progress, when given, receives percentages while the rows are computed.
void PXResample(TPXBitmap& bitmap, int32_t width, int32_t height, TPXResampleFilter filter, const TDecodeLimits& limits,
                const std::function<void(int32_t percent)>& progress = {});

// The pack's processing object over a view's picture.
class TPXImageProcessing {
public:
    explicit TPXImageProcessing(TPictorView& view) : view_(view) {}
    TPXViewProgressEvent OnProgress;
    // What its work may spend: the caller sets the limits of the picture it serves.
    TDecodeLimits Limits;
    // Resamples the view's picture and tells the view that its picture changed.
    void Resample(int32_t width, int32_t height, TPXResampleFilter filter);

private:
    TPictorView& view_;
};

}  // namespace zv
