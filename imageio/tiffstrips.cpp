#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imageio/jpegfilt.h"
#include "imageio/tiffilt.h"
#include "imageio/tiffread.h"
#include "platform/classes/allocgate.h"
#include "platform/pictor/pximageproc.h"
#include "platform/system/workpool.h"

// Reading the blocks of a page: strips (chunky and planar), tiles and old-style JPEG data, each
// read from the stream into a shared buffer and decoded row by row into the bitmap.

namespace zv::tiffread {

namespace {

// ---------------------------------------------------------------------------------------------
// JPEG-compressed blocks

// One JPEG block read into out with a scratch record.
void readJpegBlock(const uint8_t* data, int64_t size, const std::vector<uint8_t>* tables, bool rgbData,
                   const TTIFFPageInfo& p, TPXBitmap& out, TPXProgressRecord& progress) {
    TIOParamsVals scratch(nullptr);
    scratch.IsNativePixelFormat = p.Params ? p.Params->IsNativePixelFormat : false;
    TBytesStream body(data, size);
    TBytesStream tableStream(tables ? tables->data() : nullptr, tables ? int64_t(tables->size()) : 0);
    // Adobe-style CMYK JPEG data is stored inverted; the ICC profile is read so CMYK converts through it.
    // Tables the codec cannot read fail the page like any other JPEG failure: the TIFF reader raises
    // nothing.
    try {
        JPEGReadStream(body, tables ? &tableStream : nullptr, out, scratch, progress,
                       TJpegReadOptions{.RgbData = rgbData, .InvertCmyk = true, .ReadIcc = true});
    } catch (const EPXJpegException& e) {
        progress.Abortf("JPEGTables: %s", e.what());
    }
}

// The decode context of one JPEG block, put in the progress record for the block's read and the
// record's own put back afterwards, however the read ends.
struct TBlockContext {
    explicit TBlockContext(TPXProgressRecord& progress)
        : record(progress), own(progress.Context), block(progress.Limits()) {
        record.Context = &block;
    }
    ~TBlockContext() { record.Context = own; }
    TBlockContext(const TBlockContext&) = delete;
    TBlockContext& operator=(const TBlockContext&) = delete;
    TPXProgressRecord& record;
    TDecodeContext* own;
    TDecodeContext block;
};

// Decodes a JPEG datastream into a scratch bitmap with a scratch record, so that the caller's
// record keeps its size, scale and resolution. What the block's read found goes to the page's decode
// context (null: nowhere), whatever record the block was read with; a block whose data end before its
// image gives the user the TIFF JPEG warning as well.
bool decodeJpeg(const uint8_t* data, int64_t size, const std::vector<uint8_t>* tables, bool rgbData,
                const TTIFFPageInfo& p, TPXBitmap& out, TPXProgressRecord& progress, TDecodeContext* page) {
    TBlockContext context(progress);
    readJpegBlock(data, size, tables, rgbData, p, out, progress);
    const TDecodeContext& block = context.block;
    if (page) {
        if (block.Failed()) page->Fail(block.Failure.Reason, block.Failure.Position);
        if (block.Incomplete()) page->KeepPartial(block.Partial.Reason, block.Partial.Position);
        if (block.Partial.Reason == kJpegScanDataCut) page->WarnUser(kTiffJpegEndOfInput);
    }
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

// Whether a block inflates straight into the bitmap: deflate rows of 8-bit red, green, blue as
// wide as the bitmap, which holds its rows back to back without padding, and no conversion hook.
// The rows then need no work buffer and no copy: they are turned into blue, green, red in place.
bool inflatesIntoBitmap(const TTIFFPageInfo& p, const TPXBitmap& bitmap, TCase kind, int32_t row, int32_t x0,
                        int32_t width, int32_t rows, int64_t rowBytes) {
    return isDeflate(p.Compression) && kind == TCase::Rgb8 && p.SamplesPerPixel == 3 && p.BitsPerSample == 8 &&
           p.SampleFormat != 2 && p.AlphaMask == nullptr && PXRowConvertHook == nullptr &&
           bitmap.PixelFormat() == px24RGB && x0 == 0 && width == bitmap.Width() && row >= 0 &&
           int64_t(row) + rows <= bitmap.Height() && bitmap.RowLen() == rowBytes && rowBytes == int64_t(width) * 3;
}

// LZW or deflate data that decode to fewer bytes than the block's rows (damaged or cut short): the
// block keeps the rows they gave, and the picture says so; so it does of deflate data that gave
// every row and were then found broken.
void noteBlock(TPXProgressRecord& progress, const TPageScratch& scratch, int32_t compression, bool shortBlock,
               bool damaged) {
    if (shortBlock)
        progress.KeepPartialAt(scratch.blockPos, ShortBlockNote(compression == 5));
    else if (damaged)
        progress.KeepPartialAt(scratch.blockPos, kDamagedDeflateNote);
}

// The rows of such a block: a row the data do not hold whole is blank, as decompress hands it out.
void inflateIntoBitmap(const TTIFFPageInfo& p, TPXBitmap& bitmap, int32_t row, uint8_t* buffer, int64_t size,
                       int32_t width, int32_t rows, int64_t rowBytes, TPXProgressRecord& progress,
                       const TPageScratch& scratch) {
    uint8_t* first = bitmap.Scanline(row);
    const int64_t want = int64_t(rows) * rowBytes;
    bool damaged = false;
    const int64_t whole =
        std::clamp<int64_t>(InflateStrip(buffer, size, first, want, &damaged), 0, want) / rowBytes * rowBytes;
    if (whole < want) std::memset(first + whole, 0, size_t(want - whole));
    noteBlock(progress, scratch, p.Compression, whole < want, damaged);
    // Of the steps after decompression only the predictor applies to these rows.
    TBlockDecoder predictor;
    predictor.page = &p;
    predictor.spp = p.SamplesPerPixel;
    predictor.samples = int64_t(width) * p.SamplesPerPixel;
    predictor.rowBytes = rowBytes;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* line = first + int64_t(r) * rowBytes;
        if (p.Predictor == 2) predictor.undoPredictor(line);
        PXSwapRedBlueInPlace(line, width);
        reportRow(progress);
        if (progress.Aborted()) break;
    }
}

void decodeBlock(const TTIFFPageInfo& p, TPXBitmap& bitmap, int32_t row, int32_t x0, uint8_t* buffer, int64_t size,
                 int32_t width, int32_t rows, TPXProgressRecord& progress, bool singleBlock, TPageScratch& scratch) {
    const TCase kind = chooseCase(p);
    if (kind == TCase::None || rows <= 0 || width <= 0) return;
    if (kind == TCase::Jpeg) {
        TPXBitmap tmp;
        const bool rgb = p.HasJpegTables && p.Photometric == 2;
        bool ok;
        if (singleBlock) {
            ok = decodeJpeg(buffer, size, p.HasJpegTables ? &p.JpegTables : nullptr, rgb, p, tmp, progress,
                            progress.Context);
        } else {
            TPXProgressRecord quiet(*progress.Aborting, *progress.Context);
            ok = decodeJpeg(buffer, size, p.HasJpegTables ? &p.JpegTables : nullptr, rgb, p, tmp, quiet,
                            progress.Context);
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
    if (inflatesIntoBitmap(p, bitmap, kind, row, x0, width, rows, rb)) {
        inflateIntoBitmap(p, bitmap, row, buffer, size, width, rows, rb, progress, scratch);
        return;
    }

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
            progress.Abortf("compression %d: cannot decode row %d of the strip data", int(p.Compression), r);
            break;
        }
        if (!src) break;  // the stored rows end here
        writer.write(src, row + r, x0, width);
        reportRow(progress);
        if (progress.Aborted()) break;
    }
    // Both codecs decode the block whole at its first row; a block that failed has said so already.
    const bool wholeBlock = isDeflate(p.Compression) || (p.Compression == 5 && p.LzwDecoder == TiffLzwDecode);
    if (!progress.Aborted())
        noteBlock(progress, scratch, p.Compression,
                  wholeBlock && dec.inflatedSize >= 0 && dec.inflatedSize < int64_t(rows) * rb, dec.inflateDamaged);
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

// As readBlockInto, into a buffer that is not cleared when it grows: the strips of a parallel page
// are read into buffers of their own, and clearing them first would be a second pass over every
// stored byte.
void readBlockUncleared(TTIFFDirReader& r, int64_t offset, int64_t count, std::unique_ptr<uint8_t[]>& buf,
                        int64_t& room, int64_t& got) {
    const int64_t size = TiffStreamSize(r);
    const int64_t pos = r.BaseOffset + offset;
    const int64_t avail = pos >= 0 && pos < size ? size - pos : 0;
    count = std::min(count, avail);
    const int64_t need = std::max<int64_t>(count, 1);
    if (room < need) {
        buf = AllocateBytesUninit(need);
        room = need;
    }
    got = TiffReadAt(r, pos, buf.get(), count);
    const int64_t kept = std::max<int64_t>(got, 0);
    if (kept < need) std::memset(buf.get() + kept, 0, size_t(need - kept));
}

}  // namespace

// No codec the reader knows turns one stored bit into more than about 4096 pixels (fax rows of one
// V0 code, long LZW and deflate runs), so a page that claims more pixels than that for the bytes
// the stream holds is refused before anything is allocated; small pages always pass.
bool WithinStreamBudget(TTIFFDirReader& r, int64_t width, int64_t height) {
    if (!WithinPixelBudget(width, height, *r.Limits)) return false;
    const int64_t pixels = width * height;
    const int64_t streamBits = CheckedMul(TiffStreamSize(r), 8);
    return pixels <= (int64_t(1) << 24) || (streamBits >= 0 && pixels / 4096 <= streamBits);
}

namespace {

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
            if (StoredBitsReversed(p)) ReverseBits(bufs[size_t(s)].data(), got);
            dec[size_t(s)].setup(p, bufs[size_t(s)].data(), got, p.Width, rows, 1, planeRowBytes);
        }
        for (int32_t row = 0; row < rows; ++row) {
            bool stop = false;
            for (int32_t s = 0; s < spp && !stop; ++s) {
                bool failed = false;
                const uint8_t* src = dec[size_t(s)].decompress(row, failed);
                if (failed)
                    progress.Abortf("compression %d: cannot decode row %d of plane %d", int(p.Compression), row, s);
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

// Deflate strips of a chunky page are independent of each other and never fail part way (a damaged
// strip keeps what could be inflated), so they are inflated and written on several threads, a batch
// at a time: the batch is decoded across the work pool, each strip into its own rows of the bitmap,
// and the rows done are reported before the next batch. The workers see neither the caller's
// progress record nor its abort flag.
bool parallelStrips(const TTIFFPageInfo& p, size_t strips) {
    const TCase kind = chooseCase(p);
    return isDeflate(p.Compression) && strips > 1 && p.RowsPerStrip > 0 && kind != TCase::None && kind != TCase::Jpeg &&
           p.AlphaMask == nullptr && WorkPoolSize() > 1;
}

// What a thread keeps from one strip to the next, and from one page to the next: the stored bytes
// it reads and the rows inflated from them where they do not go straight into the bitmap. Memory
// just mapped costs a page fault for every 4 KiB on its first touch, which on a virtual machine
// costs about as much as inflating those 4 KiB: buffers of a page's own would take those faults
// again for every page (of a 24-megapixel page, a tenth of its processor time). What is larger
// than kKeptBytes goes when its strip is done.
struct TStripKeep {
    std::unique_ptr<uint8_t[]> block;
    int64_t room = 0;
    TPageScratch scratch;
};
constexpr int64_t kKeptBytes = int64_t(1) << 20;

TStripKeep& threadStripKeep() {
    thread_local TStripKeep keep;
    return keep;
}

// The buffer for count stored bytes: the thread's own kept one where it is not too large, else
// own, which goes with the piece.
uint8_t* pieceBuffer(TStripKeep& keep, int64_t count, std::unique_ptr<uint8_t[]>& own) {
    if (count > kKeptBytes) {
        own = AllocateBytesUninit(count);
        return own.get();
    }
    if (keep.room < count) {
        // Grown in steps of 64 KiB, so that pieces of a little more each do not each make a new one.
        const int64_t room = (count + 0xFFFF) & ~int64_t(0xFFFF);
        keep.block.reset();
        keep.room = 0;
        keep.block = AllocateBytesUninit(room);
        keep.room = room;
    }
    return keep.block.get();
}

void readStripsInParallel(TTIFFDirReader& r, const TTIFFPageInfo& p, TPXBitmap& bitmap, TPXProgressRecord& progress) {
    const size_t strips = p.StripOffsets.size();
    // A file that can be read at any position from any thread is read by the threads that decode
    // the strips, each into its own buffer, where the bytes are still in its cache when it inflates
    // them; strips that follow each other in the file are read by one read, up to kPieceBytes, and
    // decoded in turn by the same thread. Other streams are read by the calling thread into a
    // buffer for each strip of the batch, a strip a piece. Either way a batch holds a bounded
    // number of stored bytes beyond its first strip, so that the buffers stay small next to the
    // picture whatever the strips' size: all of them at once where the calling thread reads them,
    // a piece for each thread where the threads read, so that strips too large for a kept buffer
    // are not all read at once.
    const TFileStream* file = dynamic_cast<const TFileStream*>(r.Stream);
    if (file && !file->CanReadAt()) file = nullptr;
    const int64_t batchBytes = int64_t(file ? 16 : 8) << 20;
    // Small enough to stay in the reading core's second-level cache until it is inflated: the
    // copy out of the page cache into a larger piece spills it to memory, which the inflate then
    // reads back (on a 24-megapixel page, pieces of a megabyte took about a fiftieth more
    // processor time than pieces of a quarter, and a tenth more time on the clock).
    constexpr int64_t kPieceBytes = int64_t(256) << 10;
    // A batch holds a few pieces for each thread. Pieces that the threads read are small, so a
    // batch holds more of them: as many batches, where the threads wait for each other, as larger
    // pieces would make.
    const size_t most = size_t(WorkPoolSize()) * (file ? 16 : 4);
    const bool reversed = StoredBitsReversed(p);
    struct TStrip {
        int64_t pos = 0;    // in the stream
        int64_t count = 0;  // bytes the stream holds of it
        int64_t got = 0;    // bytes read
        int32_t y = 0;
        int32_t rows = 0;
        bool decoded = false;
        TDecodeFailure note;               // what its decoding could not read of it
        std::unique_ptr<uint8_t[]> block;  // read by the calling thread
        int64_t room = 0;
    };
    struct TPiece {
        size_t first = 0, end = 0;  // its strips in the batch
        int64_t bytes = 0;
    };
    std::vector<TStrip> batch;
    std::vector<TPiece> pieces;
    const int64_t streamSize = TiffStreamSize(r);
    auto decode = [&](TStrip& strip, uint8_t* data, TStripKeep& keep) {
        // Strips decode side by side, so each has a context of its own under the caller's limits;
        // a strip that fails leaves its rows as they were, as it always did.
        TDecodeContext stripContext(progress.Limits());
        bool stripAborted = false;
        TPXProgressRecord quiet(stripAborted, stripContext);
        keep.scratch.blockPos = strip.pos;
        decodeBlock(p, bitmap, strip.y, 0, data, strip.got, p.Width, strip.rows, quiet, false, keep.scratch);
        strip.note = stripContext.Partial;
        strip.decoded = true;
        if (keep.scratch.inflated.size() > size_t(kKeptBytes)) keep.scratch.inflated.clear();
    };
    size_t i = 0;
    int64_t y = 0;
    while (i < strips && y < p.Height && !progress.Aborted()) {
        size_t n = 0;
        int64_t bytes = 0;
        pieces.clear();
        for (; i < strips && y < p.Height; ++i, y += p.RowsPerStrip) {
            const int64_t count = blockByteCount(r, p.StripOffsets, p.StripByteCounts, i);
            if (count <= 0) continue;
            const int64_t pos = r.BaseOffset + int64_t(p.StripOffsets[i]);
            const int64_t stored = pos >= 0 && pos < streamSize ? std::min(count, streamSize - pos) : 0;
            if (stored <= 0) continue;
            // The strip before it in the batch ends the last piece.
            const bool joins = file && n > 0 && batch[n - 1].pos + batch[n - 1].count == pos &&
                               pieces.back().bytes + stored <= kPieceBytes;
            if (!joins && (pieces.size() == most || (n > 0 && bytes >= batchBytes))) break;
            if (batch.size() <= n) batch.resize(n + 1);
            TStrip& strip = batch[n];
            strip.pos = pos;
            strip.count = stored;
            strip.y = int32_t(y);
            strip.rows = int32_t(std::min<int64_t>(p.RowsPerStrip, p.Height - y));
            strip.decoded = false;
            if (!file) {
                readBlockUncleared(r, p.StripOffsets[i], count, strip.block, strip.room, strip.got);
                if (strip.got <= 0) continue;
                if (reversed) ReverseBits(strip.block.get(), strip.got);
            }
            bytes += file ? stored : strip.got;
            if (joins) {
                pieces.back().end = n + 1;
                pieces.back().bytes += stored;
            } else {
                pieces.push_back({n, n + 1, stored});
            }
            ++n;
        }
        ParallelFor(int32_t(pieces.size()), [&](int32_t k) {
            const TPiece& piece = pieces[size_t(k)];
            TStripKeep& keep = threadStripKeep();
            if (!file) {
                TStrip& strip = batch[piece.first];
                decode(strip, strip.block.get(), keep);
                return;
            }
            const int64_t from = batch[piece.first].pos;
            std::unique_ptr<uint8_t[]> own;
            uint8_t* data = pieceBuffer(keep, piece.bytes, own);
            const int64_t got = file->ReadAt(data, piece.bytes, from);
            if (got <= 0) return;
            if (reversed) ReverseBits(data, got);
            for (size_t j = piece.first; j < piece.end; ++j) {
                TStrip& strip = batch[j];
                const int64_t at = strip.pos - from;
                strip.got = std::clamp<int64_t>(got - at, 0, strip.count);
                if (strip.got > 0) decode(strip, data + at, keep);
            }
        });
        for (size_t k = 0; k < n; ++k) {
            if (!batch[k].decoded) continue;
            // The first strip in the page's order that lost rows is the one the picture names.
            if (!batch[k].note.Reason.empty()) progress.KeepPartialAt(batch[k].note.Position, batch[k].note.Reason);
            progress.Value += batch[k].rows;
            if (progress.OnProgress) progress.Report(int32_t(std::trunc(progress.Value * progress.Per1)));
        }
    }
}

}  // namespace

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
    if (parallelStrips(p, strips)) {
        readStripsInParallel(r, p, bitmap, progress);
        return;
    }
    TPageScratch scratch;
    int64_t y = 0;
    for (size_t i = 0; i < strips && y < p.Height && !progress.Aborted(); ++i, y += p.RowsPerStrip) {
        const int64_t count = blockByteCount(r, p.StripOffsets, p.StripByteCounts, i);
        if (count <= 0) continue;
        int64_t got = 0;
        readBlockInto(r, p.StripOffsets[i], count, 0, scratch.block, got);
        if (got <= 0) continue;
        if (StoredBitsReversed(p)) ReverseBits(scratch.block.data(), got);
        const int32_t rows = int32_t(std::min<int64_t>(p.RowsPerStrip, p.Height - y));
        scratch.blockPos = r.BaseOffset + int64_t(p.StripOffsets[i]);
        decodeBlock(p, bitmap, int32_t(y), 0, scratch.block.data(), got, p.Width, rows, progress, strips == 1, scratch);
    }
}

void readTiles(TTIFFDirReader& r, const TTIFFPageInfo& p, const std::vector<uint32_t>& offsets,
               const std::vector<uint32_t>& counts, TPXBitmap& bitmap, TPXProgressRecord& progress) {
    if (p.PlanarConfig == 2) {
        progress.Abort("tiles of separate planes are not read");
        return;
    }
    if (p.PlanarConfig != 1 || p.TileWidth <= 0 || p.TileLength <= 0) return;
    // A tile's buffer is bounded like the page's.
    if (!WithinStreamBudget(r, p.TileWidth, p.TileLength)) {
        progress.Abortf("tiles of %lld x %lld pixels", static_cast<long long>(p.TileWidth),
                        static_cast<long long>(p.TileLength));
        return;
    }
    const int32_t tw = int32_t(p.TileWidth), tl = int32_t(p.TileLength);
    const TCase kind = chooseCase(p);
    const int64_t minSize = CheckedMul(tl, blockRowBytes(p, tw, kind));
    if (minSize < 0 || minSize > (int64_t(1) << 31)) {
        progress.Abortf("tiles of %d x %d pixels", tw, tl);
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
            if (got > 0 && StoredBitsReversed(p)) ReverseBits(scratch.block.data(), got);
            scratch.blockPos = r.BaseOffset + int64_t(offsets[i]);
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

void readOldJpeg(TTIFFDirReader& r, const TTIFFPageInfo& p, TPXBitmap& bitmap, TPXProgressRecord& progress) {
    const int64_t streamSize = TiffStreamSize(r);
    auto copyRange = [&](TMemoryStream& ms, int64_t offset, int64_t count) {
        int64_t got = 0;
        if (count <= 0) return;
        auto buf = readBlock(r, offset, count, 0, got);
        if (got > 0) ms.WriteBuffer(buf.data(), got);
    };
    if (!p.StripByteCounts.empty() && !p.StripOffsets.empty()) {
        if (!WithinPixelBudget(p.Width, p.Height, *r.Limits)) {
            progress.Abortf("%lld x %lld pixels exceed the pixel budget", static_cast<long long>(p.Width),
                            static_cast<long long>(p.Height));
            return;
        }
        bitmap.Allocate(p.Width, p.Height, px24RGB, *r.Limits);
        // Strips after the first repeat the marker segment that opens strip 0 (its tables).
        std::vector<uint8_t> lead;
        {
            // A marker and its segment's big-endian length (JPEG, ITU-T T.81 annex B).
            uint8_t marker[4] = {0};
            const int64_t markerBytes = TiffReadAt(r, r.BaseOffset + p.StripOffsets[0], marker, 4);
            const TBEByteReader head(marker, uint64_t(std::max<int64_t>(markerBytes, 0)));
            if (head.Size() == 4 && head.U8(0) == 0xFF) {
                const int64_t segLen = head.U16(2);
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
            TPXProgressRecord quiet(*progress.Aborting, *progress.Context);
            const bool ok = decodeJpeg(ms.Memory(), ms.GetSize(), nullptr, false, p, tmp,
                                       strips == 1 ? progress : quiet, progress.Context);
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
    if (decodeJpeg(buf.data(), got, nullptr, false, p, tmp, progress, progress.Context)) bitmap.Swap(tmp);
}

}  // namespace zv::tiffread
