// Photoshop picture class: the merged image after the layer section, channel after channel.

#include <algorithm>
#include <cstring>

#include "formats/GraphicKitPaint.h"
#include "formats/PicCompression.h"
#include "formats/PicStrings.h"
#include "imageio/pxpsd.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

constexpr const char* kPSDName = "PSD or PDD";
constexpr int64_t kHeaderSize = 26;
constexpr int64_t kColorTableSize = 768;

// A big-endian record read whole: a stream that ends inside it is a short read.
struct TRecord : TBEStreamRecord {
    TRecord(TStream& s, int64_t count) : TBEStreamRecord(s, uint64_t(count)) {
        if (!Complete()) throw EReadError("Stream read error");
    }
};

uint32_t readBe32(TStream& s) {
    return TRecord(s, 4).U32(0);
}
// Moves past a section of the stream; one that ends past the stream is a short read.
void skip(TStream& s, int64_t n) {
    if (n > s.Remaining()) throw EReadError("Stream read error");
    s.SetPosition(s.GetPosition() + n);
}

TColorScheme schemeOf(uint16_t mode, uint8_t channels) {
    switch (mode) {
        case 0:
        case 1:
        case 8:
            return csGray;
        case 2:
            return csIndexed;
        case 3:
            return channels == 3 ? csRGB : csRGBA;
        case 7:
            // Multichannel: the first three channels as red, green and blue; the others are
            // spot colours or masks, not transparency.
            return csRGB;
        case 4:
            return csCMYK;
        case 9:
            return csCIELab;
        default:
            return csUnknown;
    }
}

// Samples of a pixel that the scheme's conversion reads.
uint8_t planesOf(TColorScheme scheme) {
    return scheme == csRGBA || scheme == csCMYK ? 4 : scheme == csRGB || scheme == csCIELab ? 3 : 1;
}

// The colour manager converts the stored scheme to the bitmap's: 8-bit samples in, CMYK and Lab
// to blue-green-red.
void setConversion(TColorManager& cm, const TImageProperties& p) {
    cm.SourceOptions = coNeedByteSwap;
    cm.SetSourceBitsPerSample(p.BitsPerSample);
    cm.SetTargetBitsPerSample(p.BitsPerSample == 16 ? 8 : p.BitsPerSample);
    cm.SetSourceSamplesPerPixel(p.SamplesPerPixel);
    cm.SetTargetSamplesPerPixel(p.ColorScheme == csCMYK ? 3 : p.SamplesPerPixel);
    cm.SetSourceColorScheme(p.ColorScheme);
    switch (p.ColorScheme) {
        case csRGB:
        case csCMYK:
            cm.SetTargetColorScheme(csBGR);
            break;
        case csRGBA:
            cm.SetTargetColorScheme(csBGRA);
            break;
        case csCIELab:
            cm.SetTargetColorScheme(csBGR);
            cm.SourceOptions |= coLabByteRange | coLabChromaOffset;
            break;
        default:
            cm.SetTargetColorScheme(p.ColorScheme);
            break;
    }
}

// The stored size of the channels read: the PackBits row table's sum (kept per row in counts), or
// the raw rows' size.
int64_t readRowCounts(TStream& S, const TImageProperties& p, int64_t rows, int64_t rowBytes,
                      std::vector<uint32_t>& counts) {
    const int64_t h = p.Height;
    int64_t packedTotal = 0;
    if (p.Compression == cmPackBits) {
        // The table lists the rows of every channel; those of the channels read come first.
        const int64_t tableBytes = 2 * h * p.Channels;
        if (tableBytes > S.Remaining()) throw EReadError("Stream read error");
        CheckAllocationSize(2 * rows);
        const TRecord table(S, 2 * rows);
        skip(S, tableBytes - 2 * rows);
        counts.resize(size_t(rows));
        for (int64_t i = 0; i < rows; ++i) packedTotal += counts[size_t(i)] = table.U16(uint64_t(2 * i));
    } else {
        packedTotal = CheckedMul(rows, rowBytes);
    }
    return packedTotal;
}

// The channels' rows, unpacked one after another.
std::vector<uint8_t> readPlanes(TStream& S, const TImageProperties& p, int64_t packedTotal,
                                const std::vector<uint32_t>& counts, int64_t rows, int64_t rowBytes) {
    std::vector<uint8_t> packed = AllocateBytes(packedTotal);
    S.ReadBuffer(packed.data(), packedTotal);
    if (p.Compression == cmPackBits) {
        std::vector<uint8_t> planes = AllocateBytes(rows * rowBytes);
        TPackbitsRLEDecoder decoder;
        const uint8_t* in = packed.data();
        for (int64_t r = 0; r < rows; ++r) {
            uint8_t* out = planes.data() + r * rowBytes;
            decoder.Decode(in, out, counts[size_t(r)], rowBytes);
            in += counts[size_t(r)];
        }
        return planes;
    }
    return packed;
}

}  // namespace

// The engine's Photoshop header test decides for the class too: the signature "8BPS" as the
// format writes it, version 1, and channels, depth and mode in the format's ranges.
bool TPSDGraphic::CanLoadStream(TStream& S) {
    return IsPSD(S);
}

bool TPSDGraphic::ReadImageProperties(TStream& S, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(S, ImageIndex);
    const TRecord h(S, kHeaderSize);
    if (h.U32(0) != 0x38425053) return false;  // "8BPS"
    auto& p = ImageProperties;
    p.Options = ioBigEndian;
    p.BitsPerSample = h.U8(23);
    p.Channels = h.U8(13);
    const uint16_t mode = h.U16(24);
    p.ColorScheme = schemeOf(mode, p.Channels);
    p.SamplesPerPixel = std::min<uint8_t>(p.Channels, p.ColorScheme == csRGB ? 3 : 4);
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    if (mode == 0) p.Options |= ioMinIsWhite;
    p.Width = h.U32(18);
    p.Height = h.U32(14);
    for (int section = 0; section < 3; ++section) skip(S, readBe32(S));
    p.Compression = TRecord(S, 2).U16(0) == 1 ? cmPackBits : cmNone;
    return true;
}

void TPSDGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    BasePosition = S.GetPosition();
    if (!ReadImageProperties(S, 0)) invalidFormat(kPSDName);
    const auto& p = ImageProperties;
    // Modes 5, 6 and above 9 are none of Photoshop's; a mode needs the channels its conversion
    // reads, and colour modes take samples of 8 or 16 bits.
    const TColorScheme scheme = p.ColorScheme;
    if (scheme == csUnknown) invalidFormat(kPSDName);
    const uint8_t bits = p.BitsPerSample;
    const bool oneSample = scheme == csGray || scheme == csIndexed;
    if (p.Channels < planesOf(scheme) || (!oneSample && bits != 8 && bits != 16) || (scheme == csIndexed && bits != 8))
        GraphicKitErrorFmt(PicStrings::gesInvalidColorFormat, kPSDName);
    const int64_t w = p.Width, h = p.Height;
    if (!WithinPixelBudget(w, h, Context.Limits)) invalidFormat(kPSDName);

    TColorManager& cm = ColorManager();
    setConversion(cm, p);
    applyTargetPixelFormat();

    S.SetPosition(BasePosition + kHeaderSize);
    const uint32_t colorData = readBe32(S);
    if (scheme == csIndexed) {
        // Red, green and blue planes of up to 256 entries each; a longer table is cut there.
        const int64_t n = std::min<int64_t>(colorData, kColorTableSize);
        uint8_t table[kColorTableSize] = {};
        S.ReadBuffer(table, n);
        skip(S, int64_t(colorData) - n);
        const uint32_t count = static_cast<uint32_t>(n / 3);
        const void* planes[3] = {table, table + count, table + 2 * count};
        SetPalette(cm.CreateColorPalette(std::span<const void* const>(planes, 3), pdPlanar8x3, count, false));
    } else {
        if (scheme == csGray) SetPalette(cm.CreateGrayscalePalette((p.Options & ioMinIsWhite) != 0));
        skip(S, colorData);
    }
    skip(S, readBe32(S));
    skip(S, readBe32(S));
    skip(S, 2);

    // The channels that are read: one for gray and indexed pictures, those of the conversion for
    // the others (further channels are not used). Rows of a channel hold Width samples, packed
    // for 1-bit bitmaps.
    const int64_t channels = oneSample ? 1 : p.SamplesPerPixel;
    const int64_t rowBytes = (w * bits + 7) / 8;
    const int64_t rows = h * channels;
    std::vector<uint32_t> counts;
    const int64_t packedTotal = readRowCounts(S, p, rows, rowBytes, counts);
    // PackBits takes at least two bytes for each 128 of a row: a table that promises less is
    // damaged, and nothing is allocated for it.
    if (p.Compression == cmPackBits && CheckedMul(rows, 2 * ((rowBytes + 127) / 128)) > packedTotal)
        invalidFormat(kPSDName);
    if (packedTotal > S.Remaining()) throw EReadError("Stream read error");
    SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h));

    std::vector<uint8_t> planes = readPlanes(S, p, packedTotal, counts, rows, rowBytes);
    // The CMYK and Lab conversions take 16-bit samples in machine order and, for Lab, without a
    // settled scale: their high bytes, as 8-bit samples, give the same colours.
    if (bits == 16 && (scheme == csCMYK || scheme == csCIELab)) {
        for (size_t i = 0; i < planes.size() / 2; ++i) planes[i] = planes[2 * i];
        planes.resize(planes.size() / 2);
        cm.SetSourceBitsPerSample(8);
    }
    const int64_t sampleBytes = bits == 16 && (scheme == csCMYK || scheme == csCIELab) ? 1 : (bits + 7) / 8;
    // CMYK stores the ink left out: 255 is none.
    if (scheme == csCMYK)
        for (uint8_t& b : planes) b = static_cast<uint8_t>(255 - b);

    const int64_t lineBytes = oneSample ? rowBytes : w * sampleBytes;
    const int64_t planeSize = h * lineBytes;
    for (int64_t y = 0; y < h; ++y) {
        const void* source[4] = {};
        for (int64_t c = 0; c < channels; ++c) source[c] = planes.data() + c * planeSize + y * lineBytes;
        cm.ConvertRow(std::span<const void* const>(source, size_t(channels)), ScanLine(static_cast<int32_t>(y)),
                      static_cast<uint32_t>(w), 0xFF);
    }
}

}  // namespace zv
