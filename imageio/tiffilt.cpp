#include "imageio/tiffilt.h"
#include "imageio/tifftags.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imageio/exifblock.h"
#include "imageio/jpegfilt.h"
#include "imageio/tifccitt.h"
#include "imageio/tiffdir.h"
#include "platform/classes/allocgate.h"
#include "platform/pictor/pximageproc.h"

namespace zv {

namespace {

using namespace tifftags;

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
    int32_t ExtraSamples = 0;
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

void reportRow(TPXProgressRecord& progress) {
    ++progress.Value;
    if (progress.OnProgress) progress.Report(int32_t(std::trunc(progress.Value * progress.Per1)));
}

bool isFaxCompression(int32_t c) {
    return c == 2 || c == 3 || c == 4;
}
bool isDeflate(int32_t c) {
    return c == 8 || c == 32946;
}

// Bytes of one pixel of a bitmap format (0 for packed 1-bit rows).
int32_t pixelBytes(TPXPixelFormat pf) {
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
};

TCase chooseCase(const TTIFFPageInfo& p) {
    const int32_t ph = p.Photometric, spp = p.SamplesPerPixel, bps = p.BitsPerSample;
    if (p.Compression == 7) return TCase::Jpeg;
    if (ph == 2 && (spp == 3 || spp == 4) && bps == 8) return TCase::Rgb8;
    if (ph == 2 && (spp == 3 || spp == 4) && bps == 16) return TCase::Rgb16;
    if (ph == 2 && spp == 1 && bps == 16) return TCase::Rgb555;
    if (ph == 3 && spp == 2 && bps == 8) return TCase::PaletteAlpha;
    if (ph == 3 && spp == 1 && bps <= 8) return TCase::Palette;
    if ((ph == 0 || ph == 1) && spp == 1 && bps >= 2 && bps <= 8) return TCase::Gray;
    if ((ph == 0 || ph == 1) && spp == 2 && bps == 8) return TCase::GrayAlpha;
    if ((ph == 0 || ph == 1) && spp == 1 && bps == 16) return TCase::Gray16;
    if ((ph == 0 || ph == 1) && spp == 1 && bps == 1) return TCase::Bilevel;
    if (ph == 5 && spp >= 4 && spp <= 64 && bps == 8) return TCase::Cmyk8;
    if (ph == 5 && spp == 4 && bps == 16) return TCase::Cmyk16;
    if (ph == 8 && spp == 3 && bps == 8) return TCase::Lab8;
    if (ph == 6 && spp == 3 && bps == 8 && p.YCbCrSubsampling[0] == 2 && p.YCbCrSubsampling[1] == 1)
        return TCase::YCbCr21;
    if (ph == 6 && spp == 3 && bps == 8 && p.YCbCrSubsampling[0] == 1 && p.YCbCrSubsampling[1] == 1)
        return TCase::YCbCr11;
    return TCase::None;
}

// ---------------------------------------------------------------------------------------------
// Row decompression

// PackBits (TIFF 6.0 section 9): runs are consumed whole; output beyond the row is dropped. Returns
// the input bytes consumed; a short input leaves the rest of the row as it was.
int64_t unpackBits(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t rowBytes) {
    int64_t i = 0, o = 0;
    while (o < rowBytes && i < inSize) {
        const int8_t h = int8_t(in[i++]);
        if (h >= 0) {
            const int64_t n = int64_t(h) + 1;
            const int64_t avail = std::min(n, inSize - i);
            const int64_t keep = std::min(avail, rowBytes - o);
            std::memcpy(out + o, in + i, size_t(keep));
            o += keep;
            i += avail;
        } else if (h != -128) {
            if (i >= inSize) break;
            const int64_t n = 1 - int64_t(h);
            const int64_t keep = std::min(n, rowBytes - o);
            std::memset(out + o, in[i], size_t(keep));
            o += keep;
            ++i;
        }
    }
    return i;
}

const uint8_t* bitReverseTable() {
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) {
            uint8_t r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b)) r = uint8_t(r | (0x80 >> b));
            t[size_t(i)] = r;
        }
        return t;
    }();
    return table.data();
}

// The decoding state of one block (strip or tile) of one plane.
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
    std::vector<uint8_t> inflatedOwn;
    // The inflate buffer; a page's blocks share one (set by the caller) so that each strip does not
    // pay for fresh pages of memory.
    std::vector<uint8_t>* inflated = &inflatedOwn;
    int64_t inflatedSize = -1;
    TLzwGuard lzw;

    void setup(const TTIFFPageInfo& p, uint8_t* data, int64_t size, int32_t blockWidth, int32_t blockRows,
               int32_t samplesPerPixel, int64_t bytesPerRow) {
        page = &p;
        in = data;
        inSize = size;
        width = blockWidth;
        rows = blockRows;
        spp = samplesPerPixel;
        samples = int64_t(samplesPerPixel) * blockWidth;
        rowBytes = bytesPerRow;
        // Room for the expanded row: one byte per sample for 1..7 bits, two per packed byte for 4 bits.
        const int64_t cap = std::max({rowBytes, samples, p.BitsPerSample == 4 ? rowBytes * 2 : 0}) + 8;
        rowBuf = AllocateBytes(cap);
        unpackBuf = AllocateBytes(cap);
        if (isFaxCompression(p.Compression)) refRow.assign(size_t((int64_t(width) + 7) / 8), 0xFF);
        lzw.decoder = p.LzwDecoder;
    }

    bool inputUsedUp() const {
        if (page->Compression == 3 || page->Compression == 4) return (bitPos >> 3) >= inSize;
        return inPos >= inSize;
    }

    // Produces row rowIndex of the block; nullptr on a failed LZW row or uncompressed data that ran
    // out (the block then ends, the rest stays blank).
    uint8_t* decompress(int32_t rowIndex, bool& failed) {
        failed = false;
        const TTIFFPageInfo& p = *page;
        uint8_t* out = rowBuf.data();
        switch (p.Compression) {
            case 1: {
                if (inSize - inPos < rowBytes) return nullptr;
                uint8_t* src = in + inPos;
                inPos += rowBytes;
                if (p.BitsPerSample >= 8) {
                    out = src;
                } else {
                    std::memcpy(out, src, size_t(rowBytes));
                    if (p.FillOrder == 2 && p.BitsPerSample == 1) {
                        const uint8_t* rev = bitReverseTable();
                        for (int64_t i = 0; i < rowBytes; ++i) out[i] = rev[out[i]];
                    }
                }
                break;
            }
            case 2: {
                if (inPos >= inSize) return nullptr;
                inPos += CCITTDecodeMHRow(out, in + inPos, inSize - inPos, p.FillOrder, width);
                break;
            }
            case 3:
                if (p.T4Options & 1)
                    bitPos = CCITTDecode2D(out, in, inSize, true, p.FillOrder, bitPos, refRow.data(), width);
                else
                    bitPos = CCITTDecode1D(out, in, inSize, p.FillOrder, bitPos, width);
                break;
            case 4:
                bitPos =
                    CCITTDecode2D(out, in, inSize, (p.T4Options & 4) != 0, p.FillOrder, bitPos, refRow.data(), width);
                break;
            case 5: {
                const uint8_t* row = p.LzwDecoder(in, inSize, int32_t(rowBytes), lzw.state);
                if (!row) {
                    failed = true;
                    return nullptr;
                }
                std::memcpy(out, row, size_t(rowBytes));
                break;
            }
            case 8:
            case 32946: {
                if (inflatedSize < 0) inflateBlock();
                const int64_t at = int64_t(rowIndex) * rowBytes;
                if (at + rowBytes <= inflatedSize)
                    std::memcpy(out, inflated->data() + at, size_t(rowBytes));
                else
                    std::memset(out, 0, size_t(rowBytes));  // the inflated data end before this row
                break;
            }
            case 32773:
                std::memset(out, 0, size_t(rowBytes));
                inPos += unpackBits(in + inPos, inSize - inPos, out, rowBytes);
                break;
            default:
                return nullptr;
        }
        return postProcess(out);
    }

    // The whole block inflated once, bounded by the rows the block holds.
    void inflateBlock() {
        const int64_t want = int64_t(rows) * rowBytes;
        if (int64_t(inflated->size()) < want) *inflated = AllocateBytes(want);
        z_stream z{};
        inflatedSize = 0;
        if (inflateInit(&z) != Z_OK) return;
        int64_t inLeft = inSize;
        const uint8_t* next = in;
        int64_t produced = 0;
        int rc = Z_OK;
        while (rc == Z_OK && produced < want) {
            const uInt chunkIn = uInt(std::min<int64_t>(inLeft, 1 << 30));
            const uInt chunkOut = uInt(std::min<int64_t>(want - produced, 1 << 30));
            z.next_in = const_cast<Bytef*>(next);
            z.avail_in = chunkIn;
            z.next_out = inflated->data() + produced;
            z.avail_out = chunkOut;
            rc = inflate(&z, Z_NO_FLUSH);
            const int64_t usedIn = int64_t(chunkIn - z.avail_in);
            const int64_t gotOut = int64_t(chunkOut - z.avail_out);
            next += usedIn;
            inLeft -= usedIn;
            produced += gotOut;
            if (usedIn == 0 && gotOut == 0) break;
        }
        inflateEnd(&z);
        inflatedSize = produced;
    }

    uint8_t* postProcess(uint8_t* row) {
        const TTIFFPageInfo& p = *page;
        const int32_t bps = p.BitsPerSample;
        const bool gray = p.Photometric == 0 || p.Photometric == 1;
        if (bps == 4) {
            // One byte per sample, high nibble first.
            if (row != rowBuf.data()) {
                std::memcpy(rowBuf.data(), row, size_t(rowBytes));
                row = rowBuf.data();
            }
            for (int64_t i = rowBytes - 1; i >= 0; --i) {
                const uint8_t b = row[i];
                row[2 * i + 1] = uint8_t(b & 15);
                row[2 * i] = uint8_t(b >> 4);
            }
        } else if ((bps >= 2 && bps <= 7) && !isFaxCompression(p.Compression)) {
            unpackSamples(row, bps);
            row = rowBuf.data();
        } else if (bps == 1 && !(gray && p.SamplesPerPixel == 1)) {
            // Palette (and other non-bilevel) pages of 1 bit get one index per byte.
            unpackSamples(row, 1);
            row = rowBuf.data();
        }
        if (p.Predictor == 2 && (p.Compression == 5 || isDeflate(p.Compression))) undoPredictor(row);
        if (gray && bps >= 2 && bps <= 7) {
            const int64_t n = samples;
            switch (bps) {
                case 4:
                    for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] * 17);
                    break;
                case 2:
                    for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] * 85);
                    break;
                case 7:
                    for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] * 2);
                    break;
                default: {
                    const int32_t maxv = (1 << bps) - 1;
                    for (int64_t i = 0; i < n; ++i) row[i] = uint8_t((row[i] * 255 + maxv / 2) / maxv);
                }
            }
        }
        return row;
    }

    // Unpacks samples of 1..7 bits into one byte each (low bits), into rowBuf.
    void unpackSamples(const uint8_t* row, int32_t bps) {
        if (row == rowBuf.data()) {
            std::memcpy(unpackBuf.data(), row, size_t(rowBytes));
            row = unpackBuf.data();
        }
        uint8_t* out = rowBuf.data();
        const uint32_t mask = (1u << bps) - 1;
        int64_t bit = 0;
        for (int64_t i = 0; i < samples; ++i, bit += bps) {
            const int64_t byte = bit >> 3;
            const uint32_t two = (uint32_t(row[byte]) << 8) | (byte + 1 < rowBytes ? row[byte + 1] : 0u);
            out[i] = uint8_t((two >> (16 - (bit & 7) - bps)) & mask);
        }
    }

    // Horizontal differencing (TIFF 6.0 section 14) for 8- and 16-bit samples.
    void undoPredictor(uint8_t* row) {
        const TTIFFPageInfo& p = *page;
        if (p.BitsPerSample == 8) {
            for (int64_t i = spp; i < samples; ++i) row[i] = uint8_t(row[i] + row[i - spp]);
        } else if (p.BitsPerSample == 16) {
            // Words are still in the file's byte order here.
            const bool le = p.LittleEndian;
            for (int64_t i = spp; i < samples; ++i) {
                uint8_t* w = row + i * 2;
                const uint8_t* prev = row + (i - spp) * 2;
                const uint16_t v = uint16_t(Load16(w, le) + Load16(prev, le));
                if (le) {
                    w[0] = uint8_t(v);
                    w[1] = uint8_t(v >> 8);
                } else {
                    w[0] = uint8_t(v >> 8);
                    w[1] = uint8_t(v);
                }
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Row conversion into the bitmap

struct TRowWriter {
    const TTIFFPageInfo* page = nullptr;
    TPXBitmap* bitmap = nullptr;
    TCase kind = TCase::None;
    std::vector<uint8_t> scratch;
    bool lookMolli = false;

    uint8_t* target(int32_t y, int32_t x0) {
        uint8_t* line = bitmap->Scanline(y);
        if (!line) return nullptr;
        return line + int64_t(x0) * pixelBytes(bitmap->PixelFormat());
    }

    void paletteBGR(uint8_t index, uint8_t* dst) const {
        const auto& pal = page->Palette;
        if (pal.empty()) {
            dst[0] = dst[1] = dst[2] = 0;
            return;
        }
        const TRGB c = pal[std::min<size_t>(index, pal.size() - 1)];
        dst[0] = c.b;
        dst[1] = c.g;
        dst[2] = c.r;
    }

    void setAlpha(int32_t x, int32_t y, uint8_t a) {
        TPXMask* m = page->AlphaMask;
        if (!m) return;
        m->SetPixel(x, y, a);
        if (a != 255) m->Full = false;
    }

    // Writes one decoded row of w pixels at bitmap row y, column x0.
    void write(const uint8_t* src, int32_t y, int32_t x0, int32_t w) {
        const TTIFFPageInfo& p = *page;
        const TPXPixelFormat pf = bitmap->PixelFormat();
        const int32_t spp = p.SamplesPerPixel;
        const bool le = p.LittleEndian;
        if (y < 0 || y >= bitmap->Height()) return;
        // Clip the block's columns to the bitmap.
        w = std::min(w, bitmap->Width() - x0);
        if (w <= 0) return;
        uint8_t* dst = target(y, x0);
        if (!dst) return;
        switch (kind) {
            case TCase::Rgb8: {
                if (spp == 4 && p.AlphaMask && !p.IgnoreAlpha) {
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t* s = src + x * 4;
                        dst[x * 3] = s[2];
                        dst[x * 3 + 1] = s[1];
                        dst[x * 3 + 2] = s[0];
                        setAlpha(x0 + x, y, s[3]);
                    }
                } else if (spp == 4) {
                    scratch.resize(size_t(w) * 3);
                    for (int32_t x = 0; x < w; ++x) std::memcpy(&scratch[size_t(x) * 3], src + x * 4, 3);
                    PXConvertRow(rlRGB, scratch.data(), dst, w);
                } else {
                    PXConvertRow(rlRGB, src, dst, w);
                }
                break;
            }
            case TCase::Rgb16: {
                if (pf == pxRGB48) {
                    auto* d = reinterpret_cast<uint16_t*>(dst);
                    for (int32_t x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c) d[x * 3 + c] = Load16(src + (x * spp + c) * 2, le);
                } else {
                    const uint8_t* s = src;
                    if (spp != 3) {
                        scratch.resize(size_t(w) * 6);
                        for (int32_t x = 0; x < w; ++x) std::memcpy(&scratch[size_t(x) * 6], src + x * spp * 2, 6);
                        s = scratch.data();
                    }
                    PXConvertRow(le ? rlRGB16LE : rlRGB16BE, s, dst, w);
                }
                if (spp == 4 && p.AlphaMask && !p.IgnoreAlpha)
                    for (int32_t x = 0; x < w; ++x) setAlpha(x0 + x, y, src[(x * 4 + 3) * 2 + (le ? 1 : 0)]);
                break;
            }
            case TCase::Rgb555:
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t v = uint32_t(src[x * 2] | (src[x * 2 + 1] << 8));
                    dst[x * 3] = uint8_t((v & 31) << 3);
                    dst[x * 3 + 1] = uint8_t(((v >> 5) & 31) << 3);
                    dst[x * 3 + 2] = uint8_t(((v >> 10) & 31) << 3);
                }
                break;
            case TCase::PaletteAlpha:
                for (int32_t x = 0; x < w; ++x) {
                    paletteBGR(src[x * 2], dst + x * 3);
                    setAlpha(x0 + x, y, uint8_t(255 - src[x * 2 + 1]));
                }
                break;
            case TCase::Palette:
                if (pf == px8Palette) {
                    std::memcpy(dst, src, size_t(w));
                } else {
                    for (int32_t x = 0; x < w; ++x) paletteBGR(src[x], dst + x * 3);
                }
                break;
            case TCase::Gray:
                if (pf == px8Gray) {
                    for (int32_t x = 0; x < w; ++x) dst[x] = p.Photometric == 0 ? uint8_t(255 - src[x]) : src[x];
                } else {
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t g = p.Photometric == 0 ? uint8_t(255 - src[x]) : src[x];
                        dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
                    }
                }
                break;
            case TCase::GrayAlpha:
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t g = p.Photometric == 0 ? uint8_t(255 - src[x * 2]) : src[x * 2];
                    dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
                    if (!p.IgnoreAlpha) setAlpha(x0 + x, y, src[x * 2 + 1]);
                }
                break;
            case TCase::Gray16: {
                const int shift = lookMolli ? 4 : 8;
                for (int32_t x = 0; x < w; ++x) {
                    uint16_t v = Load16(src + x * 2, le);
                    if (p.Photometric == 0) v = uint16_t(65535 - v);
                    if (pf == px16Gray) {
                        reinterpret_cast<uint16_t*>(dst)[x] = v;
                    } else {
                        const uint8_t g = uint8_t(v >> shift);
                        dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = g;
                    }
                }
                break;
            }
            case TCase::Bilevel: {
                // x0 is a multiple of 8 for tiles of bilevel pages (tile widths are multiples of 16).
                uint8_t* line = bitmap->Scanline(y);
                const int64_t startByte = int64_t(x0) / 8;
                const int64_t n = std::min<int64_t>((int64_t(w) + 7) / 8, bitmap->RowLen() - startByte);
                // Stored 0 is white for WhiteIsZero; the fax decoders give set bits for white, which
                // are black for BlackIsZero pages (libtiff's reading of fax data).
                const bool invert =
                    p.Photometric == 0 ? !isFaxCompression(p.Compression) : isFaxCompression(p.Compression);
                for (int64_t i = 0; i < n; ++i) line[startByte + i] = invert ? uint8_t(~src[i]) : src[i];
                break;
            }
            case TCase::Cmyk8:
            case TCase::Cmyk16: {
                const int32_t stride = spp * (kind == TCase::Cmyk16 ? 2 : 1);
                const int hi = (kind == TCase::Cmyk16 && le) ? 1 : 0;
                const int step = kind == TCase::Cmyk16 ? 2 : 1;
                auto inked = [&](int32_t x, int c) { return uint8_t(255 - src[x * stride + c * step + hi]); };
                if (pf == pxCMYK) {
                    for (int32_t x = 0; x < w; ++x)
                        for (int c = 0; c < 4; ++c) dst[x * 4 + c] = inked(x, c);
                } else {
                    scratch.resize(size_t(w) * 4);
                    for (int32_t x = 0; x < w; ++x)
                        for (int c = 0; c < 4; ++c) scratch[size_t(x) * 4 + size_t(c)] = inked(x, c);
                    PXConvertRow(rlCMYK, scratch.data(), dst, w);
                }
                break;
            }
            case TCase::Lab8:
                PXConvertRow(rlCIELab, src, dst, w);
                break;
            case TCase::YCbCr21: {
                scratch.resize(size_t(w + 1) * 3);
                for (int32_t x = 0; x < w; x += 2) {
                    const uint8_t* g = src + (x / 2) * 4;
                    uint8_t* o = &scratch[size_t(x) * 3];
                    o[0] = g[0];
                    o[1] = g[2];
                    o[2] = g[3];
                    o[3] = g[1];
                    o[4] = g[2];
                    o[5] = g[3];
                }
                PXConvertRow(rlYCbCr, scratch.data(), dst, w);
                break;
            }
            case TCase::YCbCr11:
                PXConvertRow(rlYCbCr, src, dst, w);
                break;
            default:
                break;
        }
    }
};

// Row bytes of one block row.
int64_t blockRowBytes(const TTIFFPageInfo& p, int32_t blockWidth, TCase kind) {
    if (kind == TCase::YCbCr21) return ((int64_t(blockWidth) + 1) / 2) * 4;
    const int64_t n = (p.PlanarConfig == 1 ? int64_t(p.SamplesPerPixel) : 1) * blockWidth;
    return (n * p.BitsPerSample + 7) / 8;
}

// ---------------------------------------------------------------------------------------------
// JPEG-compressed blocks

// Decodes a JPEG datastream into a scratch bitmap with a scratch record, so that the caller's
// record keeps its size, scale and resolution.
bool decodeJpeg(const uint8_t* data, int64_t size, const std::vector<uint8_t>* tables, bool rgbData,
                const TTIFFPageInfo& p, TPXBitmap& out, TPXProgressRecord& progress) {
    TIOParamsVals scratch(nullptr);
    scratch.IsNativePixelFormat = p.Params ? p.Params->IsNativePixelFormat : false;
    TBytesStream body(data, size);
    TBytesStream tableStream(tables ? tables->data() : nullptr, tables ? int64_t(tables->size()) : 0);
    JPEGReadStream(body, tables ? &tableStream : nullptr, out, scratch, progress, false, rgbData, false, false, false,
                   -1);
    return !progress.Aborted();
}

// Copies the intersection of src placed at (x0, y0) into dst, converting src to dst's format.
void pasteBitmap(TPXBitmap& dst, TPXBitmap& src, int32_t x0, int32_t y0) {
    if (src.Empty()) return;
    if (src.PixelFormat() != dst.PixelFormat()) src.ConvertTo(dst.PixelFormat());
    dst.CopyRectFrom(src, x0, y0);
}

// ---------------------------------------------------------------------------------------------
// Blocks

// The buffers a page's blocks share.
struct TPageScratch {
    std::vector<uint8_t> block;
    std::vector<uint8_t> inflated;
};

void decodeBlock(const TTIFFPageInfo& p, TPXBitmap& bitmap, int32_t row, int32_t x0, uint8_t* buffer, int64_t size,
                 int32_t width, int32_t rows, TPXProgressRecord& progress, bool singleBlock, TPageScratch& scratch) {
    const TCase kind = chooseCase(p);
    if (kind == TCase::None || rows <= 0 || width <= 0) return;
    if (kind == TCase::Jpeg) {
        TPXBitmap tmp;
        const bool rgb = p.HasJpegTables && p.Photometric == 2;
        bool ok;
        if (singleBlock) {
            ok = decodeJpeg(buffer, size, p.HasJpegTables ? &p.JpegTables : nullptr, rgb, p, tmp, progress);
        } else {
            TPXProgressRecord quiet(*progress.Aborting);
            ok = decodeJpeg(buffer, size, p.HasJpegTables ? &p.JpegTables : nullptr, rgb, p, tmp, quiet);
            ++progress.Value;
            if (progress.OnProgress) progress.Report(int32_t(std::trunc(progress.Value * progress.Per2)));
        }
        if (!ok) return;
        // With the RGB-data option the JPEG reader already delivers blue, green, red rows.
        pasteBitmap(bitmap, tmp, x0, row);
        return;
    }
    // More samples or bits than any case converts: nothing to decode.
    const int64_t rb = blockRowBytes(p, width, kind);
    if (rb <= 0 || rb > (int64_t(1) << 30)) return;
    if (p.Compression == 5 && !p.LzwDecoder) return;

    TBlockDecoder dec;
    dec.setup(p, buffer, size, width, rows, p.PlanarConfig == 1 ? p.SamplesPerPixel : 1, rb);
    dec.inflated = &scratch.inflated;
    TRowWriter writer;
    writer.page = &p;
    writer.bitmap = &bitmap;
    writer.kind = kind;
    writer.lookMolli = p.Software.compare(0, 15, "Look@Molli v1.1") == 0;
    for (int32_t r = 0; r < rows; ++r) {
        if (kind == TCase::Bilevel && isFaxCompression(p.Compression) && dec.inputUsedUp()) break;
        bool failed = false;
        const uint8_t* src = dec.decompress(r, failed);
        if (failed) {
            progress.Abort();
            break;
        }
        if (!src) break;  // the stored rows end here
        writer.write(src, row + r, x0, width);
        reportRow(progress);
        if (progress.Aborted()) break;
    }
}

// Reads count bytes at BaseOffset + offset into a zero-filled buffer of at least minSize bytes.
std::vector<uint8_t> readBlock(TTIFFDirReader& r, int64_t offset, int64_t count, int64_t minSize, int64_t& got) {
    const int64_t size = TiffStreamSize(r);
    const int64_t pos = r.BaseOffset + offset;
    const int64_t avail = pos >= 0 && pos < size ? size - pos : 0;
    count = std::min(count, avail);
    std::vector<uint8_t> buf = AllocateBytes(std::max(count, minSize));
    got = TiffReadAt(r, pos, buf.data(), count);
    return buf;
}

// As readBlock, into a buffer kept between the blocks of a page; the bytes after those read, up to
// minSize, are zero.
void readBlockInto(TTIFFDirReader& r, int64_t offset, int64_t count, int64_t minSize, std::vector<uint8_t>& buf,
                   int64_t& got) {
    const int64_t size = TiffStreamSize(r);
    const int64_t pos = r.BaseOffset + offset;
    const int64_t avail = pos >= 0 && pos < size ? size - pos : 0;
    count = std::min(count, avail);
    const int64_t need = std::max<int64_t>({count, minSize, 1});
    if (int64_t(buf.size()) < need) buf = AllocateBytes(need);
    got = TiffReadAt(r, pos, buf.data(), count);
    if (got < need) std::memset(buf.data() + std::max<int64_t>(got, 0), 0, size_t(need - std::max<int64_t>(got, 0)));
}

// No codec the reader knows turns one stored bit into more than about 4096 pixels (fax rows of one
// V0 code, long LZW and deflate runs), so a page that claims more pixels than that for the bytes
// the stream holds is refused before anything is allocated; small pages always pass.
bool WithinStreamBudget(TTIFFDirReader& r, int64_t width, int64_t height) {
    if (!WithinPixelBudget(width, height)) return false;
    const int64_t pixels = width * height;
    const int64_t streamBits = CheckedMul(TiffStreamSize(r), 8);
    return pixels <= (int64_t(1) << 24) || (streamBits >= 0 && pixels / 4096 <= streamBits);
}

int64_t blockByteCount(TTIFFDirReader& r, const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts,
                       size_t i) {
    const int64_t streamSize = TiffStreamSize(r);
    int64_t count = i < counts.size() ? counts[i] : 0;
    // A missing or impossible count reads to the end of the stream.
    if (count == 0 || count > streamSize) count = streamSize - (r.BaseOffset + int64_t(offsets[i]));
    return count;
}

// A page stored as one plane per sample: the planes' rows are decoded in turn and interleaved, then
// converted like a chunky row.
void readPlanarStrips(TTIFFDirReader& r, const TTIFFPageInfo& p, TPXBitmap& bitmap, TPXProgressRecord& progress) {
    const TCase kind = chooseCase(p);
    const int32_t spp = p.SamplesPerPixel, bps = p.BitsPerSample;
    if (kind == TCase::None || kind == TCase::Jpeg || kind == TCase::YCbCr21 || (bps != 8 && bps != 16) || spp < 2 ||
        spp > 8)
        return;
    if (p.Compression == 5 && !p.LzwDecoder) return;
    const size_t k = p.StripOffsets.size() / size_t(spp);
    const int64_t planeRowBytes = (int64_t(p.Width) * bps + 7) / 8;
    const int32_t sampleBytes = bps / 8;
    std::vector<uint8_t> chunky = AllocateBytes(int64_t(p.Width) * spp * sampleBytes);
    TRowWriter writer;
    writer.page = &p;
    writer.bitmap = &bitmap;
    writer.kind = kind;
    writer.lookMolli = p.Software.compare(0, 15, "Look@Molli v1.1") == 0;
    int64_t y = 0;
    for (size_t i = 0; i < k && y < p.Height && !progress.Aborted(); ++i, y += p.RowsPerStrip) {
        const int32_t rows = int32_t(std::min<int64_t>(p.RowsPerStrip, p.Height - y));
        std::vector<std::vector<uint8_t>> bufs(static_cast<size_t>(spp));
        std::vector<TBlockDecoder> dec(static_cast<size_t>(spp));
        for (int32_t s = 0; s < spp; ++s) {
            const size_t idx = i + size_t(s) * k;
            int64_t got = 0;
            bufs[size_t(s)] =
                readBlock(r, p.StripOffsets[idx], blockByteCount(r, p.StripOffsets, p.StripByteCounts, idx), 0, got);
            dec[size_t(s)].setup(p, bufs[size_t(s)].data(), got, p.Width, rows, 1, planeRowBytes);
        }
        for (int32_t row = 0; row < rows; ++row) {
            bool stop = false;
            for (int32_t s = 0; s < spp && !stop; ++s) {
                bool failed = false;
                const uint8_t* src = dec[size_t(s)].decompress(row, failed);
                if (failed) progress.Abort();
                if (!src) {
                    stop = true;
                    break;
                }
                for (int32_t x = 0; x < p.Width; ++x)
                    std::memcpy(&chunky[(size_t(x) * size_t(spp) + size_t(s)) * size_t(sampleBytes)],
                                src + size_t(x) * size_t(sampleBytes), size_t(sampleBytes));
            }
            if (stop) break;
            writer.write(chunky.data(), int32_t(y) + row, 0, p.Width);
            reportRow(progress);
            if (progress.Aborted()) break;
        }
    }
}

void readStrips(TTIFFDirReader& r, const TTIFFPageInfo& p, TPXBitmap& bitmap, TPXProgressRecord& progress) {
    const size_t strips = p.StripOffsets.size();
    if (strips == 0 || p.Height <= 0) return;
    progress.Value = 0;
    progress.Per1 = 100.0 / p.Height;
    progress.Per2 = 100.0 / double(strips);
    if (p.PlanarConfig == 2) {
        readPlanarStrips(r, p, bitmap, progress);
        return;
    }
    if (p.PlanarConfig != 1) return;
    TPageScratch scratch;
    int64_t y = 0;
    for (size_t i = 0; i < strips && y < p.Height && !progress.Aborted(); ++i, y += p.RowsPerStrip) {
        const int64_t count = blockByteCount(r, p.StripOffsets, p.StripByteCounts, i);
        if (count <= 0) continue;
        int64_t got = 0;
        readBlockInto(r, p.StripOffsets[i], count, 0, scratch.block, got);
        if (got <= 0) continue;
        const int32_t rows = int32_t(std::min<int64_t>(p.RowsPerStrip, p.Height - y));
        decodeBlock(p, bitmap, int32_t(y), 0, scratch.block.data(), got, p.Width, rows, progress, strips == 1, scratch);
    }
}

// Tiles in file order, left to right then top to bottom; edge tiles are clipped to the bitmap.
void readTiles(TTIFFDirReader& r, const TTIFFPageInfo& p, const std::vector<uint32_t>& offsets,
               const std::vector<uint32_t>& counts, TPXBitmap& bitmap, TPXProgressRecord& progress) {
    if (p.PlanarConfig == 2) {
        progress.Abort();
        return;
    }
    if (p.PlanarConfig != 1 || p.TileWidth <= 0 || p.TileLength <= 0) return;
    // A tile's buffer is bounded like the page's.
    if (!WithinStreamBudget(r, p.TileWidth, p.TileLength)) {
        progress.Abort();
        return;
    }
    const int32_t tw = int32_t(p.TileWidth), tl = int32_t(p.TileLength);
    const TCase kind = chooseCase(p);
    const int64_t minSize = CheckedMul(tl, blockRowBytes(p, tw, kind));
    if (minSize < 0 || minSize > (int64_t(1) << 31)) {
        progress.Abort();
        return;
    }
    progress.Value = 0;
    progress.Per1 = 100.0 / p.Height;
    progress.Per2 = 100.0 / double(offsets.size());
    TPageScratch scratch;
    int64_t x = 0, y = 0;
    for (size_t i = 0; i < offsets.size() && y < p.Height && !progress.Aborted(); ++i) {
        const int64_t count = blockByteCount(r, offsets, counts, i);
        if (count > 0) {
            int64_t got = 0;
            readBlockInto(r, offsets[i], count, minSize, scratch.block, got);
            if (got > 0)
                decodeBlock(p, bitmap, int32_t(y), int32_t(x), scratch.block.data(), got, tw, tl, progress,
                            offsets.size() == 1, scratch);
        }
        x += tw;
        if (x >= p.Width) {
            x = 0;
            y += tl;
        }
    }
}

// Old-style JPEG (TIFF 6.0 section 22, as written by older software and by EXIF thumbnails).
void readOldJpeg(TTIFFDirReader& r, const TTIFFPageInfo& p, TPXBitmap& bitmap, TPXProgressRecord& progress) {
    const int64_t streamSize = TiffStreamSize(r);
    auto copyRange = [&](TMemoryStream& ms, int64_t offset, int64_t count) {
        int64_t got = 0;
        if (count <= 0) return;
        auto buf = readBlock(r, offset, count, 0, got);
        if (got > 0) ms.WriteBuffer(buf.data(), got);
    };
    if (!p.StripByteCounts.empty() && !p.StripOffsets.empty()) {
        if (!WithinPixelBudget(p.Width, p.Height)) {
            progress.Abort();
            return;
        }
        bitmap.Allocate(p.Width, p.Height, px24RGB);
        // Strips after the first repeat the marker segment that opens strip 0 (its tables).
        std::vector<uint8_t> lead;
        {
            uint8_t head[4] = {0};
            if (TiffReadAt(r, r.BaseOffset + p.StripOffsets[0], head, 4) == 4 && head[0] == 0xFF) {
                const int64_t segLen = (head[2] << 8) | head[3];
                int64_t got = 0;
                lead = readBlock(r, p.StripOffsets[0], 2 + segLen, 0, got);
                lead.resize(size_t(got));
            }
        }
        const size_t strips = p.StripOffsets.size();
        for (size_t i = 0; i < strips && !progress.Aborted(); ++i) {
            const int64_t y = p.RowsPerStrip * int64_t(i);
            if (y >= p.Height) break;
            TMemoryStream ms;
            if (p.JpegInterchangeFormatLength > 0)
                copyRange(ms, p.JpegInterchangeFormat, p.JpegInterchangeFormatLength);
            if (i > 0 && !lead.empty()) ms.WriteBuffer(lead.data(), int64_t(lead.size()));
            const int64_t count = i < p.StripByteCounts.size() ? p.StripByteCounts[i] : 0;
            copyRange(ms, p.StripOffsets[i], std::min<int64_t>(count, streamSize));
            TPXBitmap tmp;
            TPXProgressRecord quiet(*progress.Aborting);
            const bool ok =
                decodeJpeg(ms.Memory(), ms.GetSize(), nullptr, false, p, tmp, strips == 1 ? progress : quiet);
            if (!ok) break;
            pasteBitmap(bitmap, tmp, 0, int32_t(y));
            if (strips > 1 && progress.OnProgress) progress.Report(int32_t(double(i) / double(strips) * 100.0));
        }
        return;
    }
    int64_t start = p.JpegInterchangeFormat;
    if (start == 0 && !p.StripOffsets.empty()) start = p.StripOffsets[0];
    const int64_t pos = r.BaseOffset + start;
    if (pos < 0 || pos >= streamSize) return;
    r.Stream->Seek(pos, soBeginning);
    const int64_t len = JpegStreamLength(*r.Stream);
    if (len <= 0 || len > streamSize - pos) return;
    int64_t got = 0;
    auto buf = readBlock(r, start, len, 0, got);
    TPXBitmap tmp;
    if (decodeJpeg(buf.data(), got, nullptr, false, p, tmp, progress)) bitmap.Swap(tmp);
}

// ---------------------------------------------------------------------------------------------
// Tag readers

bool readBitsPerSample(TTIFFDirReader& r, TTIFFPageInfo& p) {
    const int32_t i = TiffFindTag(tagBitsPerSample, r);
    if (i < 0) {
        p.BitsPerSample = 1;
        return true;
    }
    const TTIFFDirEntry e = r.Entries[size_t(i)];
    if (e.Count <= 1) {
        p.BitsPerSample = int32_t(TiffGetTagInt(r, tagBitsPerSample, 1));
        return true;
    }
    std::vector<uint32_t> v;
    TiffGetTagIntArray(r, v, tagBitsPerSample);
    if (v.empty()) {
        p.BitsPerSample = 1;
        return true;
    }
    for (size_t k = 1; k < v.size(); ++k)
        if ((v[k] & 0xFFFF) != (v[0] & 0xFFFF)) return false;
    p.BitsPerSample = int32_t(v.back() & 0xFFFF);
    return true;
}

// TIFF 6.0 section 5: all red values, then all green, then all blue, 16 bits each.
void readColorMap(TTIFFDirReader& r, TTIFFPageInfo& p) {
    p.Palette.clear();
    if (TiffFindTag(tagColorMap, r) < 0 || p.BitsPerSample > 16 || p.BitsPerSample < 1) return;
    std::vector<uint32_t> v;
    TiffGetTagIntArray(r, v, tagColorMap);
    const size_t perChannel = v.size() / 3;
    const size_t n = std::min<size_t>(size_t(1) << p.BitsPerSample, perChannel);
    if (n == 0) return;
    uint32_t maxv = 0;
    for (size_t i = 0; i < 3 * perChannel; ++i) maxv = std::max(maxv, v[i]);
    const int shift = maxv > 255 ? 8 : 0;
    p.Palette.resize(n);
    for (size_t i = 0; i < n; ++i) {
        p.Palette[i].r = uint8_t(v[i] >> shift);
        p.Palette[i].g = uint8_t(v[perChannel + i] >> shift);
        p.Palette[i].b = uint8_t(v[2 * perChannel + i] >> shift);
    }
}

void readBlockTags(TTIFFDirReader& r, TIOParamsVals& params) {
    std::vector<uint8_t> data;
    if (TiffGetTagBytes(r, tagIptc, data))
        ParseIPTCBlock(params.IptcInfo, data.data(), int64_t(data.size()));
    else
        params.IptcInfo.Clear();
    params.XmpInfo.clear();
    const int32_t xi = TiffFindTag(tagXmp, r);
    if (xi >= 0) {
        const uint16_t t = r.Entries[size_t(xi)].DataType;
        if ((t == ttByte || t == ttUndefined) && TiffGetTagData(r, tagXmp, data))
            params.XmpInfo.assign(data.begin(), data.end());
    }
    if (TiffGetTagData(r, tagImagingAnnotations, data))
        params.GetImagingAnnot().LoadFromBuffer(data.data(), int64_t(data.size()));
    if (TiffGetTagData(r, tagIccProfile, data))
        params.GetEmbeddedICCProfile().LoadFromBuffer(data.data(), int64_t(data.size()));
}

}  // namespace

void TiffReadMakerNote(TTIFFDirReader& Reader, uint16_t Tag, TPXTagsHandler& Handler) {
    Handler.Data.Clear();
    const int32_t idx = TiffFindTag(Tag, Reader);
    const int64_t srcSize = TiffStreamSize(Reader);
    if (idx < 0) {
        Handler.ReadDirectory();
        return;
    }
    const TTIFFDirEntry note = Reader.Entries[size_t(idx)];
    std::vector<uint8_t> raw;
    if (int32_t(note.Value) < 0 || Reader.BaseOffset + int64_t(note.Value) >= srcSize ||
        !TiffGetTagData(Reader, Tag, raw) || raw.size() < 2) {
        Handler.ReadDirectory();
        return;
    }
    const bool le = Reader.LittleEndian;
    const uint16_t count = Load16(raw.data(), le);
    if (count > 256 || raw.size() < 2 + size_t(count) * 12) {
        Handler.ReadDirectory();
        return;
    }
    // The copy: count, a zero-filled entry table (skipped entries stay zero), then the data area.
    std::vector<uint8_t> out(2 + size_t(count) * 12, 0);
    out[0] = uint8_t(count);
    out[1] = uint8_t(count >> 8);
    auto put16 = [&](size_t at, uint16_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    size_t slot = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + 2 + size_t(i) * 12;
        const uint16_t tag = Load16(e, le), type = Load16(e + 2, le);
        const uint32_t cnt = Load32(e + 4, le);
        uint32_t value = Load32(e + 8, le);
        if (type > 12) {
            Handler.Data.Clear();
            Handler.ReadDirectory();
            return;
        }
        const int64_t size = int64_t(cnt) * TiffTypeSize(type);
        const int64_t dataPos = Reader.BaseOffset + int64_t(value);
        if ((size > 4 && (dataPos < 0 || dataPos + size > srcSize)) || int64_t(cnt) >= srcSize || int32_t(value) <= 0)
            continue;
        if (size > 4) {
            std::vector<uint8_t> data(size_t(size), 0);
            TiffReadAt(Reader, dataPos, data.data(), size);
            if (!le) {
                // Values of a big-endian note turn little-endian with the directory that holds them.
                const int32_t elem = type == ttRational || type == ttSRational ? 4 : TiffTypeSize(type);
                if (elem > 1)
                    for (size_t k = 0; k + size_t(elem) <= data.size(); k += size_t(elem))
                        std::reverse(data.begin() + long(k), data.begin() + long(k) + elem);
            }
            value = uint32_t(out.size());
            out.insert(out.end(), data.begin(), data.end());
        } else if (!le) {
            // Inline values back in little-endian order: the copy is a little-endian directory.
            uint8_t b[4];
            for (int k = 0; k < 4; ++k) b[k] = e[8 + k];
            const int32_t ts = std::max(1, TiffTypeSize(type));
            for (int k = 0; k + ts <= 4; k += ts) std::reverse(b + k, b + k + ts);
            value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        }
        const size_t at = 2 + slot * 12;
        put16(at, tag);
        put16(at + 2, type);
        put32(at + 4, cnt);
        put32(at + 8, value);
        ++slot;
    }
    Handler.Data.WriteBuffer(out.data(), int64_t(out.size()));
    Handler.ReadDirectory();
}

std::string VersionBytesToText(const uint8_t* Bytes, int32_t Count) {
    std::string text;
    for (int32_t i = 0; i < Count; ++i) {
        if (i) text += '.';
        text += std::to_string(Bytes[i]);
    }
    return text;
}

namespace {

template <typename T>
void getInt(TTIFFDirReader& r, uint16_t tag, T& field) {
    if (TiffFindTag(tag, r) >= 0) field = T(TiffGetTagInt(r, tag, 0));
}
void getRat(TTIFFDirReader& r, uint16_t tag, double& field) {
    if (TiffFindTag(tag, r) >= 0) field = TiffGetTagRational(r, tag);
}
void getText(TTIFFDirReader& r, uint16_t tag, std::string& field) {
    if (TiffFindTag(tag, r) >= 0) field = TIFFReadStringTag(r, tag);
}
void getInline(TTIFFDirReader& r, uint16_t tag, std::string& field) {
    if (TiffFindTag(tag, r) >= 0) field = TIFFReadInlineStringTag(r, tag);
}
void getWide(TTIFFDirReader& r, uint16_t tag, std::u16string& field) {
    if (TiffFindTag(tag, r) >= 0) field = TIFFReadWideStringTag(r, tag);
}
template <size_t N>
void getRats(TTIFFDirReader& r, uint16_t tag, std::array<double, N>& field) {
    if (TiffFindTag(tag, r) < 0) return;
    for (size_t i = 0; i < N; ++i) field[i] = TiffGetTagRationalAt(r, tag, int32_t(i));
}

void readExifDirectory(TTIFFDirReader& x, TIOParamsVals& pr) {
    getRat(x, 33434, pr.ExifExposureTime);
    getRat(x, 33437, pr.ExifFNumber);
    getRat(x, 37122, pr.ExifCompressedBitsPerPixel);
    getRat(x, 37377, pr.ExifShutterSpeedValue);
    getRat(x, 37378, pr.ExifApertureValue);
    getRat(x, 37379, pr.ExifBrightnessValue);
    getRat(x, 37380, pr.ExifExposureBiasValue);
    getRat(x, 37381, pr.ExifMaxApertureValue);
    getRat(x, 37382, pr.ExifSubjectDistance);
    getRat(x, 37386, pr.ExifFocalLength);
    getRat(x, 41486, pr.ExifFocalPlaneXResolution);
    getRat(x, 41487, pr.ExifFocalPlaneYResolution);
    getRat(x, 41493, pr.ExifExposureIndex);
    getRat(x, 41988, pr.ExifDigitalZoomRatio);
    getInt(x, 34850, pr.ExifExposureProgram);
    getInt(x, 37383, pr.ExifMeteringMode);
    getInt(x, 37384, pr.ExifLightSource);
    getInt(x, 37385, pr.ExifFlash);
    getInt(x, 40961, pr.ExifColorSpace);
    getInt(x, 40962, pr.ExifImageWidth);
    getInt(x, 40963, pr.ExifImageHeight);
    getInt(x, 41488, pr.ExifFocalPlaneResolutionUnit);
    getInt(x, 41495, pr.ExifSensingMethod);
    getInt(x, 41728, pr.ExifFileSource);
    getInt(x, 41729, pr.ExifSceneType);
    getInt(x, 41986, pr.ExifExposureMode);
    getInt(x, 41987, pr.ExifWhiteBalance);
    getInt(x, 41989, pr.ExifFocalLengthIn35mmFilm);
    getInt(x, 41990, pr.ExifSceneCaptureType);
    getInt(x, 41991, pr.ExifGainControl);
    getInt(x, 41992, pr.ExifContrast);
    getInt(x, 41993, pr.ExifSaturation);
    getInt(x, 41994, pr.ExifSharpness);
    getInt(x, 41996, pr.ExifSubjectDistanceRange);
    if (TiffFindTag(34855, x) >= 0) {
        pr.SetExifIsoSpeedRatings(0, int32_t(TiffGetTagIntAt(x, 34855, 0)));
        pr.SetExifIsoSpeedRatings(1, int32_t(TiffGetTagIntAt(x, 34855, 1)));
    }
    getInline(x, 36864, pr.ExifVersion);
    getText(x, 36867, pr.ExifDateTimeOriginal);
    getText(x, 36868, pr.ExifDateTimeDigitized);
    getText(x, 37520, pr.ExifSubsecTime);
    getText(x, 37521, pr.ExifSubsecTimeOriginal);
    getText(x, 37522, pr.ExifSubsecTimeDigitized);
    getInline(x, 40960, pr.ExifFlashPixVersion);
    getText(x, 40964, pr.ExifRelatedSoundFile);
    getText(x, 42016, pr.ExifImageUniqueID);
    if (TiffFindTag(tagUserComment, x) >= 0) {
        const std::string c = TIFFReadStringTag(x, tagUserComment);
        if (!c.empty()) {
            pr.ExifUserCommentCode = c.substr(0, 8);
            pr.ExifUserComment = c.size() > 8 ? c.substr(8) : std::string();
        } else {
            pr.ExifUserComment.clear();
        }
    }
    TiffReadMakerNote(x, tagMakerNote, pr.ExifMakerNote);
}

void readGpsDirectory(TTIFFDirReader& g, TIOParamsVals& pr) {
    if (TiffFindTag(0, g) >= 0) {
        std::vector<uint8_t> v;
        if (TiffGetTagData(g, 0, v))
            pr.GpsVersionID = VersionBytesToText(v.data(), int32_t(std::min<size_t>(v.size(), 4)));
    }
    getInline(g, 1, pr.GpsLatitudeRef);
    getRats(g, 2, pr.GpsLatitude);
    getInline(g, 3, pr.GpsLongitudeRef);
    getRats(g, 4, pr.GpsLongitude);
    if (TiffFindTag(5, g) >= 0) pr.GpsAltitudeRef = std::to_string(TiffGetTagInt(g, 5, 0));
    getRat(g, 6, pr.GpsAltitude);
    getRats(g, 7, pr.GpsTimeStamp);
    getText(g, 8, pr.GpsSatellites);
    getInline(g, 9, pr.GpsStatus);
    getInline(g, 10, pr.GpsMeasureMode);
    getRat(g, 11, pr.GpsDOP);
    getInline(g, 12, pr.GpsSpeedRef);
    getRat(g, 13, pr.GpsSpeed);
    getInline(g, 14, pr.GpsTrackRef);
    getRat(g, 15, pr.GpsTrack);
    getInline(g, 16, pr.GpsImgDirectionRef);
    getRat(g, 17, pr.GpsImgDirection);
    getText(g, 18, pr.GpsMapDatum);
    getInline(g, 19, pr.GpsDestLatitudeRef);
    getRats(g, 20, pr.GpsDestLatitude);
    getInline(g, 21, pr.GpsDestLongitudeRef);
    getRats(g, 22, pr.GpsDestLongitude);
    getInline(g, 23, pr.GpsDestBearingRef);
    getRat(g, 24, pr.GpsDestBearing);
    getInline(g, 25, pr.GpsDestDistanceRef);
    getRat(g, 26, pr.GpsDestDistance);
    getText(g, 29, pr.GpsDateStamp);
}

uint8_t compressionCode(int32_t compression, int64_t t4) {
    switch (compression) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return (t4 & 1) ? 3 : 2;
        case 4:
            return 4;
        case 5:
            return 5;
        case 6:
            return 6;
        case 7:
            return 7;
        case 8:
            return 10;
        case 32773:
            return 8;
        case 32946:
            return 9;
        default:
            return 11;
    }
}

void writePageParams(TTIFFDirReader& main, const TTIFFPageInfo& p, TIOParamsVals& pr) {
    pr.BitsPerSample = p.BitsPerSample;
    pr.SamplesPerPixel = p.SamplesPerPixel;
    pr.Width = p.Width;
    pr.Height = p.Height;
    pr.TiffByteOrder = p.LittleEndian;
    pr.SetTiffOrientation(p.Orientation);
    pr.TiffCompression = compressionCode(p.Compression, p.T4Options);
    if (p.Photometric <= 6)
        pr.TiffPhotometric = uint8_t(p.Photometric);
    else if (p.Photometric == 8)
        pr.TiffPhotometric = 7;
    pr.TiffPlanarConfig = p.PlanarConfig;
    pr.TiffDocumentName = p.DocumentName;
    pr.TiffImageDescription = p.ImageDescription;
    pr.TiffPageName = p.PageName;
    if (TiffFindTag(tagPageNumber, main) >= 0) {
        pr.TiffPageNumber = p.PageNumber[0];
        pr.TiffPageCount = p.PageNumber[1];
    }
    pr.TiffFillOrder = p.FillOrder;
    getText(main, tagImageDescription, pr.ExifImageDescription);
    getText(main, tagMake, pr.ExifMake);
    getText(main, tagModel, pr.ExifModel);
    getText(main, tagDateTime, pr.ExifDateTime);
    getInt(main, tagResolutionUnit, pr.ExifResolutionUnit);
    getText(main, tagSoftware, pr.ExifSoftware);
    getText(main, tagArtist, pr.ExifArtist);
    getWide(main, 40091, pr.ExifXPTitle);
    getWide(main, 40092, pr.ExifXPComment);
    getWide(main, 40093, pr.ExifXPAuthor);
    getWide(main, 40094, pr.ExifXPKeywords);
    getWide(main, 40095, pr.ExifXPSubject);
    if (TiffFindTag(tagWhitePoint, main) >= 0)
        for (int i = 0; i < 2; ++i) pr.SetWhitePoint(i, TiffGetTagRationalAt(main, tagWhitePoint, i));
    getInt(main, tagYCbCrPositioning, pr.ExifYCbCrPositioning);
    if (TiffFindTag(tagPrimaryChromaticities, main) >= 0)
        for (int i = 0; i < 6; ++i)
            pr.SetPrimaryChromaticities(i, TiffGetTagRationalAt(main, tagPrimaryChromaticities, i));
    if (TiffFindTag(tagYCbCrCoefficients, main) >= 0)
        for (int i = 0; i < 3; ++i) pr.SetYCbCrCoefficients(i, TiffGetTagRationalAt(main, tagYCbCrCoefficients, i));
    if (TiffFindTag(tagReferenceBlackWhite, main) >= 0)
        for (int i = 0; i < 6; ++i) pr.SetReferenceBlackWhite(i, TiffGetTagRationalAt(main, tagReferenceBlackWhite, i));
    getText(main, tagCopyright, pr.ExifCopyright);
    pr.FreeColorMap();
    if (!p.Palette.empty()) pr.SetColorMap(p.Palette.data(), int32_t(p.Palette.size()));
}

// Everything the main directory says about the page.
bool describePage(TTIFFDirReader& main, TTIFFPageInfo& p) {
    p.Width = int32_t(std::min<int64_t>(TiffGetTagInt(main, tagImageWidth, 0), INT32_MAX));
    p.Height = int32_t(std::min<int64_t>(TiffGetTagInt(main, tagImageLength, 0), INT32_MAX));
    p.SamplesPerPixel = int32_t(TiffGetTagInt(main, tagSamplesPerPixel, 1) & 0xFFFF);
    if (!readBitsPerSample(main, p)) return false;
    const int64_t rps = TiffGetTagInt(main, tagRowsPerStrip, p.Height);
    p.RowsPerStrip = (rps <= 0 || rps >= 0xFFFFFFFFll) ? p.Height : rps;
    if (p.RowsPerStrip <= 0) p.RowsPerStrip = 1;
    p.TileWidth = TiffFindTag(tagTileWidth, main) >= 0 ? TiffGetTagInt(main, tagTileWidth, -1) : -1;
    p.TileLength = TiffFindTag(tagTileLength, main) >= 0 ? TiffGetTagInt(main, tagTileLength, -1) : -1;
    p.Photometric = uint16_t(TiffGetTagInt(main, tagPhotometric, 2));
    p.PlanarConfig = uint16_t(TiffGetTagInt(main, tagPlanarConfig, 1));
    p.Orientation = uint16_t(TiffGetTagInt(main, tagOrientation, 1));
    p.Compression = uint16_t(TiffGetTagInt(main, tagCompression, 1));
    TiffGetTagIntArray(main, p.StripOffsets, tagStripOffsets);
    TiffGetTagIntArray(main, p.StripByteCounts, tagStripByteCounts);
    TiffGetTagIntArray(main, p.TileOffsets, tagTileOffsets);
    TiffGetTagIntArray(main, p.TileByteCounts, tagTileByteCounts);
    p.ResolutionUnit = int32_t(TiffGetTagInt(main, tagResolutionUnit, 2));
    p.XResolution = TiffGetTagRational(main, tagXResolution);
    p.YResolution = TiffGetTagRational(main, tagYResolution);
    p.Predictor = int32_t(TiffGetTagInt(main, tagPredictor, 1));
    p.T4Options = TiffGetTagInt(main, tagT4Options, 0);
    p.FillOrder = int32_t(TiffGetTagInt(main, tagFillOrder, 1));
    p.XPosition = TiffGetTagRational(main, tagXPosition);
    p.YPosition = TiffGetTagRational(main, tagYPosition);
    p.DocumentName = TIFFReadStringTag(main, tagDocumentName);
    p.ImageDescription = TIFFReadStringTag(main, tagImageDescription);
    p.PageName = TIFFReadStringTag(main, tagPageName);
    p.Software = TIFFReadStringTag(main, tagSoftware);
    p.Artist = TIFFReadStringTag(main, tagArtist);
    p.PageNumber[0] = int32_t(TiffGetTagIntAt(main, tagPageNumber, 0));
    p.PageNumber[1] = int32_t(TiffGetTagIntAt(main, tagPageNumber, 1));
    for (int i = 0; i < 2; ++i) {
        const int64_t v = TiffGetTagIntAt(main, tagYCbCrSubsampling, i);
        p.YCbCrSubsampling[i] = v == 0 ? 2 : int32_t(v);
    }
    p.JpegProc = TiffGetTagInt(main, tagJpegProc, 0);
    p.JpegInterchangeFormat = TiffGetTagInt(main, tagJpegInterchangeFormat, 0);
    p.JpegInterchangeFormatLength = TiffGetTagInt(main, tagJpegInterchangeFormatLength, 0);
    p.ExtraSamples = int32_t(TiffGetTagIntAt(main, tagExtraSamples, 0));
    if (p.SamplesPerPixel == 1 && p.BitsPerSample == 1 && p.Compression >= 1 && p.Compression <= 4 &&
        p.Photometric == 2)
        p.Photometric = 0;
    p.HasJpegTables = TiffGetTagData(main, tagJpegTables, p.JpegTables);
    readColorMap(main, p);
    return true;
}

TPXPixelFormat chooseFormat(const TTIFFPageInfo& p, const TIOParamsVals* pr) {
    const int32_t bps = p.BitsPerSample, spp = p.SamplesPerPixel, ph = p.Photometric;
    if (bps == 1 && spp == 1 && ph != 3) return px1Bit;
    if (!pr || !pr->IsNativePixelFormat) return px24RGB;
    if (bps == 8 && spp == 1 && ph == 3) return px8Palette;
    if (bps == 8 && spp == 1 && (ph == 0 || ph == 1)) return px8Gray;
    if (bps == 16 && spp == 1 && (ph == 0 || ph == 1)) return px16Gray;
    if (ph == 5 && ((bps == 8 && spp >= 4) || (bps == 16 && spp == 4))) return pxCMYK;
    if (bps == 16 && spp == 3 && ph == 2) return pxRGB48;
    return px24RGB;
}

void readPage(TPXBitmap& Bitmap, TStream& Stream, int32_t& PageCount, TIOParamsVals* Params,
              TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool Relative,
              bool IgnoreAlpha, bool ThumbnailMode) {
    PageCount = 0;
    TTIFFDirReader main, exif, gps;
    main.Stream = &Stream;
    main.BaseOffset = Relative ? Stream.GetPosition() : 0;
    uint8_t head[8] = {0};
    if (Stream.Read(head, 8) != 8 || !((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) {
        Progress.Abort();
        return;
    }
    main.LittleEndian = head[0] == 'I';
    const uint32_t first = Load32(head + 4, main.LittleEndian);
    if (first == 0) return;
    exif.Stream = gps.Stream = &Stream;
    exif.LittleEndian = gps.LittleEndian = main.LittleEndian;
    exif.BaseOffset = gps.BaseOffset = main.BaseOffset;
    if (!TIFFLoadIfd(Params ? Params->TiffImageIndex : -1, first, main, PageCount)) return;
    TIOParamsVals& pr = *Params;
    if (pr.TiffSubIndex > -1) {
        const int64_t sub = TiffGetTagIntAt(main, tagSubIFDs, pr.TiffSubIndex);
        if (sub > 0) {
            int32_t ignored = 0;
            if (!TIFFLoadIfd(0, sub, main, ignored)) return;
        }
    }
    int32_t ignored = 0;
    const int64_t exifOffset = TiffGetTagInt(main, tagExifIfd, 0);
    bool haveExif = false, haveGps = false;
    if (exifOffset > 0) {
        haveExif = TIFFLoadIfd(0, exifOffset, exif, ignored);
        pr.HasExif = true;
    }
    const int64_t gpsOffset = TiffGetTagInt(main, tagGpsIfd, 0);
    if (gpsOffset > 0) haveGps = TIFFLoadIfd(0, gpsOffset, gps, ignored);

    TTIFFPageInfo p;
    p.LittleEndian = main.LittleEndian;
    p.Params = Params;
    p.IgnoreAlpha = IgnoreAlpha;
    if (!describePage(main, p)) {
        Progress.Abort();
        return;
    }
    readBlockTags(main, pr);
    pr.SetImageCount(PageCount);
    writePageParams(main, p, pr);
    if (haveExif) readExifDirectory(exif, pr);
    if (haveGps) readGpsDirectory(gps, pr);
    pr.SetExifOrientation(p.Orientation);

    const double factor = p.ResolutionUnit == 3 ? 2.54 : 1.0;
    pr.SetXResolution(p.XResolution * factor);
    pr.SetYResolution(p.YResolution * factor);
    if (pr.DpiX == 0) pr.SetDpiX(DefaultDpiX);
    if (pr.DpiY == 0) pr.SetDpiY(DefaultDpiY);
    pr.TiffXPos = int32_t(std::trunc(std::clamp(p.XPosition * factor, -2e9, 2e9)));
    pr.TiffYPos = int32_t(std::trunc(std::clamp(p.YPosition * factor, -2e9, 2e9)));

    if ((pr.Width == 0 || pr.Height == 0) && !ThumbnailMode) {
        Progress.Abort();
        return;
    }
    if (p.Compression == 5) {
        p.LzwDecoder = pr.TiffLzwDecompress ? pr.TiffLzwDecompress : TiffLzwDecoderHook;
        if (!p.LzwDecoder) {
            Progress.Abort();
            return;
        }
    }
    if (HeaderOnly) return;
    if (p.Width > 0 && p.Height > 0 && !WithinStreamBudget(main, p.Width, p.Height)) {
        Progress.Abort();
        return;
    }

    if (!IgnoreAlpha) {
        const bool wantAlpha = (p.SamplesPerPixel == 4 && p.ExtraSamples == 2) ||
                               (p.SamplesPerPixel == 2 && p.BitsPerSample == 8) ||
                               (p.SamplesPerPixel == 4 && p.Photometric == 2);
        if (wantAlpha && !AlphaMask) AlphaMask = std::make_unique<TPXMask>();
        if (AlphaMask) {
            if (!WithinPixelBudget(p.Width, p.Height)) {
                Progress.Abort();
                return;
            }
            AlphaMask->Allocate(p.Width, p.Height, 8);
            AlphaMask->Fill(255);
            AlphaMask->Full = true;
            p.AlphaMask = AlphaMask.get();
        }
    }
    if (ThumbnailMode && (p.Width > 400 || p.Height > 400)) {
        Progress.Abort();
        return;
    }
    if ((p.Compression == 6 || p.JpegInterchangeFormat != 0) && p.JpegProc < 2) {
        readOldJpeg(main, p, Bitmap, Progress);
    } else {
        if (p.Width == 0 || p.Height == 0 || !WithinPixelBudget(p.Width, p.Height)) {
            Progress.Abort();
            return;
        }
        Bitmap.Allocate(p.Width, p.Height, chooseFormat(p, Params));
        if (Bitmap.PixelFormat() == px8Palette) {
            for (size_t i = 0; i < p.Palette.size() && i < 256; ++i) Bitmap.SetPaletteColor(int32_t(i), p.Palette[i]);
            Bitmap.SetPaletteUsed(int32_t(std::min<size_t>(p.Palette.size(), 256)));
        }
        if (ThumbnailMode) std::memset(Bitmap.Bits(), 0, size_t(Bitmap.RowLen()) * size_t(Bitmap.Height()));
        if (p.TileWidth > 0 || p.TileLength > 0) {
            if (!p.TileOffsets.empty())
                readTiles(main, p, p.TileOffsets, p.TileByteCounts, Bitmap, Progress);
            else if (!p.StripOffsets.empty())
                readTiles(main, p, p.StripOffsets, p.StripByteCounts, Bitmap, Progress);
        } else if (!p.StripOffsets.empty()) {
            readStrips(main, p, Bitmap, Progress);
        }
    }
    if (pr.TiffAdjustOrientation) ApplyExifOrientation(Bitmap, p.Orientation);
}

}  // namespace

void TIFFReadStream(TPXBitmap& Bitmap, TStream& Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool Relative,
                    bool IgnoreAlpha, bool ThumbnailMode) {
    try {
        readPage(Bitmap, Stream, PageCount, Params, Progress, HeaderOnly, AlphaMask, Relative, IgnoreAlpha,
                 ThumbnailMode);
    } catch (const EOutOfMemory&) {
        Progress.Abort();
    } catch (const EStreamError&) {
        Progress.Abort();
    } catch (const std::bad_alloc&) {
        Progress.Abort();
    }
    if (Params && Params->InputICCProfile && Params->InputICCProfile->HasTransform())
        Params->InputICCProfile->FreeTransform();
}

namespace {

// Loads directory 0 of a TIFF whose header is at the stream's current position (offsets from 0).
bool loadFirstDirectory(TStream& Stream, TTIFFDirReader& r) {
    uint8_t head[8] = {0};
    if (Stream.Read(head, 8) != 8) return false;
    if (!((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) return false;
    r.Stream = &Stream;
    r.LittleEndian = head[0] == 'I';
    r.BaseOffset = 0;
    int32_t pages = 0;
    return TIFFLoadIfd(0, Load32(head + 4, r.LittleEndian), r, pages);
}

}  // namespace

bool IsTIFF(TStream& Stream) {
    const int64_t pos = Stream.GetPosition();
    const int64_t size = Stream.GetSize();
    if (size <= 8) return false;
    uint8_t head[8] = {0};
    uint8_t at8 = 0;
    const bool got = Stream.Read(head, 8) == 8;
    Stream.Seek(8, soBeginning);
    Stream.Read(&at8, 1);
    Stream.Seek(pos, soBeginning);
    if (!got) return false;
    bool candidate = false;
    if (head[0] == 'I' && head[1] == 'I')
        candidate = Load32(head + 4, true) < uint64_t(size);
    else if (head[0] == 'M' && head[1] == 'M')
        candidate = Load32(head + 4, false) < uint64_t(size) && at8 != 0xBA;
    if (!candidate) return false;
    TTIFFDirReader r;
    r.Stream = &Stream;
    r.LittleEndian = head[0] == 'I';
    int32_t pages = 0;
    const bool ok = TIFFLoadIfd(0, Load32(head + 4, r.LittleEndian), r, pages) && TiffFindTag(tagImageWidth, r) >= 0 &&
                    TiffFindTag(tagImageLength, r) >= 0;
    Stream.Seek(pos, soBeginning);
    return ok;
}

bool IsTIFFCameraRaw(TStream& Stream) {
    const int64_t pos = Stream.GetPosition();
    TTIFFDirReader r;
    bool result = false;
    if (loadFirstDirectory(Stream, r)) {
        const int32_t dng = TiffFindTag(tagDngVersion, r);
        const int32_t ph = TiffFindTag(tagPhotometric, r);
        if (dng >= 0 && r.Entries[size_t(dng)].DataType == ttByte && r.Entries[size_t(dng)].Count == 4) {
            result = true;
        } else if (ph >= 0 && r.Entries[size_t(ph)].DataType == ttShort && r.Entries[size_t(ph)].Count == 1) {
            const int64_t v = TiffGetTagInt(r, tagPhotometric, 0);
            result = v == 32803 || v == 34892;
        }
        if (!result && TiffFindTag(tagSubIFDs, r) >= 0 && TiffFindTag(tagTiffEpStandardId, r) >= 0)
            result = TiffGetTagInt(r, tagImageWidth, 0) < 200 && TiffGetTagInt(r, tagImageLength, 0) < 200;
    }
    Stream.Seek(pos, soBeginning);
    return result;
}

}  // namespace zv
