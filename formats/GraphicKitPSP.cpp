// Paint Shop Pro picture class: the image attributes, the palette and the first raster layer,
// whose channels are raw, run-length coded or deflated.

#include <algorithm>
#include <cstring>

#include "formats/GraphicKitRaster.h"
#include "formats/PicCompression.h"
#include "formats/PicStrings.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/sysutils.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

// Turns a chain of tagged blocks into a bitmap by walking them in file order. ReadImageProperties
// checks the signature, fills ImageProperties from the first block and leaves the stream at the
// block after it, where LoadFromStream begins its walk. That walk takes a palette from block 2 and
// hands block 3 to readRasterLayer, which passes the channels one by one to readChannel; the
// unpacked planes meet in a TChannels array and are then woven into scan lines. The version from
// the file header decides the block header's size and whether chunks carry their own length, so
// the readers all take it.
constexpr const char* kPSPName = "PSP";
constexpr const char* kSignature = "Paint Shop Pro Image File";

// A little-endian record read whole: a stream that ends inside it is a short read.
struct TRecord : TLEStreamRecord {
    TRecord(TStream& s, int64_t count) : TLEStreamRecord(s, uint64_t(count)) {
        if (!Complete()) throw EReadError("Stream read error");
    }
};

// The header fields the loader uses. TotalBlockLength counts from the end of the header, so the
// next block starts at the position after the header plus this length.
struct TBlockHeader {
    uint8_t Magic0 = 0;
    uint16_t BlockID = 0;
    uint32_t TotalBlockLength = 0;
};

// Reads a block header when bytes are left; false otherwise.
bool readBlockHeader(TStream& s, uint16_t version, TBlockHeader& h) {
    if (s.Remaining() <= 0) return false;
    // Version 3 headers are four bytes longer, and the total length is the last field in both
    // layouts: at offset 10 in version 3, at offset 6 in later ones.
    const int64_t n = version == 3 ? 14 : 10;
    const TRecord b(s, n);
    h.Magic0 = b.U8(0);
    h.BlockID = b.U16(4);
    h.TotalBlockLength = b.U32(uint64_t(n - 4));
    return true;
}

uint32_t readLE32(TStream& s) {
    return TRecord(s, 4).U32(0);
}
uint16_t readLE16(TStream& s) {
    return TRecord(s, 2).U16(0);
}

// The size test has to come first, since the fields read reach up to byte 33. The signature is
// compared without regard to case.
bool headerOk(const TLEByteReader& h) {
    return h.Size() >= 36 && SameText(std::string(h.Text(0, 25)), kSignature) && h.U16(32) >= 3;
}

}  // namespace

bool TPSPGraphic::CanLoadStream(TStream& S) {
    if (S.Remaining() <= 36) return false;
    const int64_t pos = S.GetPosition();
    const TRecord h(S, 36);
    // The position is put back so that a caller can go on to load from the same place.
    S.SetPosition(pos);
    return headerOk(h);
}

bool TPSPGraphic::ReadImageProperties(TStream& S, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(S, ImageIndex);
    const TLEStreamRecord h(S, 36);
    if (!h.Complete() || !headerOk(h)) return false;
    auto& p = ImageProperties;
    const uint16_t version = h.U16(32);
    p.Version = version;
    TBlockHeader block;
    if (!readBlockHeader(S, version, block)) return false;
    const int64_t start = S.GetPosition();
    // Later versions put a chunk length before the attributes; stepping over it lets the offsets
    // into the record hold for both layouts.
    if (version > 3) readLE32(S);
    const TRecord a(S, 42);
    // The jump goes by the block's own length, so attributes beyond the 42 bytes read are passed
    // over and LoadFromStream finds the next block header here.
    S.SetPosition(start + block.TotalBlockLength);
    const uint16_t depth = a.U16(19);
    if (depth == 24) {
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 3;
        p.ColorScheme = csRGB;
    } else {
        // Any other depth is taken as one sample per pixel. One such as 16 gets through here and
        // is refused later by channelRowSize.
        p.BitsPerSample = static_cast<uint8_t>(depth);
        p.SamplesPerPixel = 1;
        p.ColorScheme = a.U8(27) != 0 ? csGray : csIndexed;
    }
    p.BitsPerPixel = static_cast<uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
    p.Width = a.U32(0);
    p.Height = a.U32(4);
    const uint16_t compression = a.U16(17);
    p.Compression = compression == 0   ? cmNone
                    : compression == 1 ? cmRLE
                    : compression == 2 ? cmDeflate
                    : compression == 3 ? cmJPEG
                                       : cmUnknown;
    double resolution = a.F64(8);
    // Unit 2 is per centimetre: 100 becomes 254 per inch.
    if (a.U8(16) == 2) resolution *= 2.54;
    p.XResolution = p.YResolution = static_cast<float>(resolution);
    return true;
}

namespace {

// The stored bytes of one channel row.
int64_t channelRowSize(const TImageProperties& p, int64_t w) {
    switch (p.BitsPerSample) {
        case 1:
            return (w + 7) / 8;
        case 4:
            // A 4-bit row takes one byte more than its pixels need when the width is even: 3 bytes
            // for 5 pixels, but also 3 for 4.
            return w / 2 + 1;
        case 8:
            return w;
        default:
            GraphicKitErrorFmt(PicStrings::gesInvalidColorFormat, kPSPName);
    }
}

// Channel buffers: composite, red, green, blue; each holds the image's rows once read.
using TChannels = std::vector<uint8_t>[4];

// Reads one channel block into its buffer, unpacked; a channel of unknown type is skipped.
void readChannel(TStream& S, uint16_t version, const TImageProperties& p, int64_t rowSize, int64_t h,
                 TChannels& channels) {
    TBlockHeader ch;
    // Read to move the stream on; the sizes used below come from the channel record, not from this
    // header.
    readBlockHeader(S, version, ch);
    if (version >= 4) readLE32(S);
    const TRecord info(S, 12);
    const uint32_t packedLength = info.U32(0);
    const uint16_t type = info.U16(10);
    if (type > 3) return;
    // A length larger than the rest of the stream is refused before memory is taken for it.
    if (int64_t(packedLength) > S.Remaining()) GraphicKitErrorFmt(PicStrings::gesStreamReadError, kPSPName);
    std::vector<uint8_t> packed = AllocateBytes(packedLength);
    S.ReadBuffer(packed.data(), packedLength);
    // The channel holds the image's rows whatever its stored size says.
    std::vector<uint8_t>& out = channels[type];
    // A second channel of the same type replaces the first.
    out = AllocateBytes(rowSize * h);
    // An empty channel stays zero.
    if (packed.empty()) return;
    if (p.Compression == cmNone) {
        // The smaller size rules: 90 stored bytes for a 100-byte channel fill the first 90, and
        // surplus bytes are dropped.
        std::memcpy(out.data(), packed.data(), std::min<size_t>(packed.size(), out.size()));
        return;
    }
    const uint8_t* in = packed.data();
    uint8_t* to = out.data();
    // A damaged deflate stream leaves the channel as far as it was decoded.
    std::unique_ptr<TDecoder> decoder;
    // LoadFromStream lets through just raw, run-length and deflate, and raw has returned above, so
    // the other branch means deflate.
    if (p.Compression == cmRLE)
        decoder = std::make_unique<TPSPRLEDecoder>();
    else
        decoder = std::make_unique<TLZ77Decoder>(4, false);
    decoder->DecodeInit();
    decoder->Decode(in, to, int64_t(packed.size()), int64_t(out.size()));
    decoder->DecodeEnd();
}

// Walks the layer blocks of a layer bank up to the first raster layer and reads its channels;
// returns their count, or -1 when the bank holds no raster layer.
int32_t readRasterLayer(TStream& S, uint16_t version, const TImageProperties& p, int64_t rowSize, int64_t h,
                        TChannels& channels) {
    TBlockHeader layer;
    while (readBlockHeader(S, version, layer) && layer.BlockID == 4) {
        // Taken right after the header, so that a layer of another kind can be left from wherever
        // its fields were read to.
        const int64_t layerEnd = S.GetPosition() + layer.TotalBlockLength;
        uint8_t info[115];
        int64_t bitmapChunk = 0;
        uint32_t bitmapChunkLength = 0;
        if (version >= 4) {
            const int64_t at = S.GetPosition();
            const uint32_t chunkLength = readLE32(S);
            // The layer name has a 16-bit length here, while version 3 gives it a fixed 256 bytes.
            // The layer record follows the name in both.
            S.Seek(readLE16(S), soCurrent);
            S.ReadBuffer(info, 115);
            S.SetPosition(at + chunkLength);
            // Kinds 0 and 1 are accepted from version 4 on; version 3 accepts 0 alone.
            if (info[0] >= 2) {
                S.SetPosition(layerEnd);
                continue;
            }
            // The start is noted before the length is read, because the length counts its own four
            // bytes too.
            bitmapChunk = S.GetPosition();
            bitmapChunkLength = readLE32(S);
        } else {
            S.Seek(256, soCurrent);
            S.ReadBuffer(info, 115);
            if (info[0] != 0) {
                S.SetPosition(layerEnd);
                continue;
            }
        }
        // Skips a 16-bit field that stands before the channel count.
        readLE16(S);
        const int32_t channelCount = readLE16(S);
        if (version >= 4) S.SetPosition(bitmapChunk + bitmapChunkLength);
        for (int32_t i = 0; i < channelCount; ++i) readChannel(S, version, p, rowSize, h, channels);
        return channelCount;
    }
    return -1;
}

}  // namespace

void TPSPGraphic::LoadFromStream(TStream& S) {
    FreeImage();
    BasePosition = S.GetPosition();
    if (!ReadImageProperties(S, 0)) invalidFormat(kPSPName);
    const auto& p = ImageProperties;
    const uint16_t version = static_cast<uint16_t>(p.Version);
    const int64_t w = static_cast<int32_t>(p.Width), h = static_cast<int32_t>(p.Height);
    // Deflate packs at most about a thousand bytes into one.
    if (!WithinPixelBudget(w, h, Context.Limits) || w * h > 1032 * S.Remaining()) invalidFormat(kPSPName);
    // This must precede the channel reading, since readChannel does not tell an unsupported method
    // from deflate.
    if (p.Compression != cmNone && p.Compression != cmRLE && p.Compression != cmDeflate)
        GraphicKitErrorFmt(PicStrings::gesUnsupportedFeature, PicStrings::gesCompression, kPSPName);
    const int64_t rowSize = channelRowSize(p, w);
    const bool colour = p.ColorScheme == csRGB;
    SetPixelFormat(colour                 ? TPixelFormat::pf24bit
                   : p.BitsPerSample == 1 ? TPixelFormat::pf1bit
                   : p.BitsPerSample == 4 ? TPixelFormat::pf4bit
                                          : TPixelFormat::pf8bit);
    // Set before the blocks are walked, so a palette block found on the way replaces it.
    if (p.ColorScheme == csGray) SetPalette(ColorManager().CreateGrayscalePalette(false));
    SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h));

    TChannels channels;
    // Stays -1 until a raster layer is found. A layer with zero channels ends the search as well.
    int32_t channelCount = -1;
    TBlockHeader block;
    while (channelCount < 0 && readBlockHeader(S, version, block) && block.Magic0 == '~') {
        const int64_t next = S.GetPosition() + block.TotalBlockLength;
        if (block.BlockID == 2) {
            if (version >= 4) readLE32(S);
            // The cap keeps the read inside the table: 256 entries of 4 bytes are its 1024 bytes.
            const uint32_t count = std::min<uint32_t>(readLE32(S), 256);
            uint8_t table[1024];
            S.ReadBuffer(table, int64_t(count) * 4);
            const void* data[1] = {table};
            SetPalette(ColorManager().CreateColorPalette(data, pdInterleaved8x4, count, true));
        } else if (block.BlockID == 3) {
            channelCount = readRasterLayer(S, version, p, rowSize, h, channels);
        }
        // Whatever the readers above consumed, the walk resumes at the block's stated end.
        S.SetPosition(next);
    }
    if (channelCount < 0) invalidFormat(kPSPName);

    // Channels the layer did not supply get a buffer of full size, so the loops below can index
    // all four.
    for (auto& c : channels)
        if (c.empty()) c = AllocateBytes(rowSize * h);
    // The channel count is known just now, so the 24-bit format chosen earlier is widened here,
    // before pixels are written.
    if (colour && channelCount > 3) SetPixelFormat(TPixelFormat::pf32bit);
    const int32_t step = PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* row = ScanLine(static_cast<int32_t>(y));
        const size_t at = size_t(y * rowSize);
        if (!colour) {
            // The stored row may be longer than the bitmap's, as with the extra byte of 4-bit
            // rows, so the copy is bounded by both.
            std::memcpy(row, channels[0].data() + at, size_t(std::min<int64_t>(rowSize, RowBytes())));
            continue;
        }
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* d = row + step * x;
            // Bitmap bytes run blue, green, red, while the buffers are numbered red 1, green 2,
            // blue 3.
            d[0] = channels[3][at + size_t(x)];
            d[1] = channels[2][at + size_t(x)];
            d[2] = channels[1][at + size_t(x)];
            // The fourth channel is the layer's transparency.
            if (step == 4) d[3] = channels[0][at + size_t(x)];
        }
    }
}

}  // namespace zv
