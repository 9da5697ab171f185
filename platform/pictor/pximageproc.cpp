#include "platform/pictor/pximageproc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "platform/graphics/cpuclones.h"

#if defined(ZV_HAVE_CPU_CLONES)
#include <immintrin.h>
#endif

namespace zv {

TPXConvertRowProc PXRowConvertHook = nullptr;

namespace {

inline uint8_t clamp255(double v) {
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(std::lround(v));
}

// Bytes of one pixel of a format of 8 or more bits.
int32_t pixelBytes(const TPXBitmap& b) {
    return b.BitCount() / 8;
}

bool getBit(const uint8_t* row, int32_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
void setBit(uint8_t* row, int32_t x, bool v) {
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    if (v)
        row[x >> 3] |= m;
    else
        row[x >> 3] &= uint8_t(~m);
}

void flipH(TPXBitmap& b) {
    const int32_t w = b.Width();
    if (b.PixelFormat() == px1Bit) {
        for (int32_t y = 0; y < b.Height(); ++y) {
            uint8_t* row = b.GetScanline(y);
            for (int32_t x = 0; x < w / 2; ++x) {
                const bool l = getBit(row, x), r = getBit(row, w - 1 - x);
                setBit(row, x, r);
                setBit(row, w - 1 - x, l);
            }
        }
        return;
    }
    const int32_t n = pixelBytes(b);
    uint8_t tmp[8];
    for (int32_t y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.GetScanline(y);
        for (int32_t x = 0; x < w / 2; ++x) {
            uint8_t* l = row + size_t(x) * n;
            uint8_t* r = row + size_t(w - 1 - x) * n;
            std::memcpy(tmp, l, n);
            std::memcpy(l, r, n);
            std::memcpy(r, tmp, n);
        }
    }
}

void flipV(TPXBitmap& b) {
    std::vector<uint8_t> tmp(size_t(b.RowLen()));
    for (int32_t y = 0; y < b.Height() / 2; ++y) {
        uint8_t* a = b.GetScanline(y);
        uint8_t* c = b.GetScanline(b.Height() - 1 - y);
        std::memcpy(tmp.data(), a, tmp.size());
        std::memcpy(a, c, tmp.size());
        std::memcpy(c, tmp.data(), tmp.size());
    }
}

// Turned copy of b: turns 1 clockwise, 2 half, 3 counter-clockwise.
void rotateInto(const TPXBitmap& b, TPXBitmap& out, int32_t turns, const TDecodeLimits& limits) {
    const int32_t w = b.Width(), h = b.Height();
    const int32_t ow = (turns == 2) ? w : h, oh = (turns == 2) ? h : w;
    for (int32_t i = 0; i < b.PaletteUsed(); ++i) out.SetPaletteColor(i, b.GetPaletteColor(i));
    if (b.PixelFormat() == px1Bit || b.PixelFormat() == px8Palette) out.SetPaletteUsed(b.PaletteUsed());
    out.Allocate(ow, oh, b.PixelFormat(), limits);
    const bool bits = b.PixelFormat() == px1Bit;
    const int32_t n = bits ? 0 : pixelBytes(b);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = b.GetScanline(y);
        for (int32_t x = 0; x < w; ++x) {
            int32_t dx, dy;
            switch (turns) {
                case 1:
                    dx = h - 1 - y;
                    dy = x;
                    break;
                case 2:
                    dx = w - 1 - x;
                    dy = h - 1 - y;
                    break;
                default:
                    dx = y;
                    dy = w - 1 - x;
                    break;
            }
            uint8_t* d = out.GetScanline(dy);
            if (bits)
                setBit(d, dx, getBit(s, x));
            else
                std::memcpy(d + size_t(dx) * n, s + size_t(x) * n, n);
        }
    }
}

}  // namespace

void PXFlipHorizontal(TPXBitmap& bitmap) {
    if (bitmap.Empty()) return;
    flipH(bitmap);
    if (bitmap.HasAlphaChannel() && !bitmap.AlphaChannel().Empty()) flipH(bitmap.AlphaChannel());
}

void PXFlipVertical(TPXBitmap& bitmap) {
    if (bitmap.Empty()) return;
    flipV(bitmap);
    if (bitmap.HasAlphaChannel() && !bitmap.AlphaChannel().Empty()) flipV(bitmap.AlphaChannel());
}

void PXRotateQuarter(TPXBitmap& bitmap, int32_t quarterTurns, const TDecodeLimits& limits) {
    const int32_t turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0 || bitmap.Empty()) return;
    TPXBitmap out;
    rotateInto(bitmap, out, turns, limits);
    TPXBitmap outAlpha;
    const bool alpha = bitmap.HasAlphaChannel() && !bitmap.AlphaChannel().Empty();
    if (alpha) rotateInto(bitmap.AlphaChannel(), outAlpha, turns, limits);
    const bool full = bitmap.AlphaFull();
    bitmap.RemoveAlphaChannel();
    bitmap.Swap(out);
    if (alpha) {
        bitmap.AlphaChannel().Swap(outAlpha);
        bitmap.SetAlphaFull(full);
    }
}

void PXInvertBits(TPXBitmap& bitmap) {
    if (bitmap.PixelFormat() != px1Bit) return;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.GetScanline(y);
        for (int32_t i = 0; i < bitmap.RowLen(); ++i) row[i] = uint8_t(~row[i]);
    }
}

int32_t PXCountColors(const TPXBitmap& bitmap, int32_t limit, TRGB* colors) {
    std::unordered_set<uint32_t> seen;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
            const TRGB c = bitmap.GetPixel(x, y);
            const uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            if (seen.insert(key).second) {
                if (int32_t(seen.size()) > limit) return limit + 1;
                if (colors) colors[seen.size() - 1] = c;
            }
        }
    }
    return static_cast<int32_t>(seen.size());
}

bool PXCopyTo1BitTwoColors(const TPXBitmap& source, TPXBitmap& dest, const TDecodeLimits& limits) {
    TRGB c[2];
    const int32_t n = PXCountColors(source, 2, c);
    if (n > 2 || source.Empty()) return false;
    if (n == 1) c[1] = c[0];
    if (PXLuma(c[0].r, c[0].g, c[0].b) > PXLuma(c[1].r, c[1].g, c[1].b)) std::swap(c[0], c[1]);
    TPXBitmap out;
    out.SetPaletteColor(0, c[0]);
    out.SetPaletteColor(1, c[1]);
    out.SetPaletteUsed(2);
    out.Allocate(source.Width(), source.Height(), px1Bit, limits);
    for (int32_t y = 0; y < source.Height(); ++y) {
        uint8_t* d = out.GetScanline(y);
        for (int32_t x = 0; x < source.Width(); ++x) setBit(d, x, n == 2 && source.GetPixel(x, y) == c[1]);
    }
    dest.Swap(out);
    return true;
}

void PXCopyTo1Bit(const TPXBitmap& source, TPXBitmap& dest, const TDecodeLimits& limits) {
    TPXBitmap out;
    out.Allocate(source.Width(), source.Height(), px1Bit, limits);
    for (int32_t y = 0; y < source.Height(); ++y) {
        uint8_t* d = out.GetScanline(y);
        for (int32_t x = 0; x < source.Width(); ++x) {
            const TRGB c = source.GetPixel(x, y);
            setBit(d, x, PXLuma(c.r, c.g, c.b) >= 128);
        }
    }
    dest.Swap(out);
}

uint8_t PXLuma(uint8_t r, uint8_t g, uint8_t b) {
    return uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
}

void PXCMYKToBGR(const uint8_t* cmyk, uint8_t* bgr) {
    const int k = cmyk[3];
    bgr[2] = uint8_t((cmyk[0] * k + 127) / 255);
    bgr[1] = uint8_t((cmyk[1] * k + 127) / 255);
    bgr[0] = uint8_t((cmyk[2] * k + 127) / 255);
}

namespace {
// D65 reference white (CIE 1931 2-degree observer).
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

double srgbEncode(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
double srgbDecode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double labF(double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}
double labFInv(double t) {
    return t * t * t > 216.0 / 24389.0 ? t * t * t : (116.0 * t - 16.0) * 27.0 / 24389.0;
}
}  // namespace

void PXLabToBGR(const uint8_t* lab, uint8_t* bgr) {
    const double L = lab[0] * 100.0 / 255.0;
    const double a = static_cast<int8_t>(lab[1]);
    const double b = static_cast<int8_t>(lab[2]);
    const double fy = (L + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    const double X = kXn * labFInv(fx), Y = kYn * labFInv(fy), Z = kZn * labFInv(fz);
    // XYZ to linear sRGB (IEC 61966-2-1).
    const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    const double bl = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    bgr[2] = clamp255(srgbEncode(r) * 255.0);
    bgr[1] = clamp255(srgbEncode(g) * 255.0);
    bgr[0] = clamp255(srgbEncode(bl) * 255.0);
}

void PXBGRToLab(const uint8_t* bgr, uint8_t* lab) {
    const double r = srgbDecode(bgr[2] / 255.0), g = srgbDecode(bgr[1] / 255.0), b = srgbDecode(bgr[0] / 255.0);
    const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(X / kXn), fy = labF(Y / kYn), fz = labF(Z / kZn);
    const double L = 116.0 * fy - 16.0, A = 500.0 * (fx - fy), B = 200.0 * (fy - fz);
    lab[0] = clamp255(L * 255.0 / 100.0);
    lab[1] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp<long>(std::lround(A), -128, 127)));
    lab[2] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp<long>(std::lround(B), -128, 127)));
}

void PXYCbCrToBGR(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr) {
    const double Y = y, Cb = cb - 128.0, Cr = cr - 128.0;
    bgr[2] = clamp255(Y + 1.402 * Cr);
    bgr[1] = clamp255(Y - 0.344136 * Cb - 0.714136 * Cr);
    bgr[0] = clamp255(Y + 1.772 * Cb);
}

namespace {

// Red-green-blue to blue-green-red, the commonest conversion (8-bit RGB TIFF rows). Where AVX2 is
// there, eight pixels go by one byte shuffle of 32 bytes (loadEight below), the 4 bytes written
// after them written over by the next step (the rows do not overlap); with AVX-512 VBMI, which
// permutes bytes across a whole 64-byte register, 21 pixels go by one step in the same way, the
// 64th byte written over by the next; elsewhere a loop that the compiler vectorizes as it can.
#if defined(__clang__)
// The AVX2 forms below are chosen at run time over their default forms, which clang takes for a
// function nothing calls.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#endif
#if defined(ZV_HAVE_CPU_CLONES)
// The permutation of one AVX-512 step: 21 pixels with red and blue exchanged, the last byte kept.
// The AVX-512 forms are no clones of their own (the compiler's clones know no AVX-512 VBMI): the
// AVX2 form hands over to them where the processor has it.
alignas(64) constexpr uint8_t kRedBlueOrder64[64] = {2,  1,  0,  5,  4,  3,  8,  7,  6,  11, 10, 9,  14, 13, 12, 17,
                                                     16, 15, 20, 19, 18, 23, 22, 21, 26, 25, 24, 29, 28, 27, 32, 31,
                                                     30, 35, 34, 33, 38, 37, 36, 41, 40, 39, 44, 43, 42, 47, 46, 45,
                                                     50, 49, 48, 53, 52, 51, 56, 55, 54, 59, 58, 57, 62, 61, 60, 63};

// One step: the 64 bytes permuted (the zeroing form, whose every lane is chosen, spares the
// compiler's warning about the plain form's undefined source).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i redBlue64(__m512i order, __m512i v) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64(0), order, v);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void swapRedBlueVbmi(const uint8_t* __restrict s,
                                                                            uint8_t* __restrict d, int32_t width) {
    const __m512i order = _mm512_load_si512(kRedBlueOrder64);
    int32_t x = 0;
    // 64 bytes are read and written from pixel x: 22 pixels must be left.
    for (; x + 22 <= width; x += 21) _mm512_storeu_si512(d + 3 * x, redBlue64(order, _mm512_loadu_si512(s + 3 * x)));
    for (; x < width; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
    }
}
// Eight pixels in one 32-byte register: the 16 bytes from p in its low half and the 16 bytes from
// p + 12 in its high half, so that each half holds four whole pixels in its first 12 bytes and one
// in-lane byte shuffle turns all eight (AVX2 shuffles bytes only within a half). Written back the
// same way, the high half over the last 4 bytes of the low one; the 4 bytes after the 24 are
// written as they were read. A 32-byte store of the 24 bytes would need a dword permute on each
// side of the shuffle, which costs more than the second store.
__attribute__((target("avx2"))) inline __m256i loadEight(const uint8_t* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}
// The shuffle of such a register: red and blue exchanged in each half's four pixels, the rest kept.
__attribute__((target("avx2"))) inline __m256i redBlueOrder32() {
    return _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15, 2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9,
                            12, 13, 14, 15);
}
__attribute__((target("avx2"))) inline void storeEight(uint8_t* p, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) void swapRedBlue(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t width) {
    if (HaveAvx512Vbmi()) {
        swapRedBlueVbmi(s, d, width);
        return;
    }
    const __m256i order = redBlueOrder32();
    int32_t x = 0;
    // A step reads and writes 28 bytes from pixel x: 10 pixels must be left.
    for (; x + 10 <= width; x += 8) storeEight(d + 3 * x, _mm256_shuffle_epi8(loadEight(s + 3 * x), order));
    for (; x < width; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
    }
}
__attribute__((target("default")))
#endif
void swapRedBlue(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
    }
}

// As swapRedBlue, in place: a step's shuffle stores the bytes after its pixels unchanged. Each
// step's bytes are loaded before the step before them is stored: a load that overlaps a store
// still under way waits for it, which would hold up every step. (Masked loads and stores of just
// the pixels' bytes would need no such order, but a masked store is several times slower.)
#if defined(ZV_HAVE_CPU_CLONES)
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void swapRedBlueInPlaceVbmi(uint8_t* row, int32_t width) {
    const __m512i order = _mm512_load_si512(kRedBlueOrder64);
    int32_t x = 0;
    if (width >= 22) {
        __m512i pixels = _mm512_loadu_si512(row);
        for (; x + 43 <= width; x += 21) {
            const __m512i next = _mm512_loadu_si512(row + 3 * (x + 21));
            _mm512_storeu_si512(row + 3 * x, redBlue64(order, pixels));
            pixels = next;
        }
        _mm512_storeu_si512(row + 3 * x, redBlue64(order, pixels));
        x += 21;
    }
    for (; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}
__attribute__((target("avx2"))) void swapRedBlueInPlace(uint8_t* row, int32_t width) {
    if (HaveAvx512Vbmi()) {
        swapRedBlueInPlaceVbmi(row, width);
        return;
    }
    const __m256i order = redBlueOrder32();
    int32_t x = 0;
    // A step reads and writes 28 bytes from pixel x: 10 pixels must be left.
    if (width >= 10) {
        __m256i pixels = loadEight(row);
        for (; x + 18 <= width; x += 8) {
            const __m256i next = loadEight(row + 3 * (x + 8));
            storeEight(row + 3 * x, _mm256_shuffle_epi8(pixels, order));
            pixels = next;
        }
        storeEight(row + 3 * x, _mm256_shuffle_epi8(pixels, order));
        x += 8;
    }
    for (; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}
__attribute__((target("default")))
#endif
void swapRedBlueInPlace(uint8_t* row, int32_t width) {
    for (int32_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace

void PXConvertRowDefault(int32_t layout, const uint8_t* s, uint8_t* d, int32_t width) {
    // Rows that overlap (never met so far) keep the pixel-by-pixel loop.
    const uintptr_t from = reinterpret_cast<uintptr_t>(s), to = reinterpret_cast<uintptr_t>(d);
    const uintptr_t bytes = 3 * uintptr_t(std::max(width, 0));
    if (layout == rlRGB && (from + bytes <= to || to + bytes <= from)) {
        swapRedBlue(s, d, width);
        return;
    }
    for (int32_t x = 0; x < width; ++x, d += 3) {
        switch (layout) {
            case rlRGB:
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                s += 3;
                break;
            case rlBGR:
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                s += 3;
                break;
            case rlCMYK:
                PXCMYKToBGR(s, d);
                s += 4;
                break;
            case rlGray:
                d[0] = d[1] = d[2] = s[0];
                s += 1;
                break;
            case rlCIELab:
                PXLabToBGR(s, d);
                s += 3;
                break;
            case rlGray16: {
                uint16_t v;
                std::memcpy(&v, s, 2);
                d[0] = d[1] = d[2] = uint8_t(v >> 8);
                s += 2;
                break;
            }
            case rlRGB16LE:
                d[0] = s[5];
                d[1] = s[3];
                d[2] = s[1];
                s += 6;
                break;
            case rlRGB16BE:
                d[0] = s[4];
                d[1] = s[2];
                d[2] = s[0];
                s += 6;
                break;
            case rlYCbCr:
                PXYCbCrToBGR(s[0], s[1], s[2], d);
                s += 3;
                break;
            default:
                d[0] = d[1] = d[2] = 0;
                break;
        }
    }
}

void PXConvertRow(int32_t layout, const uint8_t* src, uint8_t* dst, int32_t width) {
    if (PXRowConvertHook)
        PXRowConvertHook(layout, src, dst, width);
    else
        PXConvertRowDefault(layout, src, dst, width);
}

void PXSwapRedBlueInPlace(uint8_t* row, int32_t width) {
    swapRedBlueInPlace(row, width);
}

void PXConvertRowFromBGR(int32_t layout, const uint8_t* s, uint8_t* d, int32_t width) {
    for (int32_t x = 0; x < width; ++x, s += 3) {
        switch (layout) {
            case rlCMYK: {
                // Inverted CMYK with the black generated from the darkest channel: K' = max(r, g, b),
                // then each ink so that c' * K' / 255 gives the channel back.
                const int k = std::max({s[0], s[1], s[2]});
                d[3] = uint8_t(k);
                d[0] = k ? uint8_t((s[2] * 255 + k / 2) / k) : 0;
                d[1] = k ? uint8_t((s[1] * 255 + k / 2) / k) : 0;
                d[2] = k ? uint8_t((s[0] * 255 + k / 2) / k) : 0;
                d += 4;
                break;
            }
            case rlCIELab:
                PXBGRToLab(s, d);
                d += 3;
                break;
            case rlRGB:
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d += 3;
                break;
            case rlGray:
                d[0] = PXLuma(s[2], s[1], s[0]);
                d += 1;
                break;
            default:
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d += 3;
                break;
        }
    }
}

}  // namespace zv
