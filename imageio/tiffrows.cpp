#include <algorithm>
#include <cstring>

#include "imageio/tiffread.h"
#include "platform/pictor/pximageproc.h"

// Conversion of decoded block rows into the bitmap, by photometric interpretation, bits and
// samples.

namespace zv::tiffread {

TCase chooseCase(const TTIFFPageInfo& p) {
    const int32_t ph = p.Photometric, spp = p.SamplesPerPixel, bps = p.BitsPerSample;
    if (p.Compression == 7) return TCase::Jpeg;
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

// One switch over the row layouts, each case a few lines: long, but read as a table of layouts.
void TRowWriter::write(const uint8_t* src, int32_t y, int32_t x0, int32_t w) {
    const TTIFFPageInfo& p = *page;
    const TPXPixelFormat pf = bitmap->PixelFormat();
    const int32_t spp = p.SamplesPerPixel;
    const bool le = p.LittleEndian;
    if (y < 0 || y >= bitmap->Height()) return;
    // Clip the block's columns to the bitmap.
    w = std::min(w, bitmap->Width() - x0);
    if (w <= 0) return;
    uint8_t* dst = target(y, x0);
    if (!dst) return;
    switch (kind) {
        case TCase::Rgb8: {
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
            break;
        }
        case TCase::Rgb16: {
            if (pf == pxRGB48) {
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
            break;
        }
        case TCase::Rgb555:
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = uint32_t(src[x * 2] | (src[x * 2 + 1] << 8));
                dst[x * 3] = uint8_t((v & 31) << 3);
                dst[x * 3 + 1] = uint8_t(((v >> 5) & 31) << 3);
                dst[x * 3 + 2] = uint8_t(((v >> 10) & 31) << 3);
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
            if (pf == px8Gray) {
                for (int32_t x = 0; x < w; ++x) dst[x] = p.Photometric == 0 ? uint8_t(255 - src[x]) : src[x];
            } else {
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t g = p.Photometric == 0 ? uint8_t(255 - src[x]) : src[x];
                    dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
                }
            }
            break;
        case TCase::GrayAlpha:
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t g = p.Photometric == 0 ? uint8_t(255 - src[x * 2]) : src[x * 2];
                dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
                if (!p.IgnoreAlpha) setAlpha(x0 + x, y, src[x * 2 + 1]);
            }
            break;
        case TCase::Gray16: {
            const int shift = lookMolli ? 4 : 8;
            for (int32_t x = 0; x < w; ++x) {
                uint16_t v = Load16(src + x * 2, le);
                if (p.Photometric == 0) v = uint16_t(65535 - v);
                if (pf == px16Gray) {
                    reinterpret_cast<uint16_t*>(dst)[x] = v;
                } else {
                    const uint8_t g = uint8_t(v >> shift);
                    dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
                }
            }
            break;
        }
        case TCase::Bilevel: {
            // x0 is a multiple of 8 for tiles of bilevel pages (tile widths are multiples of 16).
            uint8_t* line = bitmap->Scanline(y);
            const int64_t startByte = int64_t(x0) / 8;
            const int64_t n = std::min<int64_t>((int64_t(w) + 7) / 8, bitmap->RowLen() - startByte);
            // Stored 0 is white for WhiteIsZero; the fax decoders give set bits for white, which
            // are black for BlackIsZero pages (libtiff's reading of fax data).
            const bool invert = p.Photometric == 0 ? !isFaxCompression(p.Compression) : isFaxCompression(p.Compression);
            for (int64_t i = 0; i < n; ++i) line[startByte + i] = invert ? uint8_t(~src[i]) : src[i];
            break;
        }
        case TCase::Cmyk8:
        case TCase::Cmyk16: {
            const int32_t stride = spp * (kind == TCase::Cmyk16 ? 2 : 1);
            const int hi = (kind == TCase::Cmyk16 && le) ? 1 : 0;
            const int step = kind == TCase::Cmyk16 ? 2 : 1;
            auto inked = [&](int32_t x, int c) { return uint8_t(255 - src[x * stride + c * step + hi]); };
            if (pf == pxCMYK) {
                for (int32_t x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c) dst[x * 4 + c] = inked(x, c);
            } else {
                scratch.resize(size_t(w) * 4);
                for (int32_t x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c) scratch[size_t(x) * 4 + size_t(c)] = inked(x, c);
                PXConvertRow(rlCMYK, scratch.data(), dst, w);
            }
            break;
        }
        case TCase::Lab8:
            PXConvertRow(rlCIELab, src, dst, w);
            break;
        case TCase::YCbCr21: {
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
            break;
        }
        case TCase::YCbCr11:
            PXConvertRow(rlYCbCr, src, dst, w);
            break;
        default:
            break;
    }
}

// Row bytes of one block row.
int64_t blockRowBytes(const TTIFFPageInfo& p, int32_t blockWidth, TCase kind) {
    if (kind == TCase::YCbCr21) return ((int64_t(blockWidth) + 1) / 2) * 4;
    const int64_t n = (p.PlanarConfig == 1 ? int64_t(p.SamplesPerPixel) : 1) * blockWidth;
    return (n * p.BitsPerSample + 7) / 8;
}

}  // namespace zv::tiffread
