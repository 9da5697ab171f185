// Sub, Average and Paeth depend on the byte one pixel to the left, so they run pixel by pixel; for
// pixels of 3 and 4 bytes (8-bit RGB and RGBA, the common photos) a whole pixel is done at once in
// SSE2 registers. Up runs across the row.

#include "imageio/pngunfilter.h"

#include <cstring>

#include "platform/graphics/cpuclones.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv {

namespace {

void subScalar(uint8_t* r, int32_t n, int32_t bpp) {
    for (int32_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + r[i - bpp]);
}
void averageScalar(uint8_t* r, const uint8_t* p, int32_t n, int32_t bpp) {
    for (int32_t i = 0; i < bpp && i < n; ++i) r[i] = uint8_t(r[i] + (p[i] >> 1));
    for (int32_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + ((p[i] + r[i - bpp]) >> 1));
}
void paethScalar(uint8_t* r, const uint8_t* p, int32_t n, int32_t bpp) {
    for (int32_t i = 0; i < bpp && i < n; ++i) r[i] = uint8_t(r[i] + p[i]);
    for (int32_t i = bpp; i < n; ++i) r[i] = uint8_t(r[i] + PngPaeth(r[i - bpp], p[i], p[i - bpp]));
}

#if defined(__SSE2__)
// One pixel of Bpp (3 or 4) bytes in the low lanes of a register, and back; the bytes beyond the
// pixel are neither read nor written. Three bytes are gathered in a general register, never through
// memory, which would stall each pixel on a store that the next load cannot take over.
template <int Bpp>
inline __m128i load(const uint8_t* s) {
    uint32_t v;
    if constexpr (Bpp == 4) {
        std::memcpy(&v, s, 4);
    } else {
        uint16_t low;
        std::memcpy(&low, s, 2);
        v = uint32_t(low) | (uint32_t(s[2]) << 16);
    }
    return _mm_cvtsi32_si128(int(v));
}
template <int Bpp>
inline void store(uint8_t* d, __m128i x) {
    const uint32_t v = uint32_t(_mm_cvtsi128_si32(x));
    if constexpr (Bpp == 4) {
        std::memcpy(d, &v, 4);
    } else {
        const auto low = uint16_t(v);
        std::memcpy(d, &low, 2);
        d[2] = uint8_t(v >> 16);
    }
}

template <int Bpp>
void subPixels(uint8_t* r, int32_t n) {
    __m128i a = _mm_setzero_si128();
    for (int32_t i = 0; i + Bpp <= n; i += Bpp) {
        a = _mm_add_epi8(load<Bpp>(r + i), a);
        store<Bpp>(r + i, a);
    }
}

template <int Bpp>
void averagePixels(uint8_t* r, const uint8_t* p, int32_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (int32_t i = 0; i + Bpp <= n; i += Bpp) {
        const __m128i b = load<Bpp>(p + i);
        // (a + b) >> 1: the rounded-up average less the carry of the lowest bit.
        const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(load<Bpp>(r + i), avg);
        store<Bpp>(r + i, a);
    }
}

inline __m128i abs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// The predictor in 16-bit lanes: pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; a wins ties over b,
// and b over c, as the standard orders them.
template <int Bpp>
void paethPixels(uint8_t* r, const uint8_t* p, int32_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    for (int32_t i = 0; i + Bpp <= n; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(load<Bpp>(p + i), zero);
        const __m128i x = _mm_unpacklo_epi8(load<Bpp>(r + i), zero);
        const __m128i pa = abs16(_mm_sub_epi16(b, c));
        const __m128i pb = abs16(_mm_sub_epi16(a, c));
        const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        const __m128i useA = _mm_and_si128(_mm_cmpgt_epi16(_mm_add_epi16(pb, _mm_set1_epi16(1)), pa),
                                           _mm_cmpgt_epi16(_mm_add_epi16(pc, _mm_set1_epi16(1)), pa));
        const __m128i useB = _mm_cmpgt_epi16(_mm_add_epi16(pc, _mm_set1_epi16(1)), pb);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
        const __m128i pred = _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, bOrC));
        a = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xFF));
        c = b;
        store<Bpp>(r + i, _mm_packus_epi16(a, zero));
    }
}
#endif

ZV_CPU_CLONES void upBytes(uint8_t* __restrict r, const uint8_t* __restrict p, int32_t n) {
    for (int32_t i = 0; i < n; ++i) r[i] = uint8_t(r[i] + p[i]);
}

}  // namespace

bool PngUnfilterRow(uint8_t filter, uint8_t* r, const uint8_t* p, int32_t rowBytes, int32_t bpp) {
#if defined(__SSE2__)
    const bool pixels = (bpp == 3 || bpp == 4) && rowBytes % bpp == 0;
#endif
    switch (filter) {
        case 0:
            return true;
        case 1:
#if defined(__SSE2__)
            if (pixels) return bpp == 3 ? subPixels<3>(r, rowBytes) : subPixels<4>(r, rowBytes), true;
#endif
            subScalar(r, rowBytes, bpp);
            return true;
        case 2:
            upBytes(r, p, rowBytes);
            return true;
        case 3:
#if defined(__SSE2__)
            if (pixels) return bpp == 3 ? averagePixels<3>(r, p, rowBytes) : averagePixels<4>(r, p, rowBytes), true;
#endif
            averageScalar(r, p, rowBytes, bpp);
            return true;
        case 4:
#if defined(__SSE2__)
            if (pixels) return bpp == 3 ? paethPixels<3>(r, p, rowBytes) : paethPixels<4>(r, p, rowBytes), true;
#endif
            paethScalar(r, p, rowBytes, bpp);
            return true;
        default:
            return false;
    }
}

}  // namespace zv
