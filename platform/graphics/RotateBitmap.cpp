#include "platform/graphics/RotateBitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/exceptions.h"

namespace zv {

int32_t BytesPerPixel(const TBitmap& bitmap) {
    switch (bitmap.PixelFormat()) {
        case TPixelFormat::pf8bit:
            return 1;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
            return 2;
        case TPixelFormat::pf24bit:
            return 3;
        case TPixelFormat::pfDevice:
        case TPixelFormat::pf32bit:
            return 4;
        default:
            throw EInvalidPixelFormat("Bitmap pixelformat is unknown.");
    }
}

namespace {

template <int B>
void turn(const TBitmap& src, TBitmap& dst, bool clockwise, TBitmap* consumed) {
    const int32_t w = src.Width(), h = src.Height();
    // Square tiles keep both the rows read and the rows written in cache.
    constexpr int32_t tile = 64;
    for (int32_t ty = 0; ty < h; ty += tile) {
        const int32_t yEnd = std::min(h, ty + tile);
        for (int32_t tx = 0; tx < w; tx += tile) {
            const int32_t xEnd = std::min(w, tx + tile);
            for (int32_t y = ty; y < yEnd; ++y) {
                const uint8_t* s = src.ScanLine(y);
                for (int32_t c = tx; c < xEnd; ++c) {
                    // Clockwise, source (y, c) lands at row c, column h-1-y; counter-clockwise at
                    // row w-1-c, column y.
                    uint8_t* d =
                        clockwise ? dst.ScanLine(c) + int64_t(h - 1 - y) * B : dst.ScanLine(w - 1 - c) + int64_t(y) * B;
                    std::memcpy(d, s + int64_t(c) * B, B);
                }
            }
        }
        // A band of source rows is done once its tiles are: the memory it held goes as the
        // turned picture's grows, so a huge picture is not held twice while it turns.
        if (consumed != nullptr) consumed->ReleaseRows(ty, yEnd - ty);
    }
}

// An empty bitmap of source's format and palette, turned in shape, under the source's limits (those
// of the decode that made it).
void prepareTurned(const TBitmap& source, TBitmap& turned) {
    turned.Context.Limits = source.Context.Limits;
    turned.SetPixelFormat(source.PixelFormat());
    turned.SetSize(source.Height(), source.Width());
    turned.SetPalette(source.Palette());
}

void turnPixels(const TBitmap& source, TBitmap& turned, bool clockwise, TBitmap* consumed) {
    if (source.Empty()) return;
    switch (BytesPerPixel(source)) {
        case 1:
            turn<1>(source, turned, clockwise, consumed);
            break;
        case 2:
            turn<2>(source, turned, clockwise, consumed);
            break;
        case 3:
            turn<3>(source, turned, clockwise, consumed);
            break;
        default:
            turn<4>(source, turned, clockwise, consumed);
            break;
    }
}

void rotate(TBitmap& bitmap, bool clockwise) {
    BytesPerPixel(bitmap);
    // The turned picture is built aside, from its own pages as the bitmap's go: every error is
    // raised before the first pixel moves, and the bitmap takes the turned content at the end.
    TBitmap turned;
    prepareTurned(bitmap, turned);
    // Each band writes a little of every row of the turned picture: huge pages would all be made
    // at the first band.
    turned.KeepSmallPages();
    turnPixels(bitmap, turned, clockwise, &bitmap);
    bitmap.SwapContent(turned);
}

}  // namespace

void RotateBitmapInto(const TBitmap& source, TBitmap& dest, bool clockwise) {
    BytesPerPixel(source);
    TBitmap turned;
    prepareTurned(source, turned);
    turnPixels(source, turned, clockwise, nullptr);
    dest.SwapContent(turned);
}

void RotateBitmapCW(TBitmap& bitmap) {
    rotate(bitmap, true);
}
void RotateBitmapCCW(TBitmap& bitmap) {
    rotate(bitmap, false);
}

}  // namespace zv
