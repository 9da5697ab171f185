#pragma once
// Colour quantization for the writers that store palette images: the bitmap's own palette, a gray
// ramp, the exact colours of a bitmap with few colours, the NeuQuant network (128 colours and
// more) or the Pictor pack's histogram quantizer (fewer).

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pictor/pxbitmap.h"

namespace zv {

class THistQuantizer;
struct TNeuQuantNetwork;

// Index of the first of count entries whose blue, green and red equal the packed colour (blue in
// bits 0-7, green 8-15, red 16-23); -1 when none does.
int32_t FindPaletteColor(const TRGB* palette, int32_t count, uint32_t packed);

// The sampling factor that NeuQuant picks by itself for a picture of pixelCount pixels (1..30).
int32_t NeuQuantAutoSampleFactor(int64_t pixelCount);

class TPXQuantizer {
public:
    // Fills the first entries of palette (paletteLength entries, at least nColors) for bitmap, which
    // must stay unchanged while the quantizer is used. quality -1 picks the sampling by itself.
    TPXQuantizer(const TPXBitmap& bitmap, TRGB* palette, int32_t paletteLength, int32_t nColors, int32_t quality = -1);
    ~TPXQuantizer();
    TPXQuantizer(const TPXQuantizer&) = delete;
    TPXQuantizer& operator=(const TPXQuantizer&) = delete;

    // The palette index of a colour.
    int32_t MapColor(TRGB color) const;

    int32_t Method = 0;      // 0 NeuQuant, 1 histogram; meaningful while a quantizer is held
    bool GrayScale = false;  // the bitmap is gray: indexes follow the red byte alone
    int32_t NColors = 0;
    // The distinct colours of the bitmap, in order of first appearance, when they are few enough.
    bool HasExactPalette() const { return exactValid_; }
    const std::vector<TRGB>& ExactPalette() const { return exact_; }

private:
    const TPXBitmap& bitmap_;
    std::vector<TRGB> exact_;
    bool exactValid_ = false;
    std::unique_ptr<TNeuQuantNetwork> network_;
    std::unique_ptr<THistQuantizer> hist_;
};

}  // namespace zv
