// The two-pass engine's fast form: the same sums as the plain loops of stretchPlain.cpp, in SSE2
// and AVX2, with the output rows shared out among the work pool's threads.
// It stays a little above 800 lines so that the SSE2 and AVX2 forms of each pass sit side by side
// and keep making the same sums.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/graphics/cpuclones.h"
#include "platform/classes/allocgate.h"
#include "platform/graphics/stretchEngine.h"
#include "platform/system/workpool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zv {

using namespace stretch_detail;

namespace {

// ---- The fast engine: the same sums as the plain loops above, in SSE2 (part of every x86-64), and
// the output rows shared out among the work pool's threads. All arithmetic is on integers, so a
// different order of the additions gives the same bits.

#if defined(__SSE2__)
// Weight pairs go through 16-bit multiplies; -32768 is left out so that the sum of two products
// cannot overflow.
bool weightsFit16(const TAxisTaps& t) {
    for (int32_t w : t.Weight)
        if (w < -32767 || w > 32767) return false;
    return true;
}

// Whether sum |w| * 32768 + 2^19 stays below 2^31 for every output, so that the short form of the
// rounding below cannot overflow on 16-bit inputs.
bool quickRoundFits(const TAxisTaps& t) {
    for (int32_t i = 0; i < t.Count; ++i) {
        int64_t sum = 0;
        for (int32_t k = 0; k < t.Taps; ++k) sum += std::abs(t.Weight[size_t(i) * size_t(t.Taps) + size_t(k)]);
        if (sum > 65000) return false;
    }
    return true;
}

// Two weights for _mm_madd_epi16 against (a, b) pairs: a * w0 + b * w1 in each 32-bit lane.
inline int32_t packWeights(int32_t w0, int32_t w1) {
    return static_cast<int32_t>((uint32_t(uint16_t(w1)) << 16) | uint16_t(w0));
}
inline __m128i weightPair(int32_t w0, int32_t w1) {
    return _mm_set1_epi32(packWeights(w0, w1));
}

// roundHalfEven of four sums at once, for shift 20 (kTapBits + 6). With Quick, the same result as
// (acc + half - 1 + (acc >> shift & 1)) >> shift, which is exact while acc + half does not overflow.
template <bool Quick>
inline __m128i roundHalfEven4(__m128i acc) {
    constexpr int32_t shift = kTapBits + 6;
    const __m128i one = _mm_set1_epi32(1);
    if constexpr (Quick) {
        const __m128i odd = _mm_and_si128(_mm_srai_epi32(acc, shift), one);
        return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(acc, _mm_set1_epi32((1 << (shift - 1)) - 1)), odd), shift);
    } else {
        const __m128i half = _mm_set1_epi32(1 << (shift - 1));
        const __m128i v = _mm_srai_epi32(acc, shift);
        const __m128i rem = _mm_and_si128(acc, _mm_set1_epi32((1 << shift) - 1));
        const __m128i up = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(rem, half), one),
                                        _mm_and_si128(_mm_cmpeq_epi32(rem, half), _mm_and_si128(v, one)));
        return _mm_add_epi32(v, up);
    }
}

inline __m128i load4Bytes(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

inline __m128i load3Bytes(const uint8_t* p) {
    return _mm_cvtsi32_si128(int32_t(p[0]) | int32_t(p[1]) << 8 | int32_t(p[2]) << 16);
}

inline void store4Bytes(uint8_t* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// The taps of the row pass laid out for the vector loops, built once per call: for each output
// `pairs` pairs of sample offsets (source column - base, times the channels) with their weights
// packed for _mm_madd_epi16. Taps of weight 0 are left out; a pair short of a tap repeats the
// output's first offset at weight 0.
struct RowTable {
    int32_t count = 0;
    int32_t pairs = 1;
    std::vector<int32_t> offset;  // count * pairs * 2
    // count * pairs weight pairs, each already in all four lanes
    struct alignas(16) Lanes {
        int32_t v[4];
    };
    std::vector<Lanes> weight;
    std::vector<int32_t> picked;  // the weights of one output while it is built
    std::vector<uint8_t> edge;    // outputs that read column `last` (3 channels: read with care)
    // With two pairs: outputs of at most two taps, whose second pair has weight 0. A slight shrink
    // gives most outputs two taps and a few three, and those few set the pairs of the whole table.
    std::vector<uint8_t> narrow;
    bool quick = false;  // the short rounding is exact
    // Outputs runFirst..runLast-1 read neighbouring columns from their first offset on (tap k at
    // first + k pixels), as an area average or an interpolation between pixel centres does; the
    // outputs at the ends, whose taps the picture's edges fold together, are usually left out.
    int32_t runFirst = 0, runLast = 0;
    // Outputs 0..wide-1 may read a whole 8 (one pair) or 16 (two pairs) bytes from their first
    // offset within a row of bytes that ends after column `last`.
    int32_t wide = 0;
    std::vector<uint8_t> run;

    void build(const TAxisTaps& xs, int32_t base, int32_t channels, int32_t last) {
        count = xs.Count;
        int32_t most = 1;
        for (int32_t i = 0; i < xs.Count; ++i) {
            int32_t k = 0;
            for (int32_t t = 0; t < xs.Taps; ++t) k += xs.Weight[size_t(i) * size_t(xs.Taps) + size_t(t)] != 0;
            most = std::max(most, k);
        }
        pairs = (most + 1) / 2;
        offset.resize(size_t(count) * size_t(pairs) * 2);
        weight.resize(size_t(count) * size_t(pairs));
        edge.resize(size_t(count));
        narrow.resize(size_t(count));
        quick = quickRoundFits(xs);
        run.resize(size_t(count));
        picked.resize(size_t(pairs) * 2);
        std::vector<int32_t>& w = picked;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t* idx = &xs.Index[size_t(i) * size_t(xs.Taps)];
            const int32_t* wt = &xs.Weight[size_t(i) * size_t(xs.Taps)];
            int32_t* off = &offset[size_t(i) * size_t(pairs) * 2];
            int32_t k = 0;
            bool reachesLast = false, runs = true;
            for (int32_t t = 0; t < xs.Taps; ++t) {
                if (wt[t] == 0) continue;
                off[k] = (idx[t] - base) * channels;
                w[size_t(k)] = wt[t];
                reachesLast |= idx[t] == last;
                runs = runs && off[k] == off[0] + k * channels;
                ++k;
            }
            for (; k < pairs * 2; ++k) {
                off[k] = (idx[0] - base) * channels;
                w[size_t(k)] = 0;
                reachesLast |= idx[0] == last;
            }
            for (int32_t p = 0; p < pairs; ++p) {
                const int32_t both = packWeights(w[size_t(2 * p)], w[size_t(2 * p + 1)]);
                weight[size_t(i) * size_t(pairs) + size_t(p)] = Lanes{{both, both, both, both}};
            }
            edge[size_t(i)] = reachesLast;
            run[size_t(i)] = runs;
            narrow[size_t(i)] = pairs == 2 && w[2] == 0 && w[3] == 0;
        }
        runFirst = 0;
        while (runFirst < count && !run[size_t(runFirst)]) ++runFirst;
        runLast = runFirst;
        while (runLast < count && run[size_t(runLast)]) ++runLast;
        const int64_t readable = int64_t(last - base + 1) * channels;
        const int32_t bytes = pairs == 1 ? 8 : 16;
        wide = 0;
        while (wide < count && offset[size_t(wide) * size_t(pairs) * 2] + bytes <= readable) ++wide;
    }
};

// The sums of output i of a row pass (four lanes, one per channel), P pairs known at compile time
// or (P = 0) taken from the table. load(offset) gives 4 samples as 16-bit lanes in the low half.
template <int P, class Load>
inline __m128i tapSums(const RowTable& t, int32_t i, Load load, __m128i acc) {
    const int32_t pairs = P > 0 ? P : t.pairs;
    const int32_t* off = &t.offset[size_t(i) * size_t(pairs) * 2];
    const RowTable::Lanes* w = &t.weight[size_t(i) * size_t(pairs)];
    for (int32_t p = 0; p < pairs; ++p)
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(load(off[2 * p]), load(off[2 * p + 1])),
                                                _mm_load_si128(reinterpret_cast<const __m128i*>(w[p].v))));
    return acc;
}

// The row pass of the columns-first order for 3 or 4 channels: from value * 64 rows (readable one
// sample past the last pixel) to bytes, as rowPassOut does, two outputs at a time.
template <int C, int P, bool Quick>
void rowPassOutFast(const int16_t* row, const RowTable& t, uint8_t* out, int32_t i, int32_t end) {
    auto load = [row](int32_t off) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + off)); };
    const __m128i zero = _mm_setzero_si128();
    out += size_t(i) * C;
    // A 3-byte pixel is written as 4 bytes, the extra one overwritten by the next pixel (outputs
    // are written in order); the last pixel of the row writes exactly its own bytes.
    const int32_t paired = C == 4 ? end - 1 : std::min(end, t.count - 1) - 1;
    for (; i < paired; i += 2) {
        const __m128i a = roundHalfEven4<Quick>(tapSums<P>(t, i, load, zero));
        const __m128i b = roundHalfEven4<Quick>(tapSums<P>(t, i + 1, load, zero));
        const __m128i v = _mm_packs_epi32(a, b);
        const __m128i bytes = _mm_packus_epi16(v, v);
        if constexpr (C == 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
        } else {
            store4Bytes(out, bytes);
            store4Bytes(out + 3, _mm_srli_epi64(bytes, 32));
        }
        out += 2 * C;
    }
    for (; i < end; ++i) {
        const __m128i v = _mm_packs_epi32(roundHalfEven4<Quick>(tapSums<P>(t, i, load, zero)), zero);
        const int32_t px = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        std::memcpy(out, &px, C == 4 || i + 1 < t.count ? 4 : 3);
        out += C;
    }
}

// The row pass of the rows-first order for 3 or 4 channels: from source bytes to value * 64 in 16
// bits (limited as Limit says), as rowPassFine does. A 3-byte pixel is read as 4 bytes except by
// the outputs that reach the last column read. out is writable one sample past the last pixel.
template <int C, int P, bool Limit>
void rowPassInFast(const uint8_t* row, const RowTable& t, int16_t* out, int32_t i, int32_t end) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r128 = _mm_set1_epi32(128);
    auto load = [row, zero](int32_t off) { return _mm_unpacklo_epi8(load4Bytes(row + off), zero); };
    auto loadEdge = [row, zero](int32_t off) {
        return _mm_unpacklo_epi8(C == 4 ? load4Bytes(row + off) : load3Bytes(row + off), zero);
    };
    auto finish = [](__m128i a, __m128i b) {
        __m128i v = _mm_packs_epi32(_mm_srai_epi32(a, 8), _mm_srai_epi32(b, 8));
        if constexpr (Limit) v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255 * 64));
        return v;
    };
    out += size_t(i) * C;
    while (i < end) {
        if (C == 3 && t.edge[size_t(i)]) {
            const __m128i v = finish(tapSums<P>(t, i, loadEdge, r128), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
            out += C;
            ++i;
            continue;
        }
        if (i + 1 < end && !(C == 3 && t.edge[size_t(i + 1)])) {
            const __m128i v = finish(tapSums<P>(t, i, load, r128), tapSums<P>(t, i + 1, load, r128));
            if constexpr (C == 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3), _mm_srli_si128(v, 8));
            }
            out += 2 * C;
            i += 2;
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), finish(tapSums<P>(t, i, load, r128), zero));
            out += C;
            ++i;
        }
    }
}

// Column pass of the columns-first order: out[x] = (sum of w * row[x] + 128) >> 8 over the given
// rows, limited to 16 bits, as addRow8 and narrowRow do. K rows known at compile time, or (K = 0)
// `taps`.
template <int K>
void addRowsNarrow(const uint8_t* const* rows, const int32_t* w, int32_t taps, int32_t x, int32_t n, int16_t* out) {
    const int32_t k = K > 0 ? K : taps;
    const __m128i zero = _mm_setzero_si128();
    const __m128i r128 = _mm_set1_epi32(128);
    for (; x + 16 <= n; x += 16) {
        __m128i a0 = r128, a1 = r128, a2 = r128, a3 = r128;
        for (int32_t t = 0; t < k; t += 2) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
            const __m128i q = t + 1 < k ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x)) : zero;
            const __m128i wp = weightPair(w[t], t + 1 < k ? w[t + 1] : 0);
            const __m128i pl = _mm_unpacklo_epi8(p, zero), ph = _mm_unpackhi_epi8(p, zero);
            const __m128i ql = _mm_unpacklo_epi8(q, zero), qh = _mm_unpackhi_epi8(q, zero);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(pl, ql), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(pl, ql), wp));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi16(ph, qh), wp));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi16(ph, qh), wp));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packs_epi32(_mm_srai_epi32(a0, 8), _mm_srai_epi32(a1, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8),
                         _mm_packs_epi32(_mm_srai_epi32(a2, 8), _mm_srai_epi32(a3, 8)));
    }
    for (; x < n; ++x) {
        int32_t s = 0;
        for (int32_t t = 0; t < k; ++t) s += w[t] * rows[t][x];
        const int32_t v = (s + 128) >> 8;
        out[x] = static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
}

// Column pass of the rows-first order: bytes from the sums of w * row[x] over rows of value * 64,
// rounded as storeRow does.
template <int K, bool Quick>
void addRowsStore(const int16_t* const* rows, const int32_t* w, int32_t taps, int32_t x, int32_t n, uint8_t* out) {
    const int32_t k = K > 0 ? K : taps;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= n; x += 8) {
        __m128i a0 = zero, a1 = zero;
        for (int32_t t = 0; t < k; t += 2) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x));
            const __m128i q = t + 1 < k ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x)) : zero;
            const __m128i wp = weightPair(w[t], t + 1 < k ? w[t + 1] : 0);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi16(p, q), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi16(p, q), wp));
        }
        const __m128i v = _mm_packs_epi32(roundHalfEven4<Quick>(a0), roundHalfEven4<Quick>(a1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(v, v));
    }
    for (; x < n; ++x) {
        int32_t s = 0;
        for (int32_t t = 0; t < k; ++t) s += w[t] * rows[t][x];
        const int32_t v = roundHalfEven(s, kTapBits + 6);
        out[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

#if defined(__x86_64__)
// The column passes once more for AVX2, picked at run time (the loader's own selection of
// target_clones is unavailable under ThreadSanitizer; this choice is an ordinary branch). They
// cover whole blocks of 32 or 16 samples and leave the rest to the SSE2 loops.
#define ZV_AVX2 __attribute__((target("avx2")))

template <int K>
ZV_AVX2 int32_t addRowsNarrowAvx2(const uint8_t* const* rows, const int32_t* w, int32_t taps, int32_t n, int16_t* out) {
    const int32_t k = K > 0 ? K : taps;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r128 = _mm256_set1_epi32(128);
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i a0 = r128, a1 = r128, a2 = r128, a3 = r128;
        for (int32_t t = 0; t < k; t += 2) {
            // Widened in order: 16 bytes to 16 samples, so that the packs below keep the order.
            const __m256i p0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x)));
            const __m256i p1 =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + x + 16)));
            __m256i q0 = zero, q1 = zero;
            if (t + 1 < k) {
                q0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x)));
                q1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + x + 16)));
            }
            const __m256i wp = _mm256_set1_epi32(packWeights(w[t], t + 1 < k ? w[t + 1] : 0));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(p0, q0), wp));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(p0, q0), wp));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi16(p1, q1), wp));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi16(p1, q1), wp));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_packs_epi32(_mm256_srai_epi32(a0, 8), _mm256_srai_epi32(a1, 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16),
                            _mm256_packs_epi32(_mm256_srai_epi32(a2, 8), _mm256_srai_epi32(a3, 8)));
    }
    return x;
}

template <bool Quick>
ZV_AVX2 inline __m256i roundHalfEven8(__m256i acc) {
    constexpr int32_t shift = kTapBits + 6;
    const __m256i one = _mm256_set1_epi32(1);
    if constexpr (Quick) {
        const __m256i odd = _mm256_and_si256(_mm256_srai_epi32(acc, shift), one);
        return _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(acc, _mm256_set1_epi32((1 << (shift - 1)) - 1)), odd), shift);
    } else {
        const __m256i half = _mm256_set1_epi32(1 << (shift - 1));
        const __m256i v = _mm256_srai_epi32(acc, shift);
        const __m256i rem = _mm256_and_si256(acc, _mm256_set1_epi32((1 << shift) - 1));
        const __m256i up = _mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(rem, half), one),
                                           _mm256_and_si256(_mm256_cmpeq_epi32(rem, half), _mm256_and_si256(v, one)));
        return _mm256_add_epi32(v, up);
    }
}

template <int K, bool Quick>
ZV_AVX2 int32_t addRowsStoreAvx2(const int16_t* const* rows, const int32_t* w, int32_t taps, int32_t n, uint8_t* out) {
    const int32_t k = K > 0 ? K : taps;
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 0;
    for (; x + 16 <= n; x += 16) {
        __m256i a0 = zero, a1 = zero;
        for (int32_t t = 0; t < k; t += 2) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x));
            const __m256i q = t + 1 < k ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + x)) : zero;
            const __m256i wp = _mm256_set1_epi32(packWeights(w[t], t + 1 < k ? w[t + 1] : 0));
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi16(p, q), wp));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi16(p, q), wp));
        }
        // Within each 128-bit lane the unpacks and the pack cancel out: v holds samples x..x+15 in order.
        const __m256i v = _mm256_packs_epi32(roundHalfEven8<Quick>(a0), roundHalfEven8<Quick>(a1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    return x;
}
#endif

template <int K>
void addRowsNarrowOf(const uint8_t* const* rows, const int32_t* w, int32_t taps, int32_t n, int16_t* out) {
    int32_t x = 0;
#if defined(__x86_64__)
    if (HaveAvx2()) x = addRowsNarrowAvx2<K>(rows, w, taps, n, out);
#endif
    addRowsNarrow<K>(rows, w, taps, x, n, out);
}

void addRowsNarrowAny(const uint8_t* const* rows, const int32_t* w, int32_t taps, int32_t n, int16_t* out) {
    switch (taps) {
        case 1:
            addRowsNarrowOf<1>(rows, w, taps, n, out);
            break;
        case 2:
            addRowsNarrowOf<2>(rows, w, taps, n, out);
            break;
        case 3:
            addRowsNarrowOf<3>(rows, w, taps, n, out);
            break;
        case 4:
            addRowsNarrowOf<4>(rows, w, taps, n, out);
            break;
        default:
            addRowsNarrowOf<0>(rows, w, taps, n, out);
            break;
    }
}

template <int K, bool Quick>
void addRowsStoreAny(const int16_t* const* rows, const int32_t* w, int32_t taps, int32_t n, uint8_t* out) {
    int32_t x = 0;
#if defined(__x86_64__)
    if (HaveAvx2()) x = addRowsStoreAvx2<K, Quick>(rows, w, taps, n, out);
#endif
    addRowsStore<K, Quick>(rows, w, taps, x, n, out);
}

template <bool Quick>
void addRowsStoreOf(const int16_t* const* rows, const int32_t* w, int32_t taps, int32_t n, uint8_t* out) {
    switch (taps) {
        case 1:
            addRowsStoreAny<1, Quick>(rows, w, taps, n, out);
            break;
        case 2:
            addRowsStoreAny<2, Quick>(rows, w, taps, n, out);
            break;
        case 3:
            addRowsStoreAny<3, Quick>(rows, w, taps, n, out);
            break;
        case 4:
            addRowsStoreAny<4, Quick>(rows, w, taps, n, out);
            break;
        default:
            addRowsStoreAny<0, Quick>(rows, w, taps, n, out);
            break;
    }
}

#if defined(__x86_64__)
// The row pass of the columns-first order for tables of runs of up to four taps, two outputs per
// AVX2 register: a pixel's taps are read by one or two 8-sample loads and put into (tap, next tap)
// order by a byte shuffle. Leaves the last one or two outputs (returns where it stopped) to the SSE2
// loop. The row is readable 16 samples past its end.
template <int C, int P, bool Quick>
ZV_AVX2 int32_t rowPassOutRunsAvx2(const int16_t* row, const RowTable& t, uint8_t* out, int32_t i, int32_t end) {
    static_assert(P == 1 || P == 2);
    // (sample c of tap 0, sample c of tap 1) for c = 0..C-1; a fourth pair of zeros for 3 channels.
    const __m256i order = C == 3 ? _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128, 0, 1,
                                                    6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -128, -128, -128, -128)
                                 : _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                                    3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    // (Lambdas would not take the function's target, hence the macros.)
#define ZV_LOAD(off) _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (off)))
#define ZV_BOTH(lo, hi) _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1)
    // Two neighbouring weight entries of the table.
#define ZV_WEIGHTS(k) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights[size_t(k)].v))
#define ZV_WEIGHT(k) _mm_load_si128(reinterpret_cast<const __m128i*>(weights[size_t(k)].v))
    const int32_t paired = C == 4 ? end - 1 : std::min(end, t.count - 1) - 1;
    // The table's arrays through pointers of their own: the byte stores below may alias anything,
    // which would have every access to the vectors reload their data pointers.
    const int32_t* offsets = t.offset.data();
    const RowTable::Lanes* weights = t.weight.data();
    const uint8_t* narrow = t.narrow.data();
    out += size_t(i) * C;
    for (; i < paired; i += 2) {
        const int32_t a = offsets[size_t(i) * P * 2], b = offsets[size_t(i + 1) * P * 2];
        __m256i sums;
        if constexpr (P == 1) {
            // Outputs i and i + 1 side by side; their weight pairs are neighbours in the table.
            sums = _mm256_madd_epi16(_mm256_shuffle_epi8(ZV_BOTH(ZV_LOAD(a), ZV_LOAD(b)), order), ZV_WEIGHTS(i));
        } else if (narrow[size_t(i)] & narrow[size_t(i + 1)]) {
            // Both outputs of two taps: as with one pair, their first weight pairs side by side.
            sums = _mm256_madd_epi16(_mm256_shuffle_epi8(ZV_BOTH(ZV_LOAD(a), ZV_LOAD(b)), order),
                                     ZV_BOTH(ZV_WEIGHT(2 * i), ZV_WEIGHT(2 * i + 2)));
        } else {
            // Taps 0 and 1 of an output in the low half, 2 and 3 in the high half.
            const __m256i ma = _mm256_madd_epi16(_mm256_shuffle_epi8(ZV_BOTH(ZV_LOAD(a), ZV_LOAD(a + 2 * C)), order),
                                                 ZV_WEIGHTS(2 * i));
            const __m256i mb = _mm256_madd_epi16(_mm256_shuffle_epi8(ZV_BOTH(ZV_LOAD(b), ZV_LOAD(b + 2 * C)), order),
                                                 ZV_WEIGHTS(2 * i + 2));
            sums = _mm256_add_epi32(_mm256_permute2x128_si256(ma, mb, 0x20), _mm256_permute2x128_si256(ma, mb, 0x31));
        }
        const __m256i v = _mm256_packs_epi32(roundHalfEven8<Quick>(sums), _mm256_setzero_si256());
        const __m256i bytes = _mm256_packus_epi16(v, v);
        // A 3-byte pixel is written as 4 bytes; the next pixel overwrites the extra one.
        store4Bytes(out, _mm256_castsi256_si128(bytes));
        store4Bytes(out + C, _mm256_extracti128_si256(bytes, 1));
        out += 2 * C;
    }
#undef ZV_LOAD
#undef ZV_BOTH
#undef ZV_WEIGHT
#undef ZV_WEIGHTS
    return i;
}
#endif

template <int C, bool Quick>
void rowPassOutPairs(const int16_t* row, const RowTable& t, uint8_t* out) {
    auto plain = [row, &t, out](int32_t i, int32_t end) {
        switch (t.pairs) {
            case 1:
                rowPassOutFast<C, 1, Quick>(row, t, out, i, end);
                break;
            case 2:
                rowPassOutFast<C, 2, Quick>(row, t, out, i, end);
                break;
            default:
                rowPassOutFast<C, 0, Quick>(row, t, out, i, end);
                break;
        }
    };
#if defined(__x86_64__)
    if (t.pairs <= 2 && t.runLast - t.runFirst >= 2 && HaveAvx2()) {
        plain(0, t.runFirst);
        const int32_t i = t.pairs == 1 ? rowPassOutRunsAvx2<C, 1, Quick>(row, t, out, t.runFirst, t.runLast)
                                       : rowPassOutRunsAvx2<C, 2, Quick>(row, t, out, t.runFirst, t.runLast);
        plain(i, t.count);
        return;
    }
#endif
    plain(0, t.count);
}

#if defined(__x86_64__)
// The row pass of the rows-first order for tables of runs of up to four taps, two outputs per AVX2
// register: a byte shuffle puts the bytes of each tap pair side by side as 16-bit samples. Covers
// the outputs that may read whole 8 or 16 bytes (returns where it stopped).
template <int C, int P, bool Limit>
ZV_AVX2 int32_t rowPassInRunsAvx2(const uint8_t* row, const RowTable& t, int16_t* out, int32_t i, int32_t end) {
    static_assert(P == 1 || P == 2);
    // Byte c of tap 0 and byte c of tap 1 (taps 2 and 3 in the high half when P is 2), widened.
    constexpr int8_t z = -128;
    const __m256i order = C == 3 ? (P == 1 ? _mm256_setr_epi8(0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z, 0, z, 3,
                                                              z, 1, z, 4, z, 2, z, 5, z, z, z, z, z)
                                           : _mm256_setr_epi8(0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z, 6, z, 9,
                                                              z, 7, z, 10, z, 8, z, 11, z, z, z, z, z))
                                 : (P == 1 ? _mm256_setr_epi8(0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 0, z, 4,
                                                              z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z)
                                           : _mm256_setr_epi8(0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 8, z, 12,
                                                              z, 9, z, 13, z, 10, z, 14, z, 11, z, 15, z));
    const __m256i r128 = _mm256_set1_epi32(128);
#define ZV_WEIGHTS(k) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weight[size_t(k)].v))
    out += size_t(i) * C;
    for (; i + 1 < end; i += 2) {
        const int32_t a = t.offset[size_t(i) * P * 2], b = t.offset[size_t(i + 1) * P * 2];
        __m256i sums;
        if constexpr (P == 1) {
            const __m256i v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a))),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + b)), 1);
            sums = _mm256_madd_epi16(_mm256_shuffle_epi8(v, order), ZV_WEIGHTS(i));
        } else {
            const __m256i va = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + a)));
            const __m256i vb = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + b)));
            const __m256i ma = _mm256_madd_epi16(_mm256_shuffle_epi8(va, order), ZV_WEIGHTS(2 * i));
            const __m256i mb = _mm256_madd_epi16(_mm256_shuffle_epi8(vb, order), ZV_WEIGHTS(2 * i + 2));
            sums = _mm256_add_epi32(_mm256_permute2x128_si256(ma, mb, 0x20), _mm256_permute2x128_si256(ma, mb, 0x31));
        }
        __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, r128), 8), _mm256_setzero_si256());
        if constexpr (Limit)
            v = _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255 * 64));
        // Four samples each; for 3 channels the fourth is overwritten by the next pixel (or lands
        // in the slack after the row).
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + C), _mm256_extracti128_si256(v, 1));
        out += 2 * C;
    }
#undef ZV_WEIGHTS
    return i;
}
#endif

template <int C, bool Limit>
void rowPassInPairs(const uint8_t* row, const RowTable& t, int16_t* out) {
    auto plain = [row, &t, out](int32_t i, int32_t end) {
        switch (t.pairs) {
            case 1:
                rowPassInFast<C, 1, Limit>(row, t, out, i, end);
                break;
            case 2:
                rowPassInFast<C, 2, Limit>(row, t, out, i, end);
                break;
            default:
                rowPassInFast<C, 0, Limit>(row, t, out, i, end);
                break;
        }
    };
#if defined(__x86_64__)
    const int32_t last = std::min(t.runLast, t.wide);
    if (t.pairs <= 2 && last - t.runFirst >= 2 && HaveAvx2()) {
        plain(0, t.runFirst);
        const int32_t i = t.pairs == 1 ? rowPassInRunsAvx2<C, 1, Limit>(row, t, out, t.runFirst, last)
                                       : rowPassInRunsAvx2<C, 2, Limit>(row, t, out, t.runFirst, last);
        plain(i, t.count);
        return;
    }
#endif
    plain(0, t.count);
}

// Reusable buffers of one thread, so that a repeated stretch allocates nothing.
struct Scratch {
    RowTable table;  // of the call this thread made
    std::vector<int16_t> rows;
    std::vector<int32_t> slotRow;
    std::vector<int32_t> index, weights;
    std::vector<const uint8_t*> sourceRows;
    std::vector<const int16_t*> passedRows;

    // Buffers much larger than a screen's worth are given back after each use: the rows after
    // each piece, the table (which other threads read) only once the whole call is done.
    void trimRows() {
        if (rows.capacity() > (size_t(2) << 20)) rows = {};
    }
    void trimAll() {
        trimRows();
        if (table.offset.capacity() > (size_t(1) << 20)) table = RowTable{};
    }
};

Scratch& threadScratch() {
    thread_local Scratch s;
    return s;
}

// One resampling job; rows() computes output rows i0..i1-1 and may run on any thread, each call
// with its own scratch.
struct FastJob {
    const uint8_t* src;
    int64_t srcStride;
    uint8_t* dst;
    int64_t dstStride;
    int32_t channels;
    const TAxisTaps& xs;
    const TAxisTaps& ys;
    TRowPrecision precision;
    bool columnsFirst;
    int32_t lo, hi;  // source columns the row pass reads
    int32_t n;       // output samples per row
    const std::function<void(int32_t)>* onRow;
    const RowTable* table;  // of xs, for 3 or 4 channels
    bool quickColumns;      // the short rounding is exact for ys

    // The rows of one output with a weight, as the plain loops pick them (all weights zero: none).
    int32_t gather(int32_t i, Scratch& s) const {
        const int32_t* idx = &ys.Index[size_t(i) * size_t(ys.Taps)];
        const int32_t* w = &ys.Weight[size_t(i) * size_t(ys.Taps)];
        int32_t k = 0;
        for (int32_t t = 0; t < ys.Taps; ++t) {
            if (w[t] == 0) continue;
            s.index[size_t(k)] = idx[t];
            s.weights[size_t(k)] = w[t];
            ++k;
        }
        return k;
    }

    void rows(int32_t i0, int32_t i1, Scratch& s) const {
        const auto taps = size_t(std::max(ys.Taps, 1));
        s.index.resize(taps);
        s.weights.resize(taps);
        s.sourceRows.resize(taps);
        s.passedRows.resize(taps);
        if (columnsFirst)
            columnsFirstRows(i0, i1, s);
        else
            rowsFirstRows(i0, i1, s);
    }

    void rowPassOut(const int16_t* row, uint8_t* out) const {
        if (table == nullptr)
            rowPassOutOf(row, lo, xs, out, channels);
        else if (channels == 3)
            table->quick ? rowPassOutPairs<3, true>(row, *table, out) : rowPassOutPairs<3, false>(row, *table, out);
        else
            table->quick ? rowPassOutPairs<4, true>(row, *table, out) : rowPassOutPairs<4, false>(row, *table, out);
    }

    void columnsFirstRows(int32_t i0, int32_t i1, Scratch& s) const {
        const int32_t m = (hi - lo + 1) * channels;
        // The row passes read up to 16 samples past the last pixel (at weight 0).
        s.rows.resize(size_t(m) + 16);
        int16_t* row = s.rows.data();
        std::fill(row + m, row + m + 16, int16_t(0));
        for (int32_t i = i0; i < i1; ++i) {
            if (*onRow) (*onRow)(i);
            const int32_t k = gather(i, s);
            for (int32_t t = 0; t < k; ++t)
                s.sourceRows[size_t(t)] = src + int64_t(s.index[size_t(t)]) * srcStride + int64_t(lo) * channels;
            addRowsNarrowAny(s.sourceRows.data(), s.weights.data(), k, m, row);
            rowPassOut(row, dst + int64_t(i) * dstStride);
        }
    }

    void rowPassIn(const uint8_t* in, int16_t* out) const {
        const bool limit = precision == TRowPrecision::LimitedRows;
        if (table == nullptr)
            rowPass(in, xs, out, channels, precision);
        else if (channels == 3)
            limit ? rowPassInPairs<3, true>(in, *table, out) : rowPassInPairs<3, false>(in, *table, out);
        else
            limit ? rowPassInPairs<4, true>(in, *table, out) : rowPassInPairs<4, false>(in, *table, out);
    }

    void rowsFirstRows(int32_t i0, int32_t i1, Scratch& s) const {
        const int32_t slots = std::max(1, ys.Span);
        // Slots are a little wider than a row: the 3-channel row pass writes four samples per pixel.
        const int64_t slotSize = int64_t(n) + 8;
        s.rows.resize(size_t(slots * slotSize));
        s.slotRow.assign(size_t(slots), -1);
        for (int32_t i = i0; i < i1; ++i) {
            if (*onRow) (*onRow)(i);
            const int32_t k = gather(i, s);
            for (int32_t t = 0; t < k; ++t) {
                const int32_t j = s.index[size_t(t)];
                // Indices of one output lie within Span rows, so they never share a slot.
                const auto slot = static_cast<size_t>(j % slots);
                int16_t* cached = s.rows.data() + int64_t(slot) * slotSize;
                if (s.slotRow[slot] != j) {
                    rowPassIn(src + int64_t(j) * srcStride, cached);
                    s.slotRow[slot] = j;
                }
                s.passedRows[size_t(t)] = cached;
            }
            uint8_t* out = dst + int64_t(i) * dstStride;
            if (quickColumns)
                addRowsStoreOf<true>(s.passedRows.data(), s.weights.data(), k, n, out);
            else
                addRowsStoreOf<false>(s.passedRows.data(), s.weights.data(), k, n, out);
        }
    }
};

// Below this many estimated multiply-adds a job stays on the calling thread: waking the workers
// costs more than they would save.
constexpr double kParallelWork = 1.5e6;
#endif  // __SSE2__

}  // namespace

void ResampleChannels(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t channels,
                      const TAxisTaps& xs, const TAxisTaps& ys, TRowPrecision precision,
                      const std::function<void(int32_t)>& onRow) {
    if (xs.Count < 1 || ys.Count < 1 || channels < 1) return;
#if defined(__SSE2__)
    if (!weightsFit16(xs) || !weightsFit16(ys)) {
        ResampleChannelsSerial(src, srcStride, dst, dstStride, channels, xs, ys, precision, onRow);
        return;
    }
    const int64_t n64 = int64_t(xs.Count) * channels;
    if (n64 > INT32_MAX / 2) throw EOutOfMemory();
    const auto n = static_cast<int32_t>(n64);
    int32_t lo = 0, hi = 0;
    const bool columnsFirst = columnsFirstCheaper(xs, ys, channels, lo, hi) && precision == TRowPrecision::FineRows;
    if (!columnsFirst) {
        const int64_t ringSize = CheckedMul(std::max(1, ys.Span), n);
        if (ringSize < 0 || ringSize > (int64_t(1) << 31)) throw EOutOfMemory();
    }
    // A caller that follows the rows sees them in order, on its own thread; its callback may even
    // resample something else, so this call keeps its buffers to itself.
    Scratch own;
    Scratch& s = onRow ? own : threadScratch();
    const RowTable* table = nullptr;
    if (channels == 3 || channels == 4) {
        // Offsets count from the first column the row pass reads: lo in the columns-first order's
        // rows, the source row's start otherwise.
        s.table.build(xs, columnsFirst ? lo : 0, channels, hi);
        table = &s.table;
    }
    const FastJob job{src, srcStride, dst,    dstStride, channels,          xs, ys, precision, columnsFirst, lo,
                      hi,  n,         &onRow, table,     quickRoundFits(ys)};
    // Work estimate: the samples each output row reads in its column pass and its row pass.
    const double work = double(ys.Count) * (double(ys.Taps) * n + double(xs.Taps) * n);
    const int32_t threads = WorkPoolSize();
    if (onRow || threads == 1 || work < kParallelWork || ys.Count < 16) {
        job.rows(0, ys.Count, s);
        s.trimAll();
        return;
    }
    // A few pieces per thread even out threads that are slowed by other work.
    const int32_t pieces = std::min(ys.Count / 8, threads * 3);
    ParallelFor(pieces, [&job, pieces](int32_t k) {
        const int32_t i0 = static_cast<int32_t>(int64_t(job.ys.Count) * k / pieces);
        const int32_t i1 = static_cast<int32_t>(int64_t(job.ys.Count) * (k + 1) / pieces);
        Scratch& mine = threadScratch();
        job.rows(i0, i1, mine);
        mine.trimRows();
    });
    s.trimAll();
#else
    ResampleChannelsSerial(src, srcStride, dst, dstStride, channels, xs, ys, precision, onRow);
#endif
}

}  // namespace zv
