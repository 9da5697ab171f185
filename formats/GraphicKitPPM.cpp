// Portable bitmaps, graymaps and pixmaps (netpbm P1 to P6) of the format library.

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/GraphicKit.h"
#include "formats/PicStrings.h"
#include "imageio/pxmfilt.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zv {

namespace {

constexpr const char* kPnmName = "PBM, PGM or PPM";
constexpr const char* kReadName = "PPM";

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Buffered characters of the stream, 4096 at a time; the end of the data raises the format's read
// error.
class PnmReader {
public:
    explicit PnmReader(TStream& s) : s_(s) {}
    int get() {
        if (at_ == got_) {
            got_ = s_.Read(buffer_, sizeof buffer_);
            at_ = 0;
            if (got_ <= 0) {
                got_ = 0;
                return -1;
            }
        }
        return buffer_[at_++];
    }
    int getOrFail() {
        const int c = get();
        if (c < 0) GraphicKitErrorFmt(PicStrings::gesStreamReadError, kReadName);
        return c;
    }
    // Skips whitespace and comments (from "#" to the end of the line) wherever they stand.
    int skipToToken(bool atEndFails) {
        for (;;) {
            int c = atEndFails ? getOrFail() : get();
            if (c == '#') {
                while (c != '\n' && c != '\r' && c >= 0) c = get();
                if (c < 0 && atEndFails) GraphicKitErrorFmt(PicStrings::gesStreamReadError, kReadName);
            }
            if (c < 0 || !isSpace(c)) {
                if (c != '#') return c;
            }
        }
    }
    // A decimal number; its end is one whitespace character (taken) or the start of a comment.
    bool number(int64_t& out, bool atEndFails) {
        int c = skipToToken(atEndFails);
        if (c < '0' || c > '9') return false;
        int64_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > (int64_t(1) << 32)) return false;
            c = get();
        }
        if (c == '#') {
            while (c != '\n' && c != '\r' && c >= 0) c = get();
        } else if (c >= 0 && !isSpace(c)) {
            return false;
        }
        out = v;
        return true;
    }
    // Raw bytes after the header.
    void bytes(uint8_t* dest, int64_t n) {
        while (n > 0) {
            if (at_ == got_) {
                // Large reads go straight to the destination.
                if (n >= int64_t(sizeof buffer_)) {
                    const int64_t r = s_.Read(dest, n);
                    if (r != n) GraphicKitErrorFmt(PicStrings::gesStreamReadError, kReadName);
                    return;
                }
                got_ = s_.Read(buffer_, sizeof buffer_);
                at_ = 0;
                if (got_ <= 0) {
                    got_ = 0;
                    GraphicKitErrorFmt(PicStrings::gesStreamReadError, kReadName);
                }
            }
            const int64_t k = std::min(n, got_ - at_);
            std::memcpy(dest, buffer_ + at_, size_t(k));
            dest += k;
            at_ += k;
            n -= k;
        }
    }

private:
    TStream& s_;
    uint8_t buffer_[4096];
    int64_t at_ = 0, got_ = 0;
};

// Big-endian 16-bit samples of the full range to 8 bits, rounded as netpbm rounds v * 255 / 65535.
// With v = 256 hi + lo that is hi + (lo - hi) / 257, so the rounding moves hi by at most one: up
// when lo - hi + 128 reaches 257, down when it is negative.
void narrowFull16(const uint8_t* in, uint8_t* out, int64_t n) {
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i lowByte = _mm_set1_epi16(0xFF), bias = _mm_set1_epi16(128), top = _mm_set1_epi16(256);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i half[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16 * k));
            const __m128i hi = _mm_and_si128(x, lowByte);
            const __m128i d = _mm_add_epi16(_mm_sub_epi16(_mm_srli_epi16(x, 8), hi), bias);
            half[k] = _mm_add_epi16(_mm_sub_epi16(hi, _mm_cmpgt_epi16(d, top)), _mm_cmpgt_epi16(zero, d));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(half[0], half[1]));
    }
#endif
    for (; i < n; ++i) {
        const int hi = in[2 * i], d = in[2 * i + 1] - hi + 128;
        out[i] = uint8_t(hi + (d >= 257) - (d < 0));
    }
}

struct PnmHeader {
    int kind = 0;
    int64_t width = 0, height = 0, maxValue = 1;
};

// Magic, width, height and (except for bitmaps) the maximum value. Whitespace and comments may
// stand before the magic too, as the content test and the engine's reader take them.
bool readHeader(PnmReader& r, PnmHeader& h) {
    if (r.skipToToken(false) != 'P') return false;
    const int digit = r.get();
    if (digit < '1' || digit > '6') return false;
    h.kind = digit - '0';
    if (!r.number(h.width, false) || !r.number(h.height, false)) return false;
    if (h.kind != 1 && h.kind != 4 && !r.number(h.maxValue, false)) return false;
    return h.width > 0 && h.height > 0 && h.maxValue >= 1 && h.maxValue <= 65535;
}

}  // namespace

// The engine's PNM test decides for the class too: a signature P1 to P6 with a width and a height.
bool TPPMGraphic::CanLoadStream(TStream& Stream) {
    return IsPXM(Stream);
}

bool TPPMGraphic::ReadImageProperties(TStream& Stream, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(Stream, ImageIndex);
    PnmReader r(Stream);
    PnmHeader h;
    if (!readHeader(r, h) || h.width > UINT32_MAX || h.height > UINT32_MAX) return false;
    TImageProperties& p = ImageProperties;
    p.Compression = cmNone;
    p.Width = uint32_t(h.width);
    p.Height = uint32_t(h.height);
    p.SamplesPerPixel = (h.kind == 3 || h.kind == 6) ? 3 : 1;
    p.BitsPerSample = (h.kind == 1 || h.kind == 4) ? 1 : h.maxValue > 255 ? 16 : 8;
    p.ColorScheme = p.SamplesPerPixel == 3 ? csRGB : csIndexed;
    p.BitsPerPixel = uint8_t(p.SamplesPerPixel * p.BitsPerSample);
    return true;
}

void TPPMGraphic::LoadFromStream(TStream& stream) {
    SetSize(0, 0);
    BasePosition = stream.GetPosition();
    Stream = &stream;
    if (!ReadImageProperties(stream, 0)) invalidFormat(kPnmName);
    stream.SetPosition(BasePosition);
    PnmReader r(stream);
    PnmHeader h;
    readHeader(r, h);
    if (!WithinPixelBudget(h.width, h.height, Context.Limits)) invalidFormat(kPnmName);
    const bool bits = h.kind == 1 || h.kind == 4;
    const bool plain = h.kind <= 3;
    const int64_t channels = (h.kind == 3 || h.kind == 6) ? 3 : 1;
    const int64_t sampleBytes = h.maxValue > 255 ? 2 : 1;
    const int64_t w = h.width;
    // Raw data must be all there before anything is allocated for it.
    const int64_t rowBytes = bits ? (w + 7) / 8 : w * channels * sampleBytes;
    if (!plain && CheckedMul(rowBytes, h.height) > stream.Remaining() + 4096)
        GraphicKitErrorFmt(PicStrings::gesStreamReadError, kReadName);

    TColorManager& cm = ColorManager();
    if (channels == 1) {
        cm.SetTargetSamplesPerPixel(1);
        cm.SetTargetBitsPerSample(bits ? 1 : 8);
        SetPixelFormat(bits ? TPixelFormat::pf1bit : TPixelFormat::pf8bit);
        SetPalette(cm.CreateGrayscalePalette(bits));
    } else {
        SetPixelFormat(TPixelFormat::pf24bit);
    }
    SetSize(int32_t(w), int32_t(h.height));
    // Samples scale from the file's maximum to 0..255 (rounded, as netpbm does) through a table.
    const int64_t maxValue = h.maxValue;
    std::vector<uint8_t> scaled(sampleBytes == 2 ? 65536 : 256);
    for (size_t v = 0; v < scaled.size(); ++v) {
        const int64_t c = std::min<int64_t>(int64_t(v), maxValue);
        scaled[v] = maxValue == 255 ? uint8_t(c) : uint8_t((c * 255 + maxValue / 2) / maxValue);
    }
    auto scale = [&scaled](int64_t v) { return scaled[size_t(std::min<int64_t>(v, int64_t(scaled.size()) - 1))]; };
    auto sample = [&]() -> int64_t {
        int64_t v = 0;
        if (!r.number(v, true)) GraphicKitErrorFmt(PicStrings::gesStreamReadError, kReadName);
        return v;
    };
    std::vector<uint8_t> row = AllocateBytes(rowBytes);
    std::vector<uint8_t> narrow = AllocateBytes(maxValue == 65535 && channels == 3 ? w * 3 : 0);
    ProgressRect = Rect(0, 0, int32_t(w), 1);
    Progress(psStarting, 0, false, ProgressRect, "Transfering...");
    auto decodeRow = [&](int64_t y) {
        uint8_t* dst = ScanLine(int32_t(y));
        if (bits) {
            if (plain) {
                // Plain bitmap digits need no separators: each is one pixel, 1 black.
                std::memset(dst, 0, size_t(rowBytes));
                for (int64_t x = 0; x < w; ++x) {
                    const int c = r.skipToToken(true);
                    if (c != '0' && c != '1') GraphicKitErrorFmt(PicStrings::gesStreamReadError, kReadName);
                    if (c == '1') dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
                }
            } else {
                r.bytes(dst, rowBytes);
            }
            return;
        }
        if (!plain) {
            r.bytes(row.data(), rowBytes);
            const uint8_t* q = row.data();
            const int64_t n = w * channels;
            auto at = [q, &sampleBytes](int64_t i) -> size_t {
                return sampleBytes == 2 ? size_t(LoadBE16(q + 2 * i)) : q[i];
            };
            if (maxValue == 65535) {
                // The full 16-bit range rounds by arithmetic, which beats a table of 65536 entries.
                if (channels == 1) {
                    narrowFull16(q, dst, n);
                } else {
                    narrowFull16(q, narrow.data(), n);
                    const uint8_t* t = narrow.data();
                    for (int64_t i = 0; i < n; i += 3) {
                        dst[i] = t[i + 2];
                        dst[i + 1] = t[i + 1];
                        dst[i + 2] = t[i];
                    }
                }
            } else if (channels == 1) {
                for (int64_t i = 0; i < n; ++i) dst[i] = scaled[at(i)];
            } else {
                for (int64_t i = 0; i < n; i += 3) {
                    dst[i] = scaled[at(i + 2)];
                    dst[i + 1] = scaled[at(i + 1)];
                    dst[i + 2] = scaled[at(i)];
                }
            }
            return;
        }
        for (int64_t x = 0; x < w; ++x) {
            uint8_t v[3];
            for (int64_t c = 0; c < channels; ++c) v[c] = scale(sample());
            if (channels == 1) {
                dst[x] = v[0];
            } else {
                dst[x * 3] = v[2];
                dst[x * 3 + 1] = v[1];
                dst[x * 3 + 2] = v[0];
            }
        }
    };
    for (int64_t y = 0; y < h.height; ++y) {
        decodeRow(y);
        Progress(psRunning, uint8_t((y + 1) * 100 / h.height), true, ProgressRect, "");
        ProgressRect.Top += 1;
        ProgressRect.Bottom += 1;
    }
    Progress(psEnding, 100, false, ProgressRect, "");
}

}  // namespace zv
