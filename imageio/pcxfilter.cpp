#include "imageio/pcxfilter.h"

#include <algorithm>
#include <cstring>

#include "platform/classes/allocgate.h"

namespace zv {

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kPaletteSize = 768;
constexpr uint32_t kDcxMagic = 987654321;  // 0x3ADE68B1
constexpr int32_t kDcxMaxPages = 1024;

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

TPCXHeader PCXParseHeader(const uint8_t* h) {
    TPCXHeader r{};
    r.Manufacturer = h[0];
    r.Version = h[1];
    r.Encoding = h[2];
    r.BitsPerPixel = h[3];
    r.XMin = Le16(h + 4);
    r.YMin = Le16(h + 6);
    r.XMax = Le16(h + 8);
    r.YMax = Le16(h + 10);
    r.HDpi = Le16(h + 12);
    r.VDpi = Le16(h + 14);
    std::memcpy(r.Palette16, h + 16, 48);
    r.Reserved = h[64];
    r.Planes = h[65];
    r.BytesPerLine = Le16(h + 66);
    r.PaletteInfo = Le16(h + 68);
    return r;
}

// Decodes the next line of the in-memory PCX data into line. The run state carries a run that
// passed the previous line's end (ZSoft PCX lets runs cross line, plane and row boundaries).
bool PCXUnpackLine(TPCXLineDecoder& dec, uint8_t* line, int32_t lineBytes) {
    int32_t filled = 0;
    if (!dec.rle) {
        if (dec.end - dec.pos < lineBytes) return false;
        std::memcpy(line, dec.pos, static_cast<size_t>(lineBytes));
        dec.pos += lineBytes;
        return true;
    }
    if (dec.carryCount > 0) {
        const int32_t n = std::min(dec.carryCount, lineBytes);
        std::memset(line, dec.carryValue, static_cast<size_t>(n));
        filled = n;
        dec.carryCount -= n;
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
            const int32_t n = std::min(count, lineBytes - filled);
            std::memset(line + filled, value, static_cast<size_t>(n));
            filled += n;
            if (count > n) {
                dec.carryCount = count - n;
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

void PCXReadBody(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, int64_t size, TPXProgressRecord& progress,
                 bool headerOnly, std::unique_ptr<TPXMask>* alphaMask) {
    const int64_t start = stream.GetPosition();
    // The PCX cannot run past the stream, whatever its caller says.
    size = std::min(size, stream.GetSize() - start);
    uint8_t raw[kHeaderSize];
    if (size < kHeaderSize || stream.Read(raw, kHeaderSize) != kHeaderSize) {
        progress.Abortf("truncated in the header at byte %lld", static_cast<long long>(std::max<int64_t>(size, 0)));
        return;
    }
    const TPCXHeader h = PCXParseHeader(raw);
    const int64_t width = int64_t(h.XMax) - h.XMin + 1;
    const int64_t height = int64_t(h.YMax) - h.YMin + 1;
    if (h.Manufacturer != 10) return progress.Abortf("manufacturer %d, not 10", h.Manufacturer);
    if (h.BitsPerPixel > 8) return progress.Abortf("%d bits per pixel", h.BitsPerPixel);
    if (h.Encoding > 1) return progress.Abortf("encoding %d", h.Encoding);
    if (width < 1 || height < 1)
        return progress.Abortf("width %lld, height %lld", static_cast<long long>(width), static_cast<long long>(height));
    if (h.HDpi == 0 || h.VDpi == 0) {
        params.SetDpiX(DefaultDpiX);
        params.SetDpiY(DefaultDpiY);
    } else {
        params.SetDpiX(h.HDpi);
        params.SetDpiY(h.VDpi);
    }
    const int32_t bits = h.BitsPerPixel, planes = h.Planes;
    // The 256-colour palette is the last 768 bytes; a PCX too short to hold it after its header
    // has none, and its entries stay a gray ramp.
    TRGB palette256[256];
    for (int i = 0; i < 256; ++i) palette256[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
    if (planes == 1 && bits > 4 && size >= kHeaderSize + kPaletteSize) {
        uint8_t pal[kPaletteSize];
        stream.Seek(start + size - kPaletteSize, soBeginning);
        if (stream.Read(pal, kPaletteSize) == kPaletteSize)
            for (int i = 0; i < 256; ++i) palette256[i] = CreateRGB(pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]);
        stream.Seek(start + kHeaderSize, soBeginning);
    }
    TRGB palette16[16];
    for (int i = 0; i < 16; ++i)
        palette16[i] = CreateRGB(h.Palette16[i * 3], h.Palette16[i * 3 + 1], h.Palette16[i * 3 + 2]);

    std::vector<uint8_t> data = AllocateBytes(size - kHeaderSize);
    const int64_t got = stream.Read(data.data(), static_cast<int64_t>(data.size()));
    data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));

    params.Width = static_cast<int32_t>(width);
    params.Height = static_cast<int32_t>(height);
    params.PcxVersion = h.Version;
    if (bits == 1 && planes == 4) {
        params.BitsPerSample = 4;
        params.SamplesPerPixel = 1;
    } else {
        params.BitsPerSample = bits;
        params.SamplesPerPixel = planes;
    }
    if (planes == 1 && bits == 8)
        params.SetColorMap(palette256, 256);
    else if (planes > 1 && bits == 8)
        params.FreeColorMap();
    else if (bits == 1 && planes >= 2 && planes <= 4)
        params.SetColorMap(palette16, 1 << planes);
    else if (bits >= 1 && bits <= 4)
        params.SetColorMap(palette16, 1 << bits);
    else
        params.FreeColorMap();
    if (headerOnly) return;

    const int64_t need = LineBytesNeeded(bits, planes, width);
    if (need == 0)
        return progress.Abortf("%d bits per pixel in %d plane%s are not read", bits, planes, planes == 1 ? "" : "s");
    if (!WithinPixelBudget(width, height))
        return progress.Abortf("%lld x %lld pixels exceed the pixel budget", static_cast<long long>(width),
                               static_cast<long long>(height));
    if (h.BytesPerLine < need)
        return progress.Abortf("%d bytes per line, %lld needed", h.BytesPerLine, static_cast<long long>(need));
    // Data that cannot hold the rows even at the best run-length ratio (63 bytes from 2) is
    // refused before the buffer is allocated.
    const int64_t rowBytes = int64_t(planes) * h.BytesPerLine;
    const int64_t lineBytes = CheckedMul(height, rowBytes);
    if (lineBytes < 0 || lineBytes > (h.Encoding == 1 ? int64_t(data.size()) * 32 : int64_t(data.size())))
        return progress.Abortf("%lld bytes of data cannot hold %lld rows", static_cast<long long>(data.size()),
                               static_cast<long long>(height));
    const int32_t w = static_cast<int32_t>(width), ht = static_cast<int32_t>(height);
    bitmap.Allocate(w, ht, bits == 1 && planes == 1 ? px1Bit : px24RGB);
    progress.Per1 = 100.0 / ht;
    // The fourth plane of 8 bits is alpha; it is kept only for a caller that takes a mask.
    TPXMask* alpha = nullptr;
    if (planes == 4 && bits == 8 && alphaMask) {
        if (!*alphaMask) *alphaMask = std::make_unique<TPXMask>();
        alpha = alphaMask->get();
        alpha->Allocate(w, ht, 8);
        alpha->Fill(255);
    }

    const int32_t bpl = h.BytesPerLine;
    std::vector<uint8_t> lines = AllocateBytes(int64_t(bpl) * planes);
    // A plane of alpha that is opaque everywhere gives no mask.
    auto finishAlpha = [&] {
        if (!alpha) return;
        alpha->SyncFull();
        if (alpha->Full) alphaMask->reset();
    };
    TPCXLineDecoder dec;
    dec.pos = data.data();
    dec.end = data.data() + data.size();
    dec.rle = h.Encoding == 1;
    for (int32_t y = 0; y < ht; ++y) {
        progress.Report(static_cast<int32_t>(y * progress.Per1));
        if (progress.Aborted()) return finishAlpha();
        for (int32_t p = 0; p < planes; ++p) {
            if (!PCXUnpackLine(dec, lines.data() + int64_t(p) * bpl, bpl)) {
                // The data ran out: the rows decoded so far stay.
                progress.Abortf("truncated in row %d, plane %d at byte %lld", y, p,
                                static_cast<long long>(kHeaderSize + (dec.pos - data.data())));
                return finishAlpha();
            }
        }
        uint8_t* out = bitmap.GetScanline(y);
        const uint8_t* l0 = lines.data();
        if (planes == 1 && bits == 8) {
            for (int32_t x = 0; x < w; ++x, out += 3) {
                const TRGB& c = palette256[l0[x]];
                out[0] = c.b;
                out[1] = c.g;
                out[2] = c.r;
            }
        } else if (planes == 1 && bits == 4) {
            for (int32_t x = 0; x < w; ++x, out += 3) {
                const uint8_t v = l0[x >> 1];
                const TRGB& c = palette16[(x & 1) ? (v & 0x0F) : (v >> 4)];
                out[0] = c.b;
                out[1] = c.g;
                out[2] = c.r;
            }
        } else if (planes == 1 && bits == 1) {
            std::memcpy(out, l0, static_cast<size_t>((w + 7) / 8));
        } else if (bits == 8) {
            const uint8_t* r = l0;
            const uint8_t* g = l0 + bpl;
            const uint8_t* b = l0 + 2 * bpl;
            for (int32_t x = 0; x < w; ++x, out += 3) {
                out[0] = b[x];
                out[1] = g[x];
                out[2] = r[x];
            }
            if (alpha) std::memcpy(alpha->Scanline(y), l0 + 3 * bpl, size_t(w));
        } else {
            // Planes of 1 bit (EGA style): plane k gives bit k of an index into the header palette.
            for (int32_t x = 0; x < w; ++x, out += 3) {
                const int32_t byte = x >> 3, shift = 7 - (x & 7);
                int32_t idx = 0;
                for (int32_t k = 0; k < planes; ++k) idx |= ((l0[int64_t(k) * bpl + byte] >> shift) & 1) << k;
                const TRGB& c = palette16[idx];
                out[0] = c.b;
                out[1] = c.g;
                out[2] = c.r;
            }
        }
    }
    finishAlpha();
}

// The page table: 32-bit offsets after the magic, ended by a 0 entry or after 1024 entries.
std::vector<int64_t> ReadPageTable(TStream& stream) {
    std::vector<int64_t> offsets;
    uint8_t b[4];
    for (int32_t i = 0; i < kDcxMaxPages; ++i) {
        if (stream.Read(b, 4) != 4) break;
        const uint32_t off = Le32(b);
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
    uint8_t b[4];
    bool ok = Stream.Read(b, 4) == 4 && Le32(b) == kDcxMagic;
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
