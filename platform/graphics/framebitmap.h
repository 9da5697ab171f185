#pragma once
// TFrameBitmap: the 32-bit bitmap that transitions compose their frames in. Besides the pixels of
// TBitmap32 it has the drawing state of a device context that the effects use: a clip region, an
// excluded rectangle and a viewport origin. Every drawing operation here is clipped to the bitmap
// and to the clip region, and takes its destination in logical coordinates (device = logical +
// viewport origin); clip regions are in device coordinates.
//
// Copies and stretches read their source first when it is this very bitmap, so an overlapping copy
// of a bitmap onto itself behaves as if the source had been read before anything was written.

#include <optional>

#include "platform/graphics/bitmap32.h"
#include "platform/graphics/region.h"

namespace zv {

class TFrameBitmap : public TBitmap32 {
public:
    TFrameBitmap() = default;
    TFrameBitmap(int32_t width, int32_t height) : TBitmap32(width, height) {}

    // Selects a copy of region as the clip region; nullptr selects none (the whole bitmap).
    void SelectClipRgn(const TRegion* region);
    // Removes rect (logical coordinates) from the clip region (from the whole bitmap when none).
    void ExcludeClipRect(const TRect& rect);
    const TRegion* ClipRegion() const { return clip_ ? &*clip_ : nullptr; }
    void SetViewportOrg(int32_t x, int32_t y) { origin_ = TPoint{x, y}; }
    TPoint ViewportOrg() const { return origin_; }

    // Fills rect with c.
    void Fill(const TRect& rect, TColor32 c);
    // Copies the pixels srcRect of src (clipped to src) to the same place shifted to (x, y).
    void CopyRect(int32_t x, int32_t y, const TBitmap32& src, const TRect& srcRect);
    // Stretches srcRect of src onto dstRect, taking the nearest source pixel as the platform's
    // colour-on-colour stretch does: destination offset d of a run of dn pixels takes source
    // offset (2d + 1) sn / (2 dn). A rectangle whose right edge lies left of its left edge (or
    // bottom above top) mirrors that axis; a rectangle of zero width or height draws nothing.
    // Destination pixels whose source pixel lies outside src are left alone.
    void StretchRect(const TRect& dstRect, const TBitmap32& src, const TRect& srcRect);

private:
    std::optional<TRegion> clip_;
    TPoint origin_;
    // Calls fn(row pointer, x0, x1) for the pixels x0 <= x < x1 of device row y that lie inside
    // the device columns lo .. hi - 1, the bitmap and the clip region.
    template <typename Fn>
    void forSpans(int32_t y, int32_t lo, int32_t hi, Fn&& fn);
};

}  // namespace zv
