#pragma once
// The Pictor pack's histogram quantizer: median cut over a 5-bit-per-component colour histogram.
// Each component is reduced to its top 5 bits (32 levels); the colour cube is divided into at most
// N boxes (fewer when no box can be divided further); each box gives one palette entry (the mean
// level of its pixels, rounded to a whole level, times 8) and a 32768-entry table maps every 5-bit
// colour to the index of the box that contains it.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/pictor/pxbitmap.h"

namespace zv {

class THistQuantizer {
public:
    // bitmap must be px24RGB; palette must hold at least nColors entries, of which the first
    // PaletteCount() are written.
    THistQuantizer(const TPXBitmap& bitmap, TRGB* palette, int32_t nColors);
    // The same over any 24-bit rows (blue, green, red bytes).
    THistQuantizer(int32_t width, int32_t height, const std::function<const uint8_t*(int32_t)>& row, TRGB* palette,
                   int32_t nColors);

    // The box index of a table key (red >> 3) * 1024 + (green >> 3) * 32 + (blue >> 3).
    int32_t Map(int32_t key) const { return table_[static_cast<size_t>(key & 0x7FFF)]; }
    int32_t MapColor(TRGB c) const { return Map((c.r >> 3) * 1024 + (c.g >> 3) * 32 + (c.b >> 3)); }
    int32_t PaletteCount() const { return count_; }

private:
    std::vector<uint16_t> table_;
    int32_t count_ = 0;
};

}  // namespace zv
