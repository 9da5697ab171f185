// Windows and OS/2 bitmaps: the headers, the colour tables and bit fields, the run-length data and
// the rows of every depth, and the writer. The icon reader (icofilt.cpp) shares the steps that
// bmpshared.h names.

#include "imageio/bmpfilt.h"
#include "imageio/bmpshared.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageio/jpegfilt.h"
#include "imageio/pngfilt.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/graphics/channelwiden.h"

namespace zv {

namespace bmp {

int32_t DpiFromPixelsPerMetre(int64_t ppm) {
    const double dpi = std::nearbyint(static_cast<double>(ppm) / 100.0 * 2.54);
    if (dpi > INT32_MAX) return INT32_MAX;
    if (dpi < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(dpi);
}

void SetDpiFromHeader(TIOParamsVals& params, int32_t ppmX, int32_t ppmY) {
    const int32_t dx = DpiFromPixelsPerMetre(ppmX);
    const int32_t dy = DpiFromPixelsPerMetre(ppmY);
    params.SetDpiX(dx != 0 ? dx : DefaultDpiX);
    params.SetDpiY(dy != 0 ? dy : DefaultDpiY);
}

ColorTable FullTable(const TIOParamsVals& params) {
    ColorTable t{};
    const int32_t n = std::min<int32_t>(params.ColorMapCount, 256);
    for (int32_t i = 0; i < n; ++i) t[size_t(i)] = params.ColorMap[size_t(i)];
    return t;
}

int64_t ReadSome(TStream& s, void* dst, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = s.Read(dst, count);
    return got > 0 ? got : 0;
}

void ReadPngData(const uint8_t* data, int64_t size, TPXBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                 TPXProgressRecord& progress, std::unique_ptr<TPXMask>& alphaMask, bool keepAlpha) {
    TBytesStream png(data, size);
    const bool native = params.IsNativePixelFormat;
    params.IsNativePixelFormat = false;
    PNGReadStream(png, bitmap, params, progress, headerOnly);
    params.IsNativePixelFormat = native;
    if (headerOnly || progress.Aborted() || bitmap.Empty()) return;
    if (bitmap.PixelFormat() != px24RGB) bitmap.ConvertTo(px24RGB);
    const TPXBitmap* alpha = bitmap.AlphaChannelOrNull();
    if (keepAlpha && alpha != nullptr && !bitmap.IsAlphaOpaque()) {
        if (!alphaMask) alphaMask = std::make_unique<TPXMask>();
        alphaMask->Allocate(bitmap.Width(), bitmap.Height(), 8, progress.Limits());
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            std::memcpy(alphaMask->Scanline(y), alpha->GetScanline(y), size_t(bitmap.Width()));
        alphaMask->SyncFull();
        if (alphaMask->Full) alphaMask.reset();
    }
    bitmap.RemoveAlphaChannel();
}

}  // namespace bmp

using namespace bmp;

namespace {

// A bit-field channel: where it starts, how many consecutive bits it has, and for a channel of fewer
// than 8 bits its values widened to 8.
struct Channel {
    uint32_t mask = 0;
    int32_t shift = 0;
    int32_t width = 0;
    TChannelTable widened{};
};

Channel MakeChannel(uint32_t mask) {
    Channel c;
    c.mask = mask;
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1) == 0) ++c.shift;
    while (c.shift + c.width < 32 && ((mask >> (c.shift + c.width)) & 1) != 0) ++c.width;
    if (c.width < 8) c.widened = WidenTable(c.width);
    return c;
}

// A channel's value in 8 bits: narrow channels widened to the full range, wider ones keep their top
// 8 bits.
inline uint8_t Extract(uint32_t pixel, const Channel& c) {
    if (c.width == 0) return 0;
    const uint32_t v = (pixel & c.mask) >> c.shift;
    // A mask with a gap has set bits above its run: only the run counts.
    if (c.width < 8) return c.widened[v & ((1u << c.width) - 1)];
    return static_cast<uint8_t>(v >> (c.width - 8));
}

// Progress before stored row k, and the abort poll.
bool RowStep(TPXProgressRecord& progress, int32_t k) {
    progress.Report(static_cast<int32_t>(std::trunc(k * progress.Per1)));
    return !progress.Aborted();
}

int32_t BufferRow(int32_t stored, int32_t height, bool topDown) {
    return topDown ? stored : height - 1 - stored;
}

// Run-length decoding shared by the decoders: RLE4 or RLE8 commands (Windows BMP), written as
// palette indexes or as colour-map colours, and the 24-bit runs of OS/2 bitmaps, whose values are
// blue, green, red triples. Pixels that a run or an absolute run puts past the row's end are dropped.
// False when the data ran out before the commands ended the picture (an end of bitmap, the last
// row's end, a move past the last row, or a stop asked for): the rows not reached stay as they are.
// damage, when given, learns of the first command a sound file has none of.
struct RleDamage {
    int64_t at = -1;     // its offset into the data; -1: none
    bool index = false;  // it names a colour index beyond the palette, else it goes past the row's end
};

// Run-length decoding as above; damage, when given, is told of the first command that puts pixels
// past the end of the row with its padding or moves there, or that names a colour index of colours
// or above (0: no check).
template <int Bits, bool ToRGB>
bool DecodeRLE(TPXBitmap& bitmap, const uint8_t* data, int64_t size, const TRGB* colorMap, int32_t colorMapCount,
               TPXProgressRecord& progress, bool topDown, RleDamage* damage = nullptr, int32_t colours = 0) {
    static_assert(Bits == 4 || Bits == 8 || (Bits == 24 && ToRGB));
    // Bytes of one stored value: a byte of two nibbles, an index, or a colour.
    constexpr int64_t kValueBytes = Bits == 24 ? 3 : 1;
    const int32_t width = bitmap.Width();
    const int32_t height = bitmap.Height();
    if (width <= 0 || height <= 0 || data == nullptr) return true;
    ColorTable table{};
    if (ToRGB && colorMap != nullptr) {
        for (int32_t i = 0; i < std::min<int32_t>(colorMapCount, 256); ++i) table[size_t(i)] = colorMap[i];
    }
    int32_t r = 0;
    int64_t x = 0;
    uint8_t* row = bitmap.GetScanline(BufferRow(0, height, topDown));
    auto put = [&](const uint8_t* value, int32_t k) {
        const int64_t col = x++;
        if (col >= width || row == nullptr) return;
        if constexpr (Bits == 24) {
            std::memcpy(row + col * 3, value, 3);
        } else {
            const uint8_t index = Bits == 4 ? ((k & 1) ? (*value & 0x0F) : (*value >> 4)) : *value;
            if (ToRGB) {
                const TRGB c = table[index];
                uint8_t* p = row + col * 3;
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
            } else {
                row[col] = index;
            }
        }
    };
    int64_t i = 0;
    int64_t command = 0;  // the offset of the command being decoded
    // Writers that encode a row's padding too put pixels up to the padded row's end, which is sound.
    const int64_t padded = (int64_t(width) * Bits + 31) / 32 * 32 / Bits;
    const auto damaged = [&](bool bad, bool index = false) {
        if (!bad || !damage || damage->at >= 0) return;
        damage->at = command;
        damage->index = index;
    };
    const auto checkIndexes = [&](const uint8_t* values, int64_t count) {
        if (Bits == 24 || colours <= 0 || colours >= (1 << Bits) || !damage || damage->at >= 0) return;
        for (int64_t k = 0; k < count; ++k) {
            const uint8_t index = Bits == 4 ? ((k & 1) ? (values[k / 2] & 0x0F) : (values[k / 2] >> 4)) : values[k];
            if (index >= colours) return damaged(true, true);
        }
    };
    while (i + 1 < size) {
        command = i;
        const uint8_t n = data[i];
        if (n > 0) {
            if (i + 1 + kValueBytes > size) break;
            const uint8_t* value = data + i + 1;
            i += 1 + kValueBytes;
            damaged(x + n > padded);
            checkIndexes(value, Bits == 4 ? std::min<int32_t>(n, 2) : 1);
            const int64_t stored = std::clamp<int64_t>(width - x, 0, n);
            for (int32_t k = 0; k < stored; ++k) put(value, k);
            x += n - stored;
            continue;
        }
        const uint8_t c = data[i + 1];
        i += 2;
        if (c == 0) {  // end of line
            if (++r >= height) return true;
            x = 0;
            row = bitmap.GetScanline(BufferRow(r, height, topDown));
            progress.Report(static_cast<int32_t>(std::trunc((r + 1) * progress.Per1)));
            if (progress.Aborted()) return true;
        } else if (c == 1) {  // end of bitmap
            return true;
        } else if (c == 2) {  // delta
            if (i + 1 >= size) break;
            damaged(x + data[i] > padded);
            x += data[i];
            const int32_t dy = data[i + 1];
            i += 2;
            if (dy != 0) {
                r += dy;
                if (r >= height) return true;
                row = bitmap.GetScanline(BufferRow(r, height, topDown));
            }
        } else {  // absolute run of c pixels
            const int64_t bytes = Bits == 4 ? (c / 2 + c % 2) : c * kValueBytes;
            // The run's pixels that the data hold; a run the data cut short ends the decoding.
            const int64_t avail = std::min<int64_t>(bytes, size - i);
            damaged(x + c > padded);
            checkIndexes(data + i, std::min<int64_t>(c, Bits == 4 ? avail * 2 : avail));
            const auto at = [](int32_t k) -> int64_t { return Bits == 4 ? k / 2 : k * kValueBytes; };
            for (int32_t k = 0; k < c && at(k) + kValueBytes <= avail; ++k) put(data + i + at(k), k);
            if (avail < bytes) break;
            i += bytes + (bytes & 1);
        }
    }
    // Data that end with the last row filled have only left out the closing end of bitmap.
    return r == height - 1 && x >= width;
}

}  // namespace

void BMPDecodeRLE4ToIndex(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, TPXProgressRecord& Progress,
                          bool TopDown) {
    DecodeRLE<4, false>(Bitmap, Data, Size, nullptr, 0, Progress, TopDown);
}
void BMPDecodeRLE8ToIndex(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, TPXProgressRecord& Progress,
                          bool TopDown) {
    DecodeRLE<8, false>(Bitmap, Data, Size, nullptr, 0, Progress, TopDown);
}
void BMPDecodeRLE4ToRGB(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, const TRGB* ColorMap,
                        int32_t ColorMapCount, TPXProgressRecord& Progress, bool TopDown) {
    DecodeRLE<4, true>(Bitmap, Data, Size, ColorMap, ColorMapCount, Progress, TopDown);
}
void BMPDecodeRLE8ToRGB(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, const TRGB* ColorMap,
                        int32_t ColorMapCount, TPXProgressRecord& Progress, bool TopDown) {
    DecodeRLE<8, true>(Bitmap, Data, Size, ColorMap, ColorMapCount, Progress, TopDown);
}

namespace {

// What the headers of one BMP say.
struct BmpHeader {
    int64_t start = 0;  // the stream position of the "BM"
    int64_t blockSize = 0;
    uint32_t dataOffset = 0;
    uint32_t headerSize = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
    bool haveMasks = false;
    bool topDown = false;
};

// One decode: the caller's stream, buffer, record and progress, the headers, and where the pixel
// data lie.
struct BmpDecode {
    TStream& stream;
    TPXBitmap& bitmap;
    TIOParamsVals& params;
    TPXProgressRecord& progress;
    std::unique_ptr<TPXMask>& alphaMask;
    bool ignoreAlpha = false;
    BmpHeader h;
    int64_t rowLen = 0;
    int64_t dataStart = 0;  // the stream position of the pixel data
    int64_t dataSize = 0;   // the run-length data
    int64_t remaining = 0;  // the stream from the pixel data on
    bool native = false;
    ColorTable table{};
};

// The colour map from a palette of entrySize-byte entries (blue, green, red first); entries the
// stream does not hold read black.
void ReadColorMap(BmpDecode& d, uint32_t count, uint32_t entrySize) {
    const TLEStreamRecord pal(d.stream, uint64_t(count) * entrySize);
    std::vector<TRGB> map(count);
    for (uint32_t i = 0; i < count; ++i)
        map[i] = TRGB{pal.U8(i * entrySize), pal.U8(i * entrySize + 1), pal.U8(i * entrySize + 2)};
    d.params.SetColorMap(map.data(), int32_t(count));
}

// The 14-byte file header and the size of the info header after it; false (aborted) when the
// stream holds no BMP.
bool ReadFileHeader(BmpDecode& d) {
    BmpHeader& h = d.h;
    h.start = d.stream.GetPosition();
    const TLEStreamRecord fh(d.stream, 14);
    if (!fh.Complete()) {
        d.progress.Abortf("truncated in the file header at byte %lld", static_cast<long long>(fh.Size()));
        return false;
    }
    if (fh.U8(0) != 'B' || fh.U8(1) != 'M') {
        d.progress.Abort("no \"BM\" signature");
        return false;
    }
    const uint32_t fileSize = fh.U32(2);
    h.dataOffset = fh.U32(10);
    if (fileSize != 0 && h.blockSize <= 0) h.blockSize = fileSize;
    const TLEStreamRecord size(d.stream, 4);
    d.stream.Seek(-int64_t(size.Size()), soCurrent);
    h.headerSize = size.U32(0);
    d.params.FreeColorMap();
    return true;
}

// The OS/2 core header of 12 bytes and its palette of 3-byte entries.
bool ReadCoreHeader(BmpDecode& d) {
    BmpHeader& h = d.h;
    const TLEStreamRecord r(d.stream, 12);
    if (!r.Complete()) {
        d.progress.Abortf("truncated in the info header at byte %lld", static_cast<long long>(r.EndOffset() - h.start));
        return false;
    }
    h.width = r.U16(4);
    h.height = r.U16(6);
    h.bitCount = r.U16(10);
    d.params.BmpVersion = 2;
    d.params.SetDpiX(DefaultDpiX);
    d.params.SetDpiY(DefaultDpiY);
    if (h.bitCount <= 8) ReadColorMap(d, 1u << h.bitCount, 3);
    return true;
}

// An info header of any other size, read as the 40-byte layout (with the masks of version 2 and
// later headers), then the masks after a 40-byte header and the palette.
bool ReadInfoHeader(BmpDecode& d) {
    BmpHeader& h = d.h;
    const int64_t take = std::min<int64_t>(h.headerSize, 64);
    const TLEStreamRecord r(d.stream, uint64_t(std::max<int64_t>(take, 0)));
    if (!r.Complete()) {
        d.progress.Abortf("truncated in the info header at byte %lld", static_cast<long long>(r.EndOffset() - h.start));
        return false;
    }
    if (h.headerSize > 64) d.stream.Seek(int64_t(h.headerSize) - 64, soCurrent);
    h.width = r.S32(4);
    h.height = r.S32(8);
    h.bitCount = r.U16(14);
    h.compression = r.U32(16);
    h.imageSize = r.U32(20);
    d.params.BmpVersion = h.headerSize == 40 ? 1 : (h.headerSize == 64 ? 3 : 0);
    SetDpiFromHeader(d.params, r.S32(24), r.S32(28));
    uint32_t colorsUsed = r.U32(32);
    if (colorsUsed > 256) colorsUsed = 0;
    if (colorsUsed == 0 && h.bitCount <= 8) colorsUsed = 1u << h.bitCount;
    if (h.compression == 3 || h.compression == 6) {
        // Version 2 and later info headers carry the masks themselves (alpha from version 3 on);
        // after a 40-byte header they follow it, before the palette.
        if (h.headerSize >= 52) {
            for (int k = 0; k < 3; ++k) h.masks[size_t(k)] = r.U32(40 + 4 * k);
            if (h.headerSize >= 56) h.masks[3] = r.U32(52);
        } else {
            const int32_t n = h.compression == 6 ? 4 : 3;
            const TLEStreamRecord m(d.stream, uint64_t(n) * 4);
            for (int k = 0; k < n; ++k) h.masks[size_t(k)] = m.U32(4 * k);
        }
        h.haveMasks = true;
    }
    if (colorsUsed != 0) ReadColorMap(d, colorsUsed, 4);
    return true;
}

// Bits per sample and samples per pixel by bit count; other bit counts leave them.
void SetSampleFields(TIOParamsVals& params, int32_t bitCount) {
    struct Fields {
        int32_t bitCount, bitsPerSample, samplesPerPixel;
    };
    static constexpr Fields kFields[] = {{1, 1, 1}, {4, 4, 1}, {8, 8, 1}, {16, 5, 3}, {24, 8, 3}, {32, 8, 4}};
    for (const Fields& f : kFields) {
        if (f.bitCount != bitCount) continue;
        params.BitsPerSample = f.bitsPerSample;
        params.SamplesPerPixel = f.samplesPerPixel;
    }
}

// Pixel data of run-length commands rather than rows (compression 4 once it is known not to hold a
// JPEG stream).
bool IsRunLength(const BmpHeader& h) {
    return (h.bitCount == 8 && h.compression == 1) || (h.bitCount == 4 && h.compression == 2) ||
           (h.bitCount == 24 && h.compression == 4);
}

// Nothing to decode (an unknown layout, no data, a picture over the pixel budget, or data far too
// short for the picture) is a failed read, not an empty picture.
bool CheckDecodable(BmpDecode& d) {
    const BmpHeader& h = d.h;
    const bool rle = IsRunLength(h);
    const bool supported = (h.bitCount == 1 && h.compression == 0) ||
                           (h.bitCount == 4 && (h.compression == 0 || h.compression == 2)) ||
                           (h.bitCount == 8 && (h.compression == 0 || h.compression == 1)) || h.bitCount == 24 ||
                           ((h.bitCount == 16 || h.bitCount == 32) && h.compression != 4);
    if (!supported) {
        d.progress.Abortf("bit count %d with compression %u is not read", h.bitCount, h.compression);
    } else if (!WithinPixelBudget(h.width, h.height, d.progress.Limits())) {
        d.progress.Abortf("%d x %d pixels exceed the pixel budget", h.width, h.height);
    } else if (d.dataSize <= 0) {
        d.progress.Abort("no pixel data");
    } else if (!rle && CheckedMul(d.rowLen, h.height) > CheckedMul(d.remaining, d.progress.Limits().MaxDataShortfall)) {
        d.progress.Abortf("%lld bytes of pixel data for %d rows of %lld bytes", static_cast<long long>(d.remaining),
                          h.height, static_cast<long long>(d.rowLen));
    } else if (rle && int64_t(h.width) * h.height > (d.dataSize + 16) * d.progress.Limits().MaxRlePixelsPerByte) {
        d.progress.Abortf("%lld bytes of run-length data for %d x %d pixels", static_cast<long long>(d.dataSize),
                          h.width, h.height);
    } else {
        return true;
    }
    return false;
}

// The buffer row of stored row k.
uint8_t* StoredRow(BmpDecode& d, int32_t k) {
    return d.bitmap.GetScanline(BufferRow(k, d.h.height, d.h.topDown));
}

void Decode1Bit(BmpDecode& d) {
    for (int32_t k = 0; k < d.h.height; ++k) {
        if (!RowStep(d.progress, k)) break;
        if (ReadSome(d.stream, StoredRow(d, k), d.rowLen) < d.rowLen) break;
    }
    const ColorTable& table = d.table;
    const bool whiteBlack = d.params.ColorMapCount == 2 && table[0] == TRGB{255, 255, 255} && table[1] == TRGB{0, 0, 0};
    if (whiteBlack) {
        // A set bit means white in the buffer, so a white-first palette is inverted.
        for (int32_t y = 0; y < d.h.height; ++y) {
            uint8_t* row = d.bitmap.GetScanline(y);
            for (int32_t i = 0; i < d.bitmap.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
        }
    } else if (d.params.ColorMapCount >= 1) {
        // Other colours keep their bits; the buffer's palette carries the colours. A palette of
        // one colour gives that colour to clear bits and black to set ones.
        d.bitmap.SetPaletteColor(0, table[0]);
        d.bitmap.SetPaletteColor(1, table[1]);
        d.bitmap.SetPaletteUsed(2);
    }
}

// Palette indexes of 4 or 8 bits: the buffer's palette for the native format, else their colours.
void CopyPalette(BmpDecode& d) {
    if (!d.native) return;
    for (int32_t i = 0; i < d.params.ColorMapCount && i < 256; ++i) d.bitmap.SetPaletteColor(i, d.table[size_t(i)]);
}

// Pixels of palette indexes the palette does not hold read black.
constexpr const char* kIndexBeyondPalette = "a colour index beyond the palette";

// The picture is kept with the rows it has; the decode context is told where the data ended.
void KeepShortPicture(BmpDecode& d, const char* where, int64_t endPosition) {
    d.progress.KeepPartialAt(endPosition - d.h.start, where);
}

// The run-length data read into memory whole and decoded there (only the bytes that came).
template <int Bits>
void DecodeRunLength(BmpDecode& d) {
    const std::unique_ptr<uint8_t[]> data = AllocateBytesUninit(d.dataSize);
    const int64_t got = ReadSome(d.stream, data.get(), d.dataSize);
    constexpr int kIndexBits = Bits == 4 ? 4 : 8;
    bool complete = false;
    RleDamage damage;
    const int32_t colours = d.params.ColorMapCount;
    if (Bits == 24) {
        complete = DecodeRLE<24, true>(d.bitmap, data.get(), got, nullptr, 0, d.progress, d.h.topDown, &damage);
    } else if (d.native) {
        d.bitmap.SetPaletteUsed(Bits == 4 ? 16 : 256);
        complete = DecodeRLE<kIndexBits, false>(d.bitmap, data.get(), got, nullptr, 0, d.progress, d.h.topDown, &damage,
                                                colours);
    } else {
        complete = DecodeRLE<kIndexBits, true>(d.bitmap, data.get(), got, d.table.data(), 256, d.progress, d.h.topDown,
                                               &damage, colours);
    }
    if (!complete) return KeepShortPicture(d, "truncated in the run-length data", d.dataStart + got);
    // The pixels such a command puts past the edge are dropped, and the picture says so.
    if (damage.at >= 0)
        KeepShortPicture(d, damage.index ? kIndexBeyondPalette : "run-length data past the row's end",
                         d.dataStart + damage.at);
}

// Uncompressed rows that the stream does not hold whole (the padding of the last row aside) are
// left as they are.
void CheckRowsPresent(BmpDecode& d) {
    const int64_t lastRow = (int64_t(d.h.width) * d.h.bitCount + 7) / 8;
    const int64_t needed = CheckedMul(d.rowLen, d.h.height - 1) + lastRow;
    if (d.remaining < needed) KeepShortPicture(d, "truncated in the pixel data", d.dataStart + d.remaining);
}

// Index rows of 4 or 8 bits (count indexes from row) that name a colour the palette does not hold:
// the first such row, stored row k, is told once, at its position in the stream.
void CheckIndexes(BmpDecode& d, const uint8_t* row, int64_t count, int32_t k) {
    const int32_t colours = d.params.ColorMapCount;
    if (colours <= 0 || colours >= (1 << d.h.bitCount) || d.progress.Context->Incomplete()) return;
    uint8_t highest = 0;
    if (d.h.bitCount == 8) {
        for (int64_t x = 0; x < count; ++x) highest = std::max(highest, row[x]);
    } else {
        for (int64_t x = 0; x < count; ++x)
            highest = std::max<uint8_t>(highest, (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4));
    }
    if (highest >= colours) KeepShortPicture(d, kIndexBeyondPalette, d.dataStart + int64_t(k) * d.rowLen);
}

void PutIndex(BmpDecode& d, uint8_t* row, int64_t x, uint8_t index) {
    if (d.native) {
        row[x] = index;
        return;
    }
    const TRGB c = d.table[index];
    row[x * 3] = c.b;
    row[x * 3 + 1] = c.g;
    row[x * 3 + 2] = c.r;
}

void Decode4Bit(BmpDecode& d) {
    CopyPalette(d);
    if (d.h.compression == 2) return DecodeRunLength<4>(d);
    if (d.native) d.bitmap.SetPaletteUsed(16);
    std::vector<uint8_t> line = AllocateBytes(d.rowLen + 32);
    for (int32_t k = 0; k < d.h.height; ++k) {
        if (!RowStep(d.progress, k)) break;
        if (ReadSome(d.stream, line.data(), d.rowLen) == 0) break;
        CheckIndexes(d, line.data(), d.h.width, k);
        uint8_t* row = StoredRow(d, k);
        for (int32_t x = 0; x < d.h.width; ++x) {
            const uint8_t v = line[size_t(x / 2)];
            PutIndex(d, row, x, (x & 1) ? (v & 0x0F) : (v >> 4));
        }
    }
}

void Decode8Bit(BmpDecode& d) {
    CopyPalette(d);
    if (d.h.compression == 1) return DecodeRunLength<8>(d);
    if (d.native) d.bitmap.SetPaletteUsed(256);
    // The whole pixel data in one read (as far as the stream holds it).
    const int64_t total = std::min(CheckedMul(d.rowLen, d.h.height), d.remaining);
    // Fresh pages: a last row the file cuts short reads zero past the cut, as before.
    TPixelStore data = AllocatePixels(total);
    const int64_t got = ReadSome(d.stream, data.data(), total);
    for (int32_t k = 0; k < d.h.height; ++k) {
        if (!RowStep(d.progress, k)) break;
        if (int64_t(k) * d.rowLen >= got) break;
        const uint8_t* src = data.data() + int64_t(k) * d.rowLen;
        const int64_t avail = std::min<int64_t>(d.h.width, got - int64_t(k) * d.rowLen);
        CheckIndexes(d, src, avail, k);
        uint8_t* row = StoredRow(d, k);
        if (d.native) {
            std::memcpy(row, src, size_t(avail));
        } else {
            for (int64_t x = 0; x < avail; ++x) PutIndex(d, row, x, src[x]);
        }
    }
}

void Decode16Bit(BmpDecode& d) {
    std::array<uint32_t, 4> masks = d.h.masks;
    if (!d.h.haveMasks || d.h.compression != 3) masks = {0x7C00, 0x03E0, 0x001F, 0};
    const Channel cr = MakeChannel(masks[0]), cg = MakeChannel(masks[1]), cb = MakeChannel(masks[2]);
    std::vector<uint8_t> line = AllocateBytes(d.rowLen);
    for (int32_t k = 0; k < d.h.height; ++k) {
        if (!RowStep(d.progress, k)) break;
        if (ReadSome(d.stream, line.data(), d.rowLen) == 0) break;
        uint8_t* row = StoredRow(d, k);
        for (int32_t x = 0; x < d.h.width; ++x) {
            const uint32_t p = LoadLE16(line.data() + x * 2);
            row[x * 3] = Extract(p, cb);
            row[x * 3 + 1] = Extract(p, cg);
            row[x * 3 + 2] = Extract(p, cr);
        }
    }
}

void Decode24Bit(BmpDecode& d) {
    if (d.h.compression == 4) return DecodeRunLength<24>(d);
    for (int32_t k = 0; k < d.h.height; ++k) {
        if (!RowStep(d.progress, k)) break;
        if (ReadSome(d.stream, StoredRow(d, k), d.rowLen) < d.rowLen) break;
    }
}

void Decode32Bit(BmpDecode& d) {
    const std::array<uint32_t, 4>& masks = d.h.masks;
    // Bit fields that are not the plain blue-green-red byte order are decoded by their masks.
    // An alpha mask that the header states (version 4 and 5 headers, as ImageMagick and Pillow
    // write them) gives alpha whatever the caller asks; without one the fourth byte is alpha
    // only when the caller wants it, and only for the plain byte order.
    const bool byMasks = d.h.haveMasks && !(masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF);
    const Channel cr = MakeChannel(masks[0]), cg = MakeChannel(masks[1]), cb = MakeChannel(masks[2]),
                  ca = MakeChannel(masks[3]);
    const bool alphaByMask = d.h.haveMasks && ca.width > 0;
    const bool wantAlpha = alphaByMask || (!d.ignoreAlpha && !byMasks);
    std::unique_ptr<TPXMask>& alphaMask = d.alphaMask;
    if (wantAlpha) {
        if (!alphaMask) alphaMask = std::make_unique<TPXMask>();
        alphaMask->Allocate(d.h.width, d.h.height, 8, d.progress.Limits());
        alphaMask->Fill(255);
    }
    bool anyAlpha = false;
    std::vector<uint8_t> line = AllocateBytes(d.rowLen);
    for (int32_t k = 0; k < d.h.height; ++k) {
        if (!RowStep(d.progress, k)) break;
        if (ReadSome(d.stream, line.data(), d.rowLen) == 0) break;
        const int32_t y = BufferRow(k, d.h.height, d.h.topDown);
        uint8_t* row = d.bitmap.GetScanline(y);
        uint8_t* alpha = wantAlpha ? alphaMask->Scanline(y) : nullptr;
        for (int32_t x = 0; x < d.h.width; ++x) {
            const uint8_t* s = line.data() + x * 4;
            if (byMasks) {
                const uint32_t p = LoadLE32(s);
                row[x * 3] = Extract(p, cb);
                row[x * 3 + 1] = Extract(p, cg);
                row[x * 3 + 2] = Extract(p, cr);
            } else {
                row[x * 3] = s[0];
                row[x * 3 + 1] = s[1];
                row[x * 3 + 2] = s[2];
            }
            if (alpha) alpha[x] = alphaByMask ? Extract(LoadLE32(s), ca) : s[3];
            if (alpha && alpha[x] != 0) anyAlpha = true;
        }
    }
    if (wantAlpha) {
        // Files whose fourth bytes are all 0 (the common "unused" byte) or all 255 are opaque.
        alphaMask->SyncFull();
        if (!anyAlpha || alphaMask->Full) alphaMask.reset();
    }
}

// How the pixels are stored. Compression 4 is a JPEG stream in Windows bitmaps and 24-bit
// run-length rows in OS/2 ones. The header tells them apart: OS/2 2.x headers are 16 to 64 bytes,
// Windows ones 40 bytes or the version 4 and 5 headers of 108 and 124. Only the 40-byte header is
// both, and there the data decide: a JPEG stream starts with a start of image and a marker (FF D8
// FF). Compression 5 is a PNG stream.
enum class BmpStorage { Rows, Rle24, Jpeg, Png };

BmpStorage StorageOf(BmpDecode& d) {
    const BmpHeader& h = d.h;
    if (h.compression == 5) return BmpStorage::Png;
    if (h.compression != 4) return BmpStorage::Rows;
    if (h.headerSize > 64) return BmpStorage::Jpeg;
    if (h.headerSize == 40) {
        uint8_t soi[3] = {};
        const int64_t got = ReadSome(d.stream, soi, 3);
        d.stream.Seek(-got, soCurrent);
        if (got == 3 && soi[0] == 0xFF && soi[1] == 0xD8 && soi[2] == 0xFF) return BmpStorage::Jpeg;
    }
    // OS/2 run-length data, which only 24-bit pictures have; at other depths the compression is
    // refused with the rows.
    return h.bitCount == 24 ? BmpStorage::Rle24 : BmpStorage::Rows;
}

// A JPEG or PNG stream in place of the rows, decoded by its own reader at the stream's size (the
// record takes that size). A PNG's alpha channel is stated by the file, so it becomes the mask
// whatever the caller asks of the fourth byte of 32-bit rows.
void DecodeEmbeddedStream(BmpDecode& d, BmpStorage storage) {
    const char* kind = storage == BmpStorage::Jpeg ? "JPEG" : "PNG";
    if (d.dataSize <= 0) return d.progress.Abortf("no %s stream", kind);
    const std::unique_ptr<uint8_t[]> data = AllocateBytesUninit(d.dataSize);
    const int64_t got = ReadSome(d.stream, data.get(), d.dataSize);
    // The stream's own record, so that the caller's options (a JPEG scale, an EXIF thumbnail) do not
    // apply to it and its fields do not replace the bitmap's.
    TIOParamsVals inner(nullptr);
    if (storage == BmpStorage::Jpeg) {
        TBytesStream jpeg(data.get(), got);
        JPEGReadStream(jpeg, nullptr, d.bitmap, inner, d.progress, TJpegReadOptions{});
        if (!d.progress.Aborted() && d.bitmap.PixelFormat() != px24RGB) d.bitmap.ConvertTo(px24RGB);
    } else {
        ReadPngData(data.get(), got, d.bitmap, inner, false, d.progress, d.alphaMask, true);
    }
    if (d.progress.Aborted() || d.bitmap.Empty()) {
        d.bitmap.FreeImage();
        d.alphaMask.reset();
        return d.progress.Abortf("the %s stream of the pixel data cannot be decoded", kind);
    }
    d.params.Width = d.bitmap.Width();
    d.params.Height = d.bitmap.Height();
    d.params.BitsPerSample = 8;
    d.params.SamplesPerPixel = d.alphaMask ? 4 : 3;
}

// Where the pixel data start and how much of them the stream holds; the record's size fields.
void LocatePixelData(BmpDecode& d) {
    BmpHeader& h = d.h;
    h.topDown = h.height < 0;
    h.height = std::abs(h.height);
    d.params.Width = h.width;
    d.params.Height = h.height;
    if (h.dataOffset != 0) d.stream.SetPosition(h.start + h.dataOffset);
    const int64_t here = d.stream.GetPosition();
    d.dataStart = here;
    d.remaining = d.stream.Remaining();
    // The run-length data end at the block's end (or after the header's image size), never beyond
    // the stream; without either size the rest of the stream is taken.
    d.dataSize = h.blockSize > 0 ? h.blockSize - (here - h.start) : int64_t(h.imageSize);
    if (d.dataSize <= 0) d.dataSize = d.remaining;
    d.dataSize = std::min(d.dataSize, d.remaining);
}

}  // namespace

void BMPReadStream(TStream& Stream, TPXBitmap& Bitmap, int64_t BlockSize, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask,
                   bool IgnoreAlpha) {
    BmpDecode d{Stream, Bitmap, Params, Progress, AlphaMask, IgnoreAlpha, {}};
    d.h.blockSize = BlockSize;
    if (!ReadFileHeader(d)) return;
    if (!(d.h.headerSize == 12 ? ReadCoreHeader(d) : ReadInfoHeader(d))) return;
    if (d.h.compression == 0 || d.h.compression == 3) Params.BmpCompression = 0;
    if (d.h.compression == 1 || d.h.compression == 2) Params.BmpCompression = 1;
    // A height of INT_MIN has no positive counterpart: nothing sensible can be read.
    if (d.h.height == INT_MIN) return Progress.Abort("height -2147483648");
    LocatePixelData(d);
    // A picture without pixels is read for its header only; a load of one has failed.
    if (d.h.width <= 0 || d.h.height <= 0) {
        if (!HeaderOnly) Progress.Abortf("width %d, height %d", d.h.width, d.h.height);
        HeaderOnly = true;
    }
    SetSampleFields(Params, d.h.bitCount);
    if (HeaderOnly) return;
    d.rowLen = RowBytes4(d.h.width, d.h.bitCount);
    const BmpStorage storage = StorageOf(d);
    if (storage == BmpStorage::Jpeg || storage == BmpStorage::Png) return DecodeEmbeddedStream(d, storage);
    if (!CheckDecodable(d)) return;
    if (!IsRunLength(d.h)) CheckRowsPresent(d);

    d.native = Params.IsNativePixelFormat;
    TPXPixelFormat pf = px24RGB;
    if (d.h.bitCount == 1) pf = px1Bit;
    if ((d.h.bitCount == 4 || d.h.bitCount == 8) && d.native) pf = px8Palette;
    Bitmap.Allocate(d.h.width, d.h.height, pf, Progress.Limits());
    Progress.Per1 = 100.0 / d.h.height;
    d.table = FullTable(Params);
    switch (d.h.bitCount) {
        case 1:
            return Decode1Bit(d);
        case 4:
            return Decode4Bit(d);
        case 8:
            return Decode8Bit(d);
        case 16:
            return Decode16Bit(d);
        case 24:
            return Decode24Bit(d);
        case 32:
            return Decode32Bit(d);
        default:
            break;
    }
}

void BMPWriteStream(TStream& Stream, const TPXBitmap& Bitmap) {
    if (Bitmap.PixelFormat() != px24RGB || Bitmap.Empty())
        throw EWriteError("a bitmap is written from 24-bit pixels only");
    const TPXBitmap* alpha = Bitmap.AlphaChannelOrNull();
    const int32_t w = Bitmap.Width(), h = Bitmap.Height();
    const uint32_t headerSize = alpha ? 124 : 40;
    const int64_t rowLen = RowBytes4(w, alpha ? 32 : 24);
    const int64_t imageSize = CheckedMul(rowLen, h);
    if (imageSize < 0 || imageSize > int64_t(UINT32_MAX) - 14 - headerSize)
        throw EWriteError("the picture is too large for a bitmap file");
    std::vector<uint8_t> head;
    auto put16 = [&](uint32_t v) { head.insert(head.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) {
        head.insert(head.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    head.push_back('B');
    head.push_back('M');
    put32(uint32_t(14 + headerSize + imageSize));
    put32(0);
    put32(14 + headerSize);
    put32(headerSize);
    put32(uint32_t(w));
    put32(uint32_t(h));
    put16(1);
    put16(alpha ? 32 : 24);
    put32(alpha ? 3 : 0);  // bit fields, or none
    put32(uint32_t(imageSize));
    put32(2835);  // 72 dpi
    put32(2835);
    put32(0);
    put32(0);
    if (alpha) {
        for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) put32(mask);
        put32(0x73524742);                      // "sRGB"
        head.resize(head.size() + 36 + 12, 0);  // end points and gamma, unused with sRGB
        put32(4);                               // rendering intent: pictures
        head.resize(14 + headerSize, 0);        // no profile
    }
    Stream.WriteBuffer(head.data(), int64_t(head.size()));
    std::vector<uint8_t> row = AllocateBytes(rowLen);
    for (int32_t y = h - 1; y >= 0; --y) {
        const uint8_t* p = Bitmap.GetScanline(y);
        if (alpha) {
            const uint8_t* a = alpha->GetScanline(y);
            for (int32_t x = 0; x < w; ++x) {
                std::memcpy(&row[size_t(x) * 4], p + size_t(x) * 3, 3);
                row[size_t(x) * 4 + 3] = a[x];
            }
        } else {
            std::memcpy(row.data(), p, size_t(w) * 3);
        }
        Stream.WriteBuffer(row.data(), rowLen);
    }
}

}  // namespace zv
