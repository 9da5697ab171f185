#include "imageio/giffilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imageio/gifcontainer.h"
#include "imageio/giflzw.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/encoding.h"

namespace zv {

namespace {

// Colour tables hold 256 entries, zero-filled, so every index a frame can hold reads a defined
// colour (black beyond the file's table).
using ColorTable = std::array<TRGB, 256>;

ColorTable ReadColorTable(TGifContainerReader& gif, int32_t sizeBits) {
    ColorTable t{};
    const int32_t n = 1 << (sizeBits + 1);
    uint8_t rgb[768] = {};
    gif.ReadColorTable(rgb, n);
    for (int32_t i = 0; i < n; ++i) t[size_t(i)] = CreateRGB(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    return t;
}

// One GIF being read: the stream's size, the frame asked for, the global colour table and the
// graphic control extension of that frame.
struct GifRead {
    int64_t size = 0;
    int32_t wanted = 0;
    bool hasGlobal = false;
    int32_t globalBits = 0;
    ColorTable global{};
    TGifGraphicControl gce;
};

// The header and logical screen descriptor (13 bytes) and the global colour table; false (aborted)
// when the stream holds no GIF.
bool ReadScreen(TGifContainerReader& gif, TIOParamsVals& Params, TPXProgressRecord& Progress, GifRead& g) {
    const TGifScreen screen = gif.ReadScreen();
    if (!screen.Complete() || screen.Signature() != "GIF") {
        gif.Fail(kGifNoSignature, screen.Position);
        Progress.Abort("no GIF header of 13 bytes");
        return false;
    }
    const auto* version = reinterpret_cast<const char*>(screen.Bytes);
    Params.GifVersion.assign(version, strnlen(version, 6));
    Params.GifScreenWidth = screen.Width();
    Params.GifScreenHeight = screen.Height();
    Params.GifAspectRatio = screen.Aspect();
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Params.SamplesPerPixel = 1;
    g.hasGlobal = screen.HasGlobalTable();
    g.globalBits = screen.GlobalTableBits();
    if (g.hasGlobal) {
        g.global = ReadColorTable(gif, g.globalBits);
        Params.GifBackground = g.global[screen.Background()];
    }
    if (gif.Stream().GetPosition() >= g.size)
        Progress.Abortf("truncated after the screen descriptor at byte %lld", static_cast<long long>(g.size));
    return true;
}

// An extension block after its introducer: the graphic control of the frame asked for, comments,
// and every other extension passed over.
void ReadExtension(TGifContainerReader& gif, TIOParamsVals& Params, int32_t frame, GifRead& g) {
    const int32_t label = gif.ReadByte();
    if (label == kGifGraphicControlLabel && frame == g.wanted) {
        g.gce = gif.ReadGraphicControl();
    } else if (label == kGifCommentLabel) {
        for (;;) {
            char text[256] = {};
            const TGifSubBlock block = gif.ReadSubBlock(reinterpret_cast<uint8_t*>(text));
            if (block.Length <= 0) break;
            const size_t n = strnlen(text, size_t(block.Length));
            if (n > 0) Params.GifComments.Add(DecodeText(std::string_view(text, n)));
            if (gif.Stream().GetPosition() >= g.size) break;
        }
    } else {
        gif.SkipExtension(uint8_t(label));
    }
}

// The frame asked for: its image descriptor's fields and its colour table.
struct GifFrame {
    int64_t position = -1;  // of its separator
    int32_t width = 0;
    int32_t height = 0;
    bool interlaced = false;
    ColorTable colors{};
    int32_t bits = 0;  // of the active colour table, less one
};

// The frame's pixels, one index byte each, from its image data; false (aborted) when they cannot
// be read.
bool DecodeIndexes(TGifContainerReader& gif, const TIOParamsVals& Params, TPXProgressRecord& Progress,
                   const GifFrame& f, TPixelStore& indexes) {
    TStream& Stream = gif.Stream();
    const int64_t pixels = int64_t(f.width) * f.height;
    if (gif.AdmitFrame(f.width, f.height, Stream.Remaining(), f.position) != TGifFrameAdmission::Admitted) {
        Progress.Abortf("a frame of %d x %d pixels with %lld bytes left", f.width, f.height,
                        static_cast<long long>(Stream.Remaining()));
        return false;
    }
    // The decoder writes every pixel the data reach; the rest reads zero without a clearing pass.
    indexes = AllocatePixels(pixels);
    const int64_t before = Stream.GetPosition();
    const TGifLzwDecodeProc decoder = Params.GifLzwDecoder ? Params.GifLzwDecoder : GifLzwDecoderHook;
    const int64_t got = decoder ? decoder(Stream, f.height, f.width, f.interlaced, indexes.data()) : 0;
    if (Stream.GetPosition() == before) {
        // The decoder leaves the stream where it was on every refusal: the code size byte says which.
        uint8_t size = 0;
        if (Stream.Read(&size, 1) != 1)
            Progress.Abortf("no image data at byte %lld", static_cast<long long>(before));
        else if (size < 2 || size > 9)
            Progress.Abortf("an LZW code size of %u at byte %lld", unsigned(size), static_cast<long long>(before));
        else
            Progress.Abortf("a bad LZW code in the image data from byte %lld", static_cast<long long>(before));
        Stream.SetPosition(before);
        return false;
    }
    // The pixels the data did not reach stay colour 0, and the picture says what it lacks.
    if (got < pixels)
        gif.KeepShortFrame(got, pixels, before, f.position);
    else
        gif.CheckDecodedData(before);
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
    Bitmap.Allocate(width, height, pf, Progress.Limits());
    const bool transparent = Params.GifTransparent && !IgnoreAlpha;
    // Only a frame with a transparent colour can have a pixel the mask would keep.
    if (transparent) {
        if (!AlphaMask) AlphaMask = std::make_unique<TPXMask>();
        AlphaMask->Allocate(width, height, 8, Progress.Limits());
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
    Params.GifTransparentColor = f.colors[g.gce.TransparentIndex()];
    Params.GifLeft = left;
    Params.GifTop = top;
    Params.Width = f.width;
    Params.Height = f.height;
    Params.GifDelayTime = g.gce.Delay();
    Params.GifTransparent = g.gce.Transparent();
    Params.GifInterlaced = f.interlaced;
    Params.GifDisposal = g.gce.Disposal();
}

}  // namespace

void GIFReadStream(TStream& Stream, TPXBitmap& Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                   TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask,
                   bool IgnoreAlpha) {
    FrameCount = 0;
    Progress.Report(0);
    if (Progress.Aborted()) return;
    TGifContainerReader gif(Stream, Progress.Limits(), Progress.Context);
    GifRead g;
    g.size = Stream.GetSize();
    g.wanted = Params.GifImageIndex;
    if (!ReadScreen(gif, Params, Progress, g)) return;

    while (!Progress.Aborted()) {
        int32_t block = gif.ReadByte();
        if (block < 0 || Stream.GetPosition() >= g.size) block = kGifTrailer;
        if (block == kGifTrailer) break;
        if (block == kGifExtensionIntroducer) {
            ReadExtension(gif, Params, FrameCount, g);
            continue;
        }
        if (block != kGifImageSeparator) continue;  // stray bytes between blocks are skipped

        const TGifDescriptor desc = gif.ReadDescriptor();
        GifFrame f;
        f.position = desc.Position;
        f.width = desc.Width();
        f.height = desc.Height();
        const bool hasLocal = desc.HasLocalTable();
        f.interlaced = desc.Interlaced();
        const int32_t localBits = desc.LocalTableBits();
        if (hasLocal) f.colors = ReadColorTable(gif, localBits);
        if (FrameCount != g.wanted) {
            gif.SkipImageData();
            ++FrameCount;
            continue;
        }

        Progress.Report(30);
        if (Progress.Aborted()) break;
        // A frame without any colour table gets a defined one: 256 black entries.
        if (!hasLocal) f.colors = g.global;
        f.bits = hasLocal ? localBits : (g.hasGlobal ? g.globalBits : 7);
        FillFrameRecord(Params, g, f, desc.Left(), desc.Top());

        TPixelStore indexes;
        // A frame of no width or height draws nothing: it has its fields, and no bitmap.
        const bool noPixels = f.width == 0 || f.height == 0;
        if (HeaderOnly || noPixels) {
            gif.SkipImageData();
            if (!HeaderOnly) {
                Bitmap.FreeImage();
                AlphaMask.reset();
            }
        } else if (!DecodeIndexes(gif, Params, Progress, f, indexes)) {
            break;
        }
        Params.BitsPerSample = f.bits + 1;
        Params.SetColorMap(f.colors.data(), 1 << Params.BitsPerSample);
        if (!HeaderOnly && !noPixels &&
            !StoreFrame(Stream, Bitmap, Params, Progress, f, indexes.data(), g.gce.TransparentIndex(), AlphaMask,
                        IgnoreAlpha))
            break;
        ++FrameCount;
    }
    Params.SetImageCount(FrameCount);
    if (!Progress.Aborted()) Progress.Report(100);
}

}  // namespace zv
