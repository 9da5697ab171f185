#pragma once
// TColorManager: turns the rows a format class decodes into rows of its bitmap. The format class
// describes source and target (scheme, bits per sample, samples per pixel, options), then hands
// over one row at a time; the row converter is chosen once per description and is a routine made
// for that scheme and pair of sample sizes. It also builds the gamma table and the palettes of
// indexed and gray pictures.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/classes/exceptions.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/types.h"

namespace zv {

ZV_DECLARE_EXCEPTION(EColorConversionError, Exception);

enum TColorScheme : uint8_t {
    csUnknown,
    csIndexed,
    csGray,
    csGrayAlpha,
    csRGB,
    csRGBA,
    csBGR,
    csBGRA,
    csCMY,
    csCMYK,
    csCIELab,
    csYCbCr,
    csPhotoYCC
};

enum TConversionOption : uint8_t {
    coAlpha = 1,            // the scheme carries an alpha sample (set by the colour manager)
    coApplyGamma = 2,       // target colour samples pass through the gamma table
    coNeedByteSwap = 4,     // 16-bit source samples are big-endian
    coLabByteRange = 8,     // L* stored in 0..255
    coLabChromaOffset = 16  // a* and b* stored without sign, offset by 128
};
using TConversionOptions = uint8_t;

enum TPaletteDataFormat : uint8_t {
    pdInterleaved8x3,
    pdInterleaved8x4,
    pdPlanar8x3,
    pdPlanar8x4,
    pdInterleaved16x3,
    pdInterleaved16x4,
    pdPlanar16x3,
    pdPlanar16x4
};

// A palette as the bitmap takes it (at most 256 entries).
using TPaletteEntries = std::vector<TRGBQuad>;

// A * B div C on 16-bit operands, truncating.
constexpr uint32_t MulDiv16(uint32_t a, uint32_t b, uint32_t c) {
    return a * b / c;
}
constexpr uint8_t ColorClampByte(int32_t v) {
    return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v));
}

class TColorManager {
public:
    TColorManager();
    TColorManager(const TColorManager&) = delete;
    TColorManager& operator=(const TColorManager&) = delete;

    uint8_t SourceBitsPerSample() const { return sourceBPS_; }
    uint8_t TargetBitsPerSample() const { return targetBPS_; }
    uint8_t SourceSamplesPerPixel() const { return sourceSPP_; }
    uint8_t TargetSamplesPerPixel() const { return targetSPP_; }
    TColorScheme SourceColorScheme() const { return sourceScheme_; }
    TColorScheme TargetColorScheme() const { return targetScheme_; }
    // Bits accept 1..16, samples 1..4; a rejected value raises and changes nothing.
    void SetSourceBitsPerSample(uint8_t v);
    void SetTargetBitsPerSample(uint8_t v);
    void SetSourceSamplesPerPixel(uint8_t v);
    void SetTargetSamplesPerPixel(uint8_t v);
    void SetSourceColorScheme(TColorScheme v);
    void SetTargetColorScheme(TColorScheme v);
    bool Changed() const { return changed_; }

    // Plain fields: writing them does not ask for a new preparation.
    TConversionOptions SourceOptions = 0;
    TConversionOptions TargetOptions = 0;

    // Converts Count target pixels. Source holds one pointer (interleaved samples) or one per sample
    // plane. Mask bit 7 selects the first of each eight pixels; an unselected pixel keeps its target
    // and takes no source pixel.
    void ConvertRow(std::span<const void* const> Source, void* Target, uint32_t Count, uint8_t Mask);
    void ConvertRow(const void* Source, void* Target, uint32_t Count, uint8_t Mask = 0xFF) {
        const void* one[1] = {Source};
        ConvertRow(std::span<const void* const>(one, 1), Target, Count, Mask);
    }

    // The bitmap pixel format of the source (Index 0) or target (any other) layout.
    TPixelFormat GetPixelFormat(int32_t Index) const;

    // Copies the given luma weights (red, then green and blue when given), then checks and keeps
    // the subsampling. Takes effect at the next preparation.
    void SetYCbCrParameters(std::span<const float> Values, uint8_t HSubsampling, uint8_t VSubsampling);
    const std::array<float, 3>& YCbCrCoefficients() const { return coefficients_; }
    uint8_t HSubsampling() const { return hSub_; }
    uint8_t VSubsampling() const { return vSub_; }

    // Stores the gammas (0 or less means 1.0 and 2.2) and rebuilds the gamma table at once.
    void SetGamma(float MainGamma, float DisplayGamma = 2.2f);
    float MainGamma() const { return mainGamma_; }
    float DisplayGamma() const { return displayGamma_; }
    const std::array<uint8_t, 256>& GammaTable() const { return gamma_; }

    // A gray ramp for the target layout; index 0 is white with MinimumIsWhite.
    TPaletteEntries CreateGrayscalePalette(bool MinimumIsWhite) const;
    // A palette from a colour map of ColorCount entries (the caller's Data holds that many).
    TPaletteEntries CreateColorPalette(std::span<const void* const> Data, TPaletteDataFormat DataFormat,
                                       uint32_t ColorCount, bool BGROrder) const;

    // The four YCbCr tables of the last preparation (empty before one).
    const std::vector<int32_t>& CrToRedTable() const { return crToRed_; }
    const std::vector<int32_t>& CbToBlueTable() const { return cbToBlue_; }
    const std::vector<int32_t>& CrToGreenTable() const { return crToGreen_; }
    const std::vector<int32_t>& CbToGreenTable() const { return cbToGreen_; }

private:
    using Converter = void (TColorManager::*)(std::span<const void* const>, void*, uint32_t, uint8_t);

    bool changed_ = true;
    uint8_t sourceBPS_ = 8;
    uint8_t targetBPS_ = 8;
    uint8_t sourceSPP_ = 3;
    uint8_t targetSPP_ = 3;
    float mainGamma_ = 1.0f;
    float displayGamma_ = 2.2f;
    std::array<uint8_t, 256> gamma_{};
    std::array<float, 3> coefficients_{0.299f, 0.587f, 0.114f};
    uint8_t hSub_ = 1;
    uint8_t vSub_ = 1;
    std::vector<int32_t> crToRed_, cbToBlue_, crToGreen_, cbToGreen_;
    TColorScheme sourceScheme_ = csRGB;
    TColorScheme targetScheme_ = csBGR;
    Converter rowConversion_ = nullptr;

    void prepareConversion();
    Converter chooseConverter() const;
    void createYCbCrLookup();

    // Row converters (PicColorConvert.cpp).
    void convertRGBToBGR(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertRGBToRGB(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertBGRToRGB(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertBGRToBGR(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertCMYKToBGR(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertCMYKToRGB(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertLabToBGR(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertLabToRGB(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertYCbCrToBGR(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertYCbCrToRGB(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertGray(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertIndexed8(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertIndexed16To16(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertIndexed16ToPacked(std::span<const void* const>, void*, uint32_t, uint8_t);
    void convertPackedToIndexed16(std::span<const void* const>, void*, uint32_t, uint8_t);

    template <bool Reverse>
    void convertRGBFamily(std::span<const void* const>, void*, uint32_t, uint8_t);
    template <bool Reverse>
    void convertCMYKFamily(std::span<const void* const>, void*, uint32_t, uint8_t);
    template <bool Reverse>
    void convertLabFamily(std::span<const void* const>, void*, uint32_t, uint8_t);
    template <bool Reverse>
    void convertYCbCrFamily(std::span<const void* const>, void*, uint32_t, uint8_t);
};

}  // namespace zv
