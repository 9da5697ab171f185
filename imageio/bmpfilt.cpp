// Windows and OS/2 bitmaps, and the icons and cursors whose images are bitmaps. The file runs above
// 800 lines because the icon reader decodes its images with the bitmap reader's private steps
// (header fields, colour tables, bounded reads) and keeps them private with it.

#include "imageio/bmpfilt.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageio/pngfilt.h"
#include "platform/classes/allocgate.h"
#include "platform/graphics/channelwiden.h"

namespace zv {

namespace {

// A picture whose stored pixels would need more than this many times the bytes the stream holds
// cannot be a truncated file any more: it is refused before anything is allocated.
constexpr int64_t kMaxDataShortfall = 1024;
// One run-length command reaches at most 255 x 255 pixels (a delta of four bytes): pictures whose
// run-length data could not reach their pixels are refused the same way.
constexpr int64_t kMaxRlePixelsPerByte = 16384;

uint16_t LE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t LE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t SLE32(const uint8_t* p) {
    return static_cast<int32_t>(LE32(p));
}

// Pixels per metre to dots per inch, rounded to the nearest (halves to even); 0 stands for "none".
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

// The colour map as a full 256-entry table: indexes beyond the file's palette read black.
using ColorTable = std::array<TRGB, 256>;
ColorTable FullTable(const TIOParamsVals& params) {
    ColorTable t{};
    const int32_t n = std::min<int32_t>(params.ColorMapCount, 256);
    for (int32_t i = 0; i < n; ++i) t[size_t(i)] = params.ColorMap[size_t(i)];
    return t;
}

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

// Reads up to count bytes; returns how many came.
int64_t ReadSome(TStream& s, void* dst, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = s.Read(dst, count);
    return got > 0 ? got : 0;
}

// Progress before stored row k, and the abort poll.
bool RowStep(TPXProgressRecord& progress, int32_t k) {
    progress.Report(static_cast<int32_t>(std::trunc(k * progress.Per1)));
    return !progress.Aborted();
}

int32_t BufferRow(int32_t stored, int32_t height, bool topDown) {
    return topDown ? stored : height - 1 - stored;
}

// Run-length decoding shared by the four decoders: RLE4 or RLE8 commands (Windows BMP), written as
// palette indexes or as colour-map colours.
template <bool Rle4, bool ToRGB>
void DecodeRLE(TPXBitmap& bitmap, const uint8_t* data, int64_t size, const TRGB* colorMap, int32_t colorMapCount,
               TPXProgressRecord& progress, bool topDown) {
    const int32_t width = bitmap.Width();
    const int32_t height = bitmap.Height();
    if (width <= 0 || height <= 0 || data == nullptr) return;
    ColorTable table{};
    if (ToRGB && colorMap != nullptr) {
        for (int32_t i = 0; i < std::min<int32_t>(colorMapCount, 256); ++i) table[size_t(i)] = colorMap[i];
    }
    int32_t r = 0;
    int64_t x = 0;
    uint8_t* row = bitmap.GetScanline(BufferRow(0, height, topDown));
    auto put = [&](uint8_t index) {
        int64_t col = x++;
        if (col >= width) {
            // RLE4 drops pixels past the row end; RLE8 keeps the last one in the last column.
            if (Rle4) return;
            col = width - 1;
        }
        if (row == nullptr) return;
        if (ToRGB) {
            const TRGB c = table[index];
            uint8_t* p = row + col * 3;
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        } else {
            row[col] = index;
        }
    };
    int64_t i = 0;
    while (i + 1 < size) {
        const uint8_t n = data[i];
        const uint8_t c = data[i + 1];
        i += 2;
        if (n > 0) {
            for (int32_t k = 0; k < n; ++k) {
                if (Rle4) {
                    put((k & 1) ? (c & 0x0F) : (c >> 4));
                } else {
                    put(c);
                }
            }
            continue;
        }
        if (c == 0) {  // end of line
            if (++r >= height) return;
            x = 0;
            row = bitmap.GetScanline(BufferRow(r, height, topDown));
            progress.Report(static_cast<int32_t>(std::trunc((r + 1) * progress.Per1)));
            if (progress.Aborted()) return;
        } else if (c == 1) {  // end of bitmap
            return;
        } else if (c == 2) {  // delta
            if (i + 1 >= size) return;
            x += data[i];
            const int32_t dy = data[i + 1];
            i += 2;
            if (dy != 0) {
                r += dy;
                if (r >= height) return;
                row = bitmap.GetScanline(BufferRow(r, height, topDown));
            }
        } else {  // absolute run of c pixels
            const int64_t bytes = Rle4 ? (c / 2 + c % 2) : c;
            const int64_t avail = std::min<int64_t>(bytes, size - i);
            for (int32_t k = 0; k < c; ++k) {
                const int64_t b = Rle4 ? k / 2 : k;
                if (b >= avail) return;
                const uint8_t v = data[i + b];
                if (Rle4) {
                    put((k & 1) ? (v & 0x0F) : (v >> 4));
                } else {
                    put(v);
                }
            }
            i += bytes + (bytes & 1);
        }
    }
}

}  // namespace

void BMPDecodeRLE4ToIndex(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, TPXProgressRecord& Progress,
                          bool TopDown) {
    DecodeRLE<true, false>(Bitmap, Data, Size, nullptr, 0, Progress, TopDown);
}
void BMPDecodeRLE8ToIndex(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, TPXProgressRecord& Progress,
                          bool TopDown) {
    DecodeRLE<false, false>(Bitmap, Data, Size, nullptr, 0, Progress, TopDown);
}
void BMPDecodeRLE4ToRGB(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, const TRGB* ColorMap,
                        int32_t ColorMapCount, TPXProgressRecord& Progress, bool TopDown) {
    DecodeRLE<true, true>(Bitmap, Data, Size, ColorMap, ColorMapCount, Progress, TopDown);
}
void BMPDecodeRLE8ToRGB(TPXBitmap& Bitmap, const uint8_t* Data, int64_t Size, const TRGB* ColorMap,
                        int32_t ColorMapCount, TPXProgressRecord& Progress, bool TopDown) {
    DecodeRLE<false, true>(Bitmap, Data, Size, ColorMap, ColorMapCount, Progress, TopDown);
}

void BMPReadStream(TStream& Stream, TPXBitmap& Bitmap, int64_t BlockSize, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask,
                   bool IgnoreAlpha) {
    const int64_t start = Stream.GetPosition();
    uint8_t fh[14] = {};
    if (ReadSome(Stream, fh, 14) != 14 || fh[0] != 'B' || fh[1] != 'M') {
        Progress.Abort();
        return;
    }
    const uint32_t fileSize = LE32(fh + 2);
    const uint32_t dataOffset = LE32(fh + 10);
    if (fileSize != 0 && BlockSize <= 0) BlockSize = fileSize;

    uint8_t sizeBytes[4] = {};
    const int64_t peeked = ReadSome(Stream, sizeBytes, 4);
    Stream.Seek(-peeked, soCurrent);
    const uint32_t headerSize = LE32(sizeBytes);
    Params.FreeColorMap();

    int32_t width = 0;
    int32_t height = 0;
    int32_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
    bool haveMasks = false;
    if (headerSize == 12) {
        uint8_t h[12] = {};
        ReadSome(Stream, h, 12);
        width = LE16(h + 4);
        height = LE16(h + 6);
        bitCount = LE16(h + 10);
        Params.BmpVersion = 2;
        Params.SetDpiX(DefaultDpiX);
        Params.SetDpiY(DefaultDpiY);
        if (bitCount <= 8) {
            const int32_t n = 1 << bitCount;
            std::vector<uint8_t> pal(size_t(n) * 3);
            ReadSome(Stream, pal.data(), int64_t(pal.size()));
            std::vector<TRGB> map(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                map[size_t(i)] = TRGB{pal[size_t(i) * 3], pal[size_t(i) * 3 + 1], pal[size_t(i) * 3 + 2]};
            Params.SetColorMap(map.data(), n);
        }
    } else {
        uint8_t h[64] = {};
        const int64_t take = std::min<int64_t>(headerSize, 64);
        ReadSome(Stream, h, take);
        if (headerSize > 64) Stream.Seek(int64_t(headerSize) - 64, soCurrent);
        width = SLE32(h + 4);
        height = SLE32(h + 8);
        bitCount = LE16(h + 14);
        compression = LE32(h + 16);
        imageSize = LE32(h + 20);
        Params.BmpVersion = headerSize == 40 ? 1 : (headerSize == 64 ? 3 : 0);
        SetDpiFromHeader(Params, SLE32(h + 24), SLE32(h + 28));
        uint32_t colorsUsed = LE32(h + 32);
        if (colorsUsed > 256) colorsUsed = 0;
        if (colorsUsed == 0 && bitCount <= 8) colorsUsed = 1u << bitCount;
        if (compression == 3 || compression == 6) {
            // Version 2 and later info headers carry the masks themselves (alpha from version 3 on);
            // after a 40-byte header they follow it, before the palette.
            if (headerSize >= 52) {
                for (int k = 0; k < 3; ++k) masks[size_t(k)] = LE32(h + 40 + 4 * k);
                if (headerSize >= 56) masks[3] = LE32(h + 52);
            } else {
                uint8_t m[16] = {};
                const int32_t n = compression == 6 ? 16 : 12;
                ReadSome(Stream, m, n);
                for (int k = 0; k < n / 4; ++k) masks[size_t(k)] = LE32(m + 4 * k);
            }
            haveMasks = true;
        }
        if (colorsUsed != 0) {
            std::vector<uint8_t> pal(size_t(colorsUsed) * 4);
            ReadSome(Stream, pal.data(), int64_t(pal.size()));
            std::vector<TRGB> map(colorsUsed);
            for (uint32_t i = 0; i < colorsUsed; ++i) map[i] = TRGB{pal[i * 4], pal[i * 4 + 1], pal[i * 4 + 2]};
            Params.SetColorMap(map.data(), int32_t(colorsUsed));
        }
    }
    if (compression == 0 || compression == 3) Params.BmpCompression = 0;
    if (compression == 1 || compression == 2) Params.BmpCompression = 1;

    // A height of INT_MIN has no positive counterpart: nothing sensible can be read.
    if (height == INT_MIN) {
        Progress.Abort();
        return;
    }
    const bool topDown = height < 0;
    height = std::abs(height);
    Params.Width = width;
    Params.Height = height;

    if (dataOffset != 0) Stream.SetPosition(start + dataOffset);
    const int64_t here = Stream.GetPosition();
    const int64_t remaining = Stream.Remaining();
    // The run-length data end at the block's end (or after the header's image size), never beyond
    // the stream; without either size the rest of the stream is taken.
    int64_t dataSize = BlockSize > 0 ? BlockSize - (here - start) : int64_t(imageSize);
    if (dataSize <= 0) dataSize = remaining;
    dataSize = std::min(dataSize, remaining);

    // A picture without pixels is read for its header only; a load of one has failed.
    if (width <= 0 || height <= 0) {
        if (!HeaderOnly) Progress.Abort();
        HeaderOnly = true;
    }

    // Bits per sample and samples per pixel by bit count; other bit counts leave them.
    switch (bitCount) {
        case 1:
            Params.BitsPerSample = 1;
            Params.SamplesPerPixel = 1;
            break;
        case 4:
            Params.BitsPerSample = 4;
            Params.SamplesPerPixel = 1;
            break;
        case 8:
            Params.BitsPerSample = 8;
            Params.SamplesPerPixel = 1;
            break;
        case 16:
            Params.BitsPerSample = 5;
            Params.SamplesPerPixel = 3;
            break;
        case 24:
            Params.BitsPerSample = 8;
            Params.SamplesPerPixel = 3;
            break;
        case 32:
            Params.BitsPerSample = 8;
            Params.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
    if (HeaderOnly) return;

    const bool rle = (bitCount == 8 && compression == 1) || (bitCount == 4 && compression == 2);
    const bool supported =
        (bitCount == 1 && compression == 0) || (bitCount == 4 && (compression == 0 || compression == 2)) ||
        (bitCount == 8 && (compression == 0 || compression == 1)) || bitCount == 16 || bitCount == 24 || bitCount == 32;
    const int64_t rowLen = RowBytes4(width, bitCount);
    // Nothing to decode (an unknown layout, no data, a picture over the pixel budget, or data far too
    // short for the picture) is a failed read, not an empty picture.
    if (!supported || !WithinPixelBudget(width, height) || dataSize <= 0 ||
        (!rle && CheckedMul(rowLen, height) > CheckedMul(remaining, kMaxDataShortfall)) ||
        (rle && int64_t(width) * height > (dataSize + 16) * kMaxRlePixelsPerByte)) {
        Progress.Abort();
        return;
    }

    const bool native = Params.IsNativePixelFormat;
    TPXPixelFormat pf = px24RGB;
    if (bitCount == 1) pf = px1Bit;
    if ((bitCount == 4 || bitCount == 8) && native) pf = px8Palette;
    Bitmap.Allocate(width, height, pf);
    Progress.Per1 = 100.0 / height;
    const ColorTable table = FullTable(Params);
    auto copyPalette = [&] {
        for (int32_t i = 0; i < Params.ColorMapCount && i < 256; ++i) Bitmap.SetPaletteColor(i, table[size_t(i)]);
    };

    switch (bitCount) {
        case 1: {
            for (int32_t k = 0; k < height; ++k) {
                if (!RowStep(Progress, k)) break;
                uint8_t* row = Bitmap.GetScanline(BufferRow(k, height, topDown));
                if (ReadSome(Stream, row, rowLen) < rowLen) break;
            }
            const bool whiteBlack =
                Params.ColorMapCount == 2 && table[0] == TRGB{255, 255, 255} && table[1] == TRGB{0, 0, 0};
            if (whiteBlack) {
                // A set bit means white in the buffer, so a white-first palette is inverted.
                for (int32_t y = 0; y < height; ++y) {
                    uint8_t* row = Bitmap.GetScanline(y);
                    for (int32_t i = 0; i < Bitmap.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
                }
            } else if (Params.ColorMapCount >= 1) {
                // Other colours keep their bits; the buffer's palette carries the colours. A palette of
                // one colour gives that colour to clear bits and black to set ones.
                Bitmap.SetPaletteColor(0, table[0]);
                Bitmap.SetPaletteColor(1, table[1]);
                Bitmap.SetPaletteUsed(2);
            }
            break;
        }
        case 4: {
            if (native) copyPalette();
            if (compression == 2) {
                // The decoder reads only the got bytes that were read.
                const std::unique_ptr<uint8_t[]> data = AllocateBytesUninit(dataSize);
                const int64_t got = ReadSome(Stream, data.get(), dataSize);
                if (native) {
                    Bitmap.SetPaletteUsed(16);
                    BMPDecodeRLE4ToIndex(Bitmap, data.get(), got, Progress, topDown);
                } else {
                    BMPDecodeRLE4ToRGB(Bitmap, data.get(), got, table.data(), 256, Progress, topDown);
                }
                break;
            }
            if (native) Bitmap.SetPaletteUsed(16);
            std::vector<uint8_t> line = AllocateBytes(rowLen + 32);
            for (int32_t k = 0; k < height; ++k) {
                if (!RowStep(Progress, k)) break;
                if (ReadSome(Stream, line.data(), rowLen) == 0) break;
                uint8_t* row = Bitmap.GetScanline(BufferRow(k, height, topDown));
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t v = line[size_t(x / 2)];
                    const uint8_t idx = (x & 1) ? (v & 0x0F) : (v >> 4);
                    if (native) {
                        row[x] = idx;
                    } else {
                        const TRGB c = table[idx];
                        row[x * 3] = c.b;
                        row[x * 3 + 1] = c.g;
                        row[x * 3 + 2] = c.r;
                    }
                }
            }
            break;
        }
        case 8: {
            if (native) copyPalette();
            if (compression == 1) {
                // The decoder reads only the got bytes that were read.
                const std::unique_ptr<uint8_t[]> data = AllocateBytesUninit(dataSize);
                const int64_t got = ReadSome(Stream, data.get(), dataSize);
                if (native) {
                    Bitmap.SetPaletteUsed(256);
                    BMPDecodeRLE8ToIndex(Bitmap, data.get(), got, Progress, topDown);
                } else {
                    BMPDecodeRLE8ToRGB(Bitmap, data.get(), got, table.data(), 256, Progress, topDown);
                }
                break;
            }
            if (native) Bitmap.SetPaletteUsed(256);
            // The whole pixel data in one read (as far as the stream holds it).
            const int64_t total = std::min(CheckedMul(rowLen, height), remaining);
            // Fresh pages: a last row the file cuts short reads zero past the cut, as before.
            TPixelStore data = AllocatePixels(total);
            const int64_t got = ReadSome(Stream, data.data(), total);
            for (int32_t k = 0; k < height; ++k) {
                if (!RowStep(Progress, k)) break;
                if (int64_t(k) * rowLen >= got) break;
                const uint8_t* src = data.data() + int64_t(k) * rowLen;
                const int64_t avail = std::min<int64_t>(width, got - int64_t(k) * rowLen);
                uint8_t* row = Bitmap.GetScanline(BufferRow(k, height, topDown));
                if (native) {
                    std::memcpy(row, src, size_t(avail));
                } else {
                    for (int64_t x = 0; x < avail; ++x) {
                        const TRGB c = table[src[x]];
                        row[x * 3] = c.b;
                        row[x * 3 + 1] = c.g;
                        row[x * 3 + 2] = c.r;
                    }
                }
            }
            break;
        }
        case 16: {
            if (!haveMasks || compression != 3) masks = {0x7C00, 0x03E0, 0x001F, 0};
            const Channel cr = MakeChannel(masks[0]), cg = MakeChannel(masks[1]), cb = MakeChannel(masks[2]);
            std::vector<uint8_t> line = AllocateBytes(rowLen);
            for (int32_t k = 0; k < height; ++k) {
                if (!RowStep(Progress, k)) break;
                if (ReadSome(Stream, line.data(), rowLen) == 0) break;
                uint8_t* row = Bitmap.GetScanline(BufferRow(k, height, topDown));
                for (int32_t x = 0; x < width; ++x) {
                    const uint32_t p = LE16(line.data() + x * 2);
                    row[x * 3] = Extract(p, cb);
                    row[x * 3 + 1] = Extract(p, cg);
                    row[x * 3 + 2] = Extract(p, cr);
                }
            }
            break;
        }
        case 24: {
            for (int32_t k = 0; k < height; ++k) {
                if (!RowStep(Progress, k)) break;
                uint8_t* row = Bitmap.GetScanline(BufferRow(k, height, topDown));
                if (ReadSome(Stream, row, rowLen) < rowLen) break;
            }
            break;
        }
        case 32: {
            // Bit fields that are not the plain blue-green-red byte order are decoded by their masks.
            // An alpha mask that the header states (version 4 and 5 headers, as ImageMagick and Pillow
            // write them) gives alpha whatever the caller asks; without one the fourth byte is alpha
            // only when the caller wants it, and only for the plain byte order.
            const bool byMasks =
                haveMasks && !(masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF);
            const Channel cr = MakeChannel(masks[0]), cg = MakeChannel(masks[1]), cb = MakeChannel(masks[2]),
                          ca = MakeChannel(masks[3]);
            const bool alphaByMask = haveMasks && ca.width > 0;
            const bool wantAlpha = alphaByMask || (!IgnoreAlpha && !byMasks);
            if (wantAlpha) {
                if (!AlphaMask) AlphaMask = std::make_unique<TPXMask>();
                AlphaMask->Allocate(width, height, 8);
                AlphaMask->Fill(255);
            }
            bool anyAlpha = false;
            std::vector<uint8_t> line = AllocateBytes(rowLen);
            for (int32_t k = 0; k < height; ++k) {
                if (!RowStep(Progress, k)) break;
                if (ReadSome(Stream, line.data(), rowLen) == 0) break;
                const int32_t y = BufferRow(k, height, topDown);
                uint8_t* row = Bitmap.GetScanline(y);
                uint8_t* alpha = wantAlpha ? AlphaMask->Scanline(y) : nullptr;
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* s = line.data() + x * 4;
                    if (byMasks) {
                        const uint32_t p = LE32(s);
                        row[x * 3] = Extract(p, cb);
                        row[x * 3 + 1] = Extract(p, cg);
                        row[x * 3 + 2] = Extract(p, cr);
                    } else {
                        row[x * 3] = s[0];
                        row[x * 3 + 1] = s[1];
                        row[x * 3 + 2] = s[2];
                    }
                    if (alpha) alpha[x] = alphaByMask ? Extract(LE32(s), ca) : s[3];
                    if (alpha && alpha[x] != 0) anyAlpha = true;
                }
            }
            if (wantAlpha) {
                // Files whose fourth bytes are all 0 (the common "unused" byte) or all 255 are opaque.
                AlphaMask->SyncFull();
                if (!anyAlpha || AlphaMask->Full) AlphaMask.reset();
            }
            break;
        }
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Icons and cursors

namespace {

#pragma pack(push, 1)
struct IconDirEntry {
    uint8_t width;
    uint8_t height;
    uint8_t colorCount;
    uint8_t reserved;
    uint16_t planes;    // cursor: hot-spot x
    uint16_t bitCount;  // cursor: hot-spot y
    uint32_t bytesInRes;
    uint32_t imageOffset;
};
#pragma pack(pop)
static_assert(sizeof(IconDirEntry) == 16);

IconDirEntry ParseEntry(const uint8_t* p) {
    IconDirEntry e{};
    e.width = p[0];
    e.height = p[1];
    e.colorCount = p[2];
    e.reserved = p[3];
    e.planes = LE16(p + 4);
    e.bitCount = LE16(p + 6);
    e.bytesInRes = LE32(p + 8);
    e.imageOffset = LE32(p + 12);
    return e;
}

// The bits needed for that many colours: the smallest b with 2^b >= count.
int32_t BitsForColors(int32_t count) {
    int32_t b = 0;
    while ((1 << b) < count) ++b;
    return b;
}

bool ProbeIconDirectory(TStream& stream, uint16_t type) {
    const int64_t pos = stream.GetPosition();
    bool ok = false;
    if (stream.GetSize() > 22) {
        uint8_t h[6] = {};
        if (ReadSome(stream, h, 6) == 6 && LE16(h) == 0 && LE16(h + 2) == type && LE16(h + 4) != 0) {
            ok = true;
            const int32_t count = LE16(h + 4);
            for (int32_t i = 0; i < count && ok; ++i) {
                uint8_t e[16];
                if (ReadSome(stream, e, 16) != 16) {
                    ok = false;
                    break;
                }
                const IconDirEntry entry = ParseEntry(e);
                // Image offsets count from the start of the icon, which need not be the start of the stream.
                if (entry.reserved != 0 || entry.bytesInRes == 0 || entry.imageOffset < stream.GetPosition() - pos)
                    ok = false;
            }
        }
    }
    stream.SetPosition(pos);
    return ok;
}

// A directory's width or height byte of 0 stands for 256 pixels.
int32_t EntrySide(uint8_t v) {
    return v == 0 ? 256 : v;
}

// The directory read once, its images listed in the parameters, and the widest chosen.
struct IconChoice {
    IconDirEntry entry{};
    bool found = false;
};

IconChoice ReadIconDirectory(TStream& Stream, TIOParamsVals& Params, int32_t count, bool cursor) {
    IconChoice choice;
    // Every entry must be inside the stream.
    std::vector<uint8_t> dir = AllocateBytes(int64_t(count) * 16);
    const int64_t dirGot = ReadSome(Stream, dir.data(), int64_t(dir.size()));
    const int32_t entries = static_cast<int32_t>(dirGot / 16);

    for (auto& s : Params.IcoSizes) s = {0, 0};
    Params.IcoBitCount.fill(0);
    int32_t listed = 0;
    int32_t chosen = -1;
    int32_t chosenWidth = -1;
    for (int32_t i = 0; i < entries && listed < 16; ++i) {
        const IconDirEntry e = ParseEntry(dir.data() + i * 16);
        const int32_t w = EntrySide(e.width);
        Params.IcoSizes[size_t(listed)] = {w, EntrySide(e.height)};
        const int32_t entryBits = cursor ? 0 : e.bitCount;
        Params.IcoBitCount[size_t(listed)] =
            entryBits != 0 ? entryBits : (e.colorCount != 0 ? BitsForColors(e.colorCount) : 24);
        if (w >= chosenWidth) {
            chosenWidth = w;
            chosen = listed;
            choice.entry = e;
            choice.found = true;
        }
        ++listed;
    }
    if (choice.found) Params.SetImageIndex(chosen);
    return choice;
}

// A PNG-compressed entry (as icons of 256 pixels are stored): decoded by the PNG reader, its alpha
// channel becoming the icon's mask.
void ReadPngIconEntry(TStream& Stream, const IconDirEntry& entry, TPXBitmap& Bitmap, TIOParamsVals& Params,
                      bool HeaderOnly, TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask,
                      bool IgnoreAlpha) {
    const int64_t size = std::min<int64_t>(entry.bytesInRes, Stream.Remaining());
    // The PNG reader sees only the got bytes that were read.
    const std::unique_ptr<uint8_t[]> data = AllocateBytesUninit(size);
    const int64_t got = ReadSome(Stream, data.get(), size);
    TBytesStream png(data.get(), got);
    const bool native = Params.IsNativePixelFormat;
    Params.IsNativePixelFormat = false;
    PNGReadStream(png, Bitmap, Params, Progress, HeaderOnly);
    Params.IsNativePixelFormat = native;
    if (HeaderOnly || Progress.Aborted() || Bitmap.Empty()) return;
    if (Bitmap.PixelFormat() != px24RGB) Bitmap.ConvertTo(px24RGB);
    const TPXBitmap* alpha = Bitmap.AlphaChannelOrNull();
    if (!IgnoreAlpha && alpha != nullptr && !Bitmap.IsAlphaOpaque()) {
        if (!AlphaMask) AlphaMask = std::make_unique<TPXMask>();
        AlphaMask->Allocate(Bitmap.Width(), Bitmap.Height(), 8);
        for (int32_t y = 0; y < Bitmap.Height(); ++y)
            std::memcpy(AlphaMask->Scanline(y), alpha->GetScanline(y), size_t(Bitmap.Width()));
        AlphaMask->SyncFull();
        if (AlphaMask->Full) AlphaMask.reset();
    }
    Bitmap.RemoveAlphaChannel();
}

// The icon image's own header: its size (the height counts the colour and the AND bitmaps
// together), depth, resolution and colour map. Returns false when the entry cannot be read.
struct IconImageHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitCount = 0;
};

bool ReadIconImageHeader(TStream& Stream, const IconDirEntry& entry, TIOParamsVals& Params, bool cursor,
                         IconImageHeader& h) {
    uint8_t ih[40] = {};
    if (ReadSome(Stream, ih, 40) < 40) return false;
    const int32_t hdrWidth = SLE32(ih + 4);
    const int32_t hdrHeight = SLE32(ih + 8);
    SetDpiFromHeader(Params, std::max(0, SLE32(ih + 24)), std::max(0, SLE32(ih + 28)));

    h.bitCount = LE16(ih + 14);
    if (h.bitCount == 0 && !cursor) h.bitCount = entry.bitCount;
    if (h.bitCount == 0 && entry.colorCount != 0) h.bitCount = BitsForColors(entry.colorCount);
    if (h.bitCount == 0) return false;

    // The image's header knows its size; the directory's bytes are only a hint (0 means 256, and
    // some writers put the doubled height there).
    h.width = hdrWidth > 0 && hdrWidth <= 4096 ? hdrWidth : EntrySide(entry.width);
    h.height = hdrHeight > 1 && hdrHeight <= 8192 ? hdrHeight / 2 : EntrySide(entry.height);

    Params.FreeColorMap();
    if (h.bitCount <= 8) {
        const int32_t n = 1 << h.bitCount;
        std::vector<uint8_t> pal(size_t(n) * 4);
        ReadSome(Stream, pal.data(), int64_t(pal.size()));
        std::vector<TRGB> map(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            map[size_t(i)] = TRGB{pal[size_t(i) * 4], pal[size_t(i) * 4 + 1], pal[size_t(i) * 4 + 2]};
        Params.SetColorMap(map.data(), n);
        Params.BitsPerSample = h.bitCount;
        Params.SamplesPerPixel = 1;
    } else if (h.bitCount == 32) {
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = 4;
    } else {
        Params.BitsPerSample = 8;
        Params.SamplesPerPixel = 3;
    }
    Params.Width = h.width;
    Params.Height = h.height;
    return true;
}

// The AND mask of an icon image: one bit per pixel, rows bottom-up and padded to four bytes.
class IconAndMask {
public:
    IconAndMask(TStream& stream, int32_t width, int32_t height) : row_(RowBytes4(width, 1)) {
        const int64_t bytes = row_ * height;
        complete_ = stream.Remaining() >= bytes;
        bits_ = AllocateBytes(bytes);
        bits_.resize(size_t(ReadSome(stream, bits_.data(), bytes)));
    }
    bool Complete() const { return complete_; }
    // Pixel x of stored row k is transparent (or inverted).
    bool Masked(int32_t k, int32_t x) const {
        const int64_t at = int64_t(k) * row_ + x / 8;
        return at < int64_t(bits_.size()) && (bits_[size_t(at)] & (0x80 >> (x & 7))) != 0;
    }

private:
    int64_t row_;
    bool complete_ = false;
    std::vector<uint8_t> bits_;
};

void ReadIconPixels(TStream& Stream, TPXBitmap& Bitmap, const TIOParamsVals& Params, const IconImageHeader& h,
                    TPXMask* alphaMask, bool cursor) {
    const int32_t width = h.width;
    const int32_t height = h.height;
    const int32_t bitCount = h.bitCount;
    const TRGB background = cursor ? Params.CurBackground : Params.IcoBackground;
    const ColorTable table = FullTable(Params);
    const int64_t colorRow = RowBytes4(width, bitCount);
    auto setAlpha = [&](int32_t x, int32_t y, uint8_t v) {
        if (alphaMask) alphaMask->SetPixel(x, y, v);
    };

    if (bitCount == 1 || bitCount == 24) {
        for (int32_t k = 0; k < height; ++k) {
            uint8_t* row = Bitmap.GetScanline(height - 1 - k);
            if (ReadSome(Stream, row, colorRow) < colorRow) break;
        }
        const IconAndMask andMask(Stream, width, height);
        const bool whiteBackground = background == TRGB{255, 255, 255};
        for (int32_t k = 0; k < height; ++k) {
            const int32_t y = height - 1 - k;
            uint8_t* row = Bitmap.GetScanline(y);
            for (int32_t x = 0; x < width; ++x) {
                if (!andMask.Masked(k, x)) continue;
                setAlpha(x, y, 0);
                if (bitCount == 1) {
                    // Transparent pixels (colour 0) turn white and inverting ones (colour 1) black on a
                    // white background; otherwise they keep their stored bit.
                    if (whiteBackground) row[x / 8] ^= static_cast<uint8_t>(0x80 >> (x & 7));
                } else {
                    row[x * 3] = background.b;
                    row[x * 3 + 1] = background.g;
                    row[x * 3 + 2] = background.r;
                }
            }
        }
    } else if (bitCount == 4 || bitCount == 8) {
        const int64_t total = colorRow * height;
        std::vector<uint8_t> colors = AllocateBytes(total);
        const int64_t n = ReadSome(Stream, colors.data(), total);
        const IconAndMask andMask(Stream, width, height);
        for (int32_t k = 0; k < height; ++k) {
            const int64_t rowStart = int64_t(k) * colorRow;
            if (rowStart >= n) break;
            const int32_t y = height - 1 - k;
            uint8_t* row = Bitmap.GetScanline(y);
            const uint8_t* src = colors.data() + rowStart;
            for (int32_t x = 0; x < width; ++x) {
                TRGB c;
                if (andMask.Masked(k, x)) {
                    c = background;
                    setAlpha(x, y, 0);
                } else {
                    const uint8_t idx = bitCount == 8 ? src[x] : ((x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4));
                    c = table[idx];
                }
                row[x * 3] = c.b;
                row[x * 3 + 1] = c.g;
                row[x * 3 + 2] = c.r;
            }
        }
    } else {  // 32 bits
        std::vector<uint8_t> line = AllocateBytes(int64_t(width) * 4);
        bool anyAlpha = false;
        for (int32_t k = 0; k < height; ++k) {
            if (ReadSome(Stream, line.data(), int64_t(width) * 4) == 0) break;
            const int32_t y = height - 1 - k;
            uint8_t* row = Bitmap.GetScanline(y);
            for (int32_t x = 0; x < width; ++x) {
                row[x * 3] = line[size_t(x) * 4];
                row[x * 3 + 1] = line[size_t(x) * 4 + 1];
                row[x * 3 + 2] = line[size_t(x) * 4 + 2];
                const uint8_t a = line[size_t(x) * 4 + 3];
                anyAlpha |= a != 0;
                setAlpha(x, y, a);
            }
        }
        // A real alpha channel keeps its smooth edges; only an image whose alpha bytes are all zero
        // (an older writer's unused byte) takes its transparency from a complete AND mask.
        const IconAndMask andMask(Stream, width, height);
        if (alphaMask && !anyAlpha && andMask.Complete()) {
            for (int32_t k = 0; k < height; ++k) {
                for (int32_t x = 0; x < width; ++x)
                    alphaMask->SetPixel(x, height - 1 - k, andMask.Masked(k, x) ? 0 : 255);
            }
        }
    }
}

// Reads the icon or cursor directory, picks the widest image and decodes it with its AND mask, or
// as PNG when the entry holds a PNG file.
void ReadIconFile(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                  TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha, bool cursor) {
    const int64_t start = Stream.GetPosition();
    uint8_t h[6] = {};
    const int64_t got = ReadSome(Stream, h, 6);
    if (got >= 2 && h[0] == 'B' && h[1] == 'M') {
        Stream.SetPosition(start);
        BMPReadStream(Stream, Bitmap, Stream.GetSize(), Params, Progress, HeaderOnly, AlphaMask, IgnoreAlpha);
        return;
    }
    const int32_t count = got == 6 ? LE16(h + 4) : 0;
    int32_t& imageIndex = cursor ? Params.CurImageIndex : Params.IcoImageIndex;
    // Nothing can be read from an empty directory or for an index outside it.
    if (count == 0 || imageIndex < 0 || imageIndex >= count) {
        Progress.Abort();
        return;
    }
    const IconChoice choice = ReadIconDirectory(Stream, Params, count, cursor);
    if (!choice.found) {
        Progress.Abort();
        return;
    }
    const IconDirEntry& entry = choice.entry;
    if (cursor) {
        Params.CurXHotSpot = entry.planes;
        Params.CurYHotSpot = entry.bitCount;
    }

    Stream.SetPosition(start + entry.imageOffset);
    uint8_t sig[8] = {};
    if (ReadSome(Stream, sig, 8) == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0) {
        Stream.SetPosition(start + entry.imageOffset);
        ReadPngIconEntry(Stream, entry, Bitmap, Params, HeaderOnly, Progress, AlphaMask, IgnoreAlpha);
        return;
    }
    Stream.SetPosition(start + entry.imageOffset);
    IconImageHeader ih;
    if (!ReadIconImageHeader(Stream, entry, Params, cursor, ih)) {
        Progress.Abort();
        return;
    }
    if (HeaderOnly) return;

    const int32_t bitCount = ih.bitCount;
    if ((bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) ||
        !WithinPixelBudget(ih.width, ih.height)) {
        Progress.Abort();
        return;
    }
    Bitmap.Allocate(ih.width, ih.height, bitCount == 1 ? px1Bit : px24RGB);
    if (!IgnoreAlpha) {
        if (!AlphaMask) AlphaMask = std::make_unique<TPXMask>();
        AlphaMask->Allocate(ih.width, ih.height, 8);
        AlphaMask->Fill(255);
        AlphaMask->Full = false;
    }
    ReadIconPixels(Stream, Bitmap, Params, ih, IgnoreAlpha ? nullptr : AlphaMask.get(), cursor);
    if (!IgnoreAlpha) {
        AlphaMask->SyncFull();
        if (AlphaMask->Full) AlphaMask.reset();
    }
}

}  // namespace

void ICOReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha) {
    ReadIconFile(Stream, Bitmap, Params, HeaderOnly, Progress, AlphaMask, IgnoreAlpha, false);
}

void CURReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha) {
    ReadIconFile(Stream, Bitmap, Params, HeaderOnly, Progress, AlphaMask, IgnoreAlpha, true);
}

bool IsICO(TStream& Stream) {
    return ProbeIconDirectory(Stream, 1);
}
bool IsCUR(TStream& Stream) {
    return ProbeIconDirectory(Stream, 2);
}

}  // namespace zv
