/*
 * Turns a bitmap into the pixel data of a TIFF and adds the tags that locate that data. For strip
 * output, each bitmap row is packed into its stored layout, fed to a per-strip encoder that
 * collects the code stream in memory, and written to the output stream when the strip ends. Stream
 * positions taken around those writes become the strip offsets and byte counts, so the tags are
 * added last. JPEG compression bypasses the row path and hands the whole bitmap to the JPEG
 * writer. One abort flag, owned by the progress record, is passed through the steps, and the row
 * loop stops once it is set.
 */
#include "imageio/tifftags.h"
#include "imageio/tiffwrite.h"
#include "imageio/tiffwriteparts.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "imageio/jpegfilt.h"
#include "imageio/jpegmarkers.h"
#include "imageio/nnquant.h"
#include "imageio/tifccitt.h"
#include "platform/pictor/pximageproc.h"

namespace zv {

using namespace tifftags;
using namespace tiffwrite;

// Decides whether a fourth, alpha sample is stored with each pixel. That takes a 24-bit bitmap
// whose alpha is not fully opaque, a photometric value outside 0, 1, 3, 4 and 5, and compression
// 1, 5 or 32773. TIFFWriteImageData relies on the answer for its sample count and for setting
// HasAlpha.
bool tiffwrite::storesAlpha(const TPXBitmap& bmp, int32_t photometric, int32_t compression) {
    if (bmp.PixelFormat() != px24RGB || !bmp.HasAlphaChannel() || bmp.IsAlphaOpaque()) return false;
    const bool threeSamples =
        !(photometric == 0 || photometric == 1 || photometric == 3 || photometric == 4 || photometric == 5);
    return threeSamples && (compression == 1 || compression == 5 || compression == 32773);
}

// ---------------------------------------------------------------------------------------------
// Strip writing.

namespace {

// Packs the low bits of each value, most significant bit first.
void packBits(const uint8_t* values, int32_t count, int32_t bits, uint8_t* out) {
    const int64_t bytes = (int64_t(count) * bits + 7) / 8;
    // The loop below only ORs bits in, so the output must start at zero; this also leaves the
    // padding bits of the last byte zero. The byte count rounds up: 3 values of 4 bits make 12
    // bits, hence 2 bytes.
    std::memset(out, 0, size_t(bytes));
    int64_t bitPos = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t i = 0; i < count; ++i, bitPos += bits) {
        const uint32_t v = values[i] & mask;
        for (int32_t b = bits - 1; b >= 0; --b) {
            // Bit b of the value lands at bit p of the row, counted from the top of byte 0. With 4
            // bits, the values 0xA and 0x3 become the single byte 0xA3.
            const int64_t p = bitPos + (bits - 1 - b);
            if (v & (1u << b)) out[p >> 3] |= uint8_t(0x80 >> (p & 7));
        }
    }
}

// Where a strip's code stream collects: an append-only byte store that keeps its capacity from one
// strip to the next.
class StripSink : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        const auto* p = static_cast<const uint8_t*>(buffer);
        data_.insert(data_.end(), p, p + count);
        return count;
    }
    int64_t Seek(int64_t offset, int32_t origin) override {
        // Only position queries work: a zero offset from the current position or the end yields
        // the size. Since data is only ever appended, the current position and the end are the
        // same place.
        if (offset != 0 || origin == soBeginning) throw EStreamError("Invalid stream position");
        return int64_t(data_.size());
    }
    int64_t GetSize() override { return int64_t(data_.size()); }
    const uint8_t* Data() const { return data_.data(); }
    void Reset() { data_.clear(); }

private:
    std::vector<uint8_t> data_;
};

// The per-strip encoder: collects one strip's code stream in memory, written to the output as one
// checked write when the strip ends.
class StripEncoder {
public:
    // The settings are held by reference, so they must outlive the encoder, and their Compression
    // must stay the same between Row and Finish, which both switch on it.
    StripEncoder(TTIFFWriteSettings& s, int32_t width) : s_(s), width_(width) {}
    ~StripEncoder() {
        if (lzw_) TiffLzwEncode(nullptr, 0, nullptr, lzw_);  // only reached on an exception path
        if (zOpen_) deflateEnd(&z_);
    }
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    // Adds one packed row to the strip in memory; nothing reaches the output until Finish. The
    // bilevel codings 2, 3 and 4 add nothing for other bitmaps, and an unlisted compression adds
    // nothing either, which gives an empty strip.
    void Row(const uint8_t* data, int64_t count, bool bilevel, bool& abortFlag) {
        switch (s_.Compression) {
            case 1:
                strip_.WriteBuffer(data, count);
                break;
            case 5:
                if (!s_.LzwEncoder) break;
                // The state pointer is null on the first row of each strip and is then carried
                // from row to row, so the code stream runs on across rows until Finish ends it.
                s_.LzwEncoder(data, count, &strip_, lzwState());
                break;
            case 32773:
                PackBitsEncodeRow(data, int32_t(count), strip_, abortFlag);
                break;
            case 32946:
                deflateRow(data, count, abortFlag);
                break;
            case 2:
                // No reference row or carried bits are passed here, so each row is coded on its
                // own and Finish has nothing to flush for this compression.
                if (bilevel) CCITTEncodeMHRow(data, width_, strip_, s_.FillOrder, abortFlag);
                break;
            case 3:
                if (!bilevel) break;
                if (s_.TwoD)
                    CCITTEncodeG3Row(data, width_, strip_, s_.FillOrder, abortFlag, ref_, carryBits_, carryByte_);
                else
                    CCITTEncode1DRow(data, width_, strip_, s_.FillOrder, abortFlag, carryBits_, carryByte_);
                break;
            case 4:
                if (bilevel)
                    CCITTEncodeG4Row(data, width_, strip_, s_.FillOrder, abortFlag, ref_, carryBits_, carryByte_);
                break;
            default:
                break;
        }
    }

    // Ends the strip's code stream and writes it; the next strip starts a new one.
    void Finish(TStream& out, bool bilevel, bool& abortFlag) {
        // A null row of length zero tells the LZW and fax encoders to end their stream. This must
        // happen before the buffer is written below, or the final pending bits would be missing
        // from the strip.
        switch (s_.Compression) {
            case 5:
                if (lzw_) s_.LzwEncoder(nullptr, 0, &strip_, lzw_);
                lzw_ = nullptr;
                break;
            case 32946:
                deflateFinish(abortFlag);
                break;
            case 3:
                if (!bilevel) break;
                if (s_.TwoD)
                    CCITTEncodeG3Row(nullptr, 0, strip_, s_.FillOrder, abortFlag, ref_, carryBits_, carryByte_);
                else
                    CCITTEncode1DRow(nullptr, 0, strip_, s_.FillOrder, abortFlag, carryBits_, carryByte_);
                break;
            case 4:
                if (bilevel)
                    CCITTEncodeG4Row(nullptr, 0, strip_, s_.FillOrder, abortFlag, ref_, carryBits_, carryByte_);
                break;
            default:
                break;
        }
        // A strip has to decode without its predecessor, so the reference row and the leftover
        // bits must not leak into the next one.
        ref_.clear();
        carryBits_ = 0;
        carryByte_ = 0;
        TIFFWriteChecked(out, strip_.Data(), strip_.GetSize(), abortFlag);
        strip_.Reset();
    }

private:
    TTiffLzwEncodeState*& lzwState() { return lzw_; }

    void deflateRow(const uint8_t* data, int64_t count, bool& abortFlag) {
        // The deflate stream opens on the first row of a strip and stays open until deflateFinish,
        // so the strip forms one zlib stream. If opening fails, zOpen_ stays false and neither
        // deflateFinish nor the destructor touches the stream.
        if (!zOpen_) {
            const int32_t zc = s_.Params ? s_.Params->TiffZipCompression : 1;
            // Setting 0 gives the fastest level, 2 the smallest output, and other values, or no
            // Params at all, the zlib default.
            const int level = zc == 0 ? 1 : zc == 2 ? 9 : Z_DEFAULT_COMPRESSION;
            // deflateInit reads the allocator fields, and zero there selects zlib's own allocator.
            std::memset(&z_, 0, sizeof(z_));
            if (deflateInit(&z_, level) != Z_OK) {
                abortFlag = true;
                return;
            }
            zOpen_ = true;
        }
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = uInt(count);
        pump(Z_NO_FLUSH, abortFlag);
    }
    void deflateFinish(bool& abortFlag) {
        if (!zOpen_) return;
        z_.next_in = nullptr;
        z_.avail_in = 0;
        pump(Z_FINISH, abortFlag);
        deflateEnd(&z_);
        zOpen_ = false;
    }
    // Runs deflate until it has taken all the input and handed over its output, 16 KB at a time.
    // The input fields of z_ must be set before the call.
    void pump(int flush, bool& abortFlag) {
        uint8_t buf[16384];
        for (;;) {
            z_.next_out = buf;
            z_.avail_out = sizeof(buf);
            const int r = deflate(&z_, flush);
            if (r == Z_STREAM_ERROR) {
                abortFlag = true;
                return;
            }
            strip_.WriteBuffer(buf, int64_t(sizeof(buf) - z_.avail_out));
            // A completely filled buffer may mean that more output is waiting, so without a flush
            // the loop ends only when input is used up and room is left over. With Z_FINISH only
            // Z_STREAM_END proves that the trailer has been written.
            if (flush == Z_FINISH ? r == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return;
        }
    }

    TTIFFWriteSettings& s_;
    int32_t width_;
    StripSink strip_;
    TTiffLzwEncodeState* lzw_ = nullptr;
    z_stream z_{};
    bool zOpen_ = false;
    std::vector<uint8_t> ref_;
    int32_t carryBits_ = 0;
    uint8_t carryByte_ = 0;
};

// Row y of the bitmap in the stored layout (file order, little-endian words) at out; returns its
// byte count.
int64_t packStoredRow(const TPXBitmap& Bitmap, const TTIFFWriteSettings& Settings, const TPXBitmap* alpha, int32_t y,
                      uint8_t* out, std::vector<uint8_t>& scratch) {
    // The caller must supply a buffer large enough for the widest layout, as no bounds are checked
    // here. An unhandled pixel format leaves the buffer alone and returns 0.
    const int32_t width = Bitmap.Width();
    const int32_t bps = Settings.BitsPerSample;
    const int32_t ph = Settings.Photometric;
    const TPXPixelFormat pf = Bitmap.PixelFormat();
    const uint8_t* src = Bitmap.GetScanline(y);
    int64_t n = 0;
    switch (pf) {
        case px1Bit:
            n = (int64_t(width) + 7) / 8;
            std::memcpy(out, src, size_t(n));
            break;
        case px8Palette:
        case px8Gray:
            if (bps >= 8) {
                n = width;
                std::memcpy(out, src, size_t(n));
            } else {
                // Below 8 bits, several pixels share a byte and each row starts on a fresh one: 5
                // pixels at 4 bits take 20 bits, so 3 bytes.
                packBits(src, width, bps, out);
                n = (int64_t(width) * bps + 7) / 8;
            }
            break;
        case px16Gray: {
            n = int64_t(width) * 2;
            for (int32_t x = 0; x < width; ++x) {
                uint16_t v;
                // Copying through a local avoids an unaligned 16-bit read, and StoreLE16 fixes the
                // byte order whatever the host uses.
                std::memcpy(&v, src + size_t(x) * 2, 2);
                StoreLE16(out + size_t(x) * 2, v);
            }
            break;
        }
        case pxCMYK:
            n = int64_t(width) * 4;
            // The stored ink values are the complement of the bitmap's: 0 becomes 255 and 200
            // becomes 55. The converted CMYK rows further down are complemented in the same way.
            for (int64_t i = 0; i < n; ++i) out[i] = uint8_t(255 - src[i]);
            break;
        case pxRGB48: {
            n = int64_t(width) * 6;
            for (int64_t i = 0; i < int64_t(width) * 3; ++i) {
                uint16_t v;
                std::memcpy(&v, src + size_t(i) * 2, 2);
                StoreLE16(out + size_t(i) * 2, v);
            }
            break;
        }
        case px24RGB:
            if (ph == 5) {
                PXConvertRowFromBGR(rlCMYK, src, out, width);
                n = int64_t(width) * 4;
                for (int64_t i = 0; i < n; ++i) out[i] = uint8_t(255 - out[i]);
            } else if (ph == 7) {
                PXConvertRowFromBGR(rlCIELab, src, out, width);
                n = int64_t(width) * 3;
            } else if (ph == 3 || ph == 1) {
                const TPXQuantizer* q = Settings.Quantizer;
                scratch.resize(size_t(width));
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* p = src + size_t(x) * 3;
                    // Colours are reduced to one index per pixel, collected in scratch because the
                    // index may still need widening or packing. Without a quantizer, every pixel
                    // gets index 0.
                    scratch[size_t(x)] = uint8_t(q ? q->MapColor(TRGB{p[0], p[1], p[2]}) : 0);
                }
                if (bps == 16) {
                    n = int64_t(width) * 2;
                    // Multiplying by 257 repeats the byte in both halves, so the full range is
                    // kept: 0x12 becomes 0x1212 and 255 becomes 65535.
                    for (int32_t x = 0; x < width; ++x) StoreLE16(out + size_t(x) * 2, scratch[size_t(x)] * 257u);
                } else if (bps == 8) {
                    n = width;
                    std::memcpy(out, scratch.data(), size_t(n));
                } else {
                    packBits(scratch.data(), width, bps, out);
                    n = (int64_t(width) * bps + 7) / 8;
                }
            } else if (Settings.Predictor == 2) {
                n = int64_t(width) * 3;
                for (int32_t x = 0; x < width; ++x) {
                    // Bitmap pixels are held blue first while the file wants red first, so the
                    // outer two bytes swap places.
                    out[x * 3] = src[x * 3 + 2];
                    out[x * 3 + 1] = src[x * 3 + 1];
                    out[x * 3 + 2] = src[x * 3];
                }
                // Each sample is replaced by its difference from the same channel one pixel to the
                // left, modulo 256. Going from right to left keeps out[i - 3] at its original
                // value: reds of 10, 12, 15 become 10, 2, 3. The first pixel stays as it is.
                for (int64_t i = n - 1; i >= 3; --i) out[i] = uint8_t(out[i] - out[i - 3]);
            } else if (alpha) {
                const uint8_t* a = alpha->GetScanline(y);
                n = int64_t(width) * 4;
                for (int32_t x = 0; x < width; ++x) {
                    out[x * 4] = src[x * 3 + 2];
                    out[x * 4 + 1] = src[x * 3 + 1];
                    out[x * 4 + 2] = src[x * 3];
                    // A missing alpha row counts as fully opaque.
                    out[x * 4 + 3] = a ? a[x] : 255;
                }
            } else {
                n = int64_t(width) * 3;
                for (int32_t x = 0; x < width; ++x) {
                    out[x * 3] = src[x * 3 + 2];
                    out[x * 3 + 1] = src[x * 3 + 1];
                    out[x * 3 + 2] = src[x * 3];
                }
            }
            break;
        default:
            break;
    }
    return n;
}

}  // namespace

void PackBitsEncodeRow(const uint8_t* Row, int32_t Count, TStream& Stream, bool& AbortFlag) {
    // Splits the row into runs and literal stretches. Bytes from literalStart up to pos are
    // scanned but not yet written. The bytes AA AA AA AA 01 02 come out as FD AA 01 01 02: a run
    // of four, then a literal of two. No state survives the call, so a run never crosses a row.
    int32_t pos = 0;
    int32_t literalStart = 0;
    auto flushLiteral = [&](int32_t end) {
        const int32_t n = end - literalStart;
        if (n <= 0) return;
        const uint8_t header = uint8_t(n - 1);
        TIFFWriteChecked(Stream, &header, 1, AbortFlag);
        TIFFWriteChecked(Stream, Row + literalStart, n, AbortFlag);
    };
    while (pos < Count) {
        int32_t run = 1;
        while (pos + run < Count && run < 128 && Row[pos + run] == Row[pos]) ++run;
        // Shorter repeats stay in the literal, where they save little or nothing once a new
        // literal header is counted. Pending literals must go out first to keep the byte order.
        if (run >= 4) {
            flushLiteral(pos);
            // The header of a run is 1 minus its length: 4 gives -3, stored as 0xFD. The cap of
            // 128 gives -127, so the value -128, which PackBits reserves as a no-op, never
            // appears.
            const uint8_t pair[2] = {uint8_t(int8_t(1 - run)), Row[pos]};
            TIFFWriteChecked(Stream, pair, 2, AbortFlag);
            pos += run;
            literalStart = pos;
        } else if (pos - literalStart == 128) {
            flushLiteral(pos);
            literalStart = pos;
        } else {
            ++pos;
        }
    }
    flushLiteral(pos);
}

void TIFFWriteJpegStrip(TStream& Stream, const TPXBitmap& Bitmap, TTIFFWriteSettings& Settings,
                        TPXProgressRecord& Progress) {
    // The parameters start from a null source, and only quality and colour space are carried over
    // from the TIFF settings.
    TIOParamsVals jp(nullptr);
    jp.JpegQuality = Settings.JpegQuality;
    jp.JpegColorSpace = uint8_t(Settings.JpegColorSpace);
    JPEGWriteStream(Stream, Bitmap, jp, Progress);
}

void TIFFWriteImageData(TStream& Stream, const TPXBitmap& Bitmap, TTIFFTagList& TagList, TTIFFWriteSettings& Settings,
                        TPXProgressRecord& Progress) {
    bool& abortFlag = *Progress.Aborting;
    const int32_t width = Bitmap.Width();
    const int32_t height = Bitmap.Height();
    const TPXPixelFormat pf = Bitmap.PixelFormat();
    std::vector<uint32_t> offsets, counts;
    int32_t rowsPerStrip = height;

    // Call this only once the strips are written: it reads rowsPerStrip and both vectors as they
    // stand at that moment, and the array form also takes the stream. A single strip keeps its
    // offset and count directly in the tags.
    auto addStripTags = [&] {
        TIFFAddLongTag(TagList, tagRowsPerStrip, uint32_t(std::max(rowsPerStrip, 1)));
        if (offsets.size() == 1) {
            TIFFAddLongTag(TagList, tagStripOffsets, offsets[0]);
            TIFFAddLongTag(TagList, tagStripByteCounts, counts[0]);
        } else {
            TIFFAddLongArrayTag(TagList, Stream, tagStripOffsets, offsets.data(), int32_t(offsets.size()), abortFlag);
            TIFFAddLongArrayTag(TagList, Stream, tagStripByteCounts, counts.data(), int32_t(counts.size()), abortFlag);
        }
    };

    if (Settings.Compression == 7) {
        const int64_t start = Stream.GetPosition();
        TIFFWriteJpegStrip(Stream, Bitmap, Settings, Progress);
        const int64_t end = Stream.GetPosition();
        // Offsets are stored in 32 bits, so a position beyond kMaxOffset aborts the write instead
        // of passing off a truncated offset as good.
        if (end > kMaxOffset) abortFlag = true;
        offsets.push_back(uint32_t(start));
        counts.push_back(uint32_t(end - start));
        addStripTags();
        return;
    }

    // Samples of the stored rows.
    const int32_t ph = Settings.Photometric;
    int32_t spp = (ph == 0 || ph == 1 || ph == 3 || ph == 4) ? 1 : ph == 5 ? 4 : 3;
    if (storesAlpha(Bitmap, ph, Settings.Compression)) {
        spp = 4;
        // This changes the caller's settings, and the choice of the alpha source further down
        // depends on it.
        Settings.HasAlpha = true;
    }
    const bool writable = pf == px1Bit || pf == px8Palette || pf == px8Gray || pf == px16Gray || pf == px24RGB ||
                          pf == pxCMYK || pf == pxRGB48;
    if (!writable || width <= 0 || height <= 0) {
        addStripTags();
        return;
    }

    // Deflate keeps the entire image in one strip. Otherwise the bitmap's size is divided by
    // kStripBytes to get a strip count: 100 rows holding three times kStripBytes give n = 3 and 33
    // rows per strip, hence strips of 33, 33, 33 and 1. Both lower bounds of 1 prevent a division
    // by zero, here and in the row loop.
    if (Settings.Compression != 32946) {
        const int64_t n = std::max<int64_t>(1, int64_t(height) * Bitmap.RowLen() / kStripBytes);
        rowsPerStrip = int32_t(std::max<int64_t>(1, height / n));
    }

    const int32_t bps = Settings.BitsPerSample;
    // The widest layout packStoredRow produces is 6 bytes per pixel, for 48-bit colour, so the
    // last term alone covers any row. A new layout wider than that would need this size raised.
    const size_t rowBytesMax =
        size_t(width) * size_t(std::max(spp, 1)) * size_t(std::max(1, bps / 8)) + 4 + size_t(width) * 6;
    std::vector<uint8_t> row(rowBytesMax);
    std::vector<uint8_t> scratch;
    const bool bilevel = pf == px1Bit;
    StripEncoder enc(Settings, width);
    const TPXBitmap* alpha = Settings.HasAlpha ? Bitmap.AlphaChannelOrNull() : nullptr;

    int64_t stripStart = Stream.GetPosition();
    for (int32_t y = 0; y < height; ++y) {
        // The product is formed in 64 bits so that very tall images do not overflow the
        // percentage.
        if (Progress.OnProgress) Progress.Report(int32_t(int64_t(y) * 100 / height));
        uint8_t* out = row.data();
        const int64_t n = packStoredRow(Bitmap, Settings, alpha, y, out, scratch);
        enc.Row(out, n, bilevel, abortFlag);
        const bool lastRow = y == height - 1;
        // The last row closes its strip even when that strip is short.
        if ((y + 1) % rowsPerStrip == 0 || lastRow) {
            enc.Finish(Stream, bilevel, abortFlag);
            // The position must be read after Finish, since the rows before it went only to
            // memory. Strips lie back to back, so this end is also the start of the next one.
            const int64_t end = Stream.GetPosition();
            if (end > kMaxOffset) abortFlag = true;
            offsets.push_back(uint32_t(stripStart));
            counts.push_back(uint32_t(end - stripStart));
            stripStart = end;
        }
        // Checked after the bookkeeping, so a strip that has just been finished is still recorded.
        // Rows of an unfinished strip are dropped with the encoder.
        if (abortFlag) break;
    }
    // Reached only when an abort came before the first strip ended; one empty strip keeps the tags
    // in their single-value form.
    if (offsets.empty()) {
        offsets.push_back(uint32_t(stripStart));
        counts.push_back(0);
    }
    addStripTags();
}

void TIFFWriteOldJpegImage(TStream& Stream, const TPXBitmap& Bitmap, TTIFFTagList& TagList,
                           TTIFFWriteSettings& Settings, TPXProgressRecord& Progress) {
    bool& abortFlag = *Progress.Aborting;
    // The JPEG is built in memory first, because its start-of-scan marker has to be located before
    // the tags can be set.
    TMemoryStream jpeg;
    TIFFWriteJpegStrip(jpeg, Bitmap, Settings, Progress);
    const int64_t length = jpeg.GetSize();
    const int64_t start = Stream.GetPosition();
    TIFFWriteChecked(Stream, jpeg.Memory(), length, abortFlag);
    if (start + length > kMaxOffset) abortFlag = true;
    // The strip is the scan: the data from the start-of-scan marker on.
    const int64_t k = std::max<int64_t>(
        JpegFirstScanOffset(std::span(static_cast<const uint8_t*>(jpeg.Memory()), size_t(length))), 0);
    // The interchange tags cover the whole JPEG stream, while the strip tags cover only its tail
    // from the scan on. With start 8, length 1000 and k = 600, the strip begins at 608 and holds
    // 400 bytes. A negative scan offset was raised to 0, which makes both ranges equal.
    TIFFAddLongTag(TagList, tagJpegInterchangeFormatLength, uint32_t(length));
    TIFFAddLongTag(TagList, tagJpegInterchangeFormat, uint32_t(start));
    TIFFAddLongTag(TagList, tagRowsPerStrip, uint32_t(Bitmap.Height()));
    TIFFAddLongTag(TagList, tagStripByteCounts, uint32_t(length - k));
    TIFFAddLongTag(TagList, tagStripOffsets, uint32_t(start + k));
    TIFFAddShortTag(TagList, tagJpegProc, 1);
    const uint16_t sub[2] = {2, 2};
    TIFFAddShortArrayTag(TagList, Stream, tagYCbCrSubsampling, sub, 2, abortFlag);
}

}  // namespace zv
