#include "imageio/pxmfilt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/classes/allocgate.h"
#include "platform/classes/bytereader.h"

namespace zv {

namespace {

bool IsTokenChar(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string Trim(const std::string& s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(a, b - a);
}

// Characters straight from the stream, one read per character (the probe reads only a header).
class DirectSource {
public:
    explicit DirectSource(TStream& s) : s_(s) {}
    int Get() {
        uint8_t c;
        return s_.Read(&c, 1) == 1 ? c : -1;
    }

private:
    TStream& s_;
};

// Characters through a buffer; the stream is put back at the logical position when done, so binary
// pixel data can be read straight from the stream after the header.
class BufferedSource {
public:
    explicit BufferedSource(TStream& s) : s_(s), buf_(65536) {}
    ~BufferedSource() { Sync(); }
    BufferedSource(const BufferedSource&) = delete;
    BufferedSource& operator=(const BufferedSource&) = delete;
    int Get() {
        if (pos_ == len_) {
            pos_ = 0;
            const int64_t n = s_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
            len_ = n > 0 ? static_cast<size_t>(n) : 0;
            if (len_ == 0) return -1;
        }
        return buf_[pos_++];
    }
    // Gives the unread buffered bytes back to the stream.
    void Sync() {
        if (len_ > pos_) s_.Seek(-static_cast<int64_t>(len_ - pos_), soCurrent);
        pos_ = len_ = 0;
    }

private:
    TStream& s_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
};

template <class Source>
std::string NextToken(Source& src) {
    int c = src.Get();
    while (c >= 0 && !IsTokenChar(c) && c != '#') c = src.Get();
    std::string token;
    if (c < 0) return token;
    if (c == '#') {
        std::string text;
        for (c = src.Get(); c >= 0 && c != '\n' && c != '\r'; c = src.Get()) text.push_back(static_cast<char>(c));
        token = "#";
        token += Trim(text);
        return token;
    }
    // The one character that ends a token is consumed with it.
    while (c >= 0 && IsTokenChar(c)) {
        token.push_back(static_cast<char>(c));
        c = src.Get();
    }
    return token;
}

// A decimal token as a number, or fallback when it is not one. Values past the 32-bit range are
// held at its ends, so sizes can be checked without overflow.
int64_t ParseNumber(const std::string& t, int64_t fallback) {
    if (t.empty()) return fallback;
    int64_t v = 0;
    for (char ch : t) {
        if (ch < '0' || ch > '9') return fallback;
        v = std::min<int64_t>(v * 10 + (ch - '0'), int64_t(1) << 40);
    }
    return v;
}

struct Header {
    std::string signature;
    int64_t width = -1;
    int64_t height = -1;
    int64_t maxValue = 1;
};

// A sample scaled to 0..255 by the maximum value (samples above the maximum are held at it).
inline uint8_t Scale(uint32_t v, uint32_t maxValue) {
    if (v > maxValue) v = maxValue;
    if (maxValue == 255) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>(uint64_t(v) * 255 / maxValue);
}

}  // namespace

void ReadPXMToken(TStream& Stream, std::string& Token) {
    DirectSource src(Stream);
    Token = NextToken(src);
}

bool IsPXM(TStream& Stream) {
    const int64_t pos = Stream.GetPosition();
    DirectSource src(Stream);
    std::string signature;
    int64_t width = -1;
    int64_t height = -1;
    int32_t got = 0;
    for (int32_t i = 0; i < 501; ++i) {
        const std::string t = NextToken(src);
        if (t.empty()) break;
        if (t[0] == '#') continue;
        if (got == 0) {
            if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') break;
            signature = t;
        } else if (got == 1) {
            width = ParseNumber(t, -1);
        } else if (got == 2) {
            height = ParseNumber(t, -1);
            if (signature == "P1" || signature == "P4") break;
        } else {
            break;
        }
        ++got;
    }
    Stream.SetPosition(pos);
    return !signature.empty() && width >= 1 && height >= 1;
}

namespace {

// The header's tokens: signature, width, height and (but for bitmaps) the maximum value; comments
// go to the record.
Header ReadHeader(BufferedSource& src, TIOParamsVals& Params) {
    Header h;
    int32_t field = 0;
    for (;;) {
        const std::string t = NextToken(src);
        if (t.empty()) break;
        if (t[0] == '#') {
            Params.PxmComments.Add(t.substr(1));
            continue;
        }
        if (field == 0) {
            h.signature = t;
        } else if (field == 1) {
            h.width = ParseNumber(t, -1);
        } else if (field == 2) {
            h.height = ParseNumber(t, -1);
            if (h.signature == "P1" || h.signature == "P4") break;
        } else {
            h.maxValue = ParseNumber(t, -1);
            break;
        }
        ++field;
    }
    return h;
}

// One PNM being decoded: its kind ('1' to '6'), size and sample range, and the rows' progress.
struct PnmDecode {
    BufferedSource& src;
    TStream& stream;
    TPXBitmap& bitmap;
    TPXProgressRecord& progress;
    char kind = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t maxValue = 0;
    bool wide = false;  // two bytes per binary sample
    bool native48 = false;

    void rowDone() {
        ++progress.Value;
        progress.Report(static_cast<int32_t>(std::trunc(progress.Value * progress.Per1)));
    }
    // The stream ended before the last row: the picture is kept with the rows it has (the others
    // as allocated), and the decode context is told where the data ended.
    void keepShort() { progress.KeepPartialAt(stream.GetPosition(), "truncated in the pixel data"); }
};

void PutGray(uint8_t* row, int32_t x, uint8_t v) {
    row[x * 3] = v;
    row[x * 3 + 1] = v;
    row[x * 3 + 2] = v;
}

// The record's bits per sample and samples per pixel by kind.
void SetSampleFields(TIOParamsVals& Params, char kind, bool wide) {
    const bool gray = kind == '2' || kind == '5';
    const bool bitmap = kind == '1' || kind == '4';
    Params.BitsPerSample = bitmap ? 1 : ((kind == '5' || kind == '6') && wide ? 16 : 8);
    Params.SamplesPerPixel = bitmap || gray ? 1 : 3;
}

// The least number of bytes the samples can take in the file.
int64_t LeastDataBytes(char kind, int32_t width, int32_t height, bool wide) {
    const int64_t bytesPerSample = wide ? 2 : 1;
    switch (kind) {
        case '1':
        case '2':
            return CheckedMul(width, height);
        case '3':
            return CheckedMul(CheckedMul(width, height), 3);
        case '4':
            return CheckedMul((int64_t(width) + 7) / 8, height);
        case '5':
            return CheckedMul(CheckedMul(width, height), bytesPerSample);
        default:
            return CheckedMul(CheckedMul(width, height), 3 * bytesPerSample);
    }
}

// P1: ASCII bits, 1 black.
void DecodePlainBits(PnmDecode& d) {
    int32_t x = 0;
    int32_t y = 0;
    uint8_t* row = d.bitmap.GetScanline(0);
    for (int c = d.src.Get(); c >= 0 && y < d.height; c = d.src.Get()) {
        if (c != '0' && c != '1') continue;
        if (c == '0') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));  // white
        if (++x == d.width) {
            x = 0;
            d.rowDone();
            if (++y < d.height) row = d.bitmap.GetScanline(y);
        }
    }
    if (y < d.height) {
        d.src.Sync();
        d.keepShort();
    }
}

// P2 and P3: ASCII samples.
void DecodePlainSamples(PnmDecode& d) {
    const int32_t samples = d.kind == '2' ? 1 : 3;
    bool ended = false;
    for (int32_t y = 0; y < d.height && !ended; ++y) {
        uint8_t* row = d.bitmap.GetScanline(y);
        for (int32_t x = 0; x < d.width && !ended; ++x) {
            uint8_t v[3] = {};
            for (int32_t s = 0; s < samples; ++s) {
                std::string t = NextToken(d.src);
                while (!t.empty() && t[0] == '#') t = NextToken(d.src);
                if (t.empty()) {
                    ended = true;
                    break;
                }
                v[s] = Scale(static_cast<uint32_t>(std::min<int64_t>(ParseNumber(t, 0), 65535)), d.maxValue);
            }
            if (ended) break;
            if (samples == 1) {
                PutGray(row, x, v[0]);
            } else {
                row[x * 3] = v[2];
                row[x * 3 + 1] = v[1];
                row[x * 3 + 2] = v[0];
            }
        }
        if (!ended) d.rowDone();
    }
    if (ended) {
        d.src.Sync();
        d.keepShort();
    }
}

// P4: packed bits, 1 black in the file and white in the buffer.
void DecodeRawBits(PnmDecode& d) {
    const int64_t rowBytes = (int64_t(d.width) + 7) / 8;
    for (int32_t y = 0; y < d.height; ++y) {
        const int64_t got = d.stream.Read(d.bitmap.GetScanline(y), rowBytes);
        if (got < rowBytes) {
            d.keepShort();
            if (got <= 0) break;
        }
        d.rowDone();
        if (got < rowBytes) break;
    }
    for (int32_t y = 0; y < d.height; ++y) {
        uint8_t* row = d.bitmap.GetScanline(y);
        for (int32_t i = 0; i < d.bitmap.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
    }
}

// One row of binary samples (big-endian words when wide) to the buffer's row.
void StoreRawRow(const PnmDecode& d, const uint8_t* line, int64_t rowBytes, int32_t samples, uint8_t* row) {
    if (d.native48) {
        // Big-endian words become host (little-endian) words in place.
        for (int64_t i = 0; i + 1 < rowBytes; i += 2) {
            row[i] = line[i + 1];
            row[i + 1] = line[i];
        }
    } else if (samples == 1) {
        for (int32_t x = 0; x < d.width; ++x) {
            const uint32_t v = d.wide ? LoadBE16(line + size_t(x) * 2) : line[size_t(x)];
            PutGray(row, x, Scale(v, d.maxValue));
        }
    } else {
        for (int32_t x = 0; x < d.width; ++x) {
            uint8_t rgb[3];
            for (int32_t s = 0; s < 3; ++s) {
                if (!d.wide) {
                    rgb[s] = Scale(line[size_t(x) * 3 + s], d.maxValue);
                } else {
                    const uint32_t v = LoadBE16(line + (size_t(x) * 3 + s) * 2);
                    // At the full 16-bit range the high byte is the 8-bit sample.
                    rgb[s] = d.maxValue == 65535 ? static_cast<uint8_t>(v >> 8) : Scale(v, d.maxValue);
                }
            }
            row[x * 3] = rgb[2];
            row[x * 3 + 1] = rgb[1];
            row[x * 3 + 2] = rgb[0];
        }
    }
}

// P5 and P6: binary samples, a row per read.
void DecodeRawSamples(PnmDecode& d) {
    const int32_t samples = d.kind == '5' ? 1 : 3;
    const int64_t rowBytes = int64_t(d.width) * samples * (d.wide ? 2 : 1);
    std::vector<uint8_t> line = AllocateBytes(rowBytes);
    for (int32_t y = 0; y < d.height; ++y) {
        const int64_t got = d.stream.Read(line.data(), rowBytes);
        if (got < rowBytes) d.keepShort();
        if (got <= 0) break;
        // The samples past the cut read 0, not the row before.
        if (got < rowBytes) std::memset(line.data() + got, 0, size_t(rowBytes - got));
        StoreRawRow(d, line.data(), rowBytes, samples, d.bitmap.GetScanline(y));
        d.rowDone();
        if (got < rowBytes) break;
    }
}

}  // namespace

void PXMReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly) {
    Params.PxmComments.Clear();
    BufferedSource src(Stream);
    const Header h = ReadHeader(src, Params);
    src.Sync();

    const std::string& sig = h.signature;
    const bool known = sig.size() == 2 && sig[0] == 'P' && sig[1] >= '1' && sig[1] <= '6';
    // A maximum outside 1..65535 cannot scale samples (and 0 would divide by zero).
    if (!known) return Progress.Abort("no P1 to P6 signature");
    if (h.width < 1 || h.height < 1 || h.maxValue < 1 || h.maxValue > 65535)
        return Progress.Abortf("width %lld, height %lld, maximum %lld", static_cast<long long>(h.width),
                               static_cast<long long>(h.height), static_cast<long long>(h.maxValue));
    PnmDecode d{src, Stream, Bitmap, Progress};
    d.kind = sig[1];
    d.width = static_cast<int32_t>(std::min<int64_t>(h.width, INT32_MAX));
    d.height = static_cast<int32_t>(std::min<int64_t>(h.height, INT32_MAX));
    d.maxValue = static_cast<uint32_t>(h.maxValue);
    d.wide = d.maxValue > 255;

    Params.FreeColorMap();
    Params.Width = d.width;
    Params.Height = d.height;
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Progress.Per1 = 100.0 / d.height;
    Progress.Value = 0;
    SetSampleFields(Params, d.kind, d.wide);
    if (HeaderOnly) return;

    const int64_t need = LeastDataBytes(d.kind, d.width, d.height, d.wide);
    const int64_t remaining = Stream.Remaining();
    if (!WithinPixelBudget(d.width, d.height, Progress.Limits()) || remaining <= 0 || need < 0 ||
        need > CheckedMul(remaining, Progress.Limits().MaxDataShortfall))
        return Progress.Abortf("%lld bytes of data for %d x %d pixels", static_cast<long long>(remaining), d.width,
                               d.height);

    d.native48 = d.kind == '6' && d.wide && Params.IsNativePixelFormat;
    const TPXPixelFormat pf = (d.kind == '1' || d.kind == '4') ? px1Bit : (d.native48 ? pxRGB48 : px24RGB);
    Bitmap.Allocate(d.width, d.height, pf);
    switch (d.kind) {
        case '1':
            return DecodePlainBits(d);
        case '2':
        case '3':
            return DecodePlainSamples(d);
        case '4':
            return DecodeRawBits(d);
        default:
            return DecodeRawSamples(d);
    }
}

}  // namespace zv
