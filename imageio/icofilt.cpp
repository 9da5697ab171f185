// Icons and cursors: the directory, the choice of its widest image, and the images, which are
// bitmaps (read with the bitmap reader's steps) or PNG datastreams, each with its AND mask.

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "imageio/bmpfilt.h"
#include "imageio/bmpshared.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

namespace zv {

using namespace bmp;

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

// The directory entry at pos of a directory read whole.
IconDirEntry ParseEntry(const TLEByteReader& r, uint64_t pos) {
    IconDirEntry e{};
    e.width = r.U8(pos);
    e.height = r.U8(pos + 1);
    e.colorCount = r.U8(pos + 2);
    e.reserved = r.U8(pos + 3);
    e.planes = r.U16(pos + 4);
    e.bitCount = r.U16(pos + 6);
    e.bytesInRes = r.U32(pos + 8);
    e.imageOffset = r.U32(pos + 12);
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
        const TLEStreamRecord h(stream, 6);
        if (h.Complete() && h.U16(0) == 0 && h.U16(2) == type && h.U16(4) != 0) {
            ok = true;
            const int32_t count = h.U16(4);
            for (int32_t i = 0; i < count && ok; ++i) {
                const TLEStreamRecord e(stream, 16);
                if (!e.Complete()) {
                    ok = false;
                    break;
                }
                const IconDirEntry entry = ParseEntry(e, 0);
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
    const TLEStreamRecord dir(Stream, uint64_t(count) * 16);
    const int32_t entries = static_cast<int32_t>(dir.Size() / 16);

    for (auto& s : Params.IcoSizes) s = {0, 0};
    Params.IcoBitCount.fill(0);
    int32_t listed = 0;
    int32_t chosen = -1;
    int32_t chosenWidth = -1;
    for (int32_t i = 0; i < entries && listed < 16; ++i) {
        const IconDirEntry e = ParseEntry(dir, uint64_t(i) * 16);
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
                      TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options) {
    const int64_t size = std::min<int64_t>(entry.bytesInRes, Stream.Remaining());
    // The PNG reader sees only the got bytes that were read.
    const std::unique_ptr<uint8_t[]> data = AllocateBytesUninit(size);
    const int64_t got = ReadSome(Stream, data.get(), size);
    ReadPngData(data.get(), got, Bitmap, Params, Progress, AlphaMask, Options);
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
    const TLEStreamRecord ih(Stream, 40);
    if (!ih.Complete()) return false;
    const int32_t hdrWidth = ih.S32(4);
    const int32_t hdrHeight = ih.S32(8);
    SetDpiFromHeader(Params, std::max(0, ih.S32(24)), std::max(0, ih.S32(28)));

    h.bitCount = ih.U16(14);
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
        const TLEStreamRecord pal(Stream, uint64_t(n) * 4);
        std::vector<TRGB> map(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) map[size_t(i)] = TRGB{pal.U8(i * 4), pal.U8(i * 4 + 1), pal.U8(i * 4 + 2)};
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

// An image whose header ends the stream has nothing to show and is refused. One whose colour rows,
// or (below 32 bits, where it holds the transparency) AND mask, the stream cuts short is kept with
// what it has, and the decode context is told.
bool CheckIconData(TStream& Stream, const IconImageHeader& h, int64_t start, TPXProgressRecord& Progress) {
    const int64_t here = Stream.GetPosition();
    const int64_t remaining = Stream.Remaining();
    if (remaining <= 0) {
        Progress.Abortf("no pixel data after the image header at byte %lld", static_cast<long long>(here - start));
        return false;
    }
    const int64_t colors = CheckedMul(RowBytes4(h.width, h.bitCount), h.height);
    const int64_t mask = h.bitCount == 32 ? 0 : CheckedMul(RowBytes4(h.width, 1), h.height);
    if (remaining < colors)
        Progress.KeepPartialAt(here + remaining - start, "truncated in the colour rows");
    else if (remaining < colors + mask)
        Progress.KeepPartialAt(here + remaining - start, "truncated in the AND mask");
    return true;
}

// Reads the icon or cursor directory, picks the widest image and decodes it with its AND mask, or
// as PNG when the entry holds a PNG file.
void ReadIconFile(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                  std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options, bool cursor) {
    const int64_t start = Stream.GetPosition();
    const TLEStreamRecord h(Stream, 6);
    if (h.Size() >= 2 && h.U8(0) == 'B' && h.U8(1) == 'M') {
        Stream.SetPosition(start);
        BMPReadStream(Stream, Bitmap, Stream.GetSize(), Params, Progress, AlphaMask, Options);
        return;
    }
    if (!h.Complete())
        return Progress.Abortf("truncated in the directory at byte %lld", static_cast<long long>(h.Size()));
    const int32_t count = h.U16(4);
    int32_t& imageIndex = cursor ? Params.CurImageIndex : Params.IcoImageIndex;
    // Nothing can be read from an empty directory or for an index outside it.
    if (count == 0) return Progress.Abort("an empty directory");
    if (imageIndex < 0 || imageIndex >= count)
        return Progress.Abortf("image %d asked of a directory of %d", imageIndex, count);
    const IconChoice choice = ReadIconDirectory(Stream, Params, count, cursor);
    if (!choice.found) return Progress.Abort("truncated in the directory");
    const IconDirEntry& entry = choice.entry;
    if (cursor) {
        Params.CurXHotSpot = entry.planes;
        Params.CurYHotSpot = entry.bitCount;
    }

    Stream.SetPosition(start + entry.imageOffset);
    uint8_t sig[8] = {};
    if (ReadSome(Stream, sig, 8) == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0) {
        Stream.SetPosition(start + entry.imageOffset);
        ReadPngIconEntry(Stream, entry, Bitmap, Params, Progress, AlphaMask, Options);
        return;
    }
    Stream.SetPosition(start + entry.imageOffset);
    IconImageHeader ih;
    if (!ReadIconImageHeader(Stream, entry, Params, cursor, ih))
        return Progress.Abortf("no image header at byte %lld, or no bit count in it",
                               static_cast<long long>(entry.imageOffset));
    if (Options.HeaderOnly) return;

    const int32_t bitCount = ih.bitCount;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return Progress.Abortf("bit count %d is not read", bitCount);
    if (!WithinPixelBudget(ih.width, ih.height, Progress.Limits()))
        return Progress.Abortf("%d x %d pixels exceed the pixel budget", ih.width, ih.height);
    if (!CheckIconData(Stream, ih, start, Progress)) return;
    Bitmap.Allocate(ih.width, ih.height, bitCount == 1 ? px1Bit : px24RGB, Progress.Limits());
    if (!Options.IgnoreAlpha) {
        if (!AlphaMask) AlphaMask = std::make_unique<TPXMask>();
        AlphaMask->Allocate(ih.width, ih.height, 8, Progress.Limits());
        AlphaMask->Fill(255);
        AlphaMask->Full = false;
    }
    ReadIconPixels(Stream, Bitmap, Params, ih, Options.IgnoreAlpha ? nullptr : AlphaMask.get(), cursor);
    if (!Options.IgnoreAlpha) {
        AlphaMask->SyncFull();
        if (AlphaMask->Full) AlphaMask.reset();
    }
}

}  // namespace

void ICOReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options) {
    ReadIconFile(Stream, Bitmap, Params, Progress, AlphaMask, Options, false);
}

void CURReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   std::unique_ptr<TPXMask>& AlphaMask, const TPXReadOptions& Options) {
    ReadIconFile(Stream, Bitmap, Params, Progress, AlphaMask, Options, true);
}

void ICOReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha) {
    ICOReadStream(Stream, Bitmap, Params, Progress, AlphaMask,
                  TPXReadOptions{.HeaderOnly = HeaderOnly, .IgnoreAlpha = IgnoreAlpha});
}

void CURReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, bool HeaderOnly,
                   TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha) {
    CURReadStream(Stream, Bitmap, Params, Progress, AlphaMask,
                  TPXReadOptions{.HeaderOnly = HeaderOnly, .IgnoreAlpha = IgnoreAlpha});
}

bool IsICO(TStream& Stream) {
    return ProbeIconDirectory(Stream, 1);
}
bool IsCUR(TStream& Stream) {
    return ProbeIconDirectory(Stream, 2);
}

}  // namespace zv
