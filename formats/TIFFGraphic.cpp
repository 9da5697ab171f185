// TIFF pictures of the format library (TIFF 6.0): the directory through the engine's bounded walker,
// the strips or tiles through the library's stream decoders, and the rows through the colour
// manager. EPS files show their TIFF preview.

#include <algorithm>
#include <cstring>

#include "formats/GraphicKit.h"
#include "formats/PicCompression.h"
#include "formats/PicStrings.h"
#include "imageio/tiffread.h"
#include "imageio/tifftags.h"
#include "imageio/tiffdir.h"
#include "imageio/tiffilt.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

constexpr const char* kTiffName = "TIF/TIFF";

using namespace tifftags;

TCompressionScheme compressionOf(int64_t code) {
    switch (code) {
        case 1:
            return cmNone;
        case 2:
            return cmCCITTModifiedHuffman;
        case 3:
            return cmCCITTFax3;
        case 4:
            return cmCCITTFax4;
        case 5:
            return cmLZW;
        case 6:
            return cmOldJPEG;
        case 7:
            return cmJPEG;
        case 8:
        case 32946:
            return cmDeflate;
        case 32766:
            return cmNeXT;
        case 32771:
            return cmCCITTRLEW;
        case 32773:
            return cmPackBits;
        case 32809:
            return cmThunderScan;
        case 32895:
            return cmIT8CTPad;
        case 32896:
            return cmIT8LW;
        case 32897:
            return cmIT8MP;
        case 32898:
            return cmIT8BL;
        case 32908:
            return cmPixarFilm;
        case 32909:
            return cmPixarLog;
        case 32947:
            return cmKodakDCS;
        case 34661:
            return cmJBIG;
        default:
            return cmUnknown;
    }
}

TColorScheme schemeOf(uint32_t photometric, uint32_t samples) {
    switch (photometric) {
        case 0:
        case 1:
            return csGray;
        case 2:
            return samples < 4 ? csRGB : csRGBA;
        case 3:
            return csIndexed;
        case 5:
            return csCMYK;
        case 6:
            return csYCbCr;
        case 8:
            return csCIELab;
        default:
            return csUnknown;
    }
}

// Undoes horizontal differencing (predictor 2) on one row of samples at a distance of one pixel;
// 16-bit samples add as 16-bit numbers in the file's byte order.
void undoPredictor(uint8_t* row, uint32_t pixels, uint32_t samples, uint32_t bits, bool little) {
    if (pixels < 2) return;
    const size_t n = size_t(pixels) * samples;
    if (bits == 8) {
        for (size_t i = samples; i < n; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    } else if (bits == 16) {
        for (size_t i = samples; i < n; ++i) {
            const uint16_t v = uint16_t(Load16(row + 2 * i, little) + Load16(row + 2 * (i - samples), little));
            if (little)
                StoreLE16(row + 2 * i, v);
            else
                StoreBE16(row + 2 * i, v);
        }
    }
}

}  // namespace

struct TTIFFGraphic::Directory {
    TTIFFDirReader reader;
};

TTIFFGraphic::TTIFFGraphic() : dir_(std::make_unique<Directory>()) {}
TTIFFGraphic::~TTIFFGraphic() = default;

// The engine's TIFF test decides for the class too, so detection and the class never disagree.
bool TTIFFGraphic::CanLoadStream(TStream& Stream) {
    return IsTIFF(Stream);
}

bool TTIFFGraphic::ReadImageProperties(TStream& Stream, uint32_t ImageIndex) {
    TGraphicKitGraphic::ReadImageProperties(Stream, ImageIndex);
    TImageProperties& p = ImageProperties;
    Stream.SetPosition(BasePosition);
    uint8_t h[8];
    Stream.ReadBuffer(h, 8);
    const bool little = !(h[0] == 'M' && h[1] == 'M');
    if (!little) p.Options |= ioBigEndian;
    p.Version = Load16(h + 2, little);
    p.FirstIFD = Load32(h + 4, little);
    if (p.Version != 42) return false;

    TTIFFDirReader& r = dir_->reader;
    r = TTIFFDirReader{};
    r.LittleEndian = little;
    r.Stream = &Stream;
    r.BaseOffset = BasePosition;
    int32_t pages = 0;
    if (ImageIndex > uint32_t(INT32_MAX) || !TIFFLoadIfd(int32_t(ImageIndex), p.FirstIFD, r, pages)) return false;

    p.Width = uint32_t(TiffGetTagInt(r, tagImageWidth, 0));
    p.Height = uint32_t(TiffGetTagInt(r, tagImageLength, 0));
    if (p.Width == 0 || p.Height == 0) return false;
    std::vector<uint32_t> rows;
    TiffGetTagIntArray(r, rows, tagRowsPerStrip);
    // A missing, endless or zero count is one strip of the whole image.
    if (rows.empty() || rows[0] == 0xFFFFFFFFu || rows[0] == 0) rows.assign(1, p.Height);
    for (uint32_t& v : rows) v = std::clamp<uint32_t>(v, 1, p.Height);
    p.RowsPerStrip = rows;
    p.SamplesPerPixel = uint8_t(std::clamp<int64_t>(TiffGetTagInt(r, tagSamplesPerPixel, 1), 0, 255));
    p.BitsPerSample = TiffFindTag(tagBitsPerSample, r) >= 0
                          ? uint8_t(std::clamp<int64_t>(TiffGetTagIntAt(r, tagBitsPerSample, 0), 0, 255))
                          : 1;
    p.TileWidth = uint32_t(TiffGetTagInt(r, tagTileWidth, 0));
    p.TileLength = uint32_t(TiffGetTagInt(r, tagTileLength, 0));
    if (p.TileWidth > 0 && p.TileLength > 0) p.Options |= ioTiled;
    photometric_ = uint32_t(TiffGetTagInt(r, tagPhotometric, 0));
    std::vector<uint32_t> extra;
    TiffGetTagIntArray(r, extra, tagExtraSamples);
    p.HasAlpha = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint32_t v) { return v <= 2; });
    p.BitsPerPixel = uint8_t(std::min<uint32_t>(uint32_t(p.BitsPerSample) * p.SamplesPerPixel, 255));
    p.Compression = compressionOf(TiffGetTagInt(r, tagCompression, 0));
    p.ColorScheme = schemeOf(photometric_, p.SamplesPerPixel);
    if (photometric_ == 0) p.Options |= ioMinIsWhite;
    if (photometric_ == 6) {
        p.YCbCrSubSampling = {2, 2};
        if (TiffFindTag(tagYCbCrSubsampling, r) >= 0)
            p.YCbCrSubSampling = {uint8_t(TiffGetTagIntAt(r, tagYCbCrSubsampling, 0)),
                                  uint8_t(TiffGetTagIntAt(r, tagYCbCrSubsampling, 1))};
        YCbCrCoefficients = {0.299f, 0.587f, 0.114f};
        if (TiffFindTag(tagYCbCrCoefficients, r) >= 0)
            for (int i = 0; i < 3; ++i)
                YCbCrCoefficients[size_t(i)] = float(TiffGetTagRationalAt(r, tagYCbCrCoefficients, i));
    }
    // TIFF 6.0: without the tag the samples are contiguous.
    p.PlanarConfig = uint32_t(TiffGetTagInt(r, tagPlanarConfig, 1));
    p.XResolution = float(TiffGetTagRational(r, tagXResolution));
    p.YResolution = float(TiffGetTagRational(r, tagYResolution));
    if (TiffGetTagInt(r, tagResolutionUnit, 2) == 3) {
        p.XResolution *= 2.54f;
        p.YResolution *= 2.54f;
    }
    p.Predictor = uint32_t(TiffGetTagInt(r, tagPredictor, 0));
    if (TiffGetTagInt(r, tagFillOrder, 1) == 2) p.Options |= ioReversed;
    t4Options_ = uint32_t(TiffGetTagInt(r, tagT4Options, 0));
    return true;
}

namespace {

// One strip or tile: where it lands and how many stored rows and pixels it holds.
struct Block {
    uint32_t x0 = 0, y0 = 0, width = 0, rows = 0;
};

// The fax decoders read their codes most significant bit first: data stored with FillOrder 2 has
// been reversed before they see it.
std::unique_ptr<TDecoder> makeDecoder(const TImageProperties& p, uint32_t blockWidth, uint32_t t4Options,
                                      TTIFFJPEGDecoder*& jpeg) {
    constexpr bool reversed = false;
    jpeg = nullptr;
    switch (p.Compression) {
        case cmNone:
            return nullptr;
        case cmPackBits:
            return std::make_unique<TPackbitsRLEDecoder>();
        case cmLZW:
            return std::make_unique<TTIFFLZWDecoder>();
        case cmCCITTFax3:
            return std::make_unique<TCCITTFax3Decoder>(reversed, false, blockWidth, (t4Options & 1) != 0);
        case cmCCITTFax4:
            return std::make_unique<TCCITTFax4Decoder>(reversed, false, blockWidth);
        case cmCCITTModifiedHuffman:
            return std::make_unique<TCCITTMHDecoder>(reversed, false, blockWidth);
        case cmCCITTRLEW:
            return std::make_unique<TCCITTMHDecoder>(reversed, true, blockWidth);
        case cmDeflate:
            return std::make_unique<TLZ77Decoder>(1, true);
        case cmThunderScan:
            return std::make_unique<TThunderDecoder>(blockWidth);
        default:
            GraphicKitErrorFmt(PicStrings::gesUnsupportedFeature, PicStrings::gesCompression, kTiffName);
    }
}

}  // namespace

namespace {

// Refuses the sample layouts the row conversion has no form for.
void checkSampleLayout(const TImageProperties& p, bool tiled) {
    auto refuseLayout = [] {
        GraphicKitErrorFmt(PicStrings::gesUnsupportedFeature, PicStrings::gesSampleLayout, kTiffName);
    };
    const uint32_t spp = p.SamplesPerPixel, bps = p.BitsPerSample;
    if (bps != 1 && bps != 2 && bps != 4 && bps != 8 && bps != 16) refuseLayout();
    if (spp < 1 || spp > 4) refuseLayout();
    if (tiled && (p.TileWidth % 16 != 0 || p.TileLength % 16 != 0))
        GraphicKitErrorFmt(PicStrings::gesUnsupportedFeature, PicStrings::gesTiledLayout, kTiffName);
}

// Sets the colour manager from the stored layout to the bitmap's; returns the stored scheme as
// the manager reads it, and the bitmap's in target.
TColorScheme setConversion(TColorManager& cm, const TImageProperties& p, bool planar, bool narrowed,
                           TColorScheme& target) {
    const uint32_t spp = p.SamplesPerPixel, bps = narrowed ? 8 : p.BitsPerSample;
    const bool jpeg = p.Compression == cmJPEG;
    TColorScheme source = p.ColorScheme;
    if (jpeg && !planar) source = spp == 1 ? csGray : csBGR;
    if ((source == csGray || source == csIndexed) && spp == 2) source = csGrayAlpha;
    target = source;
    switch (source) {
        case csGrayAlpha:
            target = p.ColorScheme == csIndexed ? csIndexed : csGray;
            break;
        case csRGB:
        case csCMY:
        case csCMYK:
        case csCIELab:
        case csYCbCr:
        case csBGR:
            target = csBGR;
            break;
        case csRGBA:
            target = csBGRA;
            break;
        default:
            break;
    }
    // Subsampled YCbCr without JPEG is stored in blocks of several pixels, which no row converter
    // takes.
    if (source == csYCbCr && !jpeg && p.YCbCrSubSampling.size() == 2 &&
        (p.YCbCrSubSampling[0] != 1 || p.YCbCrSubSampling[1] != 1))
        GraphicKitErrorFmt(PicStrings::gesUnsupportedFeature, PicStrings::gesSampleLayout, kTiffName);
    cm.SourceOptions = (p.Options & ioBigEndian) == 0 || narrowed ? 0 : coNeedByteSwap;
    if (source == csCIELab) cm.SourceOptions |= coLabByteRange;
    cm.TargetOptions = 0;
    cm.SetSourceBitsPerSample(uint8_t(bps));
    // Two-bit samples go to a four-bit bitmap, the nearest layout the bitmap has.
    cm.SetTargetBitsPerSample(uint8_t(bps == 16 ? 8 : bps == 2 ? 4 : bps));
    cm.SetSourceColorScheme(source);
    cm.SetTargetColorScheme(target);
    cm.SetSourceSamplesPerPixel(uint8_t(spp));
    cm.SetTargetSamplesPerPixel(target == csBGRA ? 4 : target == csBGR ? 3 : 1);
    return source;
}

// Gray and RGB rows reach the colour manager as the engine's reader shows them: 16-bit samples by
// their high byte, and colours premultiplied by their alpha (associated alpha, ExtraSamples 1)
// divided by it first, chunky or planar alike.
struct TRowSamples {
    bool narrow = false;  // 16-bit samples become 8-bit ones
    int32_t alpha = -1;   // the premultiplied alpha sample; the samples before it are its colours
    uint32_t samples = 1;
    bool planar = false;
    bool little = true;
    std::vector<uint8_t> rows[4];

    bool Active() const { return narrow || alpha >= 0; }
    // Converts the row (one pointer per plane) into rows and points row at them.
    void Prepare(const void** row, uint32_t pixels) {
        const uint32_t planes = planar ? samples : 1, bytes = narrow ? 2 : 1, maxv = narrow ? 65535 : 255;
        const uint8_t* src[4] = {};
        for (uint32_t k = 0; k < planes; ++k) {
            src[k] = static_cast<const uint8_t*>(row[k]);
            rows[k].resize(size_t(pixels) * (planar ? 1 : samples));
            row[k] = rows[k].data();
        }
        auto read = [&](uint32_t x, uint32_t k) -> uint32_t {
            const uint8_t* at = planar ? src[k] + size_t(x) * bytes : src[0] + (size_t(x) * samples + k) * bytes;
            return narrow ? Load16(at, little) : *at;
        };
        for (uint32_t x = 0; x < pixels; ++x) {
            const uint32_t a = alpha >= 0 ? read(x, uint32_t(alpha)) : maxv;
            for (uint32_t k = 0; k < samples; ++k) {
                uint32_t v = read(x, k);
                if (int32_t(k) < alpha) v = tiffread::Unpremultiply(v, a, maxv);
                if (narrow) v >>= 8;
                (planar ? rows[k][x] : rows[0][size_t(x) * samples + k]) = uint8_t(v);
            }
        }
    }
};

// Strips of the full width, or tiles; planar images store each plane's blocks in turn.
std::vector<Block> blocksOf(const TImageProperties& p, bool tiled) {
    std::vector<Block> blocks;
    if (tiled) {
        for (uint32_t y = 0; y < p.Height; y += p.TileLength)
            for (uint32_t x = 0; x < p.Width; x += p.TileWidth) blocks.push_back({x, y, p.TileWidth, p.TileLength});
    } else {
        uint32_t y = 0;
        for (size_t s = 0; y < p.Height; ++s) {
            const uint32_t rows = p.RowsPerStrip[std::min(s, p.RowsPerStrip.size() - 1)];
            // Buffers are sized per strip and clamped to the rows left.
            blocks.push_back({0, y, p.Width, std::min(rows, p.Height - y)});
            y += rows;
        }
    }
    return blocks;
}

// The decoder of the page's blocks (nullptr for stored data); jpeg points at it for JPEG pages.
std::unique_ptr<TDecoder> makeBlockDecoder(const TImageProperties& p, TTIFFDirReader& r, uint32_t blockWidth,
                                           int64_t bpl, uint32_t photometric, uint32_t t4Options,
                                           TTIFFJPEGDecoder*& jpeg) {
    if (p.Compression != cmJPEG) return makeDecoder(p, blockWidth, t4Options, jpeg);
    TJPEGStripLayout l;
    l.Width = blockWidth;
    l.BitsPerSample = uint8_t(p.BitsPerSample);
    l.SamplesPerPixel = uint8_t(p.SamplesPerPixel);
    l.PlanarConfig = p.PlanarConfig == 2 && p.SamplesPerPixel > 1 ? 2 : 1;
    l.Photometric = photometric;
    l.BytesPerLine = uint32_t(bpl);
    if (photometric == 6 && p.YCbCrSubSampling.size() == 2) {
        l.HSampling = p.YCbCrSubSampling[0];
        l.VSampling = p.YCbCrSubSampling[1];
    }
    TiffGetTagBytes(r, tagJpegTables, l.Tables);
    auto d = std::make_unique<TTIFFJPEGDecoder>(l);
    jpeg = d.get();
    return d;
}

// Reads the stored blocks of a page, decoded, into the caller's buffers.
struct TBlockSource {
    TBlockSource(TStream& s, const TImageProperties& properties) : stream(s), p(properties) {}
    TStream& stream;
    const TImageProperties& p;
    int64_t basePosition = 0;
    int64_t streamSize = 0;
    std::vector<uint32_t> offsets, counts;
    TDecoder* decoder = nullptr;
    TTIFFJPEGDecoder* jpeg = nullptr;
    TTIFFLZWDecoder* lzw = nullptr;
    bool tiled = false;
    // TIFF 6.0 FillOrder 2: the first pixel of every byte is in its lowest bit, whatever the depth
    // or compression, so every stored byte is reversed before it is decoded or taken as pixels (as
    // the engine's reader does); JPEG data is byte-oriented and ignores the field, as libtiff does.
    bool reversed = false;
    std::vector<uint8_t> packed;
    // The stream position of the first LZW or deflate block whose data gave fewer bytes than its
    // rows (damaged, or cut short by the file's end); -1 while every block was whole.
    int64_t shortAt = -1;

    // Reads block index into dest (rows × bytes per line); what the stream does not hold stays zero.
    void read(size_t index, const Block& b, uint8_t* dest, int64_t size) {
        std::memset(dest, 0, size_t(size));
        if (index >= offsets.size()) return;
        const int64_t pos = basePosition + offsets[index];
        const int64_t avail = streamSize - pos;
        if (pos < 0 || avail <= 0) return;
        stream.SetPosition(pos);
        if (!decoder) {
            const int64_t got = stream.Read(dest, std::min(size, avail));
            if (reversed && got > 0) tiffread::ReverseBits(dest, got);
            return;
        }
        const int64_t stored = std::min<int64_t>(index < counts.size() ? int64_t(counts[index]) : avail, avail);
        if (int64_t(packed.size()) < stored) packed = AllocateBytes(stored);
        const int64_t got = stream.Read(packed.data(), stored);
        if (reversed && got > 0) tiffread::ReverseBits(packed.data(), got);
        if (jpeg) {
            TJPEGStripLayout& l = jpeg->Layout();
            l.Height = tiled ? b.rows : p.Height;
            l.CurrentRow = tiled ? 0 : b.y0;
            l.RowsPerStrip = b.rows;
        }
        const uint8_t* src = packed.data();
        uint8_t* dst = dest;
        decoder->Decode(src, dst, got, size);
        const bool lost = p.Compression == cmDeflate ? dst - dest < size : lzw != nullptr && lzw->Truncated();
        if (lost && shortAt < 0) shortAt = pos;
    }
};

// No decoder here turns one stored bit into more than about 4096 pixels (fax rows of one code, long
// LZW and deflate runs), so a page whose area needs more than that of the block data the stream
// holds claims a size its data cannot fill: it is refused before its bitmap is made. Small pages
// always pass, as a truncated file still shows what it holds.
bool withinBlockData(const TImageProperties& p, const TBlockSource& blocks) {
    const int64_t pixels = int64_t(p.Width) * p.Height;
    if (pixels <= (int64_t(1) << 24)) return true;
    int64_t present = 0;
    for (size_t i = 0; i < blocks.offsets.size(); ++i) {
        const int64_t pos = blocks.basePosition + blocks.offsets[i];
        if (pos < 0 || pos >= blocks.streamSize) continue;
        const int64_t avail = blocks.streamSize - pos;
        const int64_t count = i < blocks.counts.size() && blocks.counts[i] > 0 ? int64_t(blocks.counts[i]) : avail;
        present += std::min(count, avail);
    }
    return pixels / 4096 <= CheckedMul(present, 8);
}

}  // namespace

void TTIFFGraphic::setUpColours(TColorManager& cm, TColorScheme source, TColorScheme target, bool jpeg) {
    const TImageProperties& p = ImageProperties;
    TTIFFDirReader& r = dir_->reader;
    if (target == csIndexed) {
        std::vector<uint8_t> map;
        const int32_t e = TiffFindTag(tagColorMap, r);
        const uint32_t n = e >= 0 ? r.Entries[size_t(e)].Count : 0;
        // A colour map holds three planes of 2^bits values, at most 256 each.
        if (n == 0 || n % 3 != 0 || n > 768 || !TiffGetTagBytes(r, tagColorMap, map) || map.size() < size_t(n) * 2)
            GraphicKitErrorFmt(PicStrings::gesInvalidColorFormat, kTiffName);
        const uint32_t count = n / 3;
        const void* planes[3] = {map.data(), map.data() + size_t(count) * 2, map.data() + size_t(count) * 4};
        SetPalette(cm.CreateColorPalette(planes, pdPlanar16x3, count, false));
    } else if (target == csGray) {
        SetPalette(cm.CreateGrayscalePalette((p.Options & ioMinIsWhite) != 0));
    } else if (source == csYCbCr) {
        const uint8_t h = p.YCbCrSubSampling.size() == 2 ? p.YCbCrSubSampling[0] : 1;
        const uint8_t v = p.YCbCrSubSampling.size() == 2 ? p.YCbCrSubSampling[1] : 1;
        cm.SetYCbCrParameters(YCbCrCoefficients, jpeg ? 1 : h, jpeg ? 1 : v);
    }
}

void TTIFFGraphic::LoadFromStream(TStream& stream) {
    SetSize(0, 0);
    DataTruncated = false;
    Context.Partial = TDecodeFailure();
    Context.Warning.clear();
    BasePosition = stream.GetPosition();
    Stream = &stream;
    if (!ReadImageProperties(stream, 0)) {
        if (ImageProperties.Version == 43)
            GraphicKitErrorFmt(PicStrings::gesUnsupportedFeature, PicStrings::gesBigTiffLayout, kTiffName);
        invalidFormat(kTiffName);
    }
    const TImageProperties& p = ImageProperties;
    ProgressRect = Rect(0, 0, int32_t(std::min<uint32_t>(p.Width, INT32_MAX)), 1);
    Progress(psStarting, 0, false, ProgressRect, "Preparing...");
    TTIFFDirReader& r = dir_->reader;
    const bool tiled = (p.Options & ioTiled) != 0;
    const uint32_t spp = p.SamplesPerPixel, bps = p.BitsPerSample;
    const bool planar = p.PlanarConfig == 2 && spp > 1;
    const bool little = (p.Options & ioBigEndian) == 0;
    checkSampleLayout(p, tiled);

    // Colour manager: the stored layout in, the bitmap's layout out.
    TColorManager& cm = ColorManager();
    const bool jpeg = p.Compression == cmJPEG;
    TRowSamples prepared;
    const uint32_t colours = photometric_ == 2 ? 3 : 1;
    if (!jpeg && photometric_ <= 2 && p.ColorScheme != csIndexed && spp >= colours) {
        std::vector<uint32_t> extra;
        TiffGetTagIntArray(r, extra, tagExtraSamples);
        prepared.narrow = bps == 16;
        if ((bps == 8 || bps == 16) && spp > colours && !extra.empty() && extra[0] == 1)
            prepared.alpha = int32_t(colours);
        prepared.samples = spp;
        prepared.planar = planar;
        prepared.little = little;
    }
    TColorScheme target = csUnknown;
    const TColorScheme source = setConversion(cm, p, planar, prepared.narrow, target);
    if (!WithinPixelBudget(p.Width, p.Height, Context.Limits)) invalidFormat(kTiffName);
    TBlockSource blockSource(stream, p);
    TiffGetTagIntArray(r, blockSource.offsets, tiled ? tagTileOffsets : tagStripOffsets);
    TiffGetTagIntArray(r, blockSource.counts, tiled ? tagTileByteCounts : tagStripByteCounts);
    if (blockSource.offsets.empty()) invalidFormat(kTiffName);
    blockSource.basePosition = BasePosition;
    blockSource.streamSize = stream.GetSize();
    if (!withinBlockData(p, blockSource)) invalidFormat(kTiffName);
    SetPixelFormat(source == csGrayAlpha ? TPixelFormat::pf8bit : cm.GetPixelFormat(1));
    if (PixelFormat() == TPixelFormat::pfCustom || PixelFormat() == TPixelFormat::pf15bit)
        GraphicKitErrorFmt(PicStrings::gesUnsupportedFeature, PicStrings::gesSampleLayout, kTiffName);
    SetSize(int32_t(p.Width), int32_t(p.Height));
    setUpColours(cm, source, target, jpeg);

    const std::vector<Block> blocks = blocksOf(p, tiled);
    ImageProperties.StripCount = uint32_t(blockSource.offsets.size());

    const uint32_t planes = planar ? spp : 1;
    const uint32_t sampleBits = planar ? bps : uint32_t(p.BitsPerPixel);
    const uint32_t blockWidth = tiled ? p.TileWidth : p.Width;
    const int64_t bpl = (int64_t(sampleBits) * blockWidth + 7) / 8;
    ImageProperties.BytesPerLine = uint32_t(bpl);
    TTIFFJPEGDecoder* jpegDecoder = nullptr;
    const std::unique_ptr<TDecoder> decoder =
        makeBlockDecoder(p, r, blockWidth, bpl, photometric_, t4Options_, jpegDecoder);
    const bool predictor = p.Compression != cmNone && p.Predictor == 2;
    blockSource.decoder = decoder.get();
    blockSource.jpeg = jpegDecoder;
    blockSource.lzw = dynamic_cast<TTIFFLZWDecoder*>(decoder.get());
    blockSource.tiled = tiled;
    blockSource.reversed = (p.Options & ioReversed) != 0 && p.Compression != cmJPEG && p.Compression != cmOldJPEG;
    std::vector<std::vector<uint8_t>> planeBuffers(planes);
    const uint32_t targetBits = uint32_t(PixelFormatBits(PixelFormat()));
    if (decoder) decoder->DecodeInit();
    Progress(psEnding, 0, false, ProgressRect, "");
    Progress(psStarting, 0, false, ProgressRect, "Transfering...");

    const size_t perPlane = blocks.size();
    for (size_t bi = 0; bi < perPlane; ++bi) {
        const Block& b = blocks[bi];
        const int64_t size = CheckedMul(bpl, b.rows);
        if (size <= 0) invalidFormat(kTiffName);
        for (uint32_t k = 0; k < planes; ++k) {
            if (int64_t(planeBuffers[k].size()) < size) planeBuffers[k] = AllocateBytes(size);
            blockSource.read(k * perPlane + bi, b, planeBuffers[k].data(), size);
        }
        const uint32_t visible = std::min(b.width, p.Width - b.x0);
        const uint32_t rows = std::min(b.rows, p.Height - b.y0);
        const size_t xOffset = size_t(b.x0) * targetBits / 8;
        for (uint32_t row = 0; row < rows; ++row) {
            const void* src[4] = {};
            for (uint32_t k = 0; k < planes; ++k) {
                uint8_t* line = planeBuffers[k].data() + int64_t(row) * bpl;
                if (predictor) undoPredictor(line, b.width, planar ? 1 : spp, bps, little);
                src[k] = line;
            }
            if (prepared.Active()) prepared.Prepare(src, visible);
            ImageProperties.CurrentRow = b.y0 + row;
            cm.ConvertRow(std::span<const void* const>(src, planes), ScanLine(int32_t(b.y0 + row)) + xOffset, visible,
                          0xFF);
            // A row is done once the last block across it is converted.
            if (b.x0 + b.width >= p.Width) {
                Progress(psRunning, uint8_t(uint64_t(b.y0 + row + 1) * 100 / p.Height), true, ProgressRect, "");
                ProgressRect.Top += 1;
                ProgressRect.Bottom += 1;
            }
        }
    }
    if (decoder) decoder->DecodeEnd();
    Progress(psEnding, 100, false, ProgressRect, "");
    DataTruncated = jpegDecoder != nullptr && jpegDecoder->Truncated();
    // The picture is kept, the strip's rest as the codec filled it, and the user is told.
    if (DataTruncated) {
        Context.KeepPartial(PicStrings::gesJPEGEOI);
        Context.WarnUser(PicStrings::gesJPEGEOI);
    }
    // The rows such a block did not give stay as they were, and the picture says so.
    if (blockSource.shortAt >= 0)
        Context.KeepPartial(tiffread::ShortBlockNote(p.Compression == cmLZW), blockSource.shortAt);
}

bool TEPSGraphic::CanLoadStream(TStream& Stream) {
    const int64_t start = Stream.GetPosition();
    if (Stream.Remaining() <= 30) return false;
    uint8_t h[30];
    const bool read = Stream.Read(h, 30) == 30;
    Stream.SetPosition(start);
    if (!read) return false;
    const uint32_t tiffOffset = Load32(h + 20, true);
    const auto tiffLength = int32_t(Load32(h + 24, true));
    return Load32(h, true) == 0xC6D3D0C5u && start + 30 < int64_t(tiffOffset) && tiffLength > 0;
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
    uint8_t h[30];
    if (stream.Read(h, 30) != 30 || Load32(h, true) != 0xC6D3D0C5u) invalidFormat("EPS");
    const uint32_t tiffOffset = Load32(h + 20, true);
    if (tiffOffset < 30 || Load32(h + 24, true) == 0) invalidFormat("EPS");
    stream.Seek(int64_t(tiffOffset) - 30, soCurrent);
    TTIFFGraphic::LoadFromStream(stream);
}

}  // namespace zv
