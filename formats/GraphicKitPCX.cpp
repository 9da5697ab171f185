// ZSoft PCX picture class.

#include <algorithm>
#include <cstring>

#include "formats/GraphicKitPaint.h"
#include "formats/PicCompression.h"
#include "formats/PicStrings.h"
#include "imageio/pcxfilter.h"
#include "platform/classes/allocgate.h"

namespace zv {

namespace {

constexpr const char* kPCXName = "PCX";
constexpr int64_t kHeaderSize = 128;
constexpr int64_t kPaletteSize = 769;  // the byte 12 and 256 entries of red, green, blue

// The header, read as the engine's PCX reader reads it.
TPCXHeader readHeader(TStream& s) {
    uint8_t b[kHeaderSize];
    s.ReadBuffer(b, kHeaderSize);
    return PCXParseHeader(b);
}

bool knownManufacturer(uint8_t m) {
    return m == 10 || m == 205;
}

// The 16 colours of the display's default palette.
TPaletteEntries defaultPalette16() {
    static const uint8_t rgb[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    TPaletteEntries p(16);
    for (size_t i = 0; i < 16; ++i) p[i] = TRGBQuad{rgb[i][2], rgb[i][1], rgb[i][0], 0};
    return p;
}

// Rows of four 1-bit planes as 4-bit pixels: plane 4 gives the most significant bit.
void mergeFourPlanes(const uint8_t* row, int64_t planeBytes, uint8_t* out, int64_t width) {
    std::memset(out, 0, size_t((width * 4 + 7) / 8));
    for (int64_t x = 0; x < width; ++x) {
        const int shift = 7 - int(x & 7);
        const int64_t at = x >> 3;
        uint32_t v = 0;
        for (int plane = 3; plane >= 0; --plane) v = (v << 1) | ((row[plane * planeBytes + at] >> shift) & 1u);
        out[x >> 1] = static_cast<uint8_t>(out[x >> 1] | (x & 1 ? v : v << 4));
    }
}

// The palette of a picture that is not 24-bit: a 256-colour picture's comes from the end of the
// stream (marked by the byte 12), a 16-colour one's from the header; without either, gray levels
// where the header says so. Version 3 files carry no palette at all; two colours are black and
// white.
TPaletteEntries pcxPalette(const TColorManager& cm, TStream& s, const TPCXHeader& h, TPixelFormat pf) {
    if (h.Version == 3 && pf != TPixelFormat::pf1bit) return defaultPalette16();
    if (pf == TPixelFormat::pf1bit) return cm.CreateGrayscalePalette(false);
    if (pf == TPixelFormat::pf4bit) {
        if (h.PaletteInfo == 2) return cm.CreateGrayscalePalette(false);
        const void* data[1] = {h.Palette16};
        return cm.CreateColorPalette(std::span<const void* const>(data, 1), pdInterleaved8x3, 16, false);
    }
    const int64_t pos = s.GetPosition();
    const int64_t at = s.GetSize() - kPaletteSize;
    uint8_t map[kPaletteSize] = {};
    bool marked = false;
    if (at >= pos) {
        s.SetPosition(at);
        marked = s.Read(map, kPaletteSize) == kPaletteSize && map[0] == 12;
        s.SetPosition(pos);
    }
    if (marked) {
        const void* data[1] = {map + 1};
        return cm.CreateColorPalette(std::span<const void* const>(data, 1), pdInterleaved8x3, 256, false);
    }
    return h.PaletteInfo == 2 ? cm.CreateGrayscalePalette(false) : TPaletteEntries{};
}

}  // namespace

bool TPCXGraphic::CanLoadStream(TStream& S) {
    if (S.Remaining() <= kHeaderSize) return false;
    const int64_t pos = S.GetPosition();
    const TPCXHeader h = readHeader(S);
    S.SetPosition(pos);
    return PCXHeaderIsPCX(h);
}

bool TPCXGraphic::ReadImageProperties(TStream& S, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(S, ImageIndex);
    const TPCXHeader h = readHeader(S);
    if (!knownManufacturer(h.Manufacturer)) return false;
    auto& p = ImageProperties;
    p.Width = static_cast<uint32_t>(int64_t(h.XMax) - h.XMin + 1);
    p.Height = static_cast<uint32_t>(int64_t(h.YMax) - h.YMin + 1);
    p.SamplesPerPixel = h.Planes;
    p.BitsPerSample = h.BitsPerPixel;
    p.BitsPerPixel = static_cast<uint8_t>(std::min(255, h.BitsPerPixel * h.Planes));
    p.ColorScheme = h.BitsPerPixel * h.Planes <= 8 ? csIndexed : csRGB;
    p.Compression = h.Encoding == 1 ? cmRLE : cmNone;
    p.XResolution = h.HDpi;
    p.YResolution = h.VDpi;
    // Edges the wrong way round, and rows too short for their pixels, describe no picture.
    return h.XMax >= h.XMin && h.YMax >= h.YMin && int64_t(h.BytesPerLine) * 8 >= int64_t(p.Width) * h.BitsPerPixel;
}

void TPCXGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    BasePosition = S.GetPosition();
    if (S.Remaining() < kHeaderSize || !ReadImageProperties(S, 0)) invalidFormat(kPCXName);
    S.SetPosition(BasePosition);
    const TPCXHeader h = readHeader(S);
    const auto& p = ImageProperties;
    const int64_t dataStart = S.GetPosition();
    int64_t dataSize = S.GetSize() - dataStart;

    TColorManager& cm = ColorManager();
    const bool indexed = p.ColorScheme == csIndexed;
    if (p.BitsPerSample == 0 || p.SamplesPerPixel == 0) GraphicKitErrorFmt(PicStrings::gesInvalidColorFormat, kPCXName);
    cm.SourceOptions = 0;
    cm.SetSourceColorScheme(p.ColorScheme);
    cm.SetSourceBitsPerSample(p.BitsPerSample);
    cm.SetSourceSamplesPerPixel(std::min<uint8_t>(p.SamplesPerPixel, 4));
    cm.SetTargetColorScheme(indexed ? csIndexed : csBGR);
    cm.SetTargetBitsPerSample(p.BitsPerPixel == 2 ? 4 : p.BitsPerSample);
    cm.SetTargetSamplesPerPixel(std::min<uint8_t>(p.SamplesPerPixel, 4));
    TPixelFormat pf = p.SamplesPerPixel <= 4 ? cm.GetPixelFormat(1) : TPixelFormat::pfCustom;
    const bool fourPlanes = p.SamplesPerPixel == 4 && p.BitsPerSample == 1;
    if (fourPlanes) pf = TPixelFormat::pf4bit;
    // The layouts a bitmap has: one plane of 1, 2, 4 or 8 bits, four planes of 1 bit, three of 8.
    const bool onePlane = indexed && p.SamplesPerPixel == 1 && pf != TPixelFormat::pfCustom;
    const bool rgb = p.SamplesPerPixel == 3 && p.BitsPerSample == 8;
    if (!onePlane && !rgb && !fourPlanes) GraphicKitErrorFmt(PicStrings::gesInvalidColorFormat, kPCXName);
    SetPixelFormat(pf);

    if (pf == TPixelFormat::pf8bit) dataSize -= kPaletteSize;
    dataSize = std::max<int64_t>(dataSize, 0);
    if (pf != TPixelFormat::pf24bit) SetPalette(pcxPalette(cm, S, h, pf));

    const int64_t w = p.Width, hh = p.Height;
    const int64_t lineSize = int64_t(h.Planes) * h.BytesPerLine;
    const int64_t unpacked = CheckedMul(hh, lineSize);
    // A run gives at most 63 bytes for two: a few bytes cannot hold a large picture.
    if (!WithinPixelBudget(w, hh, Context.Limits) || unpacked < 0 || unpacked > 4 * Context.Limits.PixelBudget ||
        unpacked > 32 * dataSize + 64)
        invalidFormat(kPCXName);
    SetSize(static_cast<int32_t>(w), static_cast<int32_t>(hh));

    // Rows the data does not reach stay black.
    TPixelStore image = AllocatePixels(unpacked);
    S.SetPosition(dataStart);
    if (p.Compression == cmRLE) {
        // Every byte of a row takes at most two of the data.
        const int64_t packedSize = std::min(dataSize, 2 * unpacked);
        // Read whole or raised: every byte is written before it is decoded.
        const std::unique_ptr<uint8_t[]> packed = AllocateBytesUninit(packedSize);
        S.ReadBuffer(packed.get(), packedSize);
        TPCXRLEDecoder decoder;
        const uint8_t* in = packed.get();
        uint8_t* out = image.data();
        decoder.Decode(in, out, packedSize, unpacked);
        if (decoder.Truncated()) KeepTruncatedPixels(dataStart + packedSize);
    } else {
        S.ReadBuffer(image.data(), std::min(dataSize, unpacked));
        if (dataSize < unpacked) KeepTruncatedPixels(dataStart + dataSize);
    }

    for (int64_t y = 0; y < hh; ++y) {
        const uint8_t* row = image.data() + y * lineSize;
        uint8_t* target = ScanLine(static_cast<int32_t>(y));
        if (fourPlanes) {
            mergeFourPlanes(row, h.BytesPerLine, target, w);
        } else if (rgb) {
            const void* planes[3] = {row, row + h.BytesPerLine, row + 2 * h.BytesPerLine};
            cm.ConvertRow(std::span<const void* const>(planes, 3), target, static_cast<uint32_t>(w), 0xFF);
        } else {
            cm.ConvertRow(row, target, static_cast<uint32_t>(w), 0xFF);
        }
    }
}

}  // namespace zv
