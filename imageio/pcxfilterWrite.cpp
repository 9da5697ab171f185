// PCX and DCX writing: 1-bit, 16-colour, 256-colour and 24-bit pages, run-length encoded or raw,
// and the insertion of a page into a DCX file.

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>

#include "imageio/nnquant.h"
#include "imageio/pcxfilter.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/safefile.h"
#include "platform/pictor/pximageproc.h"

namespace zv {

namespace {

// Collects the encoded bytes and hands them to the stream in large pieces; a write that stores
// fewer bytes than asked sets the abort flag.
class TCheckedWriter {
public:
    TCheckedWriter(TStream& stream, TPXProgressRecord& progress) : stream_(stream), progress_(progress) {}
    // Copies the bytes into the buffer, so the caller may reuse its own memory at once, as
    // writePage does with its line. The stream is reached only once 65536 bytes or more have
    // gathered, so whoever finishes a page must call Flush for the remainder.
    void Put(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), p, p + n);
        if (buffer_.size() >= (1u << 16)) Flush();
    }
    // Once the abort flag is set the gathered bytes are dropped instead of written, so nothing
    // more reaches the stream after a short write. The buffer is emptied either way.
    void Flush() {
        if (buffer_.empty()) return;
        if (!progress_.Aborted() && stream_.Write(buffer_.data(), int64_t(buffer_.size())) != int64_t(buffer_.size()))
            progress_.Abort("a short write");
        buffer_.clear();
    }

private:
    TStream& stream_;
    TPXProgressRecord& progress_;
    std::vector<uint8_t> buffer_;
};

// The written layout of a page: depth, bytes per line and the palette its indexes refer to.
struct TPCXPage {
    int32_t depth = 0;  // 1, 4, 8 or 24; 0 for a depth that is not written
    // Always even: samples plus a pad byte when samples is odd.
    int32_t bytesPerLine = 0;
    // Counted in bytes, not pixels: at depth 4 a byte holds two pixels and at depth 1 it holds
    // eight.
    int32_t samples = 0;  // samples of one line before padding
    std::vector<TRGB> palette;
};

void writeHeader(TCheckedWriter& out, const TPXBitmap& bitmap, const TIOParamsVals& params, const TPCXPage& page) {
    uint8_t h[128] = {};
    h[0] = 10;
    h[1] = uint8_t(params.PcxVersion);
    // Must agree with the rle choice in writePage, which tests the same parameter, or a reader
    // would decode the rows the wrong way.
    h[2] = params.PcxCompression != 0 ? 1 : 0;
    // The field holds bits per plane, so a 24-bit page says 8 here and 3 planes in byte 65.
    h[3] = uint8_t(page.depth == 24 ? 8 : page.depth);
    // The header stores the last column and row, with the first ones left at 0: a width of 640 is
    // stored as 639, and the reader adds the 1 back. An empty bitmap gives 0 rather than a wrapped
    // -1.
    StoreLE16(h + 8, uint16_t(std::max(bitmap.Width() - 1, 0)));
    StoreLE16(h + 10, uint16_t(std::max(bitmap.Height() - 1, 0)));
    StoreLE16(h + 12, uint16_t(std::clamp(params.DpiX, 0, 65535)));
    StoreLE16(h + 14, uint16_t(std::clamp(params.DpiY, 0, 65535)));
    // The header has room for 16 colours only; the palette of an 8-bit page follows its pixels.
    if (page.depth == 1 || page.depth == 4)
        for (size_t i = 0; i < page.palette.size() && i < 16; ++i) {
            h[16 + i * 3] = page.palette[i].r;
            h[16 + i * 3 + 1] = page.palette[i].g;
            h[16 + i * 3 + 2] = page.palette[i].b;
        }
    h[65] = uint8_t(page.depth == 0 ? 0 : page.depth == 24 ? 3 : 1);
    StoreLE16(h + 66, uint16_t(page.bytesPerLine));
    StoreLE16(h + 68, uint16_t(page.depth == 24 ? 0 : 1));
    out.Put(h, sizeof h);
}

// The palette index of every pixel of a 24-bit buffer through the engine's quantizer, with a memo
// for the colours met last (photos repeat them along a row).
class TIndexer {
public:
    // The quantizer fills table_ during its own construction, and the palette is copied from it
    // afterwards. With an exact palette those colours replace the copy in order of first
    // appearance, and the unused entries become zero. The quantizer keeps a reference to rgb, so
    // the bitmap must outlive this object and stay unchanged.
    TIndexer(const TPXBitmap& rgb, int32_t colors, std::vector<TRGB>& palette)
        : table_(256), quantizer_(rgb, table_.data(), 256, colors), colors_(colors) {
        palette.assign(table_.begin(), table_.begin() + colors);
        if (quantizer_.HasExactPalette()) {
            const std::vector<TRGB>& exact = quantizer_.ExactPalette();
            std::fill(palette.begin(), palette.end(), TRGB{});
            std::copy(exact.begin(), exact.begin() + std::min<ptrdiff_t>(ptrdiff_t(exact.size()), colors),
                      palette.begin());
        }
        // A packed colour uses 24 bits at most, so this value can match no colour and marks a slot
        // as empty.
        std::fill(key_.begin(), key_.end(), 0xFFFFFFFFu);
    }
    uint8_t Index(const uint8_t* bgr) {
        const uint32_t packed = uint32_t(bgr[0]) | (uint32_t(bgr[1]) << 8) | (uint32_t(bgr[2]) << 16);
        // The multiplication wraps at 32 bits and the shift keeps the top 12, which gives a slot
        // from 0 to 4095, the size of both arrays. Two colours that share a slot simply evict each
        // other, since the full colour is compared.
        const uint32_t slot = (packed * 2654435761u) >> 20;
        if (key_[slot] != packed) {
            key_[slot] = packed;
            // The clamp keeps the index inside the palette; with 16 colours it also guarantees
            // that the index fits the half byte it is packed into.
            value_[slot] = uint8_t(std::clamp(quantizer_.MapColor(TRGB{bgr[0], bgr[1], bgr[2]}), 0, colors_ - 1));
        }
        return value_[slot];
    }

private:
    // Must stay declared before quantizer_: members are built in this order, and the quantizer's
    // constructor writes into this table.
    std::vector<TRGB> table_;
    TPXQuantizer quantizer_;
    int32_t colors_;
    std::array<uint32_t, 4096> key_{};
    std::array<uint8_t, 4096> value_{};
};

// Settles the layout first, converting a copy where the pixel format does not fit, then writes the
// header, the rows and, for 8 bits, the trailing palette. The source is left unchanged. It writes
// at the stream's current position, which lets DCXWriteStream place pages one after another.
void writePage(TStream& stream, const TPXBitmap& source, const TIOParamsVals& params, TPXProgressRecord& progress) {
    const int32_t w = source.Width(), h = source.Height();
    TPCXPage page;
    TPXBitmap converted;
    const TPXBitmap* bitmap = &source;
    if (params.BitsPerSample == 1) {
        page.depth = 1;
        if (source.PixelFormat() != px1Bit) {
            // The two-colour copy is tried first; the general 1-bit conversion runs only when it
            // reports false.
            if (!PXCopyTo1BitTwoColors(source, converted, progress.Limits()))
                PXCopyTo1Bit(source, converted, progress.Limits());
            bitmap = &converted;
        }
        page.palette = {bitmap->GetPaletteColor(0), bitmap->GetPaletteColor(1)};
        page.samples = (w + 7) / 8;
    } else {
        const int32_t depth = params.BitsPerSample * params.SamplesPerPixel;
        // For other depths page.depth stays 0, so no pixels are converted and only the header goes
        // out.
        if (depth == 4 || depth == 8 || depth == 24) {
            page.depth = depth;
            if (source.PixelFormat() != px24RGB) {
                converted.Assign(source);
                converted.ConvertTo(px24RGB);
                bitmap = &converted;
            }
            page.samples = depth == 4 ? (w + 1) / 2 : w;
        }
    }
    // Rounds up to an even length: at depth 1 a width of 17 needs 3 bytes and gets 4, while a
    // width of 10 needs 2 and stays at 2.
    page.bytesPerLine = page.samples + (page.samples & 1);
    std::unique_ptr<TIndexer> indexer;
    // Must come before writeHeader, because building the indexer fills page.palette, which a
    // 16-colour header stores.
    if (page.depth == 4 || page.depth == 8)
        indexer = std::make_unique<TIndexer>(*bitmap, page.depth == 4 ? 16 : 256, page.palette);

    TCheckedWriter out(stream, progress);
    writeHeader(out, *bitmap, params, page);
    if (page.depth == 0) {
        out.Flush();
        return;
    }
    const bool rle = params.PcxCompression != 0;
    const int32_t planes = page.depth == 24 ? 3 : 1;
    std::vector<uint8_t> line = AllocateBytes(int64_t(page.bytesPerLine) * planes);
    // PCXPackLine writes at most two bytes per sample plus one pad byte, so this is enough for the
    // worst line.
    std::vector<uint8_t> packed = AllocateBytes(2 * int64_t(page.bytesPerLine) + 2);
    for (int32_t y = 0; y < h; ++y) {
        progress.Report(int32_t(int64_t(y) * 100 / h));
        if (progress.Aborted()) break;
        const uint8_t* row = bitmap->GetScanline(y);
        // Clearing matters twice: the 4-bit case ORs into the bytes, and the raw path writes the
        // pad byte straight from this buffer.
        std::fill(line.begin(), line.end(), uint8_t(0));
        switch (page.depth) {
            case 1:
                std::memcpy(line.data(), row, size_t(page.samples));
                break;
            case 4:
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t i = indexer->Index(row + size_t(x) * 3);
                    // The even pixel takes the high half: indexes 3 and 10 become the byte 0x3A.
                    line[size_t(x) >> 1] = uint8_t(line[size_t(x) >> 1] | ((x & 1) ? i : uint8_t(i << 4)));
                }
                break;
            case 8:
                for (int32_t x = 0; x < w; ++x) line[size_t(x)] = indexer->Index(row + size_t(x) * 3);
                break;
            default:
                // Red, green and blue planes, each a line of its own.
                for (int32_t x = 0; x < w; ++x) {
                    line[size_t(x)] = row[size_t(x) * 3 + 2];
                    line[size_t(page.bytesPerLine) + size_t(x)] = row[size_t(x) * 3 + 1];
                    line[2 * size_t(page.bytesPerLine) + size_t(x)] = row[size_t(x) * 3];
                }
                break;
        }
        // Each plane is packed on its own, so no run crosses a plane or row. Only samples bytes go
        // to PCXPackLine, which adds the pad itself; the raw path writes bytesPerLine, pad
        // included.
        for (int32_t p = 0; p < planes; ++p) {
            const uint8_t* l = line.data() + size_t(p) * size_t(page.bytesPerLine);
            if (rle)
                out.Put(packed.data(), size_t(PCXPackLine(packed.data(), l, page.samples, 0, 1)));
            else
                out.Put(l, size_t(page.bytesPerLine));
        }
    }
    if (page.depth == 8 && !progress.Aborted()) {
        // A marker byte of 12 and then 768 palette bytes. This must be the last thing in the page,
        // since the reader takes the palette from the final 768 bytes.
        uint8_t tail[769] = {12};
        for (size_t i = 0; i < 256 && i < page.palette.size(); ++i) {
            tail[1 + i * 3] = page.palette[i].r;
            tail[2 + i * 3] = page.palette[i].g;
            tail[3 + i * 3] = page.palette[i].b;
        }
        out.Put(tail, sizeof tail);
    }
    out.Flush();
}

// The whole content of a file, or nothing when it does not exist.
std::vector<uint8_t> existingContent(const std::string& fileName) {
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) return {};
    return ReadFileBytes(fileName);
}

}  // namespace

// Turns each run of equal samples into a count byte and the value, or into the bare value. For
// example 5, 5, 5 gives C3 05, then a 00 because the count is odd.
int32_t PCXPackLine(uint8_t* Dest, const uint8_t* Src, int32_t Count, int32_t Offset, int32_t Stride) {
    int32_t n = 0;
    int32_t i = 0;
    while (i < Count) {
        const uint8_t v = Src[int64_t(i) * Stride + Offset];
        int32_t run = 1;
        while (i + run < Count && run < 63 && Src[int64_t(i + run) * Stride + Offset] == v) ++run;
        // A byte of 0xC0 or more reads as a count, so even a single such value needs one: C5
        // becomes C1 C5. The limit of 63 keeps the run within the count's low six bits.
        if (run > 1 || v >= 0xC0) Dest[n++] = uint8_t(0xC0 + run);
        Dest[n++] = v;
        i += run;
    }
    // An odd line is padded to the even length the header gives.
    if (Count & 1) Dest[n++] = 0;
    return n;
}

void PCXWriteStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress) {
    writePage(Stream, Bitmap, Params, Progress);
}

// Rebuilds the whole DCX in memory and touches the stream's content only at the end, so an abort
// before that leaves the old pages in place.
void DCXWriteStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress) {
    std::vector<int64_t> offsets, sizes;
    if (Stream.GetSize() > 0) {
        Stream.SetPosition(0);
        if (!IsDCX(Stream)) {
            Progress.Abort("the stream holds no DCX file");
            return;
        }
        // IsDCX put the position back to the start, so the magic number has to be skipped here.
        Stream.SetPosition(4);
        offsets = DCXReadPageTable(Stream);
        sizes = DCXPageSizes(Stream, offsets);
    }
    const size_t count = offsets.size();
    const int32_t index = Params.DcxImageIndex;
    const bool adds = index >= 0 && size_t(index) <= count;
    // The table ends with a 0 entry within the 1024 a reader takes.
    if (adds && count + 1 >= size_t(kDcxMaxPages)) {
        Progress.Abortf("a DCX file holds at most %d pages", int(kDcxMaxPages) - 1);
        return;
    }
    TMemoryStream file;
    // Room for the magic number, the old pages, one new page and the closing 0. It is written as
    // zeros first because the offsets are known only once the pages are placed.
    std::vector<uint8_t> head((count + 2 + 1) * 4, 0);
    StoreLE32(head.data(), kDcxMagic);
    file.WriteBuffer(head.data(), int64_t(head.size()));
    std::vector<uint32_t> table;
    // The new page is tried before the end test, so an index equal to count still appends. With
    // two old pages and index 1 the order is old 0, new, old 1.
    for (size_t i = 0;; ++i) {
        if (adds && i == size_t(index)) {
            table.push_back(uint32_t(file.GetSize()));
            writePage(file, Bitmap, Params, Progress);
            if (Progress.Aborted()) return;
        }
        if (i == count) break;
        table.push_back(uint32_t(file.GetSize()));
        std::vector<uint8_t> old = AllocateBytes(sizes[i]);
        Stream.SetPosition(offsets[i]);
        Stream.ReadBuffer(old.data(), sizes[i]);
        file.WriteBuffer(old.data(), sizes[i]);
        // Offsets are 32 bits wide. Checking after each old page also catches an offset that
        // wrapped because the new page before it was too large.
        if (file.GetSize() > int64_t(UINT32_MAX)) {
            Progress.Abort("a DCX file past 4 GiB");
            return;
        }
    }
    std::vector<uint8_t> bytes = file.TakeBytes();
    for (size_t i = 0; i < table.size(); ++i) StoreLE32(bytes.data() + 4 + i * 4, table[i]);
    // Truncates first, so no bytes of a longer old content remain behind the new one.
    Stream.SetSize(0);
    Stream.SetPosition(0);
    if (Stream.Write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) Progress.Abort("a short write");
}

void PCXWriteFile(const std::string& FileName, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress) {
    ReplaceFileAtomic(FileName, [&](TFileStream& file) {
        PCXWriteStream(file, Bitmap, Params, Progress);
        // PCXWriteStream reports failure only through the flag; the exception is what stops the
        // replacement of the file.
        if (Progress.Aborted()) throw EWriteError("Cannot write \"" + FileName + "\": the PCX was not written whole");
    });
}

void DCXWriteFile(const std::string& FileName, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress) {
    TMemoryStream dcx;
    // A missing file gives no bytes, and the empty stream then starts a new DCX.
    const std::vector<uint8_t> old = existingContent(FileName);
    if (!old.empty()) dcx.WriteBuffer(old.data(), int64_t(old.size()));
    DCXWriteStream(dcx, Bitmap, Params, Progress);
    if (Progress.Aborted())
        throw EWriteError("Cannot write \"" + FileName + "\": it is not a DCX file or the page was not written whole");
    const std::vector<uint8_t>& bytes = dcx.Bytes();
    WriteFileAtomic(FileName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zv
