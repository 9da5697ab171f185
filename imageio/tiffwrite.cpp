#include "imageio/tiffwrite.h"
#include "imageio/tifftags.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "imageio/iptc.h"
#include "imageio/jpegfilt.h"
#include "imageio/nnquant.h"
#include "imageio/pxicc.h"
#include "imageio/pxmeta.h"
#include "imageio/tifccitt.h"
#include "platform/pictor/pximageproc.h"

namespace zv {

namespace {

// Offsets in a classic TIFF are 32 bits: nothing may be stored past 4 GiB.
constexpr int64_t kMaxOffset = 0xFFFFFFFFLL;
// Strips hold about this many bytes of the bitmap's own rows.
constexpr int64_t kStripBytes = 524288;

using namespace tifftags;

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void addEntry(TTIFFTagList& list, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    list.push_back(TTIFFDirEntry{tag, type, count, value});
}

// The value field of up to 4 bytes in file order.
uint32_t inlineValue(const uint8_t* data, int64_t length) {
    uint8_t b[4] = {0, 0, 0, 0};
    std::memcpy(b, data, size_t(std::min<int64_t>(length, 4)));
    return Load32(b, true);
}

// Writes out-of-line bytes at an even position and returns it (as a 32-bit offset; the abort flag
// is set when the position does not fit).
uint32_t writeOutOfLine(TStream& stream, const void* data, int64_t length, bool& abortFlag) {
    const int64_t pos = TIFFAlignedPosition(stream, abortFlag);
    TIFFWriteChecked(stream, data, length, abortFlag);
    if (pos + length > kMaxOffset) abortFlag = true;
    return uint32_t(pos);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Checked write, alignment, the directory.

void TIFFWriteChecked(TStream& Stream, const void* Data, int64_t Count, bool& AbortFlag) {
    if (Count <= 0) return;
    if (Stream.Write(Data, Count) < Count) AbortFlag = true;
}

int64_t TIFFAlignedPosition(TStream& Stream, bool& AbortFlag) {
    int64_t pos = Stream.GetPosition();
    if (pos & 1) {
        const uint8_t zero = 0;
        TIFFWriteChecked(Stream, &zero, 1, AbortFlag);
        ++pos;
    }
    return pos;
}

void TiffSortTagList(TTIFFTagList& TagList) {
    std::stable_sort(TagList.begin(), TagList.end(),
                     [](const TTIFFDirEntry& a, const TTIFFDirEntry& b) { return a.Tag < b.Tag; });
}

int64_t TIFFWriteIfd(TStream& Stream, TTIFFTagList& TagList, uint32_t NextIfd, bool& AbortFlag) {
    TiffSortTagList(TagList);
    const int64_t pos = TIFFAlignedPosition(Stream, AbortFlag);
    const size_t n = std::min<size_t>(TagList.size(), 0xFFFF);
    std::vector<uint8_t> buf(2 + n * 12 + 4);
    put16(buf.data(), uint32_t(n));
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = buf.data() + 2 + i * 12;
        put16(e, TagList[i].Tag);
        put16(e + 2, TagList[i].DataType);
        put32(e + 4, TagList[i].Count);
        put32(e + 8, TagList[i].Value);
    }
    put32(buf.data() + 2 + n * 12, NextIfd);
    TIFFWriteChecked(Stream, buf.data(), int64_t(buf.size()), AbortFlag);
    if (pos + int64_t(buf.size()) > kMaxOffset) AbortFlag = true;
    return pos;
}

// ---------------------------------------------------------------------------------------------
// Entry builders.

void TIFFAddByteTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value) {
    addEntry(TagList, Tag, ttByte, 1, Value & 0xFF);
}

void TIFFAddShortTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value) {
    addEntry(TagList, Tag, ttShort, 1, Value & 0xFFFF);
}

void TIFFAddLongTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value) {
    addEntry(TagList, Tag, ttLong, 1, Value);
}

void TIFFAddShortArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const uint16_t* Values, int32_t Count,
                          bool& AbortFlag) {
    if (Count <= 0) return;
    if (Count <= 2) {
        const uint32_t v = uint32_t(Values[0]) | (Count == 2 ? uint32_t(Values[1]) << 16 : 0u);
        addEntry(TagList, Tag, ttShort, uint32_t(Count), v);
        return;
    }
    std::vector<uint8_t> buf(size_t(Count) * 2);
    for (int32_t i = 0; i < Count; ++i) put16(buf.data() + size_t(i) * 2, Values[i]);
    addEntry(TagList, Tag, ttShort, uint32_t(Count),
             writeOutOfLine(Stream, buf.data(), int64_t(buf.size()), AbortFlag));
}

void TIFFAddLongArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const uint32_t* Values, int32_t Count,
                         bool& AbortFlag) {
    std::vector<uint8_t> buf(size_t(std::max(Count, 0)) * 4);
    for (int32_t i = 0; i < Count; ++i) put32(buf.data() + size_t(i) * 4, Values[i]);
    addEntry(TagList, Tag, ttLong, uint32_t(std::max(Count, 0)),
             writeOutOfLine(Stream, buf.data(), int64_t(buf.size()), AbortFlag));
}

void TIFFAddRationalTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, int32_t Numerator, int32_t Denominator,
                        bool& AbortFlag) {
    const int32_t pair[2] = {Numerator, Denominator};
    TIFFAddRationalArrayTag(TagList, Stream, Tag, pair, 1, AbortFlag);
}

void TIFFAddRationalArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const int32_t* Pairs,
                             int32_t PairCount, bool& AbortFlag) {
    if (PairCount <= 0) return;
    std::vector<uint8_t> buf(size_t(PairCount) * 8);
    for (int32_t i = 0; i < PairCount * 2; ++i) put32(buf.data() + size_t(i) * 4, uint32_t(Pairs[i]));
    addEntry(TagList, Tag, ttRational, uint32_t(PairCount),
             writeOutOfLine(Stream, buf.data(), int64_t(buf.size()), AbortFlag));
}

void TIFFAddInlineAsciiTag(TTIFFTagList& TagList, uint16_t Tag, const std::string& Text) {
    // The value field holds 4 bytes: a longer text is cut there.
    const int64_t n = std::min<int64_t>(int64_t(Text.size()), 4);
    addEntry(TagList, Tag, ttAscii, uint32_t(n), inlineValue(reinterpret_cast<const uint8_t*>(Text.data()), n));
}

void TIFFAddAsciiTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const std::string& Text, bool& AbortFlag) {
    if (Text.empty()) return;
    if (Text.size() <= 4) {
        TIFFAddInlineAsciiTag(TagList, Tag, Text);
        return;
    }
    const int64_t n = int64_t(Text.size()) + 1;  // with its NUL
    if (n > kMaxOffset) {
        AbortFlag = true;
        return;
    }
    addEntry(TagList, Tag, ttAscii, uint32_t(n), writeOutOfLine(Stream, Text.c_str(), n, AbortFlag));
}

void TIFFAddWideTextTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const std::u16string& Text,
                        bool& AbortFlag) {
    if (Text.empty()) return;
    std::vector<uint8_t> buf((Text.size() + 1) * 2, 0);
    for (size_t i = 0; i < Text.size(); ++i) put16(buf.data() + i * 2, Text[i]);
    addEntry(TagList, Tag, ttByte, uint32_t(buf.size()),
             writeOutOfLine(Stream, buf.data(), int64_t(buf.size()), AbortFlag));
}

void TIFFAddBlockTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, uint16_t DataType, const uint8_t* Data,
                     int64_t Length, bool& AbortFlag) {
    if (Length <= 0 || Length > kMaxOffset) return;
    const int64_t size = std::max<int32_t>(TiffTypeSize(DataType), 1);
    const uint32_t count = uint32_t((Length + size - 1) / size);
    if (Length <= 4)
        addEntry(TagList, Tag, DataType, count, inlineValue(Data, Length));
    else
        addEntry(TagList, Tag, DataType, count, writeOutOfLine(Stream, Data, Length, AbortFlag));
}

void TIFFAddIptcTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    const std::vector<uint8_t> block = BuildIPTCBlock(Params.IptcInfo, false);
    TIFFAddBlockTag(TagList, Stream, tagIptc, ttLong, block.data(), int64_t(block.size()), AbortFlag);
}

void TIFFAddXmpTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    TIFFAddBlockTag(TagList, Stream, tagXmp, ttByte, reinterpret_cast<const uint8_t*>(Params.XmpInfo.data()),
                    int64_t(Params.XmpInfo.size()), AbortFlag);
}

void TIFFAddAnnotationTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    if (!Params.ImagingAnnot) return;
    const std::vector<uint8_t> block = Params.ImagingAnnot->SaveToBuffer();
    TIFFAddBlockTag(TagList, Stream, tagImagingAnnotations, ttByte, block.data(), int64_t(block.size()), AbortFlag);
}

void TIFFAddIccProfileTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    const TPXICC& icc = Params.GetEmbeddedICCProfile();
    // A profile already applied to the pixels no longer describes them.
    if (icc.RawLength() == 0 || icc.Applied || icc.HasTransform()) return;
    TIFFAddBlockTag(TagList, Stream, tagIccProfile, ttUndefined, icc.Raw().data(), icc.RawLength(), AbortFlag);
}

// ---------------------------------------------------------------------------------------------
// Strip writing.

namespace {

// True when the strip writing stores an alpha sample for this bitmap and layout.
bool storesAlpha(const TPXBitmap& bmp, int32_t photometric, int32_t compression) {
    if (bmp.PixelFormat() != px24RGB || !bmp.HasAlphaChannel() || bmp.IsAlphaOpaque()) return false;
    const bool threeSamples =
        !(photometric == 0 || photometric == 1 || photometric == 3 || photometric == 4 || photometric == 5);
    return threeSamples && (compression == 1 || compression == 5 || compression == 32773);
}

// Packs the low bits of each value, most significant bit first.
void packBits(const uint8_t* values, int32_t count, int32_t bits, uint8_t* out) {
    const int64_t bytes = (int64_t(count) * bits + 7) / 8;
    std::memset(out, 0, size_t(bytes));
    int64_t bitPos = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t i = 0; i < count; ++i, bitPos += bits) {
        const uint32_t v = values[i] & mask;
        for (int32_t b = bits - 1; b >= 0; --b) {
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
    StripEncoder(TTIFFWriteSettings& s, int32_t width) : s_(s), width_(width) {}
    ~StripEncoder() {
        if (lzw_) TiffLzwEncode(nullptr, 0, nullptr, lzw_);  // only reached on an exception path
        if (zOpen_) deflateEnd(&z_);
    }
    StripEncoder(const StripEncoder&) = delete;
    StripEncoder& operator=(const StripEncoder&) = delete;

    void Row(const uint8_t* data, int64_t count, bool bilevel, bool& abortFlag) {
        switch (s_.Compression) {
            case 1:
                strip_.WriteBuffer(data, count);
                break;
            case 5:
                if (!s_.LzwEncoder) break;
                s_.LzwEncoder(data, count, &strip_, lzwState());
                break;
            case 32773:
                PackBitsEncodeRow(data, int32_t(count), strip_, abortFlag);
                break;
            case 32946:
                deflateRow(data, count, abortFlag);
                break;
            case 2:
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
        ref_.clear();
        carryBits_ = 0;
        carryByte_ = 0;
        TIFFWriteChecked(out, strip_.Data(), strip_.GetSize(), abortFlag);
        strip_.Reset();
    }

private:
    TTiffLzwEncodeState*& lzwState() { return lzw_; }

    void deflateRow(const uint8_t* data, int64_t count, bool& abortFlag) {
        if (!zOpen_) {
            const int32_t zc = s_.Params ? s_.Params->TiffZipCompression : 1;
            const int level = zc == 0 ? 1 : zc == 2 ? 9 : Z_DEFAULT_COMPRESSION;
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

}  // namespace

void PackBitsEncodeRow(const uint8_t* Row, int32_t Count, TStream& Stream, bool& AbortFlag) {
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
        if (run >= 4) {
            flushLiteral(pos);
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
        Settings.HasAlpha = true;
    }
    const bool writable = pf == px1Bit || pf == px8Palette || pf == px8Gray || pf == px16Gray || pf == px24RGB ||
                          pf == pxCMYK || pf == pxRGB48;
    if (!writable || width <= 0 || height <= 0) {
        addStripTags();
        return;
    }

    if (Settings.Compression != 32946) {
        const int64_t n = std::max<int64_t>(1, int64_t(height) * Bitmap.RowLen() / kStripBytes);
        rowsPerStrip = int32_t(std::max<int64_t>(1, height / n));
    }

    const int32_t bps = Settings.BitsPerSample;
    const size_t rowBytesMax =
        size_t(width) * size_t(std::max(spp, 1)) * size_t(std::max(1, bps / 8)) + 4 + size_t(width) * 6;
    std::vector<uint8_t> row(rowBytesMax);
    std::vector<uint8_t> scratch;
    const bool bilevel = pf == px1Bit;
    StripEncoder enc(Settings, width);
    const TPXBitmap* alpha = Settings.HasAlpha ? Bitmap.AlphaChannelOrNull() : nullptr;

    int64_t stripStart = Stream.GetPosition();
    for (int32_t y = 0; y < height; ++y) {
        if (Progress.OnProgress) Progress.Report(int32_t(int64_t(y) * 100 / height));
        const uint8_t* src = Bitmap.GetScanline(y);
        int64_t n = 0;
        uint8_t* out = row.data();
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
                    packBits(src, width, bps, out);
                    n = (int64_t(width) * bps + 7) / 8;
                }
                break;
            case px16Gray: {
                n = int64_t(width) * 2;
                for (int32_t x = 0; x < width; ++x) {
                    uint16_t v;
                    std::memcpy(&v, src + size_t(x) * 2, 2);
                    put16(out + size_t(x) * 2, v);
                }
                break;
            }
            case pxCMYK:
                n = int64_t(width) * 4;
                for (int64_t i = 0; i < n; ++i) out[i] = uint8_t(255 - src[i]);
                break;
            case pxRGB48: {
                n = int64_t(width) * 6;
                for (int64_t i = 0; i < int64_t(width) * 3; ++i) {
                    uint16_t v;
                    std::memcpy(&v, src + size_t(i) * 2, 2);
                    put16(out + size_t(i) * 2, v);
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
                        scratch[size_t(x)] = uint8_t(q ? q->MapColor(TRGB{p[0], p[1], p[2]}) : 0);
                    }
                    if (bps == 16) {
                        n = int64_t(width) * 2;
                        for (int32_t x = 0; x < width; ++x) put16(out + size_t(x) * 2, scratch[size_t(x)] * 257u);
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
                        out[x * 3] = src[x * 3 + 2];
                        out[x * 3 + 1] = src[x * 3 + 1];
                        out[x * 3 + 2] = src[x * 3];
                    }
                    for (int64_t i = n - 1; i >= 3; --i) out[i] = uint8_t(out[i] - out[i - 3]);
                } else if (alpha) {
                    const uint8_t* a = alpha->GetScanline(y);
                    n = int64_t(width) * 4;
                    for (int32_t x = 0; x < width; ++x) {
                        out[x * 4] = src[x * 3 + 2];
                        out[x * 4 + 1] = src[x * 3 + 1];
                        out[x * 4 + 2] = src[x * 3];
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
        enc.Row(out, n, bilevel, abortFlag);
        const bool lastRow = y == height - 1;
        if ((y + 1) % rowsPerStrip == 0 || lastRow) {
            enc.Finish(Stream, bilevel, abortFlag);
            const int64_t end = Stream.GetPosition();
            if (end > kMaxOffset) abortFlag = true;
            offsets.push_back(uint32_t(stripStart));
            counts.push_back(uint32_t(end - stripStart));
            stripStart = end;
        }
        if (abortFlag) break;
    }
    if (offsets.empty()) {
        offsets.push_back(uint32_t(stripStart));
        counts.push_back(0);
    }
    addStripTags();
}

void TIFFWriteOldJpegImage(TStream& Stream, const TPXBitmap& Bitmap, TTIFFTagList& TagList,
                           TTIFFWriteSettings& Settings, TPXProgressRecord& Progress) {
    bool& abortFlag = *Progress.Aborting;
    TMemoryStream jpeg;
    TIFFWriteJpegStrip(jpeg, Bitmap, Settings, Progress);
    const int64_t length = jpeg.GetSize();
    const int64_t start = Stream.GetPosition();
    TIFFWriteChecked(Stream, jpeg.Memory(), length, abortFlag);
    if (start + length > kMaxOffset) abortFlag = true;
    // The strip is the scan: the data from the start-of-scan marker on.
    int64_t k = 0;
    const uint8_t* m = jpeg.Memory();
    for (int64_t i = 0; i + 1 < length; ++i)
        if (m[i] == 0xFF && m[i + 1] == 0xDA) {
            k = i;
            break;
        }
    TIFFAddLongTag(TagList, tagJpegInterchangeFormatLength, uint32_t(length));
    TIFFAddLongTag(TagList, tagJpegInterchangeFormat, uint32_t(start));
    TIFFAddLongTag(TagList, tagRowsPerStrip, uint32_t(Bitmap.Height()));
    TIFFAddLongTag(TagList, tagStripByteCounts, uint32_t(length - k));
    TIFFAddLongTag(TagList, tagStripOffsets, uint32_t(start + k));
    TIFFAddShortTag(TagList, tagJpegProc, 1);
    const uint16_t sub[2] = {2, 2};
    TIFFAddShortArrayTag(TagList, Stream, tagYCbCrSubsampling, sub, 2, abortFlag);
}

// ---------------------------------------------------------------------------------------------
// EXIF and GPS sub-directories (EXIF 2.3, sections 4.6.5 and 4.6.6).

int32_t FloatToRational(int32_t& Denominator, double Value) {
    int64_t d = 1000000;
    if (!(Value == Value)) {  // not a number
        Denominator = int32_t(d);
        return 0;
    }
    while (d > 0 && double(d) * Value > 2147483640.0) d /= 10;
    Denominator = int32_t(d);
    const double n = std::round(double(d) * Value);
    // A negative value below what 32 bits hold is clamped to the smallest numerator.
    if (n < -2147483648.0) return INT32_MIN;
    return int32_t(n);
}

void VersionTextToBytes(const std::string& Text, std::vector<uint8_t>& Bytes) {
    Bytes.clear();
    size_t start = 0;
    for (;;) {
        const size_t dot = Text.find('.', start);
        const std::string piece = Text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int32_t v = 0;
        bool ok = !piece.empty();
        for (char c : piece) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            v = std::min(v * 10 + (c - '0'), 1000000);
        }
        Bytes.push_back(uint8_t(ok ? v : 0));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
}

namespace {

void addFloat(TTIFFTagList& list, TStream& stream, uint16_t tag, double value, bool& abortFlag) {
    int32_t den = 0;
    const int32_t num = FloatToRational(den, value);
    TIFFAddRationalTag(list, stream, tag, num, den, abortFlag);
}

template <size_t N>
void addFloats(TTIFFTagList& list, TStream& stream, uint16_t tag, const std::array<double, N>& values,
               bool& abortFlag) {
    int32_t pairs[N * 2];
    for (size_t i = 0; i < N; ++i) pairs[i * 2] = FloatToRational(pairs[i * 2 + 1], values[i]);
    TIFFAddRationalArrayTag(list, stream, tag, pairs, int32_t(N), abortFlag);
}

// The sub-directory of list at an even position; returns that position.
uint32_t writeSubIfd(TStream& stream, TTIFFTagList& list, bool& abortFlag) {
    return uint32_t(TIFFWriteIfd(stream, list, 0, abortFlag));
}

int32_t decimalOrZero(const std::string& text) {
    if (text.empty() || text.size() > 9) return 0;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

void TIFFAddMakerNoteTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, int32_t Limit, bool& AbortFlag,
                         TPXTagsHandler& Handler) {
    const int64_t size = Handler.Data.GetSize();
    if (size < 12) return;
    const uint8_t* src = Handler.Data.Memory();
    const int64_t count = std::min<int64_t>(Load16(src, true), (size - 2) / 12);
    auto dataSize = [&](const uint8_t* e) -> int64_t {
        const int32_t ts = TiffTypeSize(Load16(e + 2, true));
        if (ts == 0) return -1;  // an unknown type: dropped
        return int64_t(Load32(e + 4, true)) * ts;
    };
    int64_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t ds = dataSize(src + 2 + i * 12);
        if (ds >= 0 && ds < Limit) ++kept;
    }
    const int64_t base = TIFFAlignedPosition(Stream, AbortFlag);
    std::vector<uint8_t> copy(size_t(2 + kept * 12));
    put16(copy.data(), uint32_t(kept));
    int64_t slot = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = src + 2 + i * 12;
        const int64_t ds = dataSize(e);
        if (ds < 0 || ds >= Limit) continue;
        uint8_t entry[12];
        std::memcpy(entry, e, 12);
        if (ds > 4) {
            const int64_t off = Load32(e + 8, true);
            // Values outside the holder's data are dropped to zeros rather than read past its end.
            std::vector<uint8_t> value(size_t(ds), 0);
            if (off >= 0 && off + ds <= size) std::memcpy(value.data(), src + off, size_t(ds));
            const int64_t at = int64_t(copy.size());
            copy.insert(copy.end(), value.begin(), value.end());
            if (copy.size() & 1) copy.push_back(0);
            put32(entry + 8, uint32_t(base + at));
        }
        std::memcpy(copy.data() + 2 + slot * 12, entry, 12);
        ++slot;
    }
    TIFFWriteChecked(Stream, copy.data(), int64_t(copy.size()), AbortFlag);
    if (base + int64_t(copy.size()) > kMaxOffset) AbortFlag = true;
    addEntry(TagList, Tag, ttUndefined, uint32_t(copy.size()), uint32_t(base));
}

void TIFFWriteExifIfd(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    TStream& S = Stream;
    bool& A = AbortFlag;
    TTIFFTagList& M = TagList;
    TIFFAddAsciiTag(M, S, 270, Params.ExifImageDescription, A);
    if (Params.ExifXResolution != 0) TIFFAddRationalTag(M, S, 282, int32_t(std::lround(Params.ExifXResolution)), 1, A);
    if (Params.ExifYResolution != 0) TIFFAddRationalTag(M, S, 283, int32_t(std::lround(Params.ExifYResolution)), 1, A);
    TIFFAddShortTag(M, 274, uint32_t(Params.TiffOrientation));
    TIFFAddShortTag(M, 296, 2);
    TIFFAddAsciiTag(M, S, 305, Params.ExifSoftware, A);
    TIFFAddWideTextTag(M, S, 40091, Params.ExifXPTitle, A);
    TIFFAddWideTextTag(M, S, 40092, Params.ExifXPComment, A);
    TIFFAddWideTextTag(M, S, 40093, Params.ExifXPAuthor, A);
    TIFFAddWideTextTag(M, S, 40094, Params.ExifXPKeywords, A);
    TIFFAddWideTextTag(M, S, 40095, Params.ExifXPSubject, A);
    TIFFAddAsciiTag(M, S, 315, Params.ExifArtist, A);
    TIFFAddAsciiTag(M, S, 271, Params.ExifMake, A);
    TIFFAddAsciiTag(M, S, 272, Params.ExifModel, A);
    TIFFAddAsciiTag(M, S, 306, Params.ExifDateTime, A);
    addFloats(M, S, 318, Params.ExifWhitePoint, A);
    TIFFAddShortTag(M, 531, uint32_t(Params.ExifYCbCrPositioning));
    addFloats(M, S, 319, Params.ExifPrimaryChromaticities, A);
    addFloats(M, S, 529, Params.ExifYCbCrCoefficients, A);
    addFloats(M, S, 532, Params.ExifReferenceBlackWhite, A);
    TIFFAddAsciiTag(M, S, 33432, Params.ExifCopyright, A);

    TTIFFTagList E;
    auto setI = [](int32_t v) { return v != -1; };
    auto setD = [](double v) { return v != -1.0; };
    addFloat(E, S, 33434, Params.ExifExposureTime, A);
    addFloat(E, S, 33437, Params.ExifFNumber, A);
    TIFFAddShortTag(E, 34850, uint32_t(Params.ExifExposureProgram));
    {
        const uint16_t iso[2] = {uint16_t(Params.ExifIsoSpeedRatings[0]), uint16_t(Params.ExifIsoSpeedRatings[1])};
        TIFFAddShortArrayTag(E, S, 34855, iso, 2, A);
    }
    TIFFAddInlineAsciiTag(E, 36864, Params.ExifVersion);
    TIFFAddAsciiTag(E, S, 36867, Params.ExifDateTimeOriginal, A);
    TIFFAddAsciiTag(E, S, 36868, Params.ExifDateTimeDigitized, A);
    addFloat(E, S, 37122, Params.ExifCompressedBitsPerPixel, A);
    addFloat(E, S, 37377, Params.ExifShutterSpeedValue, A);
    addFloat(E, S, 37378, Params.ExifApertureValue, A);
    addFloat(E, S, 37379, Params.ExifBrightnessValue, A);
    addFloat(E, S, 37380, Params.ExifExposureBiasValue, A);
    addFloat(E, S, 37381, Params.ExifMaxApertureValue, A);
    addFloat(E, S, 37382, Params.ExifSubjectDistance, A);
    TIFFAddShortTag(E, 37383, uint32_t(Params.ExifMeteringMode));
    TIFFAddShortTag(E, 37384, uint32_t(Params.ExifLightSource));
    TIFFAddShortTag(E, 37385, uint32_t(Params.ExifFlash));
    addFloat(E, S, 37386, Params.ExifFocalLength, A);
    TIFFAddAsciiTag(E, S, 37520, Params.ExifSubsecTime, A);
    TIFFAddAsciiTag(E, S, 37521, Params.ExifSubsecTimeOriginal, A);
    TIFFAddAsciiTag(E, S, 37522, Params.ExifSubsecTimeDigitized, A);
    if (!Params.ExifFlashPixVersion.empty()) TIFFAddInlineAsciiTag(E, 40960, Params.ExifFlashPixVersion);
    TIFFAddShortTag(E, 40961, uint32_t(Params.ExifColorSpace));
    TIFFAddShortTag(E, 40962, uint32_t(Params.ExifImageWidth));
    TIFFAddShortTag(E, 40963, uint32_t(Params.ExifImageHeight));
    TIFFAddAsciiTag(E, S, 40964, Params.ExifRelatedSoundFile, A);
    addFloat(E, S, 41486, Params.ExifFocalPlaneXResolution, A);
    addFloat(E, S, 41487, Params.ExifFocalPlaneYResolution, A);
    TIFFAddShortTag(E, 41488, uint32_t(Params.ExifFocalPlaneResolutionUnit));
    addFloat(E, S, 41493, Params.ExifExposureIndex, A);
    TIFFAddShortTag(E, 41495, uint32_t(Params.ExifSensingMethod));
    TIFFAddShortTag(E, 41728, uint32_t(Params.ExifFileSource));
    TIFFAddShortTag(E, 41729, uint32_t(Params.ExifSceneType));
    if (setI(Params.ExifExposureMode)) TIFFAddShortTag(E, 41986, uint32_t(Params.ExifExposureMode));
    if (setI(Params.ExifWhiteBalance)) TIFFAddShortTag(E, 41987, uint32_t(Params.ExifWhiteBalance));
    if (setD(Params.ExifDigitalZoomRatio)) addFloat(E, S, 41988, Params.ExifDigitalZoomRatio, A);
    if (setI(Params.ExifFocalLengthIn35mmFilm)) TIFFAddShortTag(E, 41989, uint32_t(Params.ExifFocalLengthIn35mmFilm));
    if (setI(Params.ExifSceneCaptureType)) TIFFAddShortTag(E, 41990, uint32_t(Params.ExifSceneCaptureType));
    if (setI(Params.ExifGainControl)) TIFFAddShortTag(E, 41991, uint32_t(Params.ExifGainControl));
    if (setI(Params.ExifContrast)) TIFFAddShortTag(E, 41992, uint32_t(Params.ExifContrast));
    if (setI(Params.ExifSaturation)) TIFFAddShortTag(E, 41993, uint32_t(Params.ExifSaturation));
    if (setI(Params.ExifSharpness)) TIFFAddShortTag(E, 41994, uint32_t(Params.ExifSharpness));
    if (setI(Params.ExifSubjectDistanceRange)) TIFFAddShortTag(E, 41996, uint32_t(Params.ExifSubjectDistanceRange));
    TIFFAddAsciiTag(E, S, 42016, Params.ExifImageUniqueID, A);
    TIFFAddAsciiTag(E, S, 37510, Params.ExifUserCommentCode + Params.ExifUserComment, A);
    TIFFAddMakerNoteTag(E, S, 37500, 1024, A, Params.ExifMakerNote);
    const uint32_t exifPos = writeSubIfd(S, E, A);
    TIFFAddLongTag(M, 34665, exifPos);
    if (!Params.GpsVersionID.empty()) TIFFWriteGpsIfd(M, S, Params, A);
}

void TIFFWriteGpsIfd(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    TStream& S = Stream;
    bool& A = AbortFlag;
    TTIFFTagList G;
    {
        std::vector<uint8_t> v;
        VersionTextToBytes(Params.GpsVersionID, v);
        // EXIF 2.3 section 4.6.6 types the version as four BYTEs; other readers refuse it as a text.
        TIFFAddBlockTag(G, S, 0, ttByte, v.data(), std::min<int64_t>(int64_t(v.size()), 4), A);
    }
    TIFFAddInlineAsciiTag(G, 1, Params.GpsLatitudeRef);
    addFloats(G, S, 2, Params.GpsLatitude, A);
    TIFFAddInlineAsciiTag(G, 3, Params.GpsLongitudeRef);
    addFloats(G, S, 4, Params.GpsLongitude, A);
    TIFFAddByteTag(G, 5, uint32_t(decimalOrZero(Params.GpsAltitudeRef)));
    addFloat(G, S, 6, Params.GpsAltitude, A);
    addFloats(G, S, 7, Params.GpsTimeStamp, A);
    TIFFAddAsciiTag(G, S, 8, Params.GpsSatellites, A);
    TIFFAddInlineAsciiTag(G, 9, Params.GpsStatus);
    TIFFAddInlineAsciiTag(G, 10, Params.GpsMeasureMode);
    addFloat(G, S, 11, Params.GpsDOP, A);
    TIFFAddInlineAsciiTag(G, 12, Params.GpsSpeedRef);
    addFloat(G, S, 13, Params.GpsSpeed, A);
    TIFFAddInlineAsciiTag(G, 14, Params.GpsTrackRef);
    addFloat(G, S, 15, Params.GpsTrack, A);
    TIFFAddInlineAsciiTag(G, 16, Params.GpsImgDirectionRef);
    addFloat(G, S, 17, Params.GpsImgDirection, A);
    TIFFAddAsciiTag(G, S, 18, Params.GpsMapDatum, A);
    TIFFAddInlineAsciiTag(G, 19, Params.GpsDestLatitudeRef);
    addFloats(G, S, 20, Params.GpsDestLatitude, A);
    TIFFAddInlineAsciiTag(G, 21, Params.GpsDestLongitudeRef);
    addFloats(G, S, 22, Params.GpsDestLongitude, A);
    TIFFAddInlineAsciiTag(G, 23, Params.GpsDestBearingRef);
    addFloat(G, S, 24, Params.GpsDestBearing, A);
    TIFFAddInlineAsciiTag(G, 25, Params.GpsDestDistanceRef);
    addFloat(G, S, 26, Params.GpsDestDistance, A);
    TIFFAddAsciiTag(G, S, 29, Params.GpsDateStamp, A);
    const uint32_t gpsPos = writeSubIfd(S, G, A);
    TIFFAddLongTag(TagList, 34853, gpsPos);
}

// ---------------------------------------------------------------------------------------------
// The page.

namespace {

// The chain walk of insert mode: the link to patch and the offset it held. False when the stream
// holds no little-endian TIFF or its chain is broken (an offset outside the stream, a loop).
bool findInsertLink(TStream& stream, int32_t imageIndex, int32_t& pages, int64_t& linkPos, uint32_t& oldLink) {
    const int64_t start = stream.GetPosition();
    const int64_t size = stream.GetSize();
    uint8_t head[4];
    if (stream.Read(head, 4) < 4 || head[0] != 'I' || head[1] != 'I') return false;
    int32_t index = 0;
    bool remembered = false;
    std::set<uint32_t> seen;
    int64_t pos = start + 4;
    for (;;) {
        uint8_t b[4];
        stream.SetPosition(pos);
        if (stream.Read(b, 4) < 4) return false;
        const uint32_t link = Load32(b, true);
        if (!remembered && (imageIndex == index || (link == 0 && imageIndex > index))) {
            linkPos = pos;
            oldLink = link;
            remembered = true;
        }
        if (link == 0) break;
        if (int64_t(link) + 2 > size || !seen.insert(link).second || index >= 65535) return false;
        stream.SetPosition(link);
        uint8_t c[2];
        if (stream.Read(c, 2) < 2) return false;
        pos = int64_t(link) + 2 + int64_t(Load16(c, true)) * 12;
        ++index;
    }
    pages = index;
    return remembered;
}

}  // namespace

int32_t TIFFWriteStream(TStream& Stream, bool Insert, const TPXBitmap* Bitmap, TIOParamsVals& Params,
                        TPXProgressRecord& Progress) {
    bool& abortFlag = *Progress.Aborting;
    TTIFFTagList tags;
    TTIFFWriteSettings s;
    s.Params = &Params;
    std::unique_ptr<TPXBitmap> copy;
    std::unique_ptr<TPXQuantizer> quantizer;
    std::vector<TRGB> palette(256);
    int32_t paletteCount = 0;
    const TPXBitmap* work = Bitmap;

    auto makeCopy = [&](auto&& fill) {
        auto c = std::make_unique<TPXBitmap>();
        fill(*c);
        copy = std::move(c);
        work = copy.get();
    };

    if (Bitmap) {
        // 1. The working bitmap and the stored layout.
        const TPXPixelFormat pf0 = Bitmap->PixelFormat();
        if (Params.BitsPerSample == 1 && Params.SamplesPerPixel == 1 && pf0 != px1Bit) {
            makeCopy([&](TPXBitmap& c) {
                if (!PXCopyTo1BitTwoColors(*Bitmap, c)) PXCopyTo1Bit(*Bitmap, c);
            });
        } else if ((Params.BitsPerSample != 1 || Params.SamplesPerPixel != 1) && pf0 == px1Bit) {
            makeCopy([&](TPXBitmap& c) {
                c.Assign(*Bitmap);
                c.ConvertTo(px24RGB);
            });
        } else if (pf0 == px32f || pf0 == pxCIELab) {
            // No stored layout matches these buffers: they are written as 24-bit colour.
            makeCopy([&](TPXBitmap& c) {
                c.Assign(*Bitmap);
                c.ConvertTo(px24RGB);
            });
        }
        const TPXPixelFormat pf = work->PixelFormat();
        // One-channel buffers store their own samples.
        if (pf == px8Palette || pf == px8Gray) {
            Params.SamplesPerPixel = 1;
            Params.BitsPerSample = 8;
        } else if (pf == px16Gray) {
            Params.SamplesPerPixel = 1;
            Params.BitsPerSample = 16;
        } else if (pf == px24RGB && Params.SamplesPerPixel == 1 && Params.BitsPerSample != 1 &&
                   !((Params.BitsPerSample >= 2 && Params.BitsPerSample <= 8) || Params.BitsPerSample == 16)) {
            Params.BitsPerSample = 8;
        }
        if (Params.SamplesPerPixel == 1 &&
            ((Params.BitsPerSample >= 2 && Params.BitsPerSample <= 8) || Params.BitsPerSample == 16)) {
            const int32_t n = std::min(1 << std::min(Params.BitsPerSample, 8), 256);
            quantizer = std::make_unique<TPXQuantizer>(*work, palette.data(), 256, n);
            paletteCount = n;
            s.Quantizer = quantizer.get();
            if (Params.TiffCompression != 5 && Params.TiffCompression != 8 && Params.TiffCompression != 9)
                Params.TiffCompression = 0;
            bool gray = quantizer->GrayScale;
            if (gray && pf == px8Palette) {
                // The stored indexes are written as they are: they read as gray levels only when the
                // palette is the plain ramp; any other gray palette is kept as a palette.
                for (int32_t i = 0; i < 256 && gray; ++i)
                    gray = work->GetPaletteColor(i) == TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
            }
            if (!gray) {
                Params.TiffPhotometric = 3;
                if (Params.BitsPerSample == 16 && pf != px16Gray) Params.BitsPerSample = 8;
            } else {
                Params.TiffPhotometric = 1;
            }
        }
        if (Params.TiffPhotometric == 3 && Params.SamplesPerPixel > 1) Params.TiffPhotometric = 2;
        if (Params.BitsPerSample > 8 && Params.SamplesPerPixel != 1) {
            Params.SamplesPerPixel = 3;
            Params.BitsPerSample = 8;
            Params.TiffPhotometric = 2;
        }
        if ((Params.TiffPhotometric == 0 || Params.TiffPhotometric == 1) && Params.BitsPerSample == 8 &&
            Params.SamplesPerPixel == 3)
            Params.TiffPhotometric = 2;
        if (Params.TiffPhotometric == 2 && Params.SamplesPerPixel == 1 && Params.BitsPerSample == 1)
            Params.TiffPhotometric = 1;
        if (Params.TiffPhotometric == 6 && Params.TiffCompression != 7) Params.TiffPhotometric = 2;
        if (Params.TiffPhotometric == 2 && Params.SamplesPerPixel > 3) Params.SamplesPerPixel = 3;
        if (pf == pxRGB48) {
            Params.SamplesPerPixel = 3;
            Params.BitsPerSample = 16;
            Params.TiffPhotometric = 2;
        } else if (pf == pxCMYK) {
            Params.SamplesPerPixel = 4;
            Params.BitsPerSample = 8;
            Params.TiffPhotometric = 5;
        }
        s.BitsPerSample = Params.BitsPerSample;

        // 2. Settings.
        switch (Params.TiffPhotometric) {
            case 0:
            case 1:
                s.Photometric = 1;
                break;
            case 3:
                s.Photometric = 3;
                break;
            case 5:
                s.Photometric = 5;
                Params.SamplesPerPixel = 4;
                break;
            case 7:
                s.Photometric = 7;
                break;
            default:
                s.Photometric = 2;
                break;
        }
        const int32_t chosenPhotometric = s.Photometric;
        bool ccitt = false;
        switch (Params.TiffCompression) {
            case 0:
                s.Compression = 1;
                break;
            case 1:
                s.Compression = 2;
                ccitt = true;
                break;
            case 2:
                s.Compression = 3;
                ccitt = true;
                break;
            case 3:
                s.Compression = 3;
                s.TwoD = 1;
                ccitt = true;
                break;
            case 4:
                s.Compression = 4;
                ccitt = true;
                break;
            case 5:
                s.Compression = 5;
                s.Predictor = 2;
                s.LzwEncoder = Params.TiffLzwCompress ? Params.TiffLzwCompress : TiffLzwEncoderHook;
                if (!s.LzwEncoder) {
                    s.Compression = 1;
                    s.Predictor = 1;
                }
                break;
            case 6:
            case 7:
                s.Compression = Params.TiffCompression;
                s.JpegQuality = Params.TiffJpegQuality;
                s.JpegColorSpace = Params.TiffJpegColorSpace;
                switch (s.JpegColorSpace & 0x7F) {
                    case 0:
                        s.Photometric = 2;
                        break;
                    case 1:
                        s.Photometric = 1;
                        break;
                    case 2:
                        s.Photometric = 6;
                        break;
                    case 3:
                        s.Photometric = 5;
                        break;
                    case 4:
                        s.Photometric = 2;
                        s.JpegColorSpace = 0;
                        break;
                    default:
                        break;
                }
                break;
            case 8:
                s.Compression = 32773;
                break;
            case 9:
            case 10:
                s.Compression = 32946;
                break;
            default:
                s.Compression = 1;
                break;
        }
        if (ccitt) s.Photometric = 0;
        s.FillOrder = Params.TiffFillOrder;
        if (ccitt && work->PixelFormat() != px1Bit) {
            s.Compression = 1;
            s.TwoD = 0;
            ccitt = false;
            s.Photometric = chosenPhotometric;
        }
        // Differencing is defined here for 8-bit RGB rows only.
        if (!(s.Predictor == 2 && s.BitsPerSample == 8 &&
              (Params.SamplesPerPixel == 1 || Params.SamplesPerPixel == 3) && s.Photometric == 2 &&
              work->PixelFormat() == px24RGB && !work->HasAlphaChannel()))
            s.Predictor = 1;
        if (ccitt) {
            // Fax pages store a set bit as black (WhiteIsZero).
            if (!copy) makeCopy([&](TPXBitmap& c) { c.Assign(*Bitmap); });
            PXInvertBits(*copy);
        }
    }

    // 3, 4. Header placeholder or the chain of the file to insert into.
    const int64_t p0 = Stream.GetPosition();
    int32_t result = 1;
    int64_t linkPos = -1;
    uint32_t oldLink = 0;
    if (Insert) {
        int32_t pages = 0;
        if (!findInsertLink(Stream, Params.TiffImageIndex, pages, linkPos, oldLink)) {
            Stream.SetPosition(p0);
            abortFlag = true;
            return 0;
        }
        result = pages + 1;
        Stream.Seek(0, soEnd);
    } else {
        const uint8_t placeholder[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        TIFFWriteChecked(Stream, placeholder, 8, abortFlag);
    }

    // 5. Description and resolution, or the EXIF directories.
    if (Params.HasExif) {
        TIFFWriteExifIfd(tags, Stream, Params, abortFlag);
    } else {
        TIFFAddAsciiTag(tags, Stream, tagImageDescription, Params.TiffImageDescription, abortFlag);
        TIFFAddRationalTag(tags, Stream, tagXResolution, Params.DpiX, 1, abortFlag);
        TIFFAddRationalTag(tags, Stream, tagYResolution, Params.DpiY, 1, abortFlag);
        TIFFAddShortTag(tags, tagResolutionUnit, 2);
    }

    // 6. The image.
    const bool alphaPlanned = work && storesAlpha(*work, s.Photometric, s.Compression);
    if (work) {
        const TPXPixelFormat pf = work->PixelFormat();
        TIFFAddLongTag(tags, tagImageWidth, uint32_t(work->Width()));
        TIFFAddLongTag(tags, tagImageLength, uint32_t(work->Height()));
        auto bpsTag = [&](uint16_t v, int32_t n) {
            const uint16_t vals[4] = {v, v, v, v};
            TIFFAddShortArrayTag(tags, Stream, tagBitsPerSample, vals, n, abortFlag);
        };
        switch (pf) {
            case px1Bit:
                TIFFAddShortTag(tags, tagBitsPerSample, 1);
                break;
            case px8Palette:
            case px8Gray:
                TIFFAddShortTag(tags, tagBitsPerSample, 8);
                break;
            case px16Gray:
                TIFFAddShortTag(tags, tagBitsPerSample, 16);
                break;
            case px24RGB:
                if (s.Photometric == 1 || s.Photometric == 3)
                    TIFFAddShortTag(tags, tagBitsPerSample, uint32_t(Params.BitsPerSample));
                else if (s.Photometric == 5 || alphaPlanned)
                    bpsTag(8, 4);
                else
                    bpsTag(8, 3);
                break;
            case pxCMYK:
                bpsTag(8, 4);
                break;
            case pxRGB48:
                bpsTag(16, 3);
                break;
            default:
                break;
        }
        TIFFAddShortTag(tags, tagCompression, uint32_t(s.Compression));
        if (pf != px1Bit) {
            const int32_t ph = s.Photometric;
            TIFFAddShortTag(tags, tagPhotometric,
                            ph == 1   ? 1
                            : ph == 3 ? 3
                            : ph == 5 ? 5
                            : ph == 6 ? 6
                            : ph == 7 ? 8
                                      : 2);
        } else {
            TIFFAddShortTag(tags, tagPhotometric, s.Photometric == 0 ? 0 : 1);
        }
        TIFFAddAsciiTag(tags, Stream, tagDocumentName, Params.TiffDocumentName, abortFlag);
        if (s.Compression >= 2 && s.Compression <= 4) {
            TIFFAddShortTag(tags, tagFillOrder, uint32_t(s.FillOrder));
            TIFFAddShortTag(tags, tagPlanarConfig, 1);
            TIFFAddShortTag(tags, tagCleanFaxData, 0);
        }
        if (s.Compression == 6)
            TIFFWriteOldJpegImage(Stream, *work, tags, s, Progress);
        else
            TIFFWriteImageData(Stream, *work, tags, s, Progress);
    }

    // 7. The remaining tags and the directory, unless a write failed.
    if (abortFlag) return result;
    if (work) {
        uint32_t spp = 3;
        if (work->PixelFormat() == px1Bit)
            spp = 1;
        else if (s.Photometric == 1 || s.Photometric == 3)
            spp = 1;
        else if (s.Photometric == 5)
            spp = 4;
        else if (s.HasAlpha)
            spp = 4;
        TIFFAddShortTag(tags, tagSamplesPerPixel, spp);
        // The stored alpha is not premultiplied: unassociated alpha.
        if (s.HasAlpha && spp == 4 && s.Photometric != 5) TIFFAddShortTag(tags, tagExtraSamples, 2);
        if (s.Predictor == 2) TIFFAddShortTag(tags, tagPredictor, 2);
        TIFFAddAsciiTag(tags, Stream, tagPageName, Params.TiffPageName, abortFlag);
        if (Params.TiffXPos != 0)
            TIFFAddRationalTag(tags, Stream, tagXPosition, int32_t(int64_t(Params.TiffXPos) * 10000), 10000, abortFlag);
        if (Params.TiffYPos != 0)
            TIFFAddRationalTag(tags, Stream, tagYPosition, int32_t(int64_t(Params.TiffYPos) * 10000), 10000, abortFlag);
        if (s.Compression == 3) TIFFAddLongTag(tags, tagT4Options, uint32_t(s.TwoD));
        if (s.Compression == 4) TIFFAddLongTag(tags, tagT4Options, 0);
        if (s.Compression == 3 || s.Compression == 4) TIFFAddLongTag(tags, tagT6Options, 0);
        TIFFAddLongTag(tags, tagNewSubfileType, 0);
        if (Params.TiffPageNumber >= 0 || Params.TiffPageCount >= 0) {
            const uint16_t pn[2] = {uint16_t(Params.TiffPageNumber), uint16_t(Params.TiffPageCount)};
            TIFFAddShortArrayTag(tags, Stream, tagPageNumber, pn, 2, abortFlag);
        }
        if (s.Photometric == 7 && !Params.HasExif) {
            // Our L*a*b* samples are relative to D65; readers take D50 when the page names no white.
            const int32_t d65[4] = {3127, 10000, 3290, 10000};
            TIFFAddRationalArrayTag(tags, Stream, 318, d65, 2, abortFlag);
        }
        TIFFAddIptcTag(tags, Stream, Params, abortFlag);
        TIFFAddXmpTag(tags, Stream, Params, abortFlag);
        TIFFAddAnnotationTag(tags, Stream, Params, abortFlag);
        TIFFAddIccProfileTag(tags, Stream, Params, abortFlag);
        if (s.Photometric == 3) {
            const int32_t n = std::max(paletteCount, 1);
            std::vector<uint16_t> map(size_t(n) * 3);
            for (int32_t i = 0; i < n; ++i) {
                map[size_t(i)] = uint16_t(palette[size_t(i)].r * 257);
                map[size_t(n + i)] = uint16_t(palette[size_t(i)].g * 257);
                map[size_t(2 * n + i)] = uint16_t(palette[size_t(i)].b * 257);
            }
            TIFFAddShortArrayTag(tags, Stream, tagColorMap, map.data(), n * 3, abortFlag);
        }
    }

    const int64_t ifdPos = TIFFWriteIfd(Stream, tags, Insert ? oldLink : 0, abortFlag);
    if (abortFlag) return result;
    uint8_t b[8];
    if (Insert) {
        put32(b, uint32_t(ifdPos));
        Stream.SetPosition(linkPos);
        TIFFWriteChecked(Stream, b, 4, abortFlag);
    } else {
        b[0] = 'I';
        b[1] = 'I';
        put16(b + 2, 42);
        put32(b + 4, uint32_t(ifdPos));
        Stream.SetPosition(p0);
        TIFFWriteChecked(Stream, b, 8, abortFlag);
    }
    Stream.Seek(0, soEnd);
    return result;
}

}  // namespace zv
