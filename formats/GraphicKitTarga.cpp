// Truevision Targa picture class: reading and writing.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/GraphicKitPaint.h"
#include "formats/PicCompression.h"
#include "formats/PicStrings.h"
#include "imageio/pxtgafil.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/graphics/channelwiden.h"

namespace zv {

namespace {

constexpr const char* kTargaName = "TGA";
constexpr int64_t kHeaderSize = 18;

// A short read that says what the stream ended in and where, counted from the picture's start.
[[noreturn]] void shortRead(const char* record, int64_t at) {
    char text[96];
    std::snprintf(text, sizeof text, "Stream read error: truncated in the Targa %s at byte %lld", record,
                  static_cast<long long>(at));
    throw EReadError(text);
}

void requireComplete(const TLEStreamRecord& r, const char* record, int64_t base) {
    if (!r.Complete()) shortRead(record, r.EndOffset() - base);
}

// Passes over count bytes of a record the class does not use; a short read when the stream ends
// inside them.
void skipRecord(TStream& s, int64_t count, const char* record, int64_t base) {
    const int64_t left = s.Remaining();
    if (count > left) shortRead(record, s.GetPosition() + left - base);
    s.SetPosition(s.GetPosition() + count);
}

// The header, read as the engine's Targa reader reads it.
TTGAHeader readHeader(TStream& s) {
    const TLEStreamRecord r(s, kHeaderSize);
    requireComplete(r, "header", r.Offset());
    return TGAParseHeader(r.Data());
}

uint32_t pixelBytes(uint32_t pixelSize) {
    return (pixelSize + 7) / 8;
}

bool runLength(uint8_t imageType) {
    return imageType >= 9 && imageType <= 11;
}

// The colour map as the bitmap's palette (at most 256 entries); entries of another size give none.
TPaletteEntries colorMapPalette(const TColorManager& cm, const TLEByteReader& map, uint32_t count, uint8_t entrySize) {
    const void* data[1] = {map.Data()};
    const uint32_t n = std::min<uint32_t>(count, 256);
    switch (entrySize) {
        case 24:
            return cm.CreateColorPalette(std::span<const void* const>(data, 1), pdInterleaved8x3, n, true);
        case 32:
            return cm.CreateColorPalette(std::span<const void* const>(data, 1), pdInterleaved8x4, n, true);
        case 15:
        case 16: {
            TPaletteEntries palette(n);
            for (uint32_t i = 0; i < n; ++i) {
                const uint16_t w = map.U16(2 * uint64_t(i));
                palette[i] = TRGBQuad{WidenChannel(w, 5), WidenChannel(w >> 5, 5), WidenChannel(w >> 10, 5), 0};
            }
            return palette;
        }
        default:
            return {};
    }
}

}  // namespace

// The engine's content test decides, so that detection and the class agree on every header.
bool TTargaGraphic::CanLoadStream(TStream& S) {
    return IsTGA(S);
}

bool TTargaGraphic::ReadImageProperties(TStream& S, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(S, ImageIndex);
    const TTGAHeader h = readHeader(S);
    auto& p = ImageProperties;
    p.Width = h.Width;
    p.Height = h.Height;
    p.BitsPerSample = 8;
    switch (h.PixelDepth) {
        case 8:
            p.SamplesPerPixel = 1;
            p.ColorScheme = h.ImageType == 3 || h.ImageType == 11 ? csGray : csIndexed;
            break;
        case 15:
        case 16:
            p.ColorScheme = csRGB;
            p.BitsPerSample = 5;
            p.SamplesPerPixel = 3;
            break;
        case 24:
            p.ColorScheme = csRGB;
            p.SamplesPerPixel = 3;
            break;
        case 32:
            p.ColorScheme = csRGBA;
            p.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    p.Compression = runLength(h.ImageType) ? cmRLE : cmNone;
    return true;
}

void TTargaGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    BasePosition = S.GetPosition();
    ReadImageProperties(S, 0);
    S.SetPosition(BasePosition);
    const TTGAHeader h = readHeader(S);
    const auto& p = ImageProperties;
    // A file of no image data is no picture to show.
    if (h.ImageType == 0 || h.ImageType > 11 || (h.ImageType > 3 && !runLength(h.ImageType))) invalidFormat(kTargaName);
    const bool topDown = (h.Descriptor & 0x20) != 0;
    skipRecord(S, h.IdLength, "image ID", BasePosition);

    // The colour manager only chooses the pixel format: pixels keep their stored layout.
    TColorManager& cm = ColorManager();
    cm.SetSourceSamplesPerPixel(p.SamplesPerPixel);
    cm.SetTargetSamplesPerPixel(p.SamplesPerPixel);
    cm.SetSourceColorScheme(p.ColorScheme);
    cm.SetTargetColorScheme(csBGR);
    cm.SourceOptions = 0;
    cm.SetSourceBitsPerSample(p.BitsPerSample);
    cm.SetTargetBitsPerSample(p.BitsPerSample);
    applyTargetPixelFormat();

    const bool gray = h.ImageType == 3 || h.ImageType == 11;
    const int64_t mapBytes = int64_t(h.MapLength) * ((h.MapEntrySize + 7) / 8);
    if (h.ColorMapType == 1 && !gray) {
        const TLEStreamRecord map(S, uint64_t(mapBytes));
        requireComplete(map, "colour map", BasePosition);
        SetPalette(colorMapPalette(cm, map, h.MapLength, h.MapEntrySize));
    } else {
        // A gray picture takes its ramp; a colour map it carries is passed over.
        if (h.ColorMapType == 1) skipRecord(S, mapBytes, "colour map", BasePosition);
        if (gray) SetPalette(cm.CreateGrayscalePalette(false));
    }

    const int64_t w = p.Width, hh = p.Height;
    const int64_t bpp = pixelBytes(h.PixelDepth);
    const int64_t lineSize = w * bpp;
    const int64_t left = std::max<int64_t>(S.Remaining(), 0);
    if (!WithinPixelBudget(w, hh, Context.Limits)) invalidFormat(kTargaName);
    // Raw rows that the stream cannot hold fail as a short read, before the picture is allocated;
    // run-length data gives at most 128 pixels for a packet of 1 + bpp bytes.
    const int64_t end = S.GetPosition() + left - BasePosition;
    if (!runLength(h.ImageType) && lineSize * hh > left) shortRead("pixels", end);
    if (runLength(h.ImageType) && w * hh > (left / (1 + bpp) + 1) * 128) invalidFormat(kTargaName);
    SetSize(static_cast<int32_t>(w), static_cast<int32_t>(hh));
    auto target = [&](int64_t i) { return ScanLine(static_cast<int32_t>(topDown ? i : hh - 1 - i)); };

    if (!runLength(h.ImageType)) {
        for (int64_t i = 0; i < hh; ++i)
            if (!ReadExactly(S, target(i), lineSize)) shortRead("pixels", end);
        return;
    }
    // Packets may run on from one row into the next: the whole picture is decoded at once. Data
    // that ends early leaves the rest black.
    const int64_t packedSize = std::min(left, w * hh * (1 + bpp));
    std::vector<uint8_t> packed = AllocateBytes(packedSize);
    if (!ReadExactly(S, packed.data(), packedSize)) shortRead("pixels", end);
    std::vector<uint8_t> pixels = AllocateBytes(lineSize * hh);
    TTargaRLEDecoder decoder(h.PixelDepth);
    const uint8_t* in = packed.data();
    uint8_t* out = pixels.data();
    decoder.Decode(in, out, packedSize, w * hh);
    for (int64_t i = 0; i < hh; ++i) std::memcpy(target(i), pixels.data() + i * lineSize, size_t(lineSize));
}

void TTargaGraphic::SaveToStreamCompressed(TStream& S, bool Compressed) const {
    // 1- and 4-bit pictures go out as 8-bit ones, and 5-6-5 words as 5-5-5 ones, which is what a
    // 16-bit Targa pixel means.
    const TBitmap* source = this;
    TBitmap converted;
    const TPixelFormat pf = PixelFormat();
    if (pf == TPixelFormat::pf1bit || pf == TPixelFormat::pf4bit || pf == TPixelFormat::pf16bit) {
        converted.Assign(*this);
        converted.SetPixelFormat(pf == TPixelFormat::pf16bit ? TPixelFormat::pf15bit : TPixelFormat::pf8bit);
        source = &converted;
    }
    const int32_t bits = source->BitsPerPixel();
    if (Empty() || bits == 0) return;
    const uint32_t bpp = static_cast<uint32_t>(bits == 15 ? 2 : bits / 8);
    uint8_t header[kHeaderSize] = {};
    header[1] = bpp == 1 ? 1 : 0;
    header[2] = static_cast<uint8_t>((bpp == 1 ? 1 : 2) + (Compressed ? 8 : 0));
    StoreLE16(header + 5, 256);
    header[7] = 24;
    StoreLE16(header + 12, static_cast<uint16_t>(Width()));
    StoreLE16(header + 14, static_cast<uint16_t>(Height()));
    header[16] = static_cast<uint8_t>(bpp * 8);
    header[17] = 32;
    S.WriteBuffer(header, kHeaderSize);
    if (bpp == 1) {
        // Entries beyond the bitmap's palette are black.
        uint8_t map[768] = {};
        const auto& palette = source->Palette();
        for (size_t i = 0; i < palette.size() && i < 256; ++i) {
            map[3 * i] = palette[i].rgbBlue;
            map[3 * i + 1] = palette[i].rgbGreen;
            map[3 * i + 2] = palette[i].rgbRed;
        }
        S.WriteBuffer(map, sizeof map);
    }
    const uint32_t w = static_cast<uint32_t>(Width());
    const int64_t lineSize = int64_t(w) * bpp;
    std::vector<uint8_t> buffer;
    if (Compressed) buffer = AllocateBytes(2 * lineSize + 2);
    TTargaRLEDecoder encoder(bpp * 8);
    for (int32_t y = 0; y < Height(); ++y) {
        const uint8_t* row = source->ScanLine(y);
        if (!Compressed) {
            S.WriteBuffer(row, lineSize);
            continue;
        }
        uint32_t stored = 0;
        encoder.Encode(row, buffer.data(), w, stored);
        S.WriteBuffer(buffer.data(), stored);
    }
}

}  // namespace zv
