// SGI and Autodesk picture classes.

#include <algorithm>
#include <cstring>

#include "formats/GraphicKitRaster.h"
#include "formats/PicCompression.h"
#include "formats/PicStrings.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/graphics/channelwiden.h"

namespace zv {

namespace {

constexpr const char* kSGIName = "sgi, bw or rgb(a)";

}  // namespace

bool TSGIGraphic::CanLoadStream(TStream& Stream) {
    if (Stream.Remaining() <= 512) return false;
    const int64_t pos = Stream.GetPosition();
    uint8_t h[512];
    Stream.ReadBuffer(h, 512);
    Stream.SetPosition(pos);
    const uint16_t dim = LoadBE16(h + 4);
    return LoadBE16(h) == 474 && (h[3] == 1 || h[3] == 2) && dim >= 1 && dim <= 3;
}

bool TSGIGraphic::ReadImageProperties(TStream& Stream, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(Stream, ImageIndex);
    uint8_t h[512];
    Stream.ReadBuffer(h, 512);
    if (LoadBE16(h) != 474) return false;
    auto& p = ImageProperties;
    p.Options = ioBigEndian;
    p.BitsPerSample = static_cast<uint8_t>(8 * h[3]);
    p.Width = LoadBE16(h + 6);
    p.Height = LoadBE16(h + 8);
    p.SamplesPerPixel = h[11];
    p.ColorScheme = p.SamplesPerPixel == 3 ? csRGB : p.SamplesPerPixel == 4 ? csRGBA : csIndexed;
    p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
    p.Compression = h[2] == 1 ? cmRLE : cmNone;
    return true;
}

void TSGIGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    Stream = &S;
    BasePosition = S.GetPosition();
    if (!ReadImageProperties(S, 0)) invalidFormat(kSGIName);
    const auto& p = ImageProperties;
    const uint32_t bpc = p.BitsPerSample / 8;
    const uint32_t channels = p.SamplesPerPixel;
    // Two channels have no bitmap layout; more than four are not SGI.
    if ((bpc != 1 && bpc != 2) || channels == 0 || channels == 2 || channels > 4 ||
        !WithinPixelBudget(p.Width, p.Height, Context.Limits))
        invalidFormat(kSGIName);
    const int64_t w = p.Width, h = p.Height;
    const int64_t size = S.GetSize();
    // A short file still loads, with the rows it lacks left black; a few bytes that claim a huge
    // picture are refused before it is allocated (a run packet gives at most 127 samples).
    if (w * h * channels * bpc > 128 * std::max<int64_t>(0, size - BasePosition - 512)) invalidFormat(kSGIName);
    std::vector<uint32_t> rowStart, rowSize;
    if (p.Compression == cmRLE) {
        const int64_t n = h * channels;
        if (n * 8 > size - BasePosition - 512) invalidFormat(kSGIName);
        std::vector<uint8_t> tables = AllocateBytes(n * 8);
        S.SetPosition(BasePosition + 512);
        S.Read(tables.data(), n * 8);
        rowStart.resize(size_t(n));
        rowSize.resize(size_t(n));
        for (int64_t i = 0; i < n; ++i) {
            rowStart[size_t(i)] = LoadBE32(tables.data() + 4 * i);
            rowSize[size_t(i)] = LoadBE32(tables.data() + 4 * (n + i));
        }
    }
    TColorManager& cm = ColorManager();
    cm.SourceOptions = bpc == 2 ? coNeedByteSwap : 0;
    cm.SetSourceBitsPerSample(p.BitsPerSample);
    cm.SetTargetBitsPerSample(8);
    cm.SetSourceSamplesPerPixel(static_cast<uint8_t>(channels));
    cm.SetTargetSamplesPerPixel(static_cast<uint8_t>(channels));
    const bool gray = channels == 1;
    cm.SetSourceColorScheme(gray ? csGray : p.ColorScheme);
    cm.SetTargetColorScheme(gray ? csGray : channels == 3 ? csBGR : csBGRA);
    SetPixelFormat(gray ? TPixelFormat::pf8bit : channels == 3 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit);
    if (gray) SetPalette(cm.CreateGrayscalePalette(false));
    SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h));

    const int64_t lineSize = w * bpc;
    std::vector<std::vector<uint8_t>> planes(channels);
    for (auto& plane : planes) plane = AllocateBytes(lineSize);
    std::vector<uint8_t> packed;
    TSGIRLEDecoder decoder(p.BitsPerSample);
    const void* src[4] = {};
    for (int64_t y = 0; y < h; ++y) {
        for (uint32_t c = 0; c < channels; ++c) {
            uint8_t* out = planes[c].data();
            if (p.Compression == cmRLE) {
                const size_t at = size_t(c * h + y);
                const int64_t start = BasePosition + rowStart[at];
                const int64_t length =
                    std::min<int64_t>(int64_t(rowSize[at]) * bpc, std::max<int64_t>(0, size - start));
                packed.resize(size_t(std::max<int64_t>(length, 0)));
                S.SetPosition(start);
                const int64_t got = packed.empty() ? 0 : S.Read(packed.data(), int64_t(packed.size()));
                if (got < int64_t(rowSize[at]) * bpc) KeepTruncatedPixels(size);
                const uint8_t* in = packed.data();
                uint8_t* to = out;
                decoder.Decode(in, to, std::max<int64_t>(got, 0), lineSize);
            } else {
                S.SetPosition(BasePosition + 512 + (int64_t(c) * w * h + y * w) * bpc);
                if (S.Read(out, lineSize) < lineSize) KeepTruncatedPixels(size);
            }
            src[c] = out;
        }
        // Row 0 is the bottom row.
        cm.ConvertRow(std::span<const void* const>(src, gray ? 1 : channels), ScanLine(static_cast<int32_t>(h - 1 - y)),
                      static_cast<uint32_t>(w), 0xFF);
    }
}

// ---- Autodesk

namespace {
constexpr const char* kAutodeskName = "Autodesk";
}  // namespace

bool TAutodeskGraphic::CanLoadStream(TStream& Stream) {
    if (Stream.Remaining() <= 32) return false;
    const int64_t pos = Stream.GetPosition();
    uint8_t h[32];
    Stream.ReadBuffer(h, 32);
    Stream.SetPosition(pos);
    return LoadLE16(h) == 0x9119 && h[10] == 8 && h[11] == 0;
}

bool TAutodeskGraphic::ReadImageProperties(TStream& Stream, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(Stream, ImageIndex);
    uint8_t h[32];
    if (Stream.Read(h, 32) != 32 || LoadLE16(h) != 0x9119) return false;
    auto& p = ImageProperties;
    p.ColorScheme = csIndexed;
    p.Width = LoadLE16(h + 2);
    p.Height = LoadLE16(h + 4);
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 1;
    p.BitsPerPixel = 8;
    p.Compression = cmNone;
    return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    BasePosition = S.GetPosition();
    if (!ReadImageProperties(S, 0)) invalidFormat(kAutodeskName);
    const auto& p = ImageProperties;
    if (!WithinPixelBudget(p.Width, p.Height, Context.Limits) || int64_t(p.Width) * p.Height > 64 * S.Remaining())
        invalidFormat(kAutodeskName);
    uint8_t map[768];
    S.ReadBuffer(map, 768);
    std::vector<TRGBQuad> palette(256);
    for (size_t i = 0; i < 256; ++i)
        palette[i] =
            TRGBQuad{WidenChannel(map[3 * i + 2], 6), WidenChannel(map[3 * i + 1], 6), WidenChannel(map[3 * i], 6), 0};
    SetPixelFormat(TPixelFormat::pf8bit);
    SetPalette(std::move(palette));
    SetSize(static_cast<int32_t>(p.Width), static_cast<int32_t>(p.Height));
    // Rows the file does not hold stay as the new bitmap had them.
    for (int32_t y = 0; y < Height(); ++y) {
        if (S.Read(ScanLine(y), Width()) < Width()) {
            KeepTruncatedPixels(S.GetSize());
            break;
        }
    }
}

}  // namespace zv
