#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imageio/inflater.h"
#include "imageio/tifccitt.h"
#include "imageio/tiffread.h"
#include "platform/classes/allocgate.h"
#include "platform/graphics/channelwiden.h"
#include "imageio/runlength.h"

// Row decompression of one block: uncompressed, PackBits, fax, LZW and deflate rows, then the
// unpacking of samples below 8 bits, the predictor and the scaling of gray samples.

namespace zv::tiffread {

void TBlockDecoder::setup(const TTIFFPageInfo& p, uint8_t* data, int64_t size, int32_t blockWidth, int32_t blockRows,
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
    // Only samples below 8 bits are unpacked, through a second row.
    if (p.BitsPerSample < 8) unpackBuf = AllocateBytes(cap);
    if (isFaxCompression(p.Compression)) refRow.assign(size_t((int64_t(width) + 7) / 8), 0xFF);
    lzw.decoder = p.LzwDecoder;
}

bool TBlockDecoder::inputUsedUp() const {
    if (page->Compression == 3 || page->Compression == 4) return (bitPos >> 3) >= inSize;
    return inPos >= inSize;
}

uint8_t* TBlockDecoder::decompress(int32_t rowIndex, bool& failed) {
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
            bitPos = CCITTDecode2D(out, in, inSize, (p.T4Options & 4) != 0, p.FillOrder, bitPos, refRow.data(), width);
            break;
        case 5: {
            if (p.LzwDecoder == TiffLzwDecode) {
                // The engine's own codec decodes the whole block at once, with the same rows.
                if (inflatedSize < 0) lzwBlock();
                const int64_t at = int64_t(rowIndex) * rowBytes;
                if (lzwFailed && at + rowBytes > inflatedSize) {
                    failed = true;
                    return nullptr;
                }
                out = blockRow(at, true);
                break;
            }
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
            out = blockRow(int64_t(rowIndex) * rowBytes, false);
            break;
        }
        case 32773:
            std::memset(out, 0, size_t(rowBytes));
            inPos += UnpackBits(in + inPos, inSize - inPos, out, rowBytes).Consumed;
            break;
        default:
            return nullptr;
    }
    return postProcess(out);
}

uint8_t* TBlockDecoder::blockRow(int64_t at, bool keepPartial) {
    // A whole row is used where the block was decoded: the steps after this one change only the row
    // they are given, and the block's rows are read once each.
    if (at >= 0 && at + rowBytes <= inflatedSize) return inflated->data() + at;
    uint8_t* out = rowBuf.data();
    int64_t have = std::clamp<int64_t>(inflatedSize - at, 0, rowBytes);
    if (!keepPartial && have < rowBytes) have = 0;
    if (have > 0) std::memcpy(out, inflated->data() + at, size_t(have));
    if (have < rowBytes) std::memset(out + have, 0, size_t(rowBytes - have));
    return out;
}

void TBlockDecoder::lzwBlock() {
    const int64_t want = int64_t(rows) * rowBytes;
    if (int64_t(inflated->size()) < want + kTiffLzwBlockSlack) *inflated = AllocatePixels(want + kTiffLzwBlockSlack);
    inflatedSize = TiffLzwDecodeBlock(in, inSize, inflated->data(), want, lzwFailed);
}

namespace {

// The two bytes before the deflate data (RFC 1950): deflate with a window zlib takes, a check
// that divides by 31, and no preset dictionary, which TIFF never uses.
bool soundZlibHeader(const uint8_t* in, int64_t size) {
    const TBEByteReader head(in, uint64_t(std::max<int64_t>(size, 0)));
    const uint16_t check = head.U16(0);
    const uint8_t cmf = head.U8(0), flg = head.U8(1);
    return !head.Failed() && (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && check % 31 == 0 && (flg & 0x20) == 0;
}

// The rest of a stream whose rows are all inflated, into a scratch buffer, to learn how it ends: a
// stream that went wrong inside the rows (flipped bits decode to other codes) runs on past them and
// meets a bad code or its Adler-32 sum. Up to the rows' size more is read; a stream that holds more
// than that is taken as it is. Returns zlib's last answer.
int inflateToTheEnd(z_stream& z, const uint8_t* next, int64_t inLeft, int64_t rowsBytes) {
    uint8_t scratch[16384];
    int64_t budget = std::max<int64_t>(rowsBytes, int64_t(1) << 20);
    int rc = Z_OK;
    while (rc == Z_OK && inLeft > 0 && budget > 0) {
        const uInt chunkIn = uInt(std::min<int64_t>(inLeft, 1 << 30));
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = chunkIn;
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        rc = inflate(&z, Z_NO_FLUSH);
        const int64_t usedIn = int64_t(chunkIn - z.avail_in);
        const int64_t gotOut = int64_t(sizeof scratch - z.avail_out);
        next += usedIn;
        inLeft -= usedIn;
        budget -= gotOut;
        if (usedIn == 0 && gotOut == 0) break;
    }
    return rc;
}

}  // namespace

void TBlockDecoder::inflateBlock() {
    const int64_t want = int64_t(rows) * rowBytes;
    if (int64_t(inflated->size()) < want) *inflated = AllocatePixels(want);
    inflatedSize = InflateStrip(in, inSize, inflated->data(), want, &inflateDamaged);
}

namespace {

// A whole, sound deflate stream through ISA-L, whose inflate is the fastest of those at hand on
// x86 (about a tenth ahead of libdeflate's on photographic strips), in its one-call form, which
// keeps no history for a next call. -1 where the stream is damaged, cut short, holds more than
// want bytes, lacks its sum or is too long for the library's 32-bit counts.
int64_t inflateWhole(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t want) {
    inflate_state* s = ThreadStripInflater();
    constexpr int64_t kMost = int64_t(UINT32_MAX);
    if (s == nullptr || inSize > kMost || want > kMost) return -1;
    isal_inflate_init(s);
    // The Adler-32 sum after the data is checked: the library decodes some damaged streams to
    // exactly the rows' length and a clean end, which only the sum tells from a sound one.
    s->crc_flag = ISAL_ZLIB_NO_HDR_VER;
    s->next_in = const_cast<uint8_t*>(in);
    s->avail_in = uint32_t(inSize);
    s->next_out = out;
    s->avail_out = uint32_t(want);
    if (isal_inflate_stateless(s) != ISAL_DECOMP_OK || s->block_state != ISAL_BLOCK_FINISH) return -1;
    return want - int64_t(s->avail_out);
}

}  // namespace

int64_t InflateStrip(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t want, bool* damaged) {
    // A whole, sound strip is inflated in one call, its sum checked. A strip that is cut short,
    // damaged, holds more than its rows or lacks its sum streams through zlib, which keeps every
    // byte it could inflate and, when asked, reads on to learn whether the data were broken.
    if (damaged) *damaged = false;
    if (soundZlibHeader(in, inSize))
        if (const int64_t got = inflateWhole(in + 2, inSize - 2, out, want); got >= 0) return got;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    int64_t inLeft = inSize;
    const uint8_t* next = in;
    int64_t produced = 0;
    int rc = Z_OK;
    while (rc == Z_OK && produced < want) {
        const uInt chunkIn = uInt(std::min<int64_t>(inLeft, 1 << 30));
        const uInt chunkOut = uInt(std::min<int64_t>(want - produced, 1 << 30));
        z.next_in = const_cast<Bytef*>(next);
        z.avail_in = chunkIn;
        z.next_out = out + produced;
        z.avail_out = chunkOut;
        rc = inflate(&z, Z_NO_FLUSH);
        const int64_t usedIn = int64_t(chunkIn - z.avail_in);
        const int64_t gotOut = int64_t(chunkOut - z.avail_out);
        next += usedIn;
        inLeft -= usedIn;
        produced += gotOut;
        if (usedIn == 0 && gotOut == 0) break;
    }
    if (damaged && rc == Z_OK && produced == want && inLeft > 0) rc = inflateToTheEnd(z, next, inLeft, want);
    if (damaged) *damaged = rc == Z_DATA_ERROR;
    inflateEnd(&z);
    return produced;
}

uint8_t* TBlockDecoder::postProcess(uint8_t* row) {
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
        const TChannelTable widened = WidenTable(bps);
        for (int64_t i = 0; i < samples; ++i) row[i] = widened[row[i]];
    }
    return row;
}

void TBlockDecoder::unpackSamples(const uint8_t* row, int32_t bps) {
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

namespace {

// Horizontal differencing undone for N samples a pixel, the running sums held in registers rather
// than read back from the row just written (which would chain every byte to a store).
template <int N>
void accumulate8(uint8_t* row, int64_t samples) {
    if (samples < N) return;
    uint8_t acc[N];
    for (int k = 0; k < N; ++k) acc[k] = row[k];
    int64_t i = N;
    for (; i + N <= samples; i += N)
        for (int k = 0; k < N; ++k) {
            acc[k] = uint8_t(acc[k] + row[i + k]);
            row[i + k] = acc[k];
        }
    for (; i < samples; ++i) row[i] = uint8_t(row[i] + row[i - N]);
}

}  // namespace

void TBlockDecoder::undoPredictor(uint8_t* row) {
    const TTIFFPageInfo& p = *page;
    if (p.BitsPerSample == 8) {
        switch (spp) {
            case 1:
                accumulate8<1>(row, samples);
                break;
            case 2:
                accumulate8<2>(row, samples);
                break;
            case 3:
                accumulate8<3>(row, samples);
                break;
            case 4:
                accumulate8<4>(row, samples);
                break;
            default:
                for (int64_t i = spp; i < samples; ++i) row[i] = uint8_t(row[i] + row[i - spp]);
        }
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

}  // namespace zv::tiffread
