#include "imageio/giffilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imageio/giflzw.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/encoding.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

// Colour tables hold 256 entries, zero-filled, so every index a frame can hold reads a defined
// colour (black beyond the file's table).
using ColorTable = std::array<TRGB, 256>;

int64_t ReadSome(TStream& s, void* dst, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = s.Read(dst, count);
    return got > 0 ? got : 0;
}

ColorTable ReadColorTable(TStream& s, int32_t sizeBits) {
    ColorTable t{};
    const int32_t n = 1 << (sizeBits + 1);
    uint8_t rgb[768] = {};
    ReadSome(s, rgb, int64_t(n) * 3);
    for (int32_t i = 0; i < n; ++i) t[size_t(i)] = CreateRGB(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    return t;
}

// Skips data sub-blocks up to the zero-length block or the end of the stream. The frames that are
// not decoded make up most of an animation, so their sub-blocks are walked by their lengths inside
// large reads, never a byte and a seek at a time; the stream is left after the terminator (or past
// its end when the data are cut short).
// The reads start small (an extension is a few bytes) and grow to sizes the file stream hands over
// without copying through its own buffer.
void SkipSubBlocks(TStream& s, int64_t size, std::vector<uint8_t>& scratch) {
    constexpr int64_t kFirstRead = 4 * 1024, kLargestRead = 256 * 1024;
    int64_t at = s.GetPosition();  // the stream offset of the next length byte
    int64_t want = kFirstRead;
    while (at < size) {
        const int64_t n = std::min(want, size - at);
        if (int64_t(scratch.size()) < n) scratch.resize(size_t(n));
        const int64_t got = ReadSome(s, scratch.data(), n);
        if (got <= 0) return;
        int64_t i = 0;
        while (i < got) {
            const uint8_t len = scratch[size_t(i)];
            if (len == 0) {
                s.SetPosition(at + i + 1);
                return;
            }
            i += 1 + int64_t(len);
        }
        at += i;
        s.SetPosition(at);
        want = std::min(want * 4, kLargestRead);
    }
}

void SkipImageData(TStream& s, int64_t size, std::vector<uint8_t>& scratch) {
    uint8_t codeSize = 0;
    if (ReadSome(s, &codeSize, 1) != 1) return;
    SkipSubBlocks(s, size, scratch);
}

}  // namespace

namespace {

// One GIF being read: the stream's size, the frame asked for, the global colour table and the
// graphic control extension of that frame.
struct GifRead {
    int64_t size = 0;
    int32_t wanted = 0;
    bool hasGlobal = false;
    int32_t globalBits = 0;
    ColorTable global{};
    uint8_t gceFlags = 0;
    int32_t gceDelay = 0;
    uint8_t gceTransparent = 0;
    std::vector<uint8_t> scratch;
};

// The header and logical screen descriptor (13 bytes) and the global colour table; false (aborted)
// when the stream holds no GIF.
bool ReadScreen(TStream& Stream, TIOParamsVals& Params, TPXProgressRecord& Progress, GifRead& g) {
    const TLEStreamRecord hdr(Stream, 13);
    if (!hdr.Complete() || hdr.Text(0, 3) != "GIF") {
        Progress.Abort("no GIF header of 13 bytes");
        return false;
    }
    const std::string_view version = hdr.Text(0, 6);
    Params.GifVersion.assign(version.data(), strnlen(version.data(), 6));
    Params.GifScreenWidth = hdr.U16(6);
    Params.GifScreenHeight = hdr.U16(8);
    Params.GifAspectRatio = hdr.U8(12);
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Params.SamplesPerPixel = 1;
    g.hasGlobal = (hdr.U8(10) & 0x80) != 0;
    g.globalBits = hdr.U8(10) & 0x07;
    if (g.hasGlobal) {
        g.global = ReadColorTable(Stream, g.globalBits);
        Params.GifBackground = g.global[hdr.U8(11)];
    }
    if (Stream.GetPosition() >= g.size)
        Progress.Abortf("truncated after the screen descriptor at byte %lld", static_cast<long long>(g.size));
    return true;
}

// An extension block after its introducer: the graphic control of the frame asked for, comments,
// and every other extension passed over.
void ReadExtension(TStream& Stream, TIOParamsVals& Params, int32_t frame, GifRead& g) {
    uint8_t label = 0;
    ReadSome(Stream, &label, 1);
    if (label == 0xF9 && frame == g.wanted) {
        const TLEStreamRecord gce(Stream, 6);  // size, flags, delay (2), transparent index, terminator
        g.gceFlags = gce.U8(1);
        g.gceDelay = gce.U16(2);
        g.gceTransparent = gce.U8(4);
    } else if (label == 0xFE) {
        for (;;) {
            uint8_t len = 0;
            if (ReadSome(Stream, &len, 1) != 1 || len == 0) break;
            char text[256] = {};
            ReadSome(Stream, text, len);
            const size_t n = strnlen(text, len);
            if (n > 0) Params.GifComments.Add(DecodeText(std::string_view(text, n)));
            if (Stream.GetPosition() >= g.size) break;
        }
    } else {
        SkipSubBlocks(Stream, g.size, g.scratch);
    }
}

// The frame asked for: its image descriptor's fields and its colour table.
struct GifFrame {
    int32_t width = 0;
    int32_t height = 0;
    bool interlaced = false;
    ColorTable colors{};
    int32_t bits = 0;  // of the active colour table, less one
};

// The frame's pixels, one index byte each, from its image data; false (aborted) when they cannot
// be read.
bool DecodeIndexes(TStream& Stream, const TIOParamsVals& Params, TPXProgressRecord& Progress, const GifFrame& f,
                   TPixelStore& indexes) {
    const int64_t pixels = int64_t(f.width) * f.height;
    if (!WithinPixelBudget(f.width, f.height, Progress.Limits()) || !GifFrameFitsData(pixels, Stream.Remaining())) {
        Progress.Abortf("a frame of %d x %d pixels with %lld bytes left", f.width, f.height,
                        static_cast<long long>(Stream.Remaining()));
        return false;
    }
    // The decoder writes every pixel the data reach; the rest reads zero without a clearing pass.
    indexes = AllocatePixels(pixels);
    const int64_t before = Stream.GetPosition();
    const TGifLzwDecodeProc decoder = Params.GifLzwDecoder ? Params.GifLzwDecoder : GifLzwDecoderHook;
    if (decoder) decoder(Stream, f.height, f.width, f.interlaced, indexes.data());
    if (Stream.GetPosition() == before) {
        Progress.Abortf("no image data at byte %lld", static_cast<long long>(before));
        return false;
    }
    Progress.Report(70);
    return !Progress.Aborted();
}

// The indexes into the buffer (palette indexes, colours, or bits of a black-and-white frame) and
// the transparent colour into the alpha mask; false (aborted) for a frame no data can fill.
bool StoreFrame(TStream& Stream, TPXBitmap& Bitmap, const TIOParamsVals& Params, TPXProgressRecord& Progress,
                const GifFrame& f, const uint8_t* indexes, uint8_t transparentIndex,
                std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha) {
    const int32_t width = f.width, height = f.height;
    const ColorTable& active = f.colors;
    const int32_t mapCount = 1 << Params.BitsPerSample;
    const bool bilevel = mapCount == 2 && active[0] == TRGB{0, 0, 0} && active[1] == TRGB{255, 255, 255};
    const TPXPixelFormat pf = bilevel ? px1Bit : (Params.IsNativePixelFormat ? px8Palette : px24RGB);
    if (pf != px1Bit && (width > 65000 || height > 65000) && Stream.Remaining() < 2000) {
        Progress.Abortf("a frame of %d x %d pixels with %lld bytes left", width, height,
                        static_cast<long long>(Stream.Remaining()));
        return false;
    }
    Bitmap.Allocate(width, height, pf);
    const bool transparent = Params.GifTransparent && !IgnoreAlpha;
    // Only a frame with a transparent colour can have a pixel the mask would keep.
    if (transparent) {
        if (!AlphaMask) AlphaMask = std::make_unique<TPXMask>();
        AlphaMask->Allocate(width, height, 8);
        AlphaMask->Fill(255);
    }
    if (pf == px8Palette) {
        for (int32_t i = 0; i < mapCount; ++i) Bitmap.SetPaletteColor(i, active[size_t(i)]);
        Bitmap.SetPaletteUsed(mapCount);
    }
    bool anyTransparent = false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = indexes + int64_t(y) * width;
        uint8_t* row = Bitmap.GetScanline(y);
        if (pf == px8Palette) {
            std::memcpy(row, src, size_t(width));
        } else if (pf == px24RGB) {
            for (int32_t x = 0; x < width; ++x) {
                const TRGB c = active[src[x]];
                row[x * 3] = c.b;
                row[x * 3 + 1] = c.g;
                row[x * 3 + 2] = c.r;
            }
        } else {
            std::memset(row, 0, size_t(Bitmap.RowLen()));
            for (int32_t x = 0; x < width; ++x) {
                if (src[x] == 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
        if (transparent) {
            uint8_t* alpha = AlphaMask->Scanline(y);
            for (int32_t x = 0; x < width; ++x) {
                if (src[x] == transparentIndex) {
                    alpha[x] = 0;
                    anyTransparent = true;
                }
            }
        }
    }
    if (!IgnoreAlpha && !anyTransparent) AlphaMask.reset();
    return true;
}

// The record's fields of the frame asked for.
void FillFrameRecord(TIOParamsVals& Params, const GifRead& g, const GifFrame& f, int32_t left, int32_t top) {
    Params.GifTransparentColor = f.colors[g.gceTransparent];
    Params.GifLeft = left;
    Params.GifTop = top;
    Params.Width = f.width;
    Params.Height = f.height;
    Params.GifDelayTime = g.gceDelay;
    Params.GifTransparent = (g.gceFlags & 1) != 0;
    Params.GifInterlaced = f.interlaced;
    Params.GifDisposal = static_cast<uint8_t>((g.gceFlags & 0x1C) >> 2);
}

}  // namespace

void GIFReadStream(TStream& Stream, TPXBitmap& Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask,
                   bool IgnoreAlpha) {
    FrameCount = 0;
    Progress.Report(0);
    if (Progress.Aborted()) return;
    GifRead g;
    g.size = Stream.GetSize();
    g.wanted = Params.GifImageIndex;
    if (!ReadScreen(Stream, Params, Progress, g)) return;

    while (!Progress.Aborted()) {
        uint8_t block = 0;
        if (ReadSome(Stream, &block, 1) != 1 || Stream.GetPosition() >= g.size) block = 0x3B;
        if (block == 0x3B) break;
        if (block == 0x21) {
            ReadExtension(Stream, Params, FrameCount, g);
            continue;
        }
        if (block != 0x2C) continue;  // stray bytes between blocks are skipped

        const TLEStreamRecord desc(Stream, 9);
        GifFrame f;
        f.width = desc.U16(4);
        f.height = desc.U16(6);
        const bool hasLocal = (desc.U8(8) & 0x80) != 0;
        f.interlaced = (desc.U8(8) & 0x40) != 0;
        const int32_t localBits = desc.U8(8) & 0x07;
        if (hasLocal) f.colors = ReadColorTable(Stream, localBits);
        if (FrameCount != g.wanted) {
            SkipImageData(Stream, g.size, g.scratch);
            ++FrameCount;
            continue;
        }

        Progress.Report(30);
        if (Progress.Aborted()) break;
        // A frame without any colour table gets a defined one: 256 black entries.
        if (!hasLocal) f.colors = g.global;
        f.bits = hasLocal ? localBits : (g.hasGlobal ? g.globalBits : 7);
        FillFrameRecord(Params, g, f, desc.U16(0), desc.U16(2));

        TPixelStore indexes;
        if (HeaderOnly) {
            SkipImageData(Stream, g.size, g.scratch);
        } else if (!DecodeIndexes(Stream, Params, Progress, f, indexes)) {
            break;
        }
        Params.BitsPerSample = f.bits + 1;
        Params.SetColorMap(f.colors.data(), 1 << Params.BitsPerSample);
        if (!HeaderOnly &&
            !StoreFrame(Stream, Bitmap, Params, Progress, f, indexes.data(), g.gceTransparent, AlphaMask, IgnoreAlpha))
            break;
        ++FrameCount;
    }
    Params.SetImageCount(FrameCount);
    if (!Progress.Aborted()) Progress.Report(100);
}

}  // namespace zv
