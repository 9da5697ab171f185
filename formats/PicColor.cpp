#include "formats/PicColor.h"

#include <cmath>
#include <cstring>

#include "formats/PicStrings.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

[[noreturn]] void fail(const char* text) {
    throw EColorConversionError(text);
}

bool paletteLikeSource(TColorScheme s) {
    return s == csIndexed || s == csGray || s == csGrayAlpha;
}
bool paletteLikeTarget(TColorScheme s) {
    return s == csIndexed || s == csGray;
}
bool hasAlpha(TColorScheme s) {
    return s == csGrayAlpha || s == csRGBA || s == csBGRA;
}
bool rgbOrder(TColorScheme s) {
    return s == csRGB || s == csRGBA;
}
bool bgrOrder(TColorScheme s) {
    return s == csBGR || s == csBGRA;
}
// Samples one pixel of the scheme has; 0 for csUnknown.
uint8_t schemeSamples(TColorScheme s) {
    switch (s) {
        case csIndexed:
        case csGray:
            return 1;
        case csGrayAlpha:
            return 2;
        case csRGBA:
        case csBGRA:
        case csCMYK:
            return 4;
        case csUnknown:
            return 0;
        default:
            return 3;
    }
}
bool packedSize(uint8_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}
bool wordOrByte(uint8_t bits) {
    return bits == 8 || bits == 16;
}

}  // namespace

TColorManager::TColorManager() {
    SetGamma(1.0f, 2.2f);
}

void TColorManager::SetSourceBitsPerSample(uint8_t v) {
    if (v < 1 || v > 16) fail(PicStrings::gesInvalidSampleDepth);
    if (v != sourceBPS_) {
        sourceBPS_ = v;
        changed_ = true;
    }
}

void TColorManager::SetTargetBitsPerSample(uint8_t v) {
    if (v < 1 || v > 16) fail(PicStrings::gesInvalidSampleDepth);
    if (v != targetBPS_) {
        targetBPS_ = v;
        changed_ = true;
    }
}

void TColorManager::SetSourceSamplesPerPixel(uint8_t v) {
    if (v < 1 || v > 4) fail(PicStrings::gesInvalidPixelDepth);
    if (v != sourceSPP_) {
        sourceSPP_ = v;
        changed_ = true;
    }
}

void TColorManager::SetTargetSamplesPerPixel(uint8_t v) {
    if (v < 1 || v > 4) fail(PicStrings::gesInvalidPixelDepth);
    if (v != targetSPP_) {
        targetSPP_ = v;
        changed_ = true;
    }
}

void TColorManager::SetSourceColorScheme(TColorScheme v) {
    if (v != sourceScheme_) {
        sourceScheme_ = v;
        changed_ = true;
    }
}

void TColorManager::SetTargetColorScheme(TColorScheme v) {
    if (v != targetScheme_) {
        targetScheme_ = v;
        changed_ = true;
    }
}

TColorManager::Converter TColorManager::chooseConverter() const {
    const bool s16 = sourceBPS_ == 16;
    const bool t16 = targetBPS_ == 16;
    const bool toRGB = rgbOrder(targetScheme_);
    const bool toBGR = bgrOrder(targetScheme_);
    switch (sourceScheme_) {
        case csIndexed:
            if (s16 && t16) return &TColorManager::convertIndexed16To16;
            if (s16) return &TColorManager::convertIndexed16ToPacked;
            if (t16) return &TColorManager::convertPackedToIndexed16;
            return &TColorManager::convertIndexed8;
        case csGray:
            if (!s16 && !t16) return &TColorManager::convertIndexed8;
            if (sourceBPS_ >= 8 && targetBPS_ >= 8) return &TColorManager::convertGray;
            return nullptr;
        case csGrayAlpha:
            return wordOrByte(sourceBPS_) && wordOrByte(targetBPS_) ? &TColorManager::convertGray : nullptr;
        case csRGB:
        case csRGBA:
            return toRGB ? &TColorManager::convertRGBToRGB : toBGR ? &TColorManager::convertRGBToBGR : nullptr;
        case csBGR:
        case csBGRA:
            return toRGB ? &TColorManager::convertBGRToRGB : toBGR ? &TColorManager::convertBGRToBGR : nullptr;
        case csCMYK:
            return toRGB ? &TColorManager::convertCMYKToRGB : toBGR ? &TColorManager::convertCMYKToBGR : nullptr;
        case csCIELab:
            return toRGB ? &TColorManager::convertLabToRGB : toBGR ? &TColorManager::convertLabToBGR : nullptr;
        case csYCbCr:
        case csPhotoYCC:
            return toRGB ? &TColorManager::convertYCbCrToRGB : toBGR ? &TColorManager::convertYCbCrToBGR : nullptr;
        default:
            return nullptr;
    }
}

void TColorManager::prepareConversion() {
    rowConversion_ = nullptr;
    if (paletteLikeSource(sourceScheme_) != paletteLikeTarget(targetScheme_)) fail(PicStrings::gesIndexedNotSupported);
    SourceOptions = hasAlpha(sourceScheme_) ? (SourceOptions | coAlpha) : (SourceOptions & ~coAlpha);
    TargetOptions = hasAlpha(targetScheme_) ? (TargetOptions | coAlpha) : (TargetOptions & ~coAlpha);
    const Converter chosen = chooseConverter();
    if (chosen == nullptr) fail(PicStrings::gesConversionUnsupported);
    // The converters step through rows by the schemes' sample counts and by sample sizes they
    // were made for; a description that disagrees would read or write past the rows handed in.
    if (schemeSamples(sourceScheme_) != sourceSPP_ || schemeSamples(targetScheme_) != targetSPP_)
        fail(PicStrings::gesInvalidPixelDepth);
    if (paletteLikeSource(sourceScheme_)) {
        const bool ok = (sourceBPS_ == 16 || packedSize(sourceBPS_)) && (targetBPS_ == 16 || packedSize(targetBPS_));
        if (!ok) fail(PicStrings::gesConversionUnsupported);
    } else if (!wordOrByte(sourceBPS_) || !wordOrByte(targetBPS_)) {
        fail(PicStrings::gesConversionUnsupported);
    }
    if (sourceScheme_ == csYCbCr || sourceScheme_ == csPhotoYCC) createYCbCrLookup();
    rowConversion_ = chosen;
    changed_ = false;
}

void TColorManager::ConvertRow(std::span<const void* const> Source, void* Target, uint32_t Count, uint8_t Mask) {
    if (changed_) prepareConversion();
    if (rowConversion_ == nullptr) fail(PicStrings::gesConversionUnsupported);
    if (Count == 0 || Source.empty()) return;
    (this->*rowConversion_)(Source, Target, Count, Mask);
}

TPixelFormat TColorManager::GetPixelFormat(int32_t Index) const {
    const uint8_t samples = Index == 0 ? sourceSPP_ : targetSPP_;
    const uint8_t bits = Index == 0 ? sourceBPS_ : targetBPS_;
    switch (samples) {
        case 1:
            if (bits == 1) return TPixelFormat::pf1bit;
            if (bits <= 4) return TPixelFormat::pf4bit;
            if (bits >= 8) return TPixelFormat::pf8bit;
            return TPixelFormat::pfCustom;
        case 3:
            return bits <= 5 ? TPixelFormat::pf15bit : TPixelFormat::pf24bit;
        case 4:
            return bits >= 8 ? TPixelFormat::pf32bit : TPixelFormat::pfCustom;
        default:
            return TPixelFormat::pfCustom;
    }
}

void TColorManager::SetYCbCrParameters(std::span<const float> Values, uint8_t HSubsampling, uint8_t VSubsampling) {
    for (size_t i = 0; i < Values.size() && i < 3; ++i) coefficients_[i] = Values[i];
    auto valid = [](uint8_t v) { return v == 1 || v == 2 || v == 4; };
    if (!valid(HSubsampling) || !valid(VSubsampling)) fail(PicStrings::gesInvalidSubSampling);
    if (HSubsampling < VSubsampling) fail(PicStrings::gesVerticalSubSamplingError);
    hSub_ = HSubsampling;
    vSub_ = VSubsampling;
}

void TColorManager::createYCbCrLookup() {
    const float lr = coefficients_[0], lg = coefficients_[1], lb = coefficients_[2];
    float f1 = 2 - 2 * lr;
    float f2 = lr * f1 / lg;
    float f3 = 2 - 2 * lb;
    float f4 = lb * f3 / lg;
    int32_t crOffset = 128, cbOffset = 128;
    if (sourceScheme_ == csPhotoYCC) {
        // Photo YCC is a fixed encoding whatever weights are set: Kodak's chroma C1 = 111.40 (B - Y)
        // + 156 and C2 = 135.64 (R - Y) + 137 over luma stored as 255 / 1.402 Y, with green from
        // the Rec. 601 weights. In stored luma steps that is R = Y + 1.3409 (C2 - 137), B = Y +
        // 1.6327 (C1 - 156), G = Y - 0.3168 (C1 - 156) - 0.6825 (C2 - 137): Kodak's decoding
        // factors 1.8215, 2.2179, 0.4302726 and 0.9271435 over its luma factor 1.3584, the way
        // ImageMagick reads these files. Chroma scaled from other weights comes out too strong.
        constexpr float kLumaScale = 1.3584f;
        f1 = 1.8215f / kLumaScale;
        f2 = 0.9271435f / kLumaScale;
        f3 = 2.2179f / kLumaScale;
        f4 = 0.4302726f / kLumaScale;
        crOffset = 137;
        cbOffset = 156;
    }
    crToRed_.assign(256, 0);
    cbToBlue_.assign(256, 0);
    crToGreen_.assign(256, 0);
    cbToGreen_.assign(256, 0);
    // nearbyint rounds halves to even under the default rounding mode.
    for (int32_t i = 0; i < 256; ++i) {
        const float cr = static_cast<float>(i - crOffset);
        const float cb = static_cast<float>(i - cbOffset);
        crToRed_[size_t(i)] = static_cast<int32_t>(std::nearbyint(cr * f1));
        cbToBlue_[size_t(i)] = static_cast<int32_t>(std::nearbyint(cb * f3));
        crToGreen_[size_t(i)] = -static_cast<int32_t>(std::nearbyint(cr * f2));
        cbToGreen_[size_t(i)] = -static_cast<int32_t>(std::nearbyint(cb * f4));
    }
}

// ---- gamma and palettes

void TColorManager::SetGamma(float MainGamma, float DisplayGamma) {
    mainGamma_ = MainGamma > 0 ? MainGamma : 1.0f;
    displayGamma_ = DisplayGamma > 0 ? DisplayGamma : 2.2f;
    const float g = 1.0f / (mainGamma_ * displayGamma_);
    // The source top follows the target's bit count below 8 bits, as the table is read with target
    // sample values there.
    const uint32_t targetTop = targetBPS_ >= 8 ? 255u : (1u << targetBPS_) - 1;
    const uint32_t sourceTop = sourceBPS_ >= 8 ? 255u : targetTop;
    for (uint32_t i = 0; i <= sourceTop; ++i)
        gamma_[i] = static_cast<uint8_t>(std::nearbyint(std::pow(double(i) / sourceTop, double(g)) * targetTop));
}

TPaletteEntries TColorManager::CreateGrayscalePalette(bool MinimumIsWhite) const {
    const uint32_t bits = std::min<uint32_t>(uint32_t(targetBPS_) * targetSPP_, 8);
    const uint32_t entries = 1u << bits;
    const uint32_t top = entries - 1;
    const uint32_t step = top ? 255 / top : 0;
    const bool gamma = (TargetOptions & coApplyGamma) != 0;
    TPaletteEntries pal(entries);
    for (uint32_t i = 0; i <= top; ++i) {
        const uint32_t level = i * step;
        const uint8_t v = gamma ? gamma_[level & 0xFF] : static_cast<uint8_t>(level);
        TRGBQuad& q = pal[MinimumIsWhite ? top - i : i];
        q.rgbRed = q.rgbGreen = q.rgbBlue = v;
    }
    return pal;
}

namespace {
uint16_t wordAt(const void* p, size_t index) {
    uint16_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(p) + index * 2, 2);
    return w;
}
}  // namespace

TPaletteEntries TColorManager::CreateColorPalette(std::span<const void* const> Data, TPaletteDataFormat DataFormat,
                                                  uint32_t ColorCount, bool BGROrder) const {
    const bool gamma = (TargetOptions & coApplyGamma) != 0;
    const bool swap = (SourceOptions & coNeedByteSwap) != 0;
    auto s8 = [&](uint8_t v) { return gamma ? gamma_[v] : v; };
    auto s16 = [&](uint16_t v) {
        if (swap) v = ByteSwap16(v);
        const auto b = static_cast<uint8_t>(MulDiv16(v, 255, 65535));
        return gamma ? gamma_[b] : b;
    };
    const size_t planes = (DataFormat == pdPlanar8x3 || DataFormat == pdPlanar8x4 || DataFormat == pdPlanar16x3 ||
                           DataFormat == pdPlanar16x4)
                              ? 3
                              : 1;
    const bool usable = Data.size() >= planes && DataFormat <= pdPlanar16x4;
    // Entry k of the colour map itself; the caller's data holds ColorCount entries.
    auto entry = [&](uint32_t k) {
        TRGBQuad q;
        if (!usable || k >= ColorCount) return q;
        const auto* d0 = static_cast<const uint8_t*>(Data[0]);
        switch (DataFormat) {
            case pdInterleaved8x3:
            case pdInterleaved8x4: {
                const uint8_t* e = d0 + size_t(k) * (DataFormat == pdInterleaved8x3 ? 3 : 4);
                q.rgbRed = s8(BGROrder ? e[2] : e[0]);
                q.rgbGreen = s8(e[1]);
                q.rgbBlue = s8(BGROrder ? e[0] : e[2]);
                break;
            }
            case pdPlanar8x3:
            case pdPlanar8x4:
                q.rgbRed = s8(static_cast<const uint8_t*>(Data[0])[k]);
                q.rgbGreen = s8(static_cast<const uint8_t*>(Data[1])[k]);
                q.rgbBlue = s8(static_cast<const uint8_t*>(Data[2])[k]);
                break;
            case pdInterleaved16x3:
            case pdInterleaved16x4: {
                // The 16-bit interleaved maps take their order in the opposite sense of the 8-bit ones.
                const size_t e = size_t(k) * (DataFormat == pdInterleaved16x3 ? 3 : 4);
                q.rgbRed = s16(wordAt(d0, BGROrder ? e : e + 2));
                q.rgbGreen = s16(wordAt(d0, e + 1));
                q.rgbBlue = s16(wordAt(d0, BGROrder ? e + 2 : e));
                break;
            }
            case pdPlanar16x3:
            case pdPlanar16x4:
                q.rgbRed = s16(wordAt(Data[0], k));
                q.rgbGreen = s16(wordAt(Data[1], k));
                q.rgbBlue = s16(wordAt(Data[2], k));
                break;
        }
        return q;
    };
    TPaletteEntries pal(std::min<uint32_t>(ColorCount, 256));
    for (uint32_t i = 0; i < pal.size(); ++i) pal[i] = entry(i);
    // A map for another index size is resampled to the target's: entry i takes the map's entry at
    // the same relative place. The map is read directly, so maps of more than 256 entries (16-bit
    // indices) are reduced without reading past the palette.
    if (targetBPS_ <= 8) {
        const uint32_t ms = (1u << std::min<uint8_t>(sourceBPS_, 16)) - 1;
        const uint32_t mt = (1u << targetBPS_) - 1;
        if (ms != mt) {
            pal.assign(mt + 1, TRGBQuad{});
            for (uint32_t i = 0; i <= mt; ++i) pal[i] = entry(MulDiv16(i, ms, mt));
        }
    }
    return pal;
}

}  // namespace zv
