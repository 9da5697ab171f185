#include "imageio/pxtgafil.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/classes/allocgate.h"
#include "platform/classes/encoding.h"
#include "platform/graphics/channelwiden.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

constexpr int32_t kBufferSize = 8192;
constexpr int64_t kFooterSize = 26;
constexpr int64_t kExtensionSize = 495;

bool KnownImageType(uint8_t t) {
    return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11;
}
bool KnownDepth(uint8_t d) {
    return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32;
}

// Reads through a buffer of its own, refilled with at most 8192 bytes; past the end of the stream
// every byte is 0 and Exhausted() becomes true.
class TTGAReader {
public:
    explicit TTGAReader(TStream& s) : stream_(s) {}
    uint8_t Byte() {
        if (pos_ >= fill_ && !Fill()) return 0;
        return buf_[pos_++];
    }
    uint16_t Word() {
        const uint8_t lo = Byte();
        const uint8_t hi = Byte();
        return static_cast<uint16_t>(lo | (hi << 8));
    }
    void Bytes(uint8_t* dst, int64_t n) {
        while (n > 0) {
            if (pos_ >= fill_ && !Fill()) {
                std::memset(dst, 0, static_cast<size_t>(n));
                return;
            }
            const int64_t take = std::min<int64_t>(n, fill_ - pos_);
            std::memcpy(dst, buf_ + pos_, static_cast<size_t>(take));
            pos_ += static_cast<int32_t>(take);
            dst += take;
            n -= take;
        }
    }
    void Skip(int64_t n) {
        const int64_t inBuf = std::min<int64_t>(n, fill_ - pos_);
        pos_ += static_cast<int32_t>(inBuf);
        n -= inBuf;
        if (n > 0) {
            const int64_t left = stream_.Remaining();
            if (n > left) exhausted_ = true;
            stream_.Seek(std::min(n, left), soCurrent);
        }
    }
    bool Exhausted() const { return exhausted_; }

private:
    bool Fill() {
        const int64_t left = stream_.Remaining();
        const int64_t want = std::min<int64_t>(kBufferSize, left);
        fill_ = want > 0 ? static_cast<int32_t>(stream_.Read(buf_, want)) : 0;
        pos_ = 0;
        if (fill_ <= 0) {
            fill_ = 0;
            exhausted_ = true;
            return false;
        }
        return true;
    }
    TStream& stream_;
    uint8_t buf_[kBufferSize];
    int32_t fill_ = 0;
    int32_t pos_ = 0;
    bool exhausted_ = false;
};

// Days since 1899-12-30 (the class library's date-time) of a valid civil date; false otherwise.
bool TryEncodeDateTime(int y, int m, int d, int hh, int mm, int ss, double& out) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int dim = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > dim) return false;
    if (hh > 23 || mm > 59 || ss > 59) return false;
    // Days from the civil date (H. Hinnant's days_from_civil), shifted to the 1899-12-30 epoch.
    const int yy = y - (m <= 2 ? 1 : 0);
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days1970 = int64_t(era) * 146097 + doe - 719468;
    const int64_t days1899 = days1970 + 25569;
    out = static_cast<double>(days1899) + (hh * 3600 + mm * 60 + ss) / 86400.0;
    return true;
}

double Today() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    double v = 0;
    TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0, v);
    return v;
}

std::string ZeroTerminated(const uint8_t* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n] != 0) ++n;
    return DecodeText(std::string_view(reinterpret_cast<const char*>(p), n));
}

struct TTGAState {
    TTGAHeader h;
    // A 16-bit gray picture stores gray in its low byte and alpha in its high byte.
    bool grayAlpha = false;
    TRGB palette[256];
    uint8_t paletteAlpha[256];
    bool paletteHasAlpha = false;
    // The run-length packet that passed the end of the previous row.
    int32_t carryCount = 0;
    bool carryIsRun = false;
    uint8_t carryValue[4] = {0, 0, 0, 0};  // blue, green, red, alpha (index in [0] at 8 bits)
    int64_t start = 0;
};

// Reads the footer and the extension area (TGA 2.0), then the header, image ID and colour map.
// Returns false for an image type or depth that is not read.
bool TGAReadHeader(TStream& stream, TTGAReader& in, TTGAState& st, TIOParamsVals& params) {
    params.TgaAuthor.clear();
    params.TgaJobName.clear();
    params.TgaDate = Today();
    params.TgaKeyColor = TRGB{};
    params.TgaAspectRatio = 1.0;
    params.TgaGamma = 2.2;
    const int64_t size = stream.GetSize();
    // A stream under 26 bytes (or a picture shorter than the footer) has no footer.
    if (size - st.start >= kFooterSize) {
        uint8_t footer[kFooterSize];
        stream.Seek(size - kFooterSize, soBeginning);
        if (stream.Read(footer, kFooterSize) == kFooterSize && std::memcmp(footer + 8, "TRUEVISION-XFILE.", 18) == 0) {
            const int64_t extOffset = LoadLE32(footer);
            uint8_t ext[kExtensionSize];
            if (extOffset > 0 && st.start + extOffset + kExtensionSize <= size) {
                stream.Seek(st.start + extOffset, soBeginning);
                if (stream.Read(ext, kExtensionSize) == kExtensionSize) {
                    params.TgaAuthor = ZeroTerminated(ext + 2, 41);
                    params.TgaJobName = ZeroTerminated(ext + 379, 41);
                    const int month = LoadLE16(ext + 367), day = LoadLE16(ext + 369), year = LoadLE16(ext + 371);
                    const int hour = LoadLE16(ext + 373), minute = LoadLE16(ext + 375), second = LoadLE16(ext + 377);
                    double dt = 0;
                    if (month != 0 && day != 0 && year != 0 && year < 2500 && month < 13 && day < 32 && hour < 24 &&
                        minute < 60 && second < 60 && TryEncodeDateTime(year, month, day, hour, minute, second, dt))
                        params.TgaDate = dt;
                    params.TgaKeyColor = TRGB{ext[473], ext[472], ext[471]};
                    const int an = LoadLE16(ext + 474), ad = LoadLE16(ext + 476);
                    if (an != 0 && ad != 0) params.TgaAspectRatio = double(an) / ad;
                    const int gn = LoadLE16(ext + 478), gd = LoadLE16(ext + 480);
                    if (gn != 0 && gd != 0) params.TgaGamma = double(gn) / gd;
                }
            }
        }
    }
    stream.Seek(st.start, soBeginning);
    uint8_t raw[18];
    in.Bytes(raw, 18);
    if (in.Exhausted()) return false;
    st.h = TGAParseHeader(raw);
    params.TgaXPos = st.h.XOrigin;
    params.TgaYPos = st.h.YOrigin;
    if (!KnownImageType(st.h.ImageType) || !KnownDepth(st.h.PixelDepth)) return false;
    std::string id(st.h.IdLength, '\0');
    in.Bytes(reinterpret_cast<uint8_t*>(id.data()), st.h.IdLength);
    params.TgaImageId = DecodeText(std::string_view(id.data(), strnlen(id.data(), id.size())));
    // The colour cube 3-3-2 stands for entries that the map does not give.
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b)
                st.palette[r * 32 + g * 4 + b] =
                    CreateRGB(static_cast<uint8_t>((r + 1) * 32 - 4), static_cast<uint8_t>((g + 1) * 32 - 4),
                              static_cast<uint8_t>((b + 1) * 64 - 4));
    if (st.h.ColorMapType == 1) {
        const int32_t es = st.h.MapEntrySize;
        for (int32_t i = 0; i < st.h.MapLength; ++i) {
            TRGB c{};
            uint8_t a = 255;
            if (es == 15 || es == 16) {
                const uint16_t w = in.Word();
                c = CreateRGB(WidenChannel(w >> 10, 5), WidenChannel(w >> 5, 5), WidenChannel(w, 5));
            } else if (es == 24) {
                c.b = in.Byte();
                c.g = in.Byte();
                c.r = in.Byte();
            } else if (es == 32) {
                c.b = in.Byte();
                c.g = in.Byte();
                c.r = in.Byte();
                a = in.Byte();
            } else {
                // Entries of another size are skipped whole so that the pixels start where they do.
                in.Skip(int64_t(st.h.MapLength - i) * ((es + 7) / 8));
                break;
            }
            const int32_t idx = st.h.MapFirst + i;
            if (idx <= 255) {
                st.palette[idx] = c;
                if (es == 32) st.paletteAlpha[idx] = a;
            }
        }
        if (es == 32) st.paletteHasAlpha = true;
        const int32_t n = std::min<int32_t>(st.h.MapLength, 256);
        params.ColorMap.assign(st.palette, st.palette + n);
        params.ColorMapCount = n;
        params.TgaGrayLevel = false;
    } else {
        if (st.h.PixelDepth == 8) {
            for (int i = 0; i < 256; ++i) st.palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
            params.TgaGrayLevel = true;
        } else if (st.h.PixelDepth == 1) {
            st.palette[0] = TRGB{0, 0, 0};
            st.palette[1] = TRGB{255, 255, 255};
        }
    }
    params.TgaCompressed = st.h.ImageType >= 9;
    return true;
}

// One pixel value from the stream: blue, green, red, alpha (the index in [0] at 1 and 8 bits).
inline void ReadValue(TTGAReader& in, const TTGAState& st, int32_t depth, uint8_t v[4]) {
    switch (depth) {
        case 8:
        case 1:
            v[0] = in.Byte();
            break;
        case 16: {
            const uint16_t w = in.Word();
            if (st.grayAlpha) {
                v[0] = v[1] = v[2] = static_cast<uint8_t>(w & 0xFF);
                v[3] = static_cast<uint8_t>(w >> 8);
                break;
            }
            v[0] = WidenChannel(w, 5);
            v[1] = WidenChannel(w >> 5, 5);
            v[2] = WidenChannel(w >> 10, 5);
            v[3] = 255;
            break;
        }
        case 24:
            v[0] = in.Byte();
            v[1] = in.Byte();
            v[2] = in.Byte();
            v[3] = 255;
            break;
        default:
            v[0] = in.Byte();
            v[1] = in.Byte();
            v[2] = in.Byte();
            v[3] = in.Byte();
            break;
    }
}

// Stores value v as pixel x of the row (and of the alpha row when one is kept).
inline void PutValue(const TTGAState& st, int32_t depth, const uint8_t v[4], uint8_t* row, uint8_t* alpha, int32_t x) {
    if (depth == 1) {
        row[x] = v[0];
        return;
    }
    uint8_t* p = row + int64_t(x) * 3;
    if (depth == 8) {
        const TRGB& c = st.palette[v[0]];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        if (alpha && st.paletteHasAlpha) alpha[x] = st.paletteAlpha[v[0]];
        return;
    }
    p[0] = v[0];
    p[1] = v[1];
    p[2] = v[2];
    if (alpha && (depth == 32 || st.grayAlpha)) alpha[x] = v[3];
}

// Decodes one stored row: n values (pixels, or bytes of a 1-bit row).
void TGAReadRow(TTGAReader& in, TTGAState& st, uint8_t* row, uint8_t* alpha, int32_t n) {
    const int32_t depth = st.h.PixelDepth;
    uint8_t v[4] = {0, 0, 0, 255};
    if (st.h.ImageType < 9) {
        if (depth == 24 && alpha == nullptr) {
            in.Bytes(row, int64_t(n) * 3);
            return;
        }
        if (depth == 1) {
            in.Bytes(row, n);
            return;
        }
        for (int32_t x = 0; x < n; ++x) {
            ReadValue(in, st, depth, v);
            PutValue(st, depth, v, row, alpha, x);
        }
        return;
    }
    int32_t x = 0;
    while (x < n) {
        if (st.carryCount == 0) {
            const uint8_t h = in.Byte();
            if (in.Exhausted()) return;
            st.carryCount = (h & 0x7F) + 1;
            st.carryIsRun = (h & 0x80) != 0;
            if (st.carryIsRun) ReadValue(in, st, depth, st.carryValue);
        }
        const int32_t take = std::min(st.carryCount, n - x);
        if (st.carryIsRun) {
            for (int32_t i = 0; i < take; ++i) PutValue(st, depth, st.carryValue, row, alpha, x + i);
        } else {
            for (int32_t i = 0; i < take; ++i) {
                ReadValue(in, st, depth, v);
                PutValue(st, depth, v, row, alpha, x + i);
            }
        }
        x += take;
        st.carryCount -= take;
    }
}

// Reverses a row stored right to left: whole pixels, their alpha, or the bits of a 1-bit row.
void TGAMirrorRow(uint8_t* row, uint8_t* alpha, int32_t width, int32_t depth) {
    if (depth == 1) {
        auto bit = [row](int32_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; };
        for (int32_t i = 0, j = width - 1; i < j; ++i, --j) {
            const int bi = bit(i), bj = bit(j);
            if (bi == bj) continue;
            row[i >> 3] = static_cast<uint8_t>(row[i >> 3] ^ (0x80 >> (i & 7)));
            row[j >> 3] = static_cast<uint8_t>(row[j >> 3] ^ (0x80 >> (j & 7)));
        }
        return;
    }
    for (int32_t i = 0, j = width - 1; i < j; ++i, --j) {
        std::swap(row[i * 3 + 0], row[j * 3 + 0]);
        std::swap(row[i * 3 + 1], row[j * 3 + 1]);
        std::swap(row[i * 3 + 2], row[j * 3 + 2]);
    }
    if (alpha) std::reverse(alpha, alpha + width);
}

}  // namespace

TTGAHeader TGAParseHeader(const uint8_t* h) {
    TTGAHeader r;
    r.IdLength = h[0];
    r.ColorMapType = h[1];
    r.ImageType = h[2];
    r.MapFirst = LoadLE16(h + 3);
    r.MapLength = LoadLE16(h + 5);
    r.MapEntrySize = h[7];
    r.XOrigin = LoadLE16(h + 8);
    r.YOrigin = LoadLE16(h + 10);
    r.Width = LoadLE16(h + 12);
    r.Height = LoadLE16(h + 14);
    r.PixelDepth = h[16];
    r.Descriptor = h[17];
    return r;
}

bool IsTGA(TStream& stream) {
    const int64_t pos = stream.GetPosition();
    uint8_t raw[18];
    const bool ok = stream.Read(raw, 18) == 18;
    stream.Seek(pos, soBeginning);
    if (!ok) return false;
    const TTGAHeader h = TGAParseHeader(raw);
    return KnownImageType(h.ImageType) && KnownDepth(h.PixelDepth) && h.ColorMapType <= 1 && h.Width > 0 &&
           h.Height > 0;
}

void TGAReadStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRecord& progress,
                   bool headerOnly, std::unique_ptr<TPXMask>& alphaMask, bool ignoreAlpha) {
    auto st = std::make_unique<TTGAState>();
    std::memset(st->paletteAlpha, 255, sizeof st->paletteAlpha);
    st->start = stream.GetPosition();
    TTGAReader in(stream);
    if (!TGAReadHeader(stream, in, *st, params)) {
        progress.Abort("no valid Targa header");
        return;
    }
    const TTGAHeader& h = st->h;
    const int32_t width = h.Width, height = h.Height, depth = h.PixelDepth;
    st->grayAlpha = depth == 16 && (h.ImageType == 3 || h.ImageType == 11);
    params.Width = width;
    params.Height = height;
    params.SetDpiX(DefaultDpiX);
    params.SetDpiY(DefaultDpiY);
    switch (depth) {
        case 1:
            params.BitsPerSample = 1;
            params.SamplesPerPixel = 1;
            break;
        case 8:
            params.BitsPerSample = 8;
            params.SamplesPerPixel = 1;
            break;
        case 16:
            params.BitsPerSample = st->grayAlpha ? 8 : 5;
            params.SamplesPerPixel = st->grayAlpha ? 2 : 3;
            break;
        case 24:
            params.BitsPerSample = 8;
            params.SamplesPerPixel = 3;
            break;
        case 32:
            params.BitsPerSample = 8;
            params.SamplesPerPixel = 4;
            break;
        default:
            break;
    }
    if (headerOnly || width == 0 || height == 0) return;
    if (!WithinPixelBudget(width, height)) {
        progress.Abortf("%d x %d pixels exceed the pixel budget", int(width), int(height));
        return;
    }
    // The stream must be able to hold the pixels, even at the best run-length ratio (128 pixels
    // from a header and one value): a short file claiming a huge picture allocates nothing.
    const int64_t valueBytes = depth <= 8 ? 1 : depth / 8;
    const int64_t values = int64_t(depth == 1 ? (width + 7) / 8 : (depth == 4 ? (width + 1) / 2 : width)) * height;
    const int64_t left = stream.GetSize() - st->start;
    const int64_t maxValues = h.ImageType >= 9 ? (left / (1 + valueBytes) + 1) * 128 : left / valueBytes + 1;
    if (values > maxValues) {
        progress.Abortf("%lld bytes of data for %d x %d pixels", static_cast<long long>(left), int(width), int(height));
        return;
    }
    progress.Per1 = 100.0 / height;
    progress.Value = 0;
    bitmap.Allocate(width, height, depth == 1 ? px1Bit : px24RGB);
    if (depth == 4) return;  // 4-bit pictures pass the probe but are not decoded
    std::vector<uint8_t> alphaRow;
    if (!ignoreAlpha && (depth == 32 || h.MapEntrySize == 32 || st->grayAlpha)) {
        if (!alphaMask) alphaMask = std::make_unique<TPXMask>();
        alphaMask->Allocate(width, height, 8);
        alphaMask->Fill(255);
        alphaMask->Full = false;
        alphaRow.assign(static_cast<size_t>(width), 255);
    }
    uint8_t* alpha = alphaRow.empty() ? nullptr : alphaRow.data();
    const bool topDown = (h.Descriptor & 0x20) != 0;
    const bool rightToLeft = (h.Descriptor & 0x10) != 0;
    const int32_t n = depth == 1 ? (width + 7) / 8 : width;
    for (int32_t i = 0; i < height; ++i) {
        const int32_t y = topDown ? i : height - 1 - i;
        uint8_t* row = bitmap.GetScanline(y);
        TGAReadRow(in, *st, row, alpha, n);
        if (rightToLeft) TGAMirrorRow(row, alpha, width, depth);
        if (alpha) std::memcpy(alphaMask->Scanline(y), alpha, static_cast<size_t>(width));
        ++progress.Value;
        progress.Report(static_cast<int32_t>(progress.Value * progress.Per1));
        // A picture cut short keeps the rows read so far and reports the failure.
        if (in.Exhausted()) {
            progress.Abortf("truncated in row %d at byte %lld", int(progress.Value),
                            static_cast<long long>(stream.GetPosition() - st->start));
            break;
        }
        if (progress.Aborted()) break;
    }
    if (alphaMask) {
        alphaMask->SyncFull();
        if (alphaMask->Full) alphaMask.reset();
    }
}

}  // namespace zv
