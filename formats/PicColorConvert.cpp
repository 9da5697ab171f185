// The row converters of the colour manager. Each family is a template over its sample functions and
// sample types, instantiated for every pair of sample sizes and option set when a row starts, so the
// inner loops call no routine through a pointer and branch on nothing but the pixel mask.

#include <cmath>
#include <cstring>

#include "formats/PicColor.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

// Copies through memcpy because a row pointer is a byte pointer that need not be aligned for a
// 16-bit sample; a cast and dereference would break alignment and aliasing rules. The value
// arrives in the machine's own byte order, so swapping is left to the sample functions.
template <typename V>
inline V load(const uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}
template <typename V>
inline void store(uint8_t* p, V v) {
    std::memcpy(p, &v, sizeof(V));
}

// Calls body(selected) for each of count pixels; bit 7 of mask belongs to the first of every eight.
template <class Body>
inline void eachPixel(uint32_t count, uint8_t mask, Body body) {
    // The full mask gets its own loop so that the body, once inlined, sees a constant true and the
    // per-pixel test falls away.
    if (mask == 0xFF) {
        for (uint32_t i = 0; i < count; ++i) body(true);
    } else {
        // The mask is widened to int before the shift, so only bit 7 of the result matters. With
        // mask 0xA0, pixels 0 and 2 of each eight are selected: 0xA0 << 2 is 0x280, which has bit
        // 7 set, while 0xA0 << 1 is 0x140, which has not.
        for (uint32_t i = 0; i < count; ++i) body(((mask << (i & 7)) & 0x80) != 0);
    }
}

// ---- sample functions: In and Out are the sample types on both sides.

struct Pass8 {
    using In = uint8_t;
    using Out = uint8_t;
    // Not read here. It gives this type the same one-pointer initialisation as the other sample
    // functions, which lets Widen8 build either 8-bit function with F8{table}.
    const uint8_t* table;
    uint8_t operator()(uint8_t v) const { return v; }
};
// Needs a table of 256 entries, since every byte value is used as an index without a check.
struct Gamma8 {
    using In = uint8_t;
    using Out = uint8_t;
    const uint8_t* table;
    uint8_t operator()(uint8_t v) const { return table[v]; }
};
// Reduces a 16-bit sample to its 8-bit equivalent. The order is fixed: swap first, because scaling
// needs the true value, and gamma last, because the table is indexed by a byte.
template <bool Swap, bool Gamma>
struct Narrow16 {
    using In = uint16_t;
    using Out = uint8_t;
    const uint8_t* table;
    uint8_t operator()(uint16_t v) const {
        if constexpr (Swap) v = ByteSwap16(v);
        // (v + 1) * 255 >> 16 equals v * 255 div 65535 for every 16-bit v, without a division.
        const auto b = static_cast<uint8_t>(((uint32_t(v) + 1) * 255) >> 16);
        if constexpr (Gamma) return table[b];
        return b;
    }
};
// Runs the 8-bit function F8 first and widens its result, so gamma is looked up while the sample
// is still a valid table index.
template <class F8, bool Swap>
struct Widen8 {
    using In = uint8_t;
    using Out = uint16_t;
    const uint8_t* table;
    uint16_t operator()(uint8_t v) const {
        // 65535 / 255 is exactly 257, so the byte is repeated in both halves: 0x12 becomes 0x1212
        // and 255 becomes 65535, with no rounding loss.
        const auto w = static_cast<uint16_t>(MulDiv16(F8{table}(v), 65535, 255));
        if constexpr (Swap) return ByteSwap16(w);
        return w;
    }
};
// Keeps all 16 bits and only exchanges the two bytes when asked; the table member is there for
// uniform initialisation and is not read.
template <bool Swap>
struct Word16 {
    using In = uint16_t;
    using Out = uint16_t;
    const uint8_t* table;
    uint16_t operator()(uint16_t v) const {
        if constexpr (Swap) return ByteSwap16(v);
        return v;
    }
};

// Source sample pointers of one row: interleaved from Source[0] or one per plane.
struct SourceCursor {
    const uint8_t* p[4] = {};
    // Distance from one pixel to the next within the row that each pointer walks: a single sample
    // for planes, a whole pixel for interleaved data.
    size_t step = 0;  // bytes
    SourceCursor(std::span<const void* const> src, size_t samples, size_t sampleBytes, bool planar) {
        if (planar) {
            // A plane that was not handed in falls back to the first one, so each pointer has a
            // valid start even when the caller gives fewer than four. Src must hold at least one
            // pointer.
            for (size_t k = 0; k < 4; ++k) p[k] = static_cast<const uint8_t*>(k < src.size() ? src[k] : src[0]);
            step = sampleBytes;
        } else {
            const auto* base = static_cast<const uint8_t*>(src[0]);
            // For four 16-bit samples the pointers start at bytes 0, 2, 4 and 6 and the step is 8.
            // With three samples per pixel p[3] already points into the following pixel, so a row
            // function must read it only when a fourth sample exists.
            for (size_t k = 0; k < 4; ++k) p[k] = base + k * sampleBytes;
            step = samples * sampleBytes;
        }
    }
    // Moves the first n pointers only; a pointer left behind must not be read later in the row. It
    // is called for selected pixels alone, which is how a masked row uses up fewer source pixels
    // than target pixels.
    void next(size_t n) {
        for (size_t k = 0; k < n; ++k) p[k] += step;
    }
};

// What a row function needs for one call. The pointers are borrowed from the caller and the colour
// manager and must stay valid for the row. The count is in target pixels, and targetSamples is the
// target step, counting an alpha sample that may not be written.
struct RowArgs {
    std::span<const void* const> source;
    uint8_t* target;
    size_t targetSamples;
    uint32_t count;
    uint8_t mask;
    const uint8_t* gamma;
};

// ---- RGB and BGR

template <bool Reverse, bool CopyAlpha, class CF, class AF>
void rgbRows(const RowArgs& a, bool sourceAlpha, CF cf, AF af) {
    using S = typename CF::In;
    using T = typename CF::Out;
    // More than one pointer means planes. The alpha flag given to the cursor then has no effect on
    // the step; for interleaved rows it makes the step pass over an alpha sample even if that
    // sample is not copied.
    const bool planar = a.source.size() > 1;
    SourceCursor s(a.source, sourceAlpha ? 4 : 3, sizeof(S), planar);
    uint8_t* t = a.target;
    const size_t tstep = a.targetSamples * sizeof(T);
    // Reversal is done by choosing which source sample is read first and third; the write order
    // stays the same. A source pixel 10, 20, 30 is stored as 30, 20, 10 with Reverse.
    constexpr size_t first = Reverse ? 2 : 0;
    constexpr size_t third = Reverse ? 0 : 2;
    eachPixel(a.count, a.mask, [&](bool selected) {
        if (selected) {
            store<T>(t, cf(load<S>(s.p[first])));
            store<T>(t + sizeof(T), cf(load<S>(s.p[1])));
            store<T>(t + 2 * sizeof(T), cf(load<S>(s.p[third])));
            // Alpha goes through its own function because it must not receive gamma. Without
            // CopyAlpha a fourth target sample keeps what it held before the call.
            if constexpr (CopyAlpha) store<T>(t + 3 * sizeof(T), af(load<S>(s.p[3])));
            s.next(CopyAlpha ? 4 : 3);
        }
        // Outside the test on purpose: the target moves on for unselected pixels too, otherwise
        // the selected ones would close up to the left.
        t += tstep;
    });
}

// The common case, interleaved rows with every pixel selected, with the steps known when compiling.
template <bool Reverse, bool CopyAlpha, size_t SS, size_t TS, class CF, class AF>
void rgbInterleaved(const RowArgs& a, CF cf, AF af) {
    using S = typename CF::In;
    using T = typename CF::Out;
    const auto* s = static_cast<const uint8_t*>(a.source[0]);
    uint8_t* t = a.target;
    constexpr size_t first = Reverse ? 2 : 0;
    constexpr size_t third = Reverse ? 0 : 2;
    for (uint32_t i = 0; i < a.count; ++i) {
        store<T>(t, cf(load<S>(s + first * sizeof(S))));
        store<T>(t + sizeof(T), cf(load<S>(s + sizeof(S))));
        store<T>(t + 2 * sizeof(T), cf(load<S>(s + third * sizeof(S))));
        if constexpr (CopyAlpha) store<T>(t + 3 * sizeof(T), af(load<S>(s + 3 * sizeof(S))));
        // SS and TS count samples per pixel, alpha included, so a row of four samples converted to
        // three skips the source alpha here.
        s += SS * sizeof(S);
        t += TS * sizeof(T);
    }
}

// Turns the run-time alpha flags into template arguments. A single source pointer with a full mask
// takes the fast loop; planes or a partial mask need the cursor version, which gives the same
// samples by a slower path.
template <bool Reverse, class CF, class AF>
void rgbAlpha(const RowArgs& a, bool sourceAlpha, bool copyAlpha, CF cf, AF af) {
    if (a.source.size() == 1 && a.mask == 0xFF) {
        const bool ta = a.targetSamples == 4;
        // Copying alpha requires it on both sides, so the two steps are known to be four samples
        // without looking at the other flags.
        if (copyAlpha)
            rgbInterleaved<Reverse, true, 4, 4>(a, cf, af);
        else if (sourceAlpha)
            ta ? rgbInterleaved<Reverse, false, 4, 4>(a, cf, af) : rgbInterleaved<Reverse, false, 4, 3>(a, cf, af);
        else
            ta ? rgbInterleaved<Reverse, false, 3, 4>(a, cf, af) : rgbInterleaved<Reverse, false, 3, 3>(a, cf, af);
        return;
    }
    if (copyAlpha)
        rgbRows<Reverse, true>(a, sourceAlpha, cf, af);
    else
        rgbRows<Reverse, false>(a, sourceAlpha, cf, af);
}

// Maps sizes and options to a pair of sample functions, the first for colour and the second for
// alpha. The alpha function in each pair matches the colour one in size and byte order but leaves
// gamma out. A pair of sizes other than 8 and 16 writes nothing.
template <bool Reverse>
void rgbDispatch(const RowArgs& a, uint8_t sb, uint8_t tb, bool swap, bool gamma, bool sa, bool copyAlpha) {
    const uint8_t* g = a.gamma;
    if (sb == 8 && tb == 8) {
        if (gamma)
            rgbAlpha<Reverse>(a, sa, copyAlpha, Gamma8{g}, Pass8{g});
        else
            rgbAlpha<Reverse>(a, sa, copyAlpha, Pass8{g}, Pass8{g});
    } else if (sb == 8 && tb == 16) {
        if (gamma && swap)
            rgbAlpha<Reverse>(a, sa, copyAlpha, Widen8<Gamma8, true>{g}, Widen8<Pass8, true>{g});
        else if (gamma)
            rgbAlpha<Reverse>(a, sa, copyAlpha, Widen8<Gamma8, false>{g}, Widen8<Pass8, false>{g});
        else if (swap)
            rgbAlpha<Reverse>(a, sa, copyAlpha, Widen8<Pass8, true>{g}, Widen8<Pass8, true>{g});
        else
            rgbAlpha<Reverse>(a, sa, copyAlpha, Widen8<Pass8, false>{g}, Widen8<Pass8, false>{g});
    } else if (sb == 16 && tb == 8) {
        if (gamma && swap)
            rgbAlpha<Reverse>(a, sa, copyAlpha, Narrow16<true, true>{g}, Narrow16<true, false>{g});
        else if (gamma)
            rgbAlpha<Reverse>(a, sa, copyAlpha, Narrow16<false, true>{g}, Narrow16<false, false>{g});
        else if (swap)
            rgbAlpha<Reverse>(a, sa, copyAlpha, Narrow16<true, false>{g}, Narrow16<true, false>{g});
        else
            rgbAlpha<Reverse>(a, sa, copyAlpha, Narrow16<false, false>{g}, Narrow16<false, false>{g});
    } else if (sb == 16 && tb == 16) {
        if (swap)
            rgbAlpha<Reverse>(a, sa, copyAlpha, Word16<true>{g}, Word16<true>{g});
        else
            rgbAlpha<Reverse>(a, sa, copyAlpha, Word16<false>{g}, Word16<false>{g});
    }
}

// ---- CMYK

// x * k div 255 for 8-bit x and k, without a division.
inline uint32_t div255(uint32_t t) {
    // Truncates like an integer division for the products used here, 0 to 65025. For 100 * 50 =
    // 5000 it gives (5000 + 1 + 19) >> 8 = 19, and 65025 gives exactly 255.
    return (t + 1 + (t >> 8)) >> 8;
}

// Interleaved 8-bit rows with every pixel selected, steps known when compiling.
template <bool Reverse, size_t TS>
void cmykInterleaved8(const RowArgs& a) {
    const auto* s = static_cast<const uint8_t*>(a.source[0]);
    uint8_t* t = a.target;
    for (uint32_t i = 0; i < a.count; ++i, s += 4, t += TS) {
        // Black is read once per pixel and captured by value, as all three inks are combined with
        // it.
        const uint32_t k = s[3];
        auto ink = [k](uint32_t x) {
            // The ink is reduced by the share black already covers, then black is added. For x =
            // 100 and k = 50, covered is 100 - 19 + 50 = 131 and the stored colour is 255 - 131 =
            // 124.
            const int32_t covered = int32_t(x - div255(x * k) + k);
            return ColorClampByte(255 - covered);
        };
        // Cyan, magenta and yellow are the complements of red, green and blue, so a blue-first
        // target starts with yellow, s[2]. With TS = 4 the fourth target byte is left untouched.
        t[0] = ink(Reverse ? s[2] : s[0]);
        t[1] = ink(s[1]);
        t[2] = ink(Reverse ? s[0] : s[2]);
    }
}

template <typename S, typename T, bool Reverse>
void cmykRows(const RowArgs& a) {
    if constexpr (sizeof(S) == 1 && sizeof(T) == 1) {
        // The 8-bit fast loop applies to interleaved rows with a full mask; the test mirrors the
        // planar rule below, so both paths must be changed together.
        if (a.source.size() != 4 && a.mask == 0xFF) {
            a.targetSamples == 4 ? cmykInterleaved8<Reverse, 4>(a) : cmykInterleaved8<Reverse, 3>(a);
            return;
        }
    }
    // All four planes are needed for planar reading. Any other number of pointers is read as
    // interleaved samples from the first one.
    const bool planar = a.source.size() == 4;
    SourceCursor s(a.source, 4, sizeof(S), planar);
    uint8_t* t = a.target;
    const size_t tstep = a.targetSamples * sizeof(T);
    auto ink = [](uint32_t x, uint32_t k) -> T {
        if constexpr (sizeof(S) == 1) {
            // Computes in 8 bits even for a 16-bit target and widens afterwards, so 124 becomes
            // 124 * 257 = 31868.
            const uint8_t v = ColorClampByte(255 - int32_t(x - MulDiv16(x, k, 255) + k));
            if constexpr (sizeof(T) == 1) return v;
            return static_cast<T>(MulDiv16(v, 65535, 255));
        } else {
            // The product of two 16-bit samples is at most 65535 * 65535 = 4294836225, which still
            // fits in 32 unsigned bits. Signed arithmetic would overflow here.
            const uint32_t covered = x - MulDiv16(x, k, 65535) + k;
            if constexpr (sizeof(T) == 1) return ColorClampByte(255 - int32_t(MulDiv16(covered, 255, 65535)));
            return static_cast<T>(covered >= 65535 ? 0 : 65535 - covered);
        }
    };
    eachPixel(a.count, a.mask, [&](bool selected) {
        if (selected) {
            const uint32_t c = load<S>(s.p[0]), m = load<S>(s.p[1]), y = load<S>(s.p[2]), k = load<S>(s.p[3]);
            store<T>(t, ink(Reverse ? y : c, k));
            store<T>(t + sizeof(T), ink(m, k));
            store<T>(t + 2 * sizeof(T), ink(Reverse ? c : y, k));
            s.next(4);
        }
        t += tstep;
    });
}

// ---- CIE L*a*b*

template <typename S, typename T, bool Reverse>
void labRows(const RowArgs& a, TConversionOptions options) {
    // Three pointers are expected for planes, L*, a* and b* in that order; otherwise the samples
    // are interleaved in threes.
    const bool planar = a.source.size() > 1;
    SourceCursor s(a.source, 3, sizeof(S), planar);
    uint8_t* t = a.target;
    const size_t tstep = a.targetSamples * sizeof(T);
    const bool byteRange = (options & coLabByteRange) != 0;
    const bool chromaOffset = (options & coLabChromaOffset) != 0;
    eachPixel(a.count, a.mask, [&](bool selected) {
        if (selected) {
            double l, ca, cb;
            const uint32_t sl = load<S>(s.p[0]), sa = load<S>(s.p[1]), sbv = load<S>(s.p[2]);
            if constexpr (sizeof(S) == 1) {
                // Brings L* to 0..100: with the byte range 255 / 2.55 gives 100, without it the
                // stored number is already L*.
                l = byteRange ? sl / 2.55 : double(sl);
                // With the offset, 128 is neutral and 112 means -16. Without it the byte is taken
                // as two's complement, where 0xF0 is the same -16.
                ca = chromaOffset ? int32_t(sa) - 128 : double(int8_t(sa));
                cb = chromaOffset ? int32_t(sbv) - 128 : double(int8_t(sbv));
            } else {
                // 16-bit samples as TIFF and Photoshop write them: L* over 0..65535, chroma in
                // 1/256 steps, signed or offset by 32768.
                l = sl / 655.35;
                ca = (chromaOffset ? int32_t(sa) - 32768 : int16_t(sa)) / 256.0;
                cb = (chromaOffset ? int32_t(sbv) - 32768 : int16_t(sbv)) / 256.0;
            }
            // For L* = 100 this is 116 / 116 = 1, so a neutral white gives x, y and z of 1.
            const double fy = (l + 16) / 116;
            double x, y, z;
            // Dark colours use a straight line in place of the cube. The two meet at the limit:
            // for L* = 8 both 8 / 903.3 and (24 / 116) cubed are about 0.00886, so changing one
            // constant alone would leave a visible step.
            if (l < 7.9996) {
                y = l / 903.3;
                x = ca / 3893.5 + y;
                z = y - cb / 1557.4;
            } else {
                // The base can be negative for strongly coloured dark samples; std::pow accepts
                // that because the exponent is a whole number.
                x = std::pow(ca / 500 + fy, 3);
                y = fy * fy * fy;
                z = std::pow(fy - cb / 200, 3);
            }
            auto out = [](double v) -> T {
                // Rounds to the nearest byte and clamps, since many L*a*b* colours lie outside
                // what RGB can show and give values below 0 or above 1. White has red 0.999, and
                // 254.7 rounds to 255.
                const uint8_t b = ColorClampByte(static_cast<int32_t>(std::nearbyint(v * 255)));
                if constexpr (sizeof(T) == 1) return b;
                return static_cast<T>(MulDiv16(b, 65535, 255));
            };
            // The three rows of the matrix use the same x, y and z, so all of them are computed
            // before the first store, whatever the target order.
            const T red = out(2.998 * x - 1.458 * y - 0.541 * z);
            const T green = out(-0.952 * x + 1.893 * y + 0.059 * z);
            const T blue = out(0.099 * x - 0.198 * y + 1.099 * z);
            store<T>(t, Reverse ? blue : red);
            store<T>(t + sizeof(T), green);
            store<T>(t + 2 * sizeof(T), Reverse ? red : blue);
            s.next(3);
        }
        t += tstep;
    });
}

// ---- YCbCr and Photo YCC

struct ChromaTables {
    // Each table is indexed by a chroma byte and holds what that byte adds to luma, so all four
    // need 256 entries. They belong to the colour manager and are filled when a conversion is
    // prepared; the pointers are only good until the tables are rebuilt.
    const int32_t* crToRed;
    const int32_t* cbToBlue;
    const int32_t* crToGreen;
    const int32_t* cbToGreen;
};

template <typename S, typename T, bool Reverse>
void ycbcrRows(const RowArgs& a, const ChromaTables& tab) {
    const bool planar = a.source.size() > 1;
    SourceCursor s(a.source, 3, sizeof(S), planar);
    uint8_t* t = a.target;
    const size_t tstep = a.targetSamples * sizeof(T);
    // 16-bit samples are brought to 0..255 before anything else, because the chroma values serve
    // as table indexes.
    auto narrow = [](uint32_t v) -> uint32_t {
        if constexpr (sizeof(S) == 1) return v;
        return MulDiv16(v, 255, 65535);
    };
    auto out = [](uint8_t v) -> T {
        if constexpr (sizeof(T) == 1) return v;
        return static_cast<T>(MulDiv16(v, 65535, 255));
    };
    eachPixel(a.count, a.mask, [&](bool selected) {
        if (selected) {
            const int32_t y = int32_t(narrow(load<S>(s.p[0])));
            const uint32_t cb = narrow(load<S>(s.p[1]));
            const uint32_t cr = narrow(load<S>(s.p[2]));
            // Luma plus a table entry can leave the byte range in both directions: 250 with an
            // addition of 20 is stored as 255, not wrapped to 14.
            const uint8_t blue = ColorClampByte(y + tab.cbToBlue[cb]);
            // Green alone depends on both chroma samples, which is why it needs two of the tables.
            const uint8_t green = ColorClampByte(y + tab.cbToGreen[cb] + tab.crToGreen[cr]);
            const uint8_t red = ColorClampByte(y + tab.crToRed[cr]);
            store<T>(t, out(Reverse ? blue : red));
            store<T>(t + sizeof(T), out(green));
            store<T>(t + 2 * sizeof(T), out(Reverse ? red : blue));
            s.next(3);
        }
        t += tstep;
    });
}

// Picks the instance of a family for the pair of sample sizes (both 8 or 16: checked when the
// conversion was prepared).
#define ZV_BY_SIZES(call)             \
    do {                              \
        if (sb == 8 && tb == 8) {     \
            call(uint8_t, uint8_t);   \
        } else if (sb == 8) {         \
            call(uint8_t, uint16_t);  \
        } else if (tb == 8) {         \
            call(uint16_t, uint8_t);  \
        } else {                      \
            call(uint16_t, uint16_t); \
        }                             \
    } while (false)

// ---- packed samples (1, 2, 4 and 8 bits)

inline uint32_t readPacked(const uint8_t* row, uint64_t bit, uint32_t bits) {
    // The first sample sits in the highest bits. For 4-bit samples, bit offset 12 is byte 1 with
    // shift 0, the low half. Sizes must be 1, 2, 4 or 8 and the offset a multiple of the size;
    // otherwise a sample would straddle two bytes and the shift would wrap below zero.
    const uint32_t shift = 8 - bits - uint32_t(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}
inline void writePacked(uint8_t* row, uint64_t bit, uint32_t bits, uint32_t v) {
    const uint32_t shift = 8 - bits - uint32_t(bit & 7);
    const uint32_t m = ((1u << bits) - 1) << shift;
    uint8_t& b = row[bit >> 3];
    // Rewrites only the bits of this one sample. The neighbours in the same byte have to survive,
    // as they may be earlier pixels or ones the mask left out.
    b = static_cast<uint8_t>((b & ~m) | ((v << shift) & m));
}

}  // namespace

// Exchanging the first and third samples is its own inverse, so this direction and BGR to RGB
// share one instance; likewise the two conversions that keep the order share the other.
void TColorManager::convertRGBToBGR(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertRGBFamily<true>(s, t, n, m);
}
void TColorManager::convertBGRToRGB(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertRGBFamily<true>(s, t, n, m);
}
void TColorManager::convertRGBToRGB(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertRGBFamily<false>(s, t, n, m);
}
void TColorManager::convertBGRToBGR(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertRGBFamily<false>(s, t, n, m);
}

template <bool Reverse>
void TColorManager::convertRGBFamily(std::span<const void* const> src, void* target, uint32_t count, uint8_t mask) {
    const bool sa = (SourceOptions & coAlpha) != 0;
    const bool ta = (TargetOptions & coAlpha) != 0;
    const bool planar = src.size() > 1;
    // A planar source copies alpha only when it hands in the alpha plane.
    const bool copyAlpha = sa && ta && (!planar || src.size() > 3);
    // The target step follows the target's alpha flag even when no alpha is copied, so colours
    // still land on the right pixels.
    const RowArgs a{src, static_cast<uint8_t*>(target), size_t(ta ? 4 : 3), count, mask, gamma_.data()};
    rgbDispatch<Reverse>(a, sourceBPS_, targetBPS_, (SourceOptions & coNeedByteSwap) != 0,
                         (TargetOptions & coApplyGamma) != 0, sa, copyAlpha);
}

void TColorManager::convertCMYKToBGR(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertCMYKFamily<true>(s, t, n, m);
}
void TColorManager::convertCMYKToRGB(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertCMYKFamily<false>(s, t, n, m);
}

template <bool Reverse>
void TColorManager::convertCMYKFamily(std::span<const void* const> src, void* target, uint32_t count, uint8_t mask) {
    const RowArgs a{src,          static_cast<uint8_t*>(target), size_t((TargetOptions & coAlpha) ? 4 : 3), count, mask,
                    gamma_.data()};
    // The size macro reads these two locals by the names sb and tb, so they must be kept under
    // these names in each family that uses it.
    const uint8_t sb = sourceBPS_, tb = targetBPS_;
#define ZV_CMYK(S, T) cmykRows<S, T, Reverse>(a)
    ZV_BY_SIZES(ZV_CMYK);
#undef ZV_CMYK
}

void TColorManager::convertLabToBGR(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertLabFamily<true>(s, t, n, m);
}
void TColorManager::convertLabToRGB(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertLabFamily<false>(s, t, n, m);
}

template <bool Reverse>
void TColorManager::convertLabFamily(std::span<const void* const> src, void* target, uint32_t count, uint8_t mask) {
    const RowArgs a{src,          static_cast<uint8_t*>(target), size_t((TargetOptions & coAlpha) ? 4 : 3), count, mask,
                    gamma_.data()};
    const uint8_t sb = sourceBPS_, tb = targetBPS_;
// The source options go along because they decide how L* and the chroma samples are stored; the
// row function turns them into two flags before its loop.
#define ZV_LAB(S, T) labRows<S, T, Reverse>(a, SourceOptions)
    ZV_BY_SIZES(ZV_LAB);
#undef ZV_LAB
}

void TColorManager::convertYCbCrToBGR(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertYCbCrFamily<true>(s, t, n, m);
}
void TColorManager::convertYCbCrToRGB(std::span<const void* const> s, void* t, uint32_t n, uint8_t m) {
    convertYCbCrFamily<false>(s, t, n, m);
}

template <bool Reverse>
void TColorManager::convertYCbCrFamily(std::span<const void* const> src, void* target, uint32_t count, uint8_t mask) {
    const RowArgs a{src,          static_cast<uint8_t*>(target), size_t((TargetOptions & coAlpha) ? 4 : 3), count, mask,
                    gamma_.data()};
    // Taken afresh for each row, so a rebuilt set of tables is picked up by the next call.
    const ChromaTables tab{crToRed_.data(), cbToBlue_.data(), crToGreen_.data(), cbToGreen_.data()};
    const uint8_t sb = sourceBPS_, tb = targetBPS_;
#define ZV_YCC(S, T) ycbcrRows<S, T, Reverse>(a, tab)
    ZV_BY_SIZES(ZV_YCC);
#undef ZV_YCC
}

// ---- gray and indexed

void TColorManager::convertGray(std::span<const void* const> src, void* target, uint32_t count, uint8_t mask) {
    const auto* s = static_cast<const uint8_t*>(src[0]);
    auto* t = static_cast<uint8_t*>(target);
    // With alpha the source step is two samples, but only gray is written, and the target advances
    // by one sample per pixel.
    const size_t samples = (SourceOptions & coAlpha) ? 2 : 1;
    const bool swap = (SourceOptions & coNeedByteSwap) != 0;
    // The generic lambda is instantiated once per sample function, which supplies both sample
    // types. A null table is allowed because none of the functions passed below reads it.
    auto rows = [&](auto cf) {
        using S = typename decltype(cf)::In;
        using T = typename decltype(cf)::Out;
        eachPixel(count, mask, [&](bool selected) {
            if (selected) {
                store<T>(t, cf(load<S>(s)));
                s += samples * sizeof(S);
            }
            t += sizeof(T);
        });
    };
    const uint8_t sb = sourceBPS_, tb = targetBPS_;
    if (sb == 8 && tb == 8)
        rows(Pass8{nullptr});
    else if (sb == 8)
        rows(Widen8<Pass8, false>{nullptr});
    else if (tb == 8)
        swap ? rows(Narrow16<true, false>{nullptr}) : rows(Narrow16<false, false>{nullptr});
    else
        swap ? rows(Word16<true>{nullptr}) : rows(Word16<false>{nullptr});
}

void TColorManager::convertIndexed8(std::span<const void* const> src, void* target, uint32_t count, uint8_t mask) {
    const auto* s = static_cast<const uint8_t*>(src[0]);
    auto* t = static_cast<uint8_t*>(target);
    const uint32_t sb = sourceBPS_, tb = targetBPS_;
    if (sb == tb && mask == 0xFF) {
        // Equal sizes need no unpacking. The byte count is rounded up: five 4-bit pixels are 20
        // bits and copy 3 bytes, so the unused bits of the last target byte are overwritten too.
        std::memcpy(t, s, (uint64_t(sb) * count + 7) / 8);
        return;
    }
    // Largest values of the source and target sizes; scaling by mt / ms maps full scale to full
    // scale. From 4 to 8 bits, 5 becomes 5 * 255 / 15 = 85; from 8 to 4 bits, 200 becomes 11.
    const uint32_t ms = (1u << sb) - 1, mt = (1u << tb) - 1;
    uint64_t sbit = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (((mask << (i & 7)) & 0x80) != 0) {
            const uint32_t v = MulDiv16(readPacked(s, sbit, sb), mt, ms);
            // The target position comes from the pixel number while the source position counts
            // selected pixels only. The product is formed in 64 bits so that a long row cannot
            // wrap it.
            writePacked(t, uint64_t(i) * tb, tb, v);
            sbit += sb;
        }
    }
}

void TColorManager::convertIndexed16To16(std::span<const void* const> src, void* target, uint32_t count, uint8_t mask) {
    const auto* s = static_cast<const uint8_t*>(src[0]);
    auto* t = static_cast<uint8_t*>(target);
    const bool swap = (SourceOptions & coNeedByteSwap) != 0;
    // A plain copy is possible only if no byte changes place and no pixel is skipped.
    if (!swap && mask == 0xFF) {
        std::memcpy(t, s, size_t(count) * 2);
        return;
    }
    eachPixel(count, mask, [&](bool selected) {
        if (selected) {
            const uint16_t v = load<uint16_t>(s);
            store<uint16_t>(t, swap ? ByteSwap16(v) : v);
            s += 2;
        }
        t += 2;
    });
}

void TColorManager::convertIndexed16ToPacked(std::span<const void* const> src, void* target, uint32_t count,
                                             uint8_t mask) {
    const auto* s = static_cast<const uint8_t*>(src[0]);
    auto* t = static_cast<uint8_t*>(target);
    const bool swap = (SourceOptions & coNeedByteSwap) != 0;
    const uint32_t tb = targetBPS_, mt = (1u << tb) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (((mask << (i & 7)) & 0x80) != 0) {
            uint16_t v = load<uint16_t>(s);
            // Must come before scaling, which works on the numeric value: with 4 target bits,
            // 0x8000 gives 32768 * 15 / 65535 = 7, whereas the unswapped 0x0080 would give 0.
            if (swap) v = ByteSwap16(v);
            writePacked(t, uint64_t(i) * tb, tb, MulDiv16(v, mt, 65535));
            s += 2;
        }
    }
}

void TColorManager::convertPackedToIndexed16(std::span<const void* const> src, void* target, uint32_t count,
                                             uint8_t mask) {
    const auto* s = static_cast<const uint8_t*>(src[0]);
    auto* t = static_cast<uint8_t*>(target);
    const bool swap = (SourceOptions & coNeedByteSwap) != 0;
    const uint32_t sb = sourceBPS_, ms = (1u << sb) - 1;
    uint64_t sbit = 0;
    eachPixel(count, mask, [&](bool selected) {
        if (selected) {
            // 65535 divides evenly by the largest value of 1, 2, 4 and 8 bits, so the scaling is
            // exact: a 4-bit 5 becomes 5 * 4369 = 21845.
            auto v = static_cast<uint16_t>(MulDiv16(readPacked(s, sbit, sb), 65535, ms));
            store<uint16_t>(t, swap ? ByteSwap16(v) : v);
            sbit += sb;
        }
        t += 2;
    });
}

}  // namespace zv
