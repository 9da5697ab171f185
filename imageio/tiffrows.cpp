#include <algorithm>
#include <array>
#include <cstring>

#include "imageio/tiffread.h"
#include "platform/pictor/pximageproc.h"
#include "platform/graphics/channelwiden.h"

// Conversion of decoded block rows into the bitmap, by photometric interpretation, bits and
// samples.

namespace zv::tiffread {

TCase chooseCase(const TTIFFPageInfo& p) {
    const int32_t ph = p.Photometric, spp = p.SamplesPerPixel, bps = p.BitsPerSample;
    if (p.Compression == 7) return TCase::Jpeg;
    if (p.SampleFormat == 3)
        return bps == 32 && (((ph == 0 || ph == 1) && spp <= 2) || (ph == 2 && (spp == 3 || spp == 4))) ? TCase::Float32
                                                                                                        : TCase::None;
    if (ph == 2 && (spp == 3 || spp == 4) && bps == 8) return TCase::Rgb8;
    if (ph == 2 && (spp == 3 || spp == 4) && bps == 16) return TCase::Rgb16;
    if (ph == 2 && spp == 1 && bps == 16) return TCase::Rgb555;
    if (ph == 3 && spp == 2 && bps == 8) return TCase::PaletteAlpha;
    if (ph == 3 && spp == 1 && bps <= 8) return TCase::Palette;
    if ((ph == 0 || ph == 1) && spp == 1 && bps >= 2 && bps <= 8) return TCase::Gray;
    if ((ph == 0 || ph == 1) && spp == 2 && bps == 8) return TCase::GrayAlpha;
    if ((ph == 0 || ph == 1) && spp == 1 && bps == 16) return TCase::Gray16;
    if ((ph == 0 || ph == 1) && spp == 1 && bps == 1) return TCase::Bilevel;
    if (ph == 5 && spp >= 4 && spp <= 64 && bps == 8) return TCase::Cmyk8;
    if (ph == 5 && spp == 4 && bps == 16) return TCase::Cmyk16;
    if (ph == 8 && spp == 3 && bps == 8) return TCase::Lab8;
    if (ph == 6 && spp == 3 && bps == 8 && p.YCbCrSubsampling[0] == 2 && p.YCbCrSubsampling[1] == 1)
        return TCase::YCbCr21;
    if (ph == 6 && spp == 3 && bps == 8 && p.YCbCrSubsampling[0] == 1 && p.YCbCrSubsampling[1] == 1)
        return TCase::YCbCr11;
    return TCase::None;
}

namespace {

// A float sample (its 32 bits) in 0..1 to a byte; below 0, NaN and above 1 are clamped.
inline uint8_t floatToByte(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return 255;
    return uint8_t(f * 255.0f + 0.5f);
}

}  // namespace

void ReverseBits(uint8_t* data, int64_t size) {
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint8_t r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r = uint8_t(r | (0x80 >> b));
            t[size_t(i)] = r;
        }
        return t;
    }();
    for (int64_t i = 0; i < size; ++i) data[i] = table[data[i]];
}

bool StoredBitsReversed(const TTIFFPageInfo& p) {
    return p.FillOrder == 2 && !isFaxCompression(p.Compression) && p.Compression != 6 && p.Compression != 7;
}

// Signed samples (two's complement) shown as unsigned ones from the lowest value up: the sign bit
// of each sample flips, so -32768 is black and 32767 white.
const uint8_t* TRowWriter::toUnsigned(const uint8_t* src, int32_t w) {
    const TTIFFPageInfo& p = *page;
    const int32_t bytes = p.BitsPerSample / 8;
    const size_t n = size_t(w) * size_t(p.SamplesPerPixel) * size_t(bytes);
    unsignedRow.assign(src, src + n);
    const size_t signByte = bytes == 2 && p.LittleEndian ? 1 : 0;
    for (size_t i = signByte; i < n; i += size_t(bytes)) unsignedRow[i] ^= 0x80;
    return unsignedRow.data();
}

// 32-bit float samples, 0 to 1 as black to white. Predictor 3 (Adobe's floating-point predictor)
// stores each row as byte planes, most significant bytes first, differenced across the row;
// Predictor 2 differences whole samples.
void TRowWriter::writeFloat(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w) {
    const TTIFFPageInfo& p = *page;
    const int32_t spp = p.SamplesPerPixel;
    const size_t n = size_t(w) * size_t(spp);
    std::vector<uint32_t> v(n);
    if (p.Predictor == 3) {
        floatRow.assign(src, src + n * 4);
        for (size_t i = size_t(spp); i < n * 4; ++i) floatRow[i] = uint8_t(floatRow[i] + floatRow[i - size_t(spp)]);
        // The bytes of each value lie in four planes, the most significant first.
        for (size_t i = 0; i < n; ++i) {
            const uint8_t b[4] = {floatRow[i], floatRow[n + i], floatRow[2 * n + i], floatRow[3 * n + i]};
            v[i] = LoadBE32(b);
        }
    } else {
        for (size_t i = 0; i < n; ++i) v[i] = Load32(src + i * 4, p.LittleEndian);
        if (p.Predictor == 2)
            for (size_t i = size_t(spp); i < n; ++i) v[i] += v[i - size_t(spp)];
    }
    const bool gray = p.Photometric == 0 || p.Photometric == 1;
    const int32_t colours = gray ? 1 : 3;
    for (int32_t x = 0; x < w; ++x) {
        const uint32_t* s = &v[size_t(x) * size_t(spp)];
        uint8_t* d = dst + x * 3;
        if (gray) {
            const uint8_t g = floatToByte(s[0]);
            d[0] = d[1] = d[2] = p.Photometric == 0 ? uint8_t(255 - g) : g;
        } else {
            d[0] = floatToByte(s[2]);
            d[1] = floatToByte(s[1]);
            d[2] = floatToByte(s[0]);
        }
        if (spp > colours && p.AlphaMask && !p.IgnoreAlpha) setAlpha(x0 + x, y, floatToByte(s[colours]));
    }
}

// RGB with associated alpha (ExtraSamples 1), 8 or 16 bits: the colours are divided by the alpha
// before the alpha is kept, so the edges blend without dark fringes.
void TRowWriter::writePremultiplied(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w) {
    const TTIFFPageInfo& p = *page;
    for (int32_t x = 0; x < w; ++x) {
        uint32_t c[4];
        if (p.BitsPerSample == 16) {
            for (int k = 0; k < 4; ++k) c[k] = Load16(src + (x * 4 + k) * 2, p.LittleEndian);
            for (int k = 0; k < 3; ++k) c[k] = Unpremultiply(c[k], c[3], 65535) >> 8;
            c[3] >>= 8;
        } else {
            for (int k = 0; k < 4; ++k) c[k] = src[x * 4 + k];
            for (int k = 0; k < 3; ++k) c[k] = Unpremultiply(c[k], c[3], 255);
        }
        dst[x * 3] = uint8_t(c[2]);
        dst[x * 3 + 1] = uint8_t(c[1]);
        dst[x * 3 + 2] = uint8_t(c[0]);
        setAlpha(x0 + x, y, uint8_t(c[3]));
    }
}

uint8_t* TRowWriter::target(int32_t y, int32_t x0) {
    uint8_t* line = bitmap->Scanline(y);
    if (!line) return nullptr;
    return line + int64_t(x0) * pixelBytes(bitmap->PixelFormat());
}

void TRowWriter::paletteBGR(uint8_t index, uint8_t* dst) const {
    const auto& pal = page->Palette;
    if (pal.empty()) {
        dst[0] = dst[1] = dst[2] = 0;
        return;
    }
    const TRGB c = pal[std::min<size_t>(index, pal.size() - 1)];
    dst[0] = c.b;
    dst[1] = c.g;
    dst[2] = c.r;
}

void TRowWriter::setAlpha(int32_t x, int32_t y, uint8_t a) {
    TPXMask* m = page->AlphaMask;
    if (!m) return;
    m->SetPixel(x, y, a);
    if (a != 255) m->Full = false;
}

void TRowWriter::write(const uint8_t* src, int32_t y, int32_t x0, int32_t w) {
    const TTIFFPageInfo& p = *page;
    const TPXPixelFormat pf = bitmap->PixelFormat();
    const int32_t spp = p.SamplesPerPixel;
    if (y < 0 || y >= bitmap->Height()) return;
    // Clip the block's columns to the bitmap.
    w = std::min(w, bitmap->Width() - x0);
    if (w <= 0) return;
    uint8_t* dst = target(y, x0);
    if (!dst) return;
    if (p.SampleFormat == 2 && (p.BitsPerSample == 8 || p.BitsPerSample == 16) && kind != TCase::Palette &&
        kind != TCase::PaletteAlpha)
        src = toUnsigned(src, w);
    const bool premultiplied = p.ExtraSamples == 1 && p.AlphaMask && !p.IgnoreAlpha;
    if (premultiplied && spp == 4 && (kind == TCase::Rgb8 || kind == TCase::Rgb16) && pf == px24RGB) {
        writePremultiplied(src, dst, y, x0, w);
        return;
    }
    switch (kind) {
        case TCase::Float32:
            if (pf == px24RGB) writeFloat(src, dst, y, x0, w);
            break;
        case TCase::Rgb8:
            writeRgb8(src, dst, y, x0, w);
            break;
        case TCase::Rgb16:
            writeRgb16(src, dst, y, x0, w);
            break;
        case TCase::Rgb555:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = LoadLE16(src + x * 2);
                dst[x * 3] = WidenChannel(v, 5);
                dst[x * 3 + 1] = WidenChannel(v >> 5, 5);
                dst[x * 3 + 2] = WidenChannel(v >> 10, 5);
            }
            break;
        case TCase::PaletteAlpha:
            for (int32_t x = 0; x < w; ++x) {
                paletteBGR(src[x * 2], dst + x * 3);
                // The extra sample is alpha as stored (0 transparent), as for every other layout.
                setAlpha(x0 + x, y, src[x * 2 + 1]);
            }
            break;
        case TCase::Palette:
            if (pf == px8Palette) {
                std::memcpy(dst, src, size_t(w));
            } else {
                for (int32_t x = 0; x < w; ++x) paletteBGR(src[x], dst + x * 3);
            }
            break;
        case TCase::Gray:
        case TCase::GrayAlpha:
        case TCase::Gray16:
            writeGray(src, dst, y, x0, w, premultiplied);
            break;
        case TCase::Bilevel:
            writeBilevel(src, y, x0, w);
            break;
        case TCase::Cmyk8:
        case TCase::Cmyk16:
            writeCmyk(src, dst, w);
            break;
        case TCase::Lab8:
            PXConvertRow(rlCIELab, src, dst, w);
            break;
        case TCase::YCbCr21:
            writeYCbCr21(src, dst, w);
            break;
        case TCase::YCbCr11:
            PXConvertRow(rlYCbCr, src, dst, w);
            break;
        default:
            break;
    }
}

// 8-bit RGB, with a fourth sample kept as alpha when the page has a mask, else dropped.
void TRowWriter::writeRgb8(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w) {
    const TTIFFPageInfo& p = *page;
    const int32_t spp = p.SamplesPerPixel;
    if (spp == 4 && p.AlphaMask && !p.IgnoreAlpha) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = src + x * 4;
            dst[x * 3] = s[2];
            dst[x * 3 + 1] = s[1];
            dst[x * 3 + 2] = s[0];
            setAlpha(x0 + x, y, s[3]);
        }
    } else if (spp == 4) {
        scratch.resize(size_t(w) * 3);
        for (int32_t x = 0; x < w; ++x) std::memcpy(&scratch[size_t(x) * 3], src + x * 4, 3);
        PXConvertRow(rlRGB, scratch.data(), dst, w);
    } else {
        PXConvertRow(rlRGB, src, dst, w);
    }
}

// 16-bit RGB into a 48-bit bitmap as it stands, else narrowed to 24 bits; alpha from the high byte.
void TRowWriter::writeRgb16(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w) {
    const TTIFFPageInfo& p = *page;
    const int32_t spp = p.SamplesPerPixel;
    const bool le = p.LittleEndian;
    if (bitmap->PixelFormat() == pxRGB48) {
        auto* d = reinterpret_cast<uint16_t*>(dst);
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) d[x * 3 + c] = Load16(src + (x * spp + c) * 2, le);
    } else {
        const uint8_t* s = src;
        if (spp != 3) {
            scratch.resize(size_t(w) * 6);
            for (int32_t x = 0; x < w; ++x) std::memcpy(&scratch[size_t(x) * 6], src + x * spp * 2, 6);
            s = scratch.data();
        }
        PXConvertRow(le ? rlRGB16LE : rlRGB16BE, s, dst, w);
    }
    if (spp == 4 && p.AlphaMask && !p.IgnoreAlpha)
        for (int32_t x = 0; x < w; ++x) setAlpha(x0 + x, y, src[(x * 4 + 3) * 2 + (le ? 1 : 0)]);
}

// Gray at 8 bits, with alpha, or at 16 bits; WhiteIsZero pages are inverted.
void TRowWriter::writeGray(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w, bool premultiplied) {
    const TTIFFPageInfo& p = *page;
    const TPXPixelFormat pf = bitmap->PixelFormat();
    if (kind == TCase::Gray) {
        if (pf == px8Gray) {
            for (int32_t x = 0; x < w; ++x) dst[x] = p.Photometric == 0 ? uint8_t(255 - src[x]) : src[x];
        } else {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t g = p.Photometric == 0 ? uint8_t(255 - src[x]) : src[x];
                dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
            }
        }
    } else if (kind == TCase::GrayAlpha) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t a = src[x * 2 + 1];
            uint8_t g = premultiplied && p.Photometric == 1 ? uint8_t(Unpremultiply(src[x * 2], a, 255)) : src[x * 2];
            if (p.Photometric == 0) g = uint8_t(255 - g);
            dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
            if (!p.IgnoreAlpha) setAlpha(x0 + x, y, a);
        }
    } else {
        const int shift = lookMolli ? 4 : 8;
        for (int32_t x = 0; x < w; ++x) {
            uint16_t v = Load16(src + x * 2, p.LittleEndian);
            if (p.Photometric == 0) v = uint16_t(65535 - v);
            if (pf == px16Gray) {
                reinterpret_cast<uint16_t*>(dst)[x] = v;
            } else {
                const uint8_t g = uint8_t(v >> shift);
                dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
            }
        }
    }
}

// One-bit rows are copied whole bytes at a time.
void TRowWriter::writeBilevel(const uint8_t* src, int32_t y, int32_t x0, int32_t w) {
    const TTIFFPageInfo& p = *page;
    // x0 is a multiple of 8 for tiles of bilevel pages (tile widths are multiples of 16).
    uint8_t* line = bitmap->Scanline(y);
    const int64_t startByte = int64_t(x0) / 8;
    const int64_t n = std::min<int64_t>((int64_t(w) + 7) / 8, bitmap->RowLen() - startByte);
    // Stored 0 is white for WhiteIsZero; the fax decoders give set bits for white, which
    // are black for BlackIsZero pages (libtiff's reading of fax data).
    const bool invert = p.Photometric == 0 ? !isFaxCompression(p.Compression) : isFaxCompression(p.Compression);
    for (int64_t i = 0; i < n; ++i) line[startByte + i] = invert ? uint8_t(~src[i]) : src[i];
}

// CMYK at 8 or 16 bits (the high byte), kept as inks in a CMYK bitmap or converted to 24 bits.
void TRowWriter::writeCmyk(const uint8_t* src, uint8_t* dst, int32_t w) {
    const TTIFFPageInfo& p = *page;
    const int32_t stride = p.SamplesPerPixel * (kind == TCase::Cmyk16 ? 2 : 1);
    const int hi = (kind == TCase::Cmyk16 && p.LittleEndian) ? 1 : 0;
    const int step = kind == TCase::Cmyk16 ? 2 : 1;
    auto inked = [&](int32_t x, int c) { return uint8_t(255 - src[x * stride + c * step + hi]); };
    if (bitmap->PixelFormat() == pxCMYK) {
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) dst[x * 4 + c] = inked(x, c);
    } else {
        scratch.resize(size_t(w) * 4);
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) scratch[size_t(x) * 4 + size_t(c)] = inked(x, c);
        PXConvertRow(rlCMYK, scratch.data(), dst, w);
    }
}

// YCbCr subsampled 2 by 1: each group of two lumas and one chroma pair becomes two full pixels.
void TRowWriter::writeYCbCr21(const uint8_t* src, uint8_t* dst, int32_t w) {
    scratch.resize(size_t(w + 1) * 3);
    for (int32_t x = 0; x < w; x += 2) {
        const uint8_t* g = src + (x / 2) * 4;
        uint8_t* o = &scratch[size_t(x) * 3];
        o[0] = g[0];
        o[1] = g[2];
        o[2] = g[3];
        o[3] = g[1];
        o[4] = g[2];
        o[5] = g[3];
    }
    PXConvertRow(rlYCbCr, scratch.data(), dst, w);
}

// Row bytes of one block row.
int64_t blockRowBytes(const TTIFFPageInfo& p, int32_t blockWidth, TCase kind) {
    if (kind == TCase::YCbCr21) return ((int64_t(blockWidth) + 1) / 2) * 4;
    const int64_t n = (p.PlanarConfig == 1 ? int64_t(p.SamplesPerPixel) : 1) * blockWidth;
    return (n * p.BitsPerSample + 7) / 8;
}

}  // namespace zv::tiffread
