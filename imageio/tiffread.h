#pragma once
// The pieces the TIFF reader's files share: the description of the page being read, the
// decompression of one block (strip or tile) into rows, the conversion of a row into the bitmap,
// and the block readers that drive both. tiffilt.cpp describes the page from its directory and
// calls readStrips, readTiles or readOldJpeg.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/tiffdir.h"
#include "imageio/tiflzw.h"
#include "platform/pictor/pxbitmap.h"

namespace zv::tiffread {

// The description of the page being read.
struct TTIFFPageInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t SamplesPerPixel = 1;
    int32_t BitsPerSample = 1;
    int64_t RowsPerStrip = 0;
    int64_t TileWidth = -1;
    int64_t TileLength = -1;
    uint16_t Photometric = 2;
    uint16_t PlanarConfig = 1;
    uint16_t Orientation = 1;
    uint16_t Compression = 1;
    std::vector<uint32_t> StripOffsets, StripByteCounts;
    std::vector<uint32_t> TileOffsets, TileByteCounts;
    std::vector<TRGB> Palette;
    int32_t ResolutionUnit = 2;
    double XResolution = 0.0;
    double YResolution = 0.0;
    int32_t Predictor = 1;
    std::vector<uint8_t> JpegTables;
    bool HasJpegTables = false;
    int64_t T4Options = 0;
    int32_t FillOrder = 1;
    double XPosition = 0.0;
    double YPosition = 0.0;
    std::string DocumentName, ImageDescription, PageName, Software, Artist;
    int32_t PageNumber[2] = {0, 0};
    int32_t YCbCrSubsampling[2] = {2, 2};
    int64_t JpegProc = 0;
    int64_t JpegInterchangeFormat = 0;
    int64_t JpegInterchangeFormatLength = 0;
    int32_t ExtraSamples = 0;  // 1: the colour samples are premultiplied by the alpha sample
    int32_t SampleFormat = 1;  // tag 339: 1 unsigned, 2 signed (two's complement), 3 IEEE float
    TTiffLzwDecoder LzwDecoder = nullptr;
    bool LittleEndian = true;
    TIOParamsVals* Params = nullptr;
    TPXMask* AlphaMask = nullptr;
    bool IgnoreAlpha = true;
};

// Frees what a decode holds whatever way it leaves.
struct TLzwGuard {
    TTiffLzwDecoder decoder = nullptr;
    TTiffLzwState* state = nullptr;
    TLzwGuard() = default;
    TLzwGuard(const TLzwGuard&) = delete;
    TLzwGuard& operator=(const TLzwGuard&) = delete;
    ~TLzwGuard() {
        if (decoder && state) decoder(nullptr, 0, 0, state);
    }
};

inline void reportRow(TPXProgressRecord& progress) {
    ++progress.Value;
    if (progress.OnProgress) progress.Report(int32_t(std::trunc(progress.Value * progress.Per1)));
}

inline bool isFaxCompression(int32_t c) {
    return c == 2 || c == 3 || c == 4;
}
inline bool isDeflate(int32_t c) {
    return c == 8 || c == 32946;
}

// A colour sample premultiplied by its alpha (associated alpha, ExtraSamples 1), back to its own
// value: rounded, at most the maximum, 0 where the alpha is.
inline uint32_t Unpremultiply(uint32_t c, uint32_t a, uint32_t maxv) {
    if (a == 0) return 0;
    return std::min<uint32_t>(maxv, uint32_t((uint64_t(c) * maxv + a / 2) / a));
}

// Bytes of one pixel of a bitmap format (0 for packed 1-bit rows).
inline int32_t pixelBytes(TPXPixelFormat pf) {
    switch (pf) {
        case px8Palette:
        case px8Gray:
            return 1;
        case px16Gray:
            return 2;
        case px24RGB:
        case pxCIELab:
            return 3;
        case px32f:
        case pxCMYK:
            return 4;
        case pxRGB48:
            return 6;
        default:
            return 0;
    }
}

// The conversion a block gets, by photometric interpretation, bits and samples (see decodeBlock).
enum class TCase {
    None,
    Jpeg,
    Rgb8,
    Rgb16,
    Rgb555,
    PaletteAlpha,
    Palette,
    Gray,
    GrayAlpha,
    Gray16,
    Bilevel,
    Cmyk8,
    Cmyk16,
    Lab8,
    YCbCr21,
    YCbCr11,
    Float32,
};

// The conversion of a page's blocks.
TCase chooseCase(const TTIFFPageInfo& p);

struct TBlockDecoder {
    const TTIFFPageInfo* page = nullptr;
    uint8_t* in = nullptr;  // the block's stored bytes (ours: uncompressed rows may be changed in place)
    int64_t inSize = 0;
    int64_t inPos = 0;    // bytes consumed (uncompressed, MH, PackBits)
    int64_t bitPos = 0;   // CCITT G3/G4
    int32_t width = 0;    // block width in pixels
    int32_t rows = 0;     // rows of the block
    int64_t samples = 0;  // samples per row
    int32_t spp = 1;      // samples per pixel in this block's rows (1 for a plane of a planar page)
    int64_t rowBytes = 0;
    std::vector<uint8_t> rowBuf;
    std::vector<uint8_t> unpackBuf;
    std::vector<uint8_t> refRow;
    TPixelStore inflatedOwn;
    // The inflate buffer; a page's blocks share one (set by the caller) so that each strip does not
    // pay for fresh pages of memory. Only the inflatedSize bytes the decoder wrote are read, so a
    // larger one comes uncleared (fresh pages, huge ones for a big strip).
    TPixelStore* inflated = &inflatedOwn;
    int64_t inflatedSize = -1;
    TLzwGuard lzw;

    void setup(const TTIFFPageInfo& p, uint8_t* data, int64_t size, int32_t blockWidth, int32_t blockRows,
               int32_t samplesPerPixel, int64_t bytesPerRow);

    bool inputUsedUp() const;

    // Produces row rowIndex of the block; nullptr on a failed LZW row or uncompressed data that ran
    // out (the block then ends, the rest stays blank).
    uint8_t* decompress(int32_t rowIndex, bool& failed);

    bool lzwFailed = false;       // the LZW data of the block turned corrupt at inflatedSize
    bool inflateDamaged = false;  // the deflate data of the block failed zlib's checks

    // The whole block inflated once, bounded by the rows the block holds.
    void inflateBlock();
    // The whole block decoded once by the engine's LZW codec, bounded likewise.
    void lzwBlock();
    // The row at offset at of the block decoded whole: in place where the block holds all of it,
    // else a copy in rowBuf that is blank past the block's end. A row the data end inside keeps its
    // decoded bytes when keepPartial (as the LZW codec hands them out row by row), else it is blank
    // (as inflating always did).
    uint8_t* blockRow(int64_t at, bool keepPartial);

    uint8_t* postProcess(uint8_t* row);

    // Unpacks samples of 1..7 bits into one byte each (low bits), into rowBuf.
    void unpackSamples(const uint8_t* row, int32_t bps);

    // Horizontal differencing (TIFF 6.0 section 14) for 8- and 16-bit samples.
    void undoPredictor(uint8_t* row);
};

// Inflates a block's zlib stream (TIFF compression 8) into at most want bytes at out and returns
// the bytes it inflated; a damaged stream keeps what could be inflated before the damage, and the
// bytes past those are undefined. damaged, when given, tells whether zlib found the data broken
// (a bad code or distance, or a wrong Adler-32 sum where the stream ends).
int64_t InflateStrip(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t want, bool* damaged = nullptr);

struct TRowWriter {
    const TTIFFPageInfo* page = nullptr;
    TPXBitmap* bitmap = nullptr;
    TCase kind = TCase::None;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> unsignedRow;  // a row of signed samples moved to the unsigned range
    std::vector<uint8_t> floatRow;     // a row of float samples with the predictor undone
    bool lookMolli = false;

    uint8_t* target(int32_t y, int32_t x0);

    void paletteBGR(uint8_t index, uint8_t* dst) const;

    void setAlpha(int32_t x, int32_t y, uint8_t a);

    // Writes one decoded row of w pixels at bitmap row y, column x0.
    void write(const uint8_t* src, int32_t y, int32_t x0, int32_t w);

private:
    const uint8_t* toUnsigned(const uint8_t* src, int32_t w);
    void writeFloat(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w);
    void writePremultiplied(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w);
    void writeRgb8(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w);
    void writeRgb16(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w);
    void writeGray(const uint8_t* src, uint8_t* dst, int32_t y, int32_t x0, int32_t w, bool premultiplied);
    void writeBilevel(const uint8_t* src, int32_t y, int32_t x0, int32_t w);
    void writeCmyk(const uint8_t* src, uint8_t* dst, int32_t w);
    void writeYCbCr21(const uint8_t* src, uint8_t* dst, int32_t w);
};

// Reverses the bit order of every byte (FillOrder 2 data of the codecs that read whole bytes).
void ReverseBits(uint8_t* data, int64_t size);
// Whether a page's stored bytes are reversed before they are decoded: FillOrder 2, except for the
// fax and JPEG codecs, which read the fill order themselves or ignore it.
bool StoredBitsReversed(const TTIFFPageInfo& p);
// The partial note of an LZW (else deflate) block whose data decode to fewer bytes than its rows:
// the reader and the TIFF picture class say it in the same words.
inline const char* ShortBlockNote(bool lzw) {
    return lzw ? "LZW data that end before the block's rows" : "deflate data that end before the block's rows";
}
// The partial note of a deflate block whose rows were all given by data that zlib then found
// broken: the rows after the damage are what the broken data decode to.
inline constexpr const char* kDamagedDeflateNote = "damaged deflate data in the block";

// Row bytes of one block row.
int64_t blockRowBytes(const TTIFFPageInfo& p, int32_t blockWidth, TCase kind);

// The buffers a page's blocks share.
struct TPageScratch {
    std::vector<uint8_t> block;
    TPixelStore inflated;
    int64_t blockPos = -1;  // the stream position of the block being decoded, which a note of its damage names
};

// Whether a page of width x height may be decoded from what the stream holds.
bool WithinStreamBudget(TTIFFDirReader& r, int64_t width, int64_t height);
// Decodes every strip of a page (chunky or planar).
void readStrips(TTIFFDirReader& r, const TTIFFPageInfo& p, TPXBitmap& bitmap, TPXProgressRecord& progress);
// Tiles in file order, left to right then top to bottom; edge tiles are clipped to the bitmap.
void readTiles(TTIFFDirReader& r, const TTIFFPageInfo& p, const std::vector<uint32_t>& offsets,
               const std::vector<uint32_t>& counts, TPXBitmap& bitmap, TPXProgressRecord& progress);
// Old-style JPEG (TIFF 6.0 section 22, as written by older software and by EXIF thumbnails).
void readOldJpeg(TTIFFDirReader& r, const TTIFFPageInfo& p, TPXBitmap& bitmap, TPXProgressRecord& progress);

}  // namespace zv::tiffread
