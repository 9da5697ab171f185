#include "imageio/giffilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imageio/giflzw.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/encoding.h"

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

uint16_t LE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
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

void GIFReadStream(TStream& Stream, TPXBitmap& Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask,
                   bool IgnoreAlpha) {
    FrameCount = 0;
    Progress.Report(0);
    if (Progress.Aborted()) return;
    const int64_t size = Stream.GetSize();
    const int32_t wanted = Params.GifImageIndex;
    uint8_t gceFlags = 0;
    int32_t gceDelay = 0;
    uint8_t gceTransparent = 0;
    std::vector<uint8_t> scratch;

    uint8_t hdr[13] = {};
    if (ReadSome(Stream, hdr, 13) != 13 || std::memcmp(hdr, "GIF", 3) != 0) {
        Progress.Abort();
        return;
    }
    Params.GifVersion.assign(reinterpret_cast<const char*>(hdr), strnlen(reinterpret_cast<const char*>(hdr), 6));
    Params.GifScreenWidth = LE16(hdr + 6);
    Params.GifScreenHeight = LE16(hdr + 8);
    Params.GifAspectRatio = hdr[12];
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Params.SamplesPerPixel = 1;
    const bool hasGlobal = (hdr[10] & 0x80) != 0;
    const int32_t globalBits = hdr[10] & 0x07;
    ColorTable global{};
    if (hasGlobal) {
        global = ReadColorTable(Stream, globalBits);
        Params.GifBackground = global[hdr[11]];
    }
    if (Stream.GetPosition() >= size) Progress.Abort();

    while (!Progress.Aborted()) {
        uint8_t block = 0;
        if (ReadSome(Stream, &block, 1) != 1 || Stream.GetPosition() >= size) block = 0x3B;
        if (block == 0x3B) break;
        if (block == 0x21) {
            uint8_t label = 0;
            ReadSome(Stream, &label, 1);
            if (label == 0xF9 && FrameCount == wanted) {
                uint8_t gce[6] = {};  // size, flags, delay (2), transparent index, terminator
                ReadSome(Stream, gce, 6);
                gceFlags = gce[1];
                gceDelay = LE16(gce + 2);
                gceTransparent = gce[4];
            } else if (label == 0xFE) {
                for (;;) {
                    uint8_t len = 0;
                    if (ReadSome(Stream, &len, 1) != 1 || len == 0) break;
                    char text[256] = {};
                    ReadSome(Stream, text, len);
                    const size_t n = strnlen(text, len);
                    if (n > 0) Params.GifComments.Add(DecodeText(std::string_view(text, n)));
                    if (Stream.GetPosition() >= size) break;
                }
            } else {
                SkipSubBlocks(Stream, size, scratch);
            }
            continue;
        }
        if (block != 0x2C) continue;  // stray bytes between blocks are skipped

        uint8_t desc[9] = {};
        ReadSome(Stream, desc, 9);
        const int32_t left = LE16(desc);
        const int32_t top = LE16(desc + 2);
        const int32_t width = LE16(desc + 4);
        const int32_t height = LE16(desc + 6);
        const bool hasLocal = (desc[8] & 0x80) != 0;
        const bool interlaced = (desc[8] & 0x40) != 0;
        const int32_t localBits = desc[8] & 0x07;
        ColorTable local{};
        if (hasLocal) local = ReadColorTable(Stream, localBits);
        if (FrameCount != wanted) {
            SkipImageData(Stream, size, scratch);
            ++FrameCount;
            continue;
        }

        Progress.Report(30);
        if (Progress.Aborted()) break;
        // A frame without any colour table gets a defined one: 256 black entries.
        const ColorTable& active = hasLocal ? local : global;
        const int32_t activeBits = hasLocal ? localBits : (hasGlobal ? globalBits : 7);
        Params.GifTransparentColor = active[gceTransparent];
        Params.GifLeft = left;
        Params.GifTop = top;
        Params.Width = width;
        Params.Height = height;
        Params.GifDelayTime = gceDelay;
        Params.GifTransparent = (gceFlags & 1) != 0;
        Params.GifInterlaced = interlaced;
        Params.GifDisposal = static_cast<uint8_t>((gceFlags & 0x1C) >> 2);

        TPixelStore indexes;
        if (HeaderOnly) {
            SkipImageData(Stream, size, scratch);
        } else {
            const int64_t pixels = int64_t(width) * height;
            if (!WithinPixelBudget(width, height) || !GifFrameFitsData(pixels, Stream.Remaining())) {
                Progress.Abort();
                break;
            }
            // The decoder writes every pixel the data reach; the rest reads zero without a clearing pass.
            indexes = AllocatePixels(pixels);
            const int64_t before = Stream.GetPosition();
            const TGifLzwDecodeProc decoder = Params.GifLzwDecoder ? Params.GifLzwDecoder : GifLzwDecoderHook;
            if (decoder) decoder(Stream, height, width, interlaced, indexes.data());
            if (Stream.GetPosition() == before) {
                Progress.Abort();
                break;
            }
            Progress.Report(70);
            if (Progress.Aborted()) break;
        }

        Params.BitsPerSample = activeBits + 1;
        const int32_t mapCount = 1 << Params.BitsPerSample;
        Params.SetColorMap(active.data(), mapCount);

        if (!HeaderOnly) {
            const bool bilevel = mapCount == 2 && active[0] == TRGB{0, 0, 0} && active[1] == TRGB{255, 255, 255};
            const TPXPixelFormat pf = bilevel ? px1Bit : (Params.IsNativePixelFormat ? px8Palette : px24RGB);
            if (pf != px1Bit && (width > 65000 || height > 65000) && Stream.Remaining() < 2000) {
                Progress.Abort();
                break;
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
                const uint8_t* src = indexes.data() + int64_t(y) * width;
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
                        if (src[x] == gceTransparent) {
                            alpha[x] = 0;
                            anyTransparent = true;
                        }
                    }
                }
            }
            if (!IgnoreAlpha && !anyTransparent) AlphaMask.reset();
        }
        ++FrameCount;
    }
    Params.SetImageCount(FrameCount);
    if (!Progress.Aborted()) Progress.Report(100);
}

}  // namespace zv
