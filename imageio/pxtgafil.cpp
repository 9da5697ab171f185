#include "imageio/pxtgafil.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"
#include "platform/classes/encoding.h"
#include "platform/graphics/channelwiden.h"

namespace zv {

namespace {

constexpr int32_t kBufferSize = 8192;
constexpr int64_t kHeaderSize = 18;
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
    // Copies n bytes into dst; those past the end of the stream are 0. Answers how many came.
    int64_t Bytes(uint8_t* dst, int64_t n) {
        int64_t got = 0;
        while (got < n) {
            if (pos_ >= fill_ && !Fill()) {
                std::memset(dst + got, 0, static_cast<size_t>(n - got));
                break;
            }
            const int64_t take = std::min<int64_t>(n - got, fill_ - pos_);
            std::memcpy(dst + got, buf_ + pos_, static_cast<size_t>(take));
            pos_ += static_cast<int32_t>(take);
            got += take;
        }
        return got;
    }
    // Passes over n bytes; answers how many the stream held.
    int64_t Skip(int64_t n) {
        const int64_t inBuf = std::min<int64_t>(n, fill_ - pos_);
        pos_ += static_cast<int32_t>(inBuf);
        const int64_t rest = n - inBuf;
        if (rest <= 0) return n;
        const int64_t left = stream_.Remaining();
        if (rest > left) exhausted_ = true;
        stream_.Seek(std::min(rest, left), soCurrent);
        return inBuf + std::min(rest, left);
    }
    // Decodes run-length packets into dst until its len bytes are full or the stream ends; answers
    // the bytes written.
    int64_t Unpack(uint8_t* dst, int64_t len, int32_t pixelBytes, TTGARunState& runs) {
        int64_t written = 0;
        bool ended = false;
        for (;;) {
            const TRunLengthResult r =
                TGAUnpackRuns(buf_ + pos_, fill_ - pos_, dst + written, len - written, pixelBytes, runs);
            pos_ += static_cast<int32_t>(r.Consumed);
            written += r.Written;
            if (written >= len || pos_ < fill_) break;
            if (!Fill()) {
                ended = true;
                break;
            }
        }
        if (ended && runs.Left > 0) {
            // The stream ended inside a packet: what is missing of it reads as zero bytes, as every
            // read past the end does, and the packet is written as far as the row goes.
            static const uint8_t kZeros[128 * 4] = {};
            const int64_t missing = runs.Run ? pixelBytes - runs.ValueFill : runs.Left;
            written += TGAUnpackRuns(kZeros, missing, dst + written, len - written, pixelBytes, runs).Written;
        }
        return written;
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

std::string ZeroTerminated(std::span<const uint8_t> field) {
    size_t n = 0;
    while (n < field.size() && field[n] != 0) ++n;
    return DecodeText(std::string_view(reinterpret_cast<const char*>(field.data()), n));
}

struct TTGAState {
    TTGAHeader h;
    // A 16-bit gray picture stores gray in its low byte and alpha in its high byte.
    bool grayAlpha = false;
    TRGB palette[256];
    uint8_t paletteAlpha[256];
    bool paletteHasAlpha = false;
    // The run-length packet that passed the end of the previous row.
    TTGARunState runs;
    int64_t start = 0;
};

// ---- the header and the records after it

// The extension area's defaults, then its fields when the stream ends in a version-2 footer.
void ReadExtensionArea(TStream& stream, const TTGAState& st, TIOParamsVals& params) {
    params.TgaAuthor.clear();
    params.TgaJobName.clear();
    params.TgaDate = Today();
    params.TgaKeyColor = TRGB{};
    params.TgaAspectRatio = 1.0;
    params.TgaGamma = 2.2;
    const int64_t size = stream.GetSize();
    // A stream under 26 bytes (or a picture shorter than the footer) has no footer.
    if (size - st.start < kFooterSize) return;
    stream.Seek(size - kFooterSize, soBeginning);
    const TLEStreamRecord footer(stream, kFooterSize);
    if (!footer.Complete() || footer.Text(8, 18) != std::string_view("TRUEVISION-XFILE.", 18)) return;
    const int64_t extOffset = footer.U32(0);
    if (extOffset <= 0 || st.start + extOffset + kExtensionSize > size) return;
    stream.Seek(st.start + extOffset, soBeginning);
    const TLEStreamRecord ext(stream, kExtensionSize);
    if (!ext.Complete()) return;
    params.TgaAuthor = ZeroTerminated(ext.Bytes(2, 41));
    params.TgaJobName = ZeroTerminated(ext.Bytes(379, 41));
    const int month = ext.U16(367), day = ext.U16(369), year = ext.U16(371);
    const int hour = ext.U16(373), minute = ext.U16(375), second = ext.U16(377);
    double dt = 0;
    if (month != 0 && day != 0 && year != 0 && year < 2500 && month < 13 && day < 32 && hour < 24 && minute < 60 &&
        second < 60 && TryEncodeDateTime(year, month, day, hour, minute, second, dt))
        params.TgaDate = dt;
    params.TgaKeyColor = TRGB{ext.U8(473), ext.U8(472), ext.U8(471)};
    const int an = ext.U16(474), ad = ext.U16(476);
    if (an != 0 && ad != 0) params.TgaAspectRatio = double(an) / ad;
    const int gn = ext.U16(478), gd = ext.U16(480);
    if (gn != 0 && gd != 0) params.TgaGamma = double(gn) / gd;
}

// The 18-byte header through the reader's buffer; false (aborted) when it is cut short or names an
// image type or depth that is not read.
bool ReadHeaderRecord(TTGAReader& in, TTGAState& st, TIOParamsVals& params, TPXProgressRecord& progress) {
    uint8_t raw[kHeaderSize];
    const int64_t got = in.Bytes(raw, kHeaderSize);
    if (got < kHeaderSize) {
        progress.Abortf("truncated in the header at byte %lld", static_cast<long long>(got));
        return false;
    }
    st.h = TGAParseHeader(raw);
    params.TgaXPos = st.h.XOrigin;
    params.TgaYPos = st.h.YOrigin;
    if (!KnownImageType(st.h.ImageType)) return progress.Abortf("image type %d is not read", st.h.ImageType), false;
    if (!KnownDepth(st.h.PixelDepth)) return progress.Abortf("pixel depth %d is not read", st.h.PixelDepth), false;
    return true;
}

// The image ID after the header; false (aborted) when the stream ends inside it.
bool ReadImageId(TTGAReader& in, const TTGAState& st, TIOParamsVals& params, TPXProgressRecord& progress) {
    std::string id(st.h.IdLength, '\0');
    const int64_t got = in.Bytes(reinterpret_cast<uint8_t*>(id.data()), st.h.IdLength);
    if (got < st.h.IdLength) {
        progress.Abortf("truncated in the image ID at byte %lld", static_cast<long long>(kHeaderSize + got));
        return false;
    }
    params.TgaImageId = DecodeText(std::string_view(id.data(), strnlen(id.data(), id.size())));
    return true;
}

// The colour cube 3-3-2 stands for entries that the map does not give.
void SetColorCubePalette(TTGAState& st) {
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b)
                st.palette[r * 32 + g * 4 + b] =
                    CreateRGB(static_cast<uint8_t>((r + 1) * 32 - 4), static_cast<uint8_t>((g + 1) * 32 - 4),
                              static_cast<uint8_t>((b + 1) * 64 - 4));
}

// Stores the map's entries at their palette indexes (those up to 255).
void TakeColorMap(const TLEByteReader& map, TTGAState& st) {
    const int32_t es = st.h.MapEntrySize;
    const uint64_t size = uint64_t(es + 7) / 8;
    for (int32_t i = 0; i < st.h.MapLength && st.h.MapFirst + i <= 255; ++i) {
        const uint64_t at = uint64_t(i) * size;
        const int32_t idx = st.h.MapFirst + i;
        if (es == 15 || es == 16) {
            const uint16_t w = map.U16(at);
            st.palette[idx] = CreateRGB(WidenChannel(w >> 10, 5), WidenChannel(w >> 5, 5), WidenChannel(w, 5));
        } else {
            st.palette[idx] = CreateRGB(map.U8(at + 2), map.U8(at + 1), map.U8(at));
            if (es == 32) st.paletteAlpha[idx] = map.U8(at + 3);
        }
    }
    if (es == 32) st.paletteHasAlpha = true;
}

// The colour map, or the gray and black-and-white palettes of pictures without one; false (aborted)
// when the stream ends inside the map. Entries of a size that is not read are passed over whole, so
// that the pixels start where they do.
bool ReadColorMap(TTGAReader& in, TTGAState& st, TIOParamsVals& params, TPXProgressRecord& progress) {
    SetColorCubePalette(st);
    if (st.h.ColorMapType != 1) {
        if (st.h.PixelDepth == 8) {
            for (int i = 0; i < 256; ++i) st.palette[i] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
            params.TgaGrayLevel = true;
        } else if (st.h.PixelDepth == 1) {
            st.palette[0] = TRGB{0, 0, 0};
            st.palette[1] = TRGB{255, 255, 255};
        }
        return true;
    }
    const int32_t es = st.h.MapEntrySize;
    const int64_t bytes = int64_t(st.h.MapLength) * ((es + 7) / 8);
    const int64_t at = kHeaderSize + st.h.IdLength;
    const bool read = es == 15 || es == 16 || es == 24 || es == 32;
    std::vector<uint8_t> map(read ? static_cast<size_t>(bytes) : 0);
    const int64_t got = read ? in.Bytes(map.data(), bytes) : in.Skip(bytes);
    if (got < bytes) {
        progress.Abortf("truncated in the colour map at byte %lld", static_cast<long long>(at + got));
        return false;
    }
    if (read) TakeColorMap(TLEByteReader(map.data(), map.size()), st);
    const int32_t n = std::min<int32_t>(st.h.MapLength, 256);
    params.ColorMap.assign(st.palette, st.palette + n);
    params.ColorMapCount = n;
    params.TgaGrayLevel = false;
    return true;
}

// Reads the footer and the extension area (TGA 2.0), then the header, image ID and colour map.
// Returns false (aborted, with the reason) when the picture is not read.
bool TGAReadHeader(TStream& stream, TTGAReader& in, TTGAState& st, TIOParamsVals& params, TPXProgressRecord& progress) {
    ReadExtensionArea(stream, st, params);
    stream.Seek(st.start, soBeginning);
    if (!ReadHeaderRecord(in, st, params, progress) || !ReadImageId(in, st, params, progress) ||
        !ReadColorMap(in, st, params, progress))
        return false;
    params.TgaCompressed = st.h.ImageType >= 9;
    return true;
}

// ---- the pixels

// Fills the record's size, resolution and sample layout from the header.
void FillRecord(TTGAState& st, TIOParamsVals& params) {
    const TTGAHeader& h = st.h;
    st.grayAlpha = h.PixelDepth == 16 && (h.ImageType == 3 || h.ImageType == 11);
    params.Width = h.Width;
    params.Height = h.Height;
    params.SetDpiX(DefaultDpiX);
    params.SetDpiY(DefaultDpiY);
    switch (h.PixelDepth) {
        case 1:
            params.BitsPerSample = 1;
            params.SamplesPerPixel = 1;
            break;
        case 8:
            params.BitsPerSample = 8;
            params.SamplesPerPixel = 1;
            break;
        case 16:
            params.BitsPerSample = st.grayAlpha ? 8 : 5;
            params.SamplesPerPixel = st.grayAlpha ? 2 : 3;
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
}

// Refuses a picture beyond the pixel budget or beyond what the stream could hold, even at the best
// run-length ratio (128 pixels from a header and one value), so that a short file claiming a huge
// picture allocates nothing; false (aborted) then.
bool CheckPictureSize(TStream& stream, const TTGAState& st, TPXProgressRecord& progress) {
    const int32_t width = st.h.Width, height = st.h.Height, depth = st.h.PixelDepth;
    if (!WithinPixelBudget(width, height, progress.Limits())) {
        progress.Abortf("%d x %d pixels exceed the pixel budget", int(width), int(height));
        return false;
    }
    const int64_t valueBytes = depth <= 8 ? 1 : depth / 8;
    const int64_t values = int64_t(depth == 1 ? (width + 7) / 8 : (depth == 4 ? (width + 1) / 2 : width)) * height;
    const int64_t left = stream.GetSize() - st.start;
    const int64_t maxValues = st.h.ImageType >= 9 ? (left / (1 + valueBytes) + 1) * 128 : left / valueBytes + 1;
    if (values > maxValues) {
        progress.Abortf("%lld bytes of data for %d x %d pixels", static_cast<long long>(left), int(width), int(height));
        return false;
    }
    return true;
}

// Converts count stored values of 8, 16 or 32 bits to the row's blue, green, red (and the alpha row
// when one is kept).
void TGAConvertRow(const TTGAState& st, const uint8_t* raw, int64_t count, uint8_t* row, uint8_t* alpha) {
    switch (st.h.PixelDepth) {
        case 8:
            for (int64_t x = 0; x < count; ++x) {
                const TRGB& c = st.palette[raw[x]];
                row[3 * x] = c.b;
                row[3 * x + 1] = c.g;
                row[3 * x + 2] = c.r;
                if (alpha && st.paletteHasAlpha) alpha[x] = st.paletteAlpha[raw[x]];
            }
            break;
        case 16:
            for (int64_t x = 0; x < count; ++x) {
                const uint16_t w = LoadLE16(raw + 2 * x);
                uint8_t* p = row + 3 * x;
                if (st.grayAlpha) {
                    p[0] = p[1] = p[2] = static_cast<uint8_t>(w & 0xFF);
                    if (alpha) alpha[x] = static_cast<uint8_t>(w >> 8);
                    continue;
                }
                p[0] = WidenChannel(w, 5);
                p[1] = WidenChannel(w >> 5, 5);
                p[2] = WidenChannel(w >> 10, 5);
            }
            break;
        case 32:
            for (int64_t x = 0; x < count; ++x) {
                std::memcpy(row + 3 * x, raw + 4 * x, 3);
                if (alpha) alpha[x] = raw[4 * x + 3];
            }
            break;
        default:
            break;
    }
}

// Decodes one stored row into the buffer row: its values are unpacked (or copied) into raw, which
// is the row itself where the stored bytes are the buffer's (1 and 24 bits), and converted from
// there. Values the stream did not hold are 0; a run-length row the stream ends in keeps the values
// after the packet it ended in as they were.
void TGAReadRow(TTGAReader& in, TTGAState& st, uint8_t* row, uint8_t* alpha, uint8_t* scratch, int32_t n) {
    const int32_t depth = st.h.PixelDepth;
    const int32_t valueBytes = depth <= 8 ? 1 : depth / 8;
    uint8_t* raw = depth == 1 || depth == 24 ? row : scratch;
    int64_t bytes = int64_t(n) * valueBytes;
    if (st.h.ImageType < 9)
        in.Bytes(raw, bytes);
    else
        bytes = in.Unpack(raw, bytes, valueBytes, st.runs);
    if (raw != row) TGAConvertRow(st, raw, bytes / valueBytes, row, alpha);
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

// Decodes the rows in their stored order into the buffer (and the alpha mask when one is kept),
// reporting progress; a picture cut short keeps the rows read so far and reports the failure.
void TGAReadRows(TStream& stream, TTGAReader& in, TTGAState& st, TPXBitmap& bitmap, TPXMask* alphaMask,
                 TPXProgressRecord& progress) {
    const TTGAHeader& h = st.h;
    const int32_t width = h.Width, height = h.Height, depth = h.PixelDepth;
    std::vector<uint8_t> alphaRow;
    if (alphaMask) alphaRow.assign(static_cast<size_t>(width), 255);
    uint8_t* alpha = alphaRow.empty() ? nullptr : alphaRow.data();
    std::vector<uint8_t> scratch(depth == 1 || depth == 24 ? 0 : size_t(width) * size_t(depth / 8));
    const bool topDown = (h.Descriptor & 0x20) != 0;
    const bool rightToLeft = (h.Descriptor & 0x10) != 0;
    const int32_t n = depth == 1 ? (width + 7) / 8 : width;
    for (int32_t i = 0; i < height; ++i) {
        const int32_t y = topDown ? i : height - 1 - i;
        uint8_t* row = bitmap.GetScanline(y);
        TGAReadRow(in, st, row, alpha, scratch.data(), n);
        if (rightToLeft) TGAMirrorRow(row, alpha, width, depth);
        if (alpha) std::memcpy(alphaMask->Scanline(y), alpha, static_cast<size_t>(width));
        ++progress.Value;
        progress.Report(static_cast<int32_t>(progress.Value * progress.Per1));
        if (in.Exhausted()) {
            progress.Abortf("truncated in row %d at byte %lld", int(progress.Value),
                            static_cast<long long>(stream.GetPosition() - st.start));
            break;
        }
        if (progress.Aborted()) break;
    }
}

}  // namespace

TTGAHeader TGAParseHeader(const uint8_t* Header) {
    const TLEByteReader h(Header, kHeaderSize);
    TTGAHeader r;
    r.IdLength = h.U8(0);
    r.ColorMapType = h.U8(1);
    r.ImageType = h.U8(2);
    r.MapFirst = h.U16(3);
    r.MapLength = h.U16(5);
    r.MapEntrySize = h.U8(7);
    r.XOrigin = h.U16(8);
    r.YOrigin = h.U16(10);
    r.Width = h.U16(12);
    r.Height = h.U16(14);
    r.PixelDepth = h.U8(16);
    r.Descriptor = h.U8(17);
    return r;
}

TRunLengthResult TGAUnpackRuns(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen, int32_t pixelBytes,
                               TTGARunState& state) {
    const int64_t p = std::clamp(pixelBytes, 1, 4);
    const int64_t inEnd = src ? std::max<int64_t>(srcLen, 0) : 0;
    const int64_t outEnd = dst ? std::max<int64_t>(dstLen, 0) : 0;
    int64_t i = 0, o = 0;
    for (;;) {
        if (state.Left == 0) {
            if (o >= outEnd || i >= inEnd) break;
            const uint8_t h = src[i++];
            state.Run = (h & 0x80) != 0;
            state.Left = ((h & 0x7F) + 1) * (state.Run ? 1 : p);
            state.ValueFill = 0;
        }
        if (state.Run) {
            while (state.ValueFill < p && i < inEnd) state.Value[state.ValueFill++] = src[i++];
            // A run that passes the end of the output is cut there; the rest waits in the state.
            const int64_t n = state.ValueFill < p ? 0 : std::min(state.Left, (outEnd - o) / p);
            if (n == 0) break;
            if (p == 1) {
                std::memset(dst + o, state.Value[0], size_t(n));
            } else {
                for (int64_t k = 0; k < n; ++k) std::memcpy(dst + o + k * p, state.Value, size_t(p));
            }
            o += n * p;
            state.Left -= n;
        } else {
            const int64_t n = std::min({state.Left, inEnd - i, outEnd - o});
            if (n == 0) break;
            std::memcpy(dst + o, src + i, size_t(n));
            i += n;
            o += n;
            state.Left -= n;
        }
    }
    return {o, i};
}

bool IsTGA(TStream& stream) {
    const int64_t pos = stream.GetPosition();
    const TLEStreamRecord raw(stream, kHeaderSize);
    stream.Seek(pos, soBeginning);
    if (!raw.Complete()) return false;
    const TTGAHeader h = TGAParseHeader(raw.Data());
    return KnownImageType(h.ImageType) && KnownDepth(h.PixelDepth) && h.ColorMapType <= 1 && h.Width > 0 &&
           h.Height > 0;
}

void TGAReadStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRecord& progress,
                   bool headerOnly, std::unique_ptr<TPXMask>& alphaMask, bool ignoreAlpha) {
    TGAReadStream(stream, bitmap, params, progress, alphaMask,
                  TPXReadOptions{.HeaderOnly = headerOnly, .IgnoreAlpha = ignoreAlpha});
}

void TGAReadStream(TStream& stream, TPXBitmap& bitmap, TIOParamsVals& params, TPXProgressRecord& progress,
                   std::unique_ptr<TPXMask>& alphaMask, const TPXReadOptions& options) {
    auto st = std::make_unique<TTGAState>();
    std::memset(st->paletteAlpha, 255, sizeof st->paletteAlpha);
    st->start = stream.GetPosition();
    TTGAReader in(stream);
    if (!TGAReadHeader(stream, in, *st, params, progress)) return;
    FillRecord(*st, params);
    const TTGAHeader& h = st->h;
    if (options.HeaderOnly || h.Width == 0 || h.Height == 0) return;
    if (!CheckPictureSize(stream, *st, progress)) return;
    progress.Per1 = 100.0 / h.Height;
    progress.Value = 0;
    bitmap.Allocate(h.Width, h.Height, h.PixelDepth == 1 ? px1Bit : px24RGB, progress.Limits());
    if (h.PixelDepth == 4) return;  // 4-bit pictures pass the probe but are not decoded
    TPXMask* mask = nullptr;
    if (!options.IgnoreAlpha && (h.PixelDepth == 32 || h.MapEntrySize == 32 || st->grayAlpha)) {
        if (!alphaMask) alphaMask = std::make_unique<TPXMask>();
        alphaMask->Allocate(h.Width, h.Height, 8, progress.Limits());
        alphaMask->Fill(255);
        alphaMask->Full = false;
        mask = alphaMask.get();
    }
    TGAReadRows(stream, in, *st, bitmap, mask, progress);
    if (alphaMask) {
        alphaMask->SyncFull();
        if (alphaMask->Full) alphaMask.reset();
    }
}

}  // namespace zv
