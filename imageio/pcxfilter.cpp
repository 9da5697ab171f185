#include "imageio/pcxfilter.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kPaletteSize = 768;

}  // namespace

TPCXHeader PCXParseHeader(const uint8_t* Header) {
    const TLEByteReader h(Header, kHeaderSize);
    TPCXHeader r{};
    r.Manufacturer = h.U8(0);
    r.Version = h.U8(1);
    r.Encoding = h.U8(2);
    r.BitsPerPixel = h.U8(3);
    r.XMin = h.U16(4);
    r.YMin = h.U16(6);
    r.XMax = h.U16(8);
    r.YMax = h.U16(10);
    r.HDpi = h.U16(12);
    r.VDpi = h.U16(14);
    h.Copy(16, r.Palette16, 48);
    r.Reserved = h.U8(64);
    r.Planes = h.U8(65);
    r.BytesPerLine = h.U16(66);
    r.PaletteInfo = h.U16(68);
    return r;
}

bool PCXHeaderIsPCX(const TPCXHeader& Header) {
    return (Header.Manufacturer == 10 || Header.Manufacturer == 205) && Header.Version <= 5 && Header.Encoding <= 1;
}

// Decodes the next line of the in-memory PCX data into line. The run state carries a run that
// passed the previous line's end (ZSoft PCX lets runs cross line, plane and row boundaries).
bool PCXUnpackLine(TPCXLineDecoder& dec, uint8_t* line, int64_t lineBytes) {
    int64_t filled = 0;
    if (!dec.rle) {
        if (dec.end - dec.pos < lineBytes) return false;
        std::memcpy(line, dec.pos, static_cast<size_t>(lineBytes));
        dec.pos += lineBytes;
        return true;
    }
    if (dec.carryCount > 0) {
        const int64_t n = std::min<int64_t>(dec.carryCount, lineBytes);
        std::memset(line, dec.carryValue, static_cast<size_t>(n));
        filled = n;
        dec.carryCount -= int32_t(n);
    }
    const uint8_t* p = dec.pos;
    const uint8_t* end = dec.end;
    while (filled < lineBytes) {
        if (p >= end) {
            dec.pos = p;
            return false;
        }
        const uint8_t b = *p++;
        if (b >= 0xC0) {
            if (p >= end) {
                dec.pos = p;
                return false;
            }
            const int32_t count = b & 0x3F;
            const uint8_t value = *p++;
            const int64_t n = std::min<int64_t>(count, lineBytes - filled);
            std::memset(line + filled, value, static_cast<size_t>(n));
            filled += n;
            if (count > n) {
                dec.carryCount = count - int32_t(n);
                dec.carryValue = value;
            }
        } else {
            line[filled++] = b;
        }
    }
    dec.pos = p;
    return true;
}

namespace {

// Bytes of each line that the decoding of a row reads, by bits per pixel and planes; 0 for the
// combinations that are not decoded.
int64_t LineBytesNeeded(int32_t bits, int32_t planes, int64_t width) {
    if (planes == 1 && bits == 8) return width;
    if (planes == 1 && bits == 4) return (width + 1) / 2;
    if (planes == 1 && bits == 1) return (width + 7) / 8;
    if ((planes == 3 || planes == 4) && bits == 8) return width;
    if (planes >= 2 && planes <= 4 && bits == 1) return (width + 7) / 8;
    return 0;
}

// One PCX being read: the header, its palettes, the data held in memory and where the rows go.
struct PcxRead {
    TPCXHeader h{};
    int64_t width = 0;
    int64_t height = 0;
    TRGB palette256[256];
    TRGB palette16[16];
    std::vector<uint8_t> data;
    TPXMask* alpha = nullptr;  // the fourth plane of 8 bits, when the caller takes it
};

// Steps 1 to 4: the header, its checks, the palettes and the data; false (aborted) when the PCX
// is refused.
bool ReadHeaderAndData(TStream& stream, int64_t size, TIOParamsVals& params, TPXProgressRecord& progress, PcxRead& r) {
    const int64_t start = stream.GetPosition();
    const TLEStreamRecord raw(stream, size >= kHeaderSize ? uint64_t(kHeaderSize) : 0);
    if (size < kHeaderSize || !raw.Complete()) {
        progress.Abortf("truncated in the header at byte %lld", static_cast<long long>(std::max<int64_t>(size, 0)));
        return false;
    }
    const TPCXHeader& h = r.h = PCXParseHeader(raw.Data());
    r.width = int64_t(h.XMax) - h.XMin + 1;
    r.height = int64_t(h.YMax) - h.YMin + 1;
    if (h.Manufacturer != 10) return progress.Abortf("manufacturer %d, not 10", h.Manufacturer), false;
    if (h.BitsPerPixel > 8) return progress.Abortf("%d bits per pixel", h.BitsPerPixel), false;
    if (h.Encoding > 1) return progress.Abortf("encoding %d", h.Encoding), false;
    if (r.width < 1 || r.height < 1) {
        progress.Abortf("width %lld, height %lld", static_cast<long long>(r.width), static_cast<long long>(r.height));
        return false;
    }
    if (h.HDpi == 0 || h.VDpi == 0) {
        params.SetDpiX(DefaultDpiX);
        params.SetDpiY(DefaultDpiY);
    } else {
        params.SetDpiX(h.HDpi);
        params.SetDpiY(h.VDpi);
    }
    // The 256-colour palette is the last 768 bytes; a PCX too short to hold it after its header
    // has none, and its entries stay a gray ramp.
    for (int i = 0; i < 256; ++i) r.palette256[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    if (h.Planes == 1 && h.BitsPerPixel > 4 && size >= kHeaderSize + kPaletteSize) {
        stream.Seek(start + size - kPaletteSize, soBeginning);
        const TLEStreamRecord pal(stream, kPaletteSize);
        if (pal.Complete())
            for (int i = 0; i < 256; ++i)
                r.palette256[i] = CreateRGB(pal.U8(i * 3), pal.U8(i * 3 + 1), pal.U8(i * 3 + 2));
        stream.Seek(start + kHeaderSize, soBeginning);
    }
    for (int i = 0; i < 16; ++i)
        r.palette16[i] = CreateRGB(h.Palette16[i * 3], h.Palette16[i * 3 + 1], h.Palette16[i * 3 + 2]);
    r.data = AllocateBytes(size - kHeaderSize);
    const int64_t got = stream.Read(r.data.data(), static_cast<int64_t>(r.data.size()));
    r.data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return true;
}

// Step 5: the record's fields.
void FillRecord(const PcxRead& r, TIOParamsVals& params) {
    const int32_t bits = r.h.BitsPerPixel, planes = r.h.Planes;
    params.Width = static_cast<int32_t>(r.width);
    params.Height = static_cast<int32_t>(r.height);
    params.PcxVersion = r.h.Version;
    if (bits == 1 && planes == 4) {
        params.BitsPerSample = 4;
        params.SamplesPerPixel = 1;
    } else {
        params.BitsPerSample = bits;
        params.SamplesPerPixel = planes;
    }
    if (planes == 1 && bits == 8)
        params.SetColorMap(r.palette256, 256);
    else if (planes > 1 && bits == 8)
        params.FreeColorMap();
    else if (bits == 1 && planes >= 2 && planes <= 4)
        params.SetColorMap(r.palette16, 1 << planes);
    else if (bits >= 1 && bits <= 4)
        params.SetColorMap(r.palette16, 1 << bits);
    else
        params.FreeColorMap();
}

// Step 6: refuses layouts that are not read and pictures the data cannot hold, then allocates the
// buffer (and the alpha mask).
bool Allocate(PcxRead& r, TPXBitmap& bitmap, TPXProgressRecord& progress, std::unique_ptr<TPXMask>* alphaMask) {
    const TPCXHeader& h = r.h;
    const int32_t bits = h.BitsPerPixel, planes = h.Planes;
    const int64_t need = LineBytesNeeded(bits, planes, r.width);
    if (need == 0) {
        progress.Abortf("%d bits per pixel in %d plane%s are not read", bits, planes, planes == 1 ? "" : "s");
        return false;
    }
    if (!WithinPixelBudget(r.width, r.height, progress.Limits())) {
        progress.Abortf("%lld x %lld pixels exceed the pixel budget", static_cast<long long>(r.width),
                        static_cast<long long>(r.height));
        return false;
    }
    if (h.BytesPerLine < need) {
        progress.Abortf("%d bytes per line, %lld needed", h.BytesPerLine, static_cast<long long>(need));
        return false;
    }
    // Data that cannot hold the rows even at the best run-length ratio (63 bytes from 2) is
    // refused before the buffer is allocated.
    const int64_t lineBytes = CheckedMul(r.height, int64_t(planes) * h.BytesPerLine);
    if (lineBytes < 0 || lineBytes > (h.Encoding == 1 ? int64_t(r.data.size()) * 32 : int64_t(r.data.size()))) {
        progress.Abortf("%lld bytes of data cannot hold %lld rows", static_cast<long long>(r.data.size()),
                        static_cast<long long>(r.height));
        return false;
    }
    const int32_t w = static_cast<int32_t>(r.width), ht = static_cast<int32_t>(r.height);
    bitmap.Allocate(w, ht, bits == 1 && planes == 1 ? px1Bit : px24RGB, progress.Limits());
    progress.Per1 = 100.0 / ht;
    // The fourth plane of 8 bits is alpha; it is kept only for a caller that takes a mask.
    if (planes == 4 && bits == 8 && alphaMask) {
        if (!*alphaMask) *alphaMask = std::make_unique<TPXMask>();
        r.alpha = alphaMask->get();
        r.alpha->Allocate(w, ht, 8, progress.Limits());
        r.alpha->Fill(255);
    }
    return true;
}

inline void PutColor(uint8_t* out, const TRGB& c) {
    out[0] = c.b;
    out[1] = c.g;
    out[2] = c.r;
}

// Step 7: the decoded lines of row y (one per plane, bpl bytes apart) into buffer row y.
void StoreRow(const PcxRead& r, const uint8_t* l0, int32_t y, TPXBitmap& bitmap) {
    const int32_t bits = r.h.BitsPerPixel, planes = r.h.Planes, bpl = r.h.BytesPerLine;
    const int32_t w = static_cast<int32_t>(r.width);
    uint8_t* out = bitmap.GetScanline(y);
    if (planes == 1 && bits == 8) {
        for (int32_t x = 0; x < w; ++x, out += 3) PutColor(out, r.palette256[l0[x]]);
    } else if (planes == 1 && bits == 4) {
        for (int32_t x = 0; x < w; ++x, out += 3) {
            const uint8_t v = l0[x >> 1];
            PutColor(out, r.palette16[(x & 1) ? (v & 0x0F) : (v >> 4)]);
        }
    } else if (planes == 1 && bits == 1) {
        std::memcpy(out, l0, static_cast<size_t>((w + 7) / 8));
    } else if (bits == 8) {
        const uint8_t* red = l0;
        const uint8_t* green = l0 + bpl;
        const uint8_t* blue = l0 + 2 * bpl;
        for (int32_t x = 0; x < w; ++x, out += 3) {
            out[0] = blue[x];
            out[1] = green[x];
            out[2] = red[x];
        }
        if (r.alpha) std::memcpy(r.alpha->Scanline(y), l0 + 3 * bpl, size_t(w));
    } else {
        // Planes of 1 bit (EGA style): plane k gives bit k of an index into the header palette.
        for (int32_t x = 0; x < w; ++x, out += 3) {
            const int32_t byte = x >> 3, shift = 7 - (x & 7);
            int32_t idx = 0;
            for (int32_t k = 0; k < planes; ++k) idx |= ((l0[int64_t(k) * bpl + byte] >> shift) & 1) << k;
            PutColor(out, r.palette16[idx]);
        }
    }
}

// Step 7 for every row; a run-out of data keeps the rows decoded so far.
void DecodeRows(PcxRead& r, TPXBitmap& bitmap, TPXProgressRecord& progress) {
    const int32_t planes = r.h.Planes, bpl = r.h.BytesPerLine;
    std::vector<uint8_t> lines = AllocateBytes(int64_t(bpl) * planes);
    TPCXLineDecoder dec;
    dec.pos = r.data.data();
    dec.end = r.data.data() + r.data.size();
    dec.rle = r.h.Encoding == 1;
    for (int32_t y = 0; y < static_cast<int32_t>(r.height); ++y) {
        progress.Report(static_cast<int32_t>(y * progress.Per1));
        if (progress.Aborted()) return;
        for (int32_t p = 0; p < planes; ++p) {
            if (!PCXUnpackLine(dec, lines.data() + int64_t(p) * bpl, bpl)) {
                progress.Abortf("truncated in row %d, plane %d at byte %lld", y, p,
                                static_cast<long long>(kHeaderSize + (dec.pos - r.data.data())));
                return;
            }
        }
        StoreRow(r, lines.data(), y, bitmap);
    }
}

void PCXReadBody(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, int64_t size, TPXProgressRecord& progress,
                 bool headerOnly, std::unique_ptr<TPXMask>* alphaMask) {
    // The PCX cannot run past the stream, whatever its caller says.
    size = std::min(size, stream.GetSize() - stream.GetPosition());
    PcxRead r;
    if (!ReadHeaderAndData(stream, size, params, progress, r)) return;
    FillRecord(r, params);
    if (headerOnly || !Allocate(r, bitmap, progress, alphaMask)) return;
    DecodeRows(r, bitmap, progress);
    // A plane of alpha that is opaque everywhere gives no mask.
    if (r.alpha) {
        r.alpha->SyncFull();
        if (r.alpha->Full) alphaMask->reset();
    }
}

// The page table: 32-bit offsets after the magic, ended by a 0 entry or after 1024 entries.
std::vector<int64_t> ReadPageTable(TStream& stream) {
    std::vector<int64_t> offsets;
    for (int32_t i = 0; i < kDcxMaxPages; ++i) {
        const TLEStreamRecord entry(stream, 4);
        if (!entry.Complete()) break;
        const uint32_t off = entry.U32(0);
        if (off == 0) break;
        offsets.push_back(off);
    }
    return offsets;
}

}  // namespace

std::vector<int64_t> DCXReadPageTable(TStream& stream) {
    return ReadPageTable(stream);
}

std::vector<int64_t> DCXPageSizes(TStream& stream, const std::vector<int64_t>& offsets) {
    const int64_t end = stream.GetSize();
    std::vector<int64_t> sizes;
    sizes.reserve(offsets.size());
    for (const int64_t off : offsets) {
        int64_t next = end;
        for (const int64_t o : offsets)
            if (o > off && o < next) next = o;
        sizes.push_back(std::max<int64_t>(0, next - off));
    }
    return sizes;
}

void PCXReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, int64_t Size, TPXProgressRecord& Progress,
                   bool HeaderOnly, std::unique_ptr<TPXMask>* AlphaMask) {
    // Every failure, out of memory included, becomes the abort flag: no exception leaves the reader.
    try {
        PCXReadBody(Stream, Bitmap, Params, Size, Progress, HeaderOnly, AlphaMask);
    } catch (const std::exception& e) {
        Progress.Abort(e.what());
    }
}

bool IsDCX(TStream& Stream) {
    const int64_t pos = Stream.GetPosition();
    const TLEStreamRecord magic(Stream, 4);
    bool ok = magic.Complete() && magic.U32(0) == kDcxMagic;
    if (ok) {
        const std::vector<int64_t> offsets = ReadPageTable(Stream);
        const int64_t size = Stream.GetSize();
        for (const int64_t o : offsets)
            if (o >= size) ok = false;
    }
    Stream.Seek(pos, soBeginning);
    return ok;
}

void DCXReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly, std::unique_ptr<TPXMask>* AlphaMask) {
    try {
        if (!IsDCX(Stream)) return Progress.Abort("no DCX magic number, or a page offset past the end");
        Stream.Seek(4, soCurrent);
        const std::vector<int64_t> offsets = ReadPageTable(Stream);
        if (offsets.empty()) return Progress.Abort("a DCX file without pages");
        const int32_t index = std::clamp<int32_t>(Params.DcxImageIndex, 0, static_cast<int32_t>(offsets.size()) - 1);
        Params.SetImageIndex(index);
        const std::vector<int64_t> sizes = DCXPageSizes(Stream, offsets);
        Stream.Seek(offsets[static_cast<size_t>(index)], soBeginning);
        PCXReadStream(Stream, Bitmap, Params, sizes[static_cast<size_t>(index)], Progress, HeaderOnly, AlphaMask);
    } catch (const std::exception& e) {
        Progress.Abort(e.what());
    }
}

}  // namespace zv
