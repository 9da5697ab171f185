#include "imageio/pxmfilt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/classes/allocgate.h"

namespace zv {

namespace {

// A picture whose samples would need more than this many times the bytes the stream holds cannot
// be a truncated file any more: it is refused before anything is allocated.
constexpr int64_t kMaxDataShortfall = 1024;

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

void PXMReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly) {
    Params.PxmComments.Clear();
    BufferedSource src(Stream);
    Header h;
    {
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
    }
    src.Sync();

    const std::string& sig = h.signature;
    const bool known = sig.size() == 2 && sig[0] == 'P' && sig[1] >= '1' && sig[1] <= '6';
    // A maximum outside 1..65535 cannot scale samples (and 0 would divide by zero).
    if (!known || h.width < 1 || h.height < 1 || h.maxValue < 1 || h.maxValue > 65535) {
        Progress.Abort();
        return;
    }
    const char kind = sig[1];
    const int32_t width = static_cast<int32_t>(std::min<int64_t>(h.width, INT32_MAX));
    const int32_t height = static_cast<int32_t>(std::min<int64_t>(h.height, INT32_MAX));
    const uint32_t maxValue = static_cast<uint32_t>(h.maxValue);
    const bool wide = maxValue > 255;  // two bytes per binary sample

    Params.FreeColorMap();
    Params.Width = width;
    Params.Height = height;
    Params.SetDpiX(DefaultDpiX);
    Params.SetDpiY(DefaultDpiY);
    Progress.Per1 = 100.0 / height;
    Progress.Value = 0;
    switch (kind) {
        case '1':
        case '4':
            Params.BitsPerSample = 1;
            Params.SamplesPerPixel = 1;
            break;
        case '2':
            Params.BitsPerSample = 8;
            Params.SamplesPerPixel = 1;
            break;
        case '5':
            Params.BitsPerSample = wide ? 16 : 8;
            Params.SamplesPerPixel = 1;
            break;
        case '3':
            Params.BitsPerSample = 8;
            Params.SamplesPerPixel = 3;
            break;
        default:
            Params.BitsPerSample = wide ? 16 : 8;
            Params.SamplesPerPixel = 3;
            break;
    }
    if (HeaderOnly) return;

    // The least number of bytes the samples can take in the file.
    const int64_t bytesPerSample = wide ? 2 : 1;
    int64_t need = 0;
    switch (kind) {
        case '1':
            need = CheckedMul(width, height);
            break;
        case '2':
            need = CheckedMul(width, height);
            break;
        case '3':
            need = CheckedMul(CheckedMul(width, height), 3);
            break;
        case '4':
            need = CheckedMul((int64_t(width) + 7) / 8, height);
            break;
        case '5':
            need = CheckedMul(CheckedMul(width, height), bytesPerSample);
            break;
        default:
            need = CheckedMul(CheckedMul(width, height), 3 * bytesPerSample);
            break;
    }
    const int64_t remaining = Stream.Remaining();
    if (!WithinPixelBudget(width, height) || remaining <= 0 || need < 0 ||
        need > CheckedMul(remaining, kMaxDataShortfall)) {
        Progress.Abort();
        return;
    }

    const bool native48 = kind == '6' && wide && Params.IsNativePixelFormat;
    const TPXPixelFormat pf = (kind == '1' || kind == '4') ? px1Bit : (native48 ? pxRGB48 : px24RGB);
    Bitmap.Allocate(width, height, pf);
    auto rowDone = [&] {
        ++Progress.Value;
        Progress.Report(static_cast<int32_t>(std::trunc(Progress.Value * Progress.Per1)));
    };
    auto putGray = [](uint8_t* row, int32_t x, uint8_t v) {
        row[x * 3] = v;
        row[x * 3 + 1] = v;
        row[x * 3 + 2] = v;
    };

    switch (kind) {
        case '1': {
            int32_t x = 0;
            int32_t y = 0;
            uint8_t* row = Bitmap.GetScanline(0);
            for (int c = src.Get(); c >= 0 && y < height; c = src.Get()) {
                if (c != '0' && c != '1') continue;
                if (c == '0') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));  // white
                if (++x == width) {
                    x = 0;
                    rowDone();
                    if (++y < height) row = Bitmap.GetScanline(y);
                }
            }
            break;
        }
        case '2':
        case '3': {
            const int32_t samples = kind == '2' ? 1 : 3;
            bool ended = false;
            for (int32_t y = 0; y < height && !ended; ++y) {
                uint8_t* row = Bitmap.GetScanline(y);
                for (int32_t x = 0; x < width && !ended; ++x) {
                    uint8_t v[3] = {};
                    for (int32_t s = 0; s < samples; ++s) {
                        std::string t = NextToken(src);
                        while (!t.empty() && t[0] == '#') t = NextToken(src);
                        if (t.empty()) {
                            ended = true;
                            break;
                        }
                        v[s] = Scale(static_cast<uint32_t>(std::min<int64_t>(ParseNumber(t, 0), 65535)), maxValue);
                    }
                    if (ended) break;
                    if (samples == 1) {
                        putGray(row, x, v[0]);
                    } else {
                        row[x * 3] = v[2];
                        row[x * 3 + 1] = v[1];
                        row[x * 3 + 2] = v[0];
                    }
                }
                if (!ended) rowDone();
            }
            break;
        }
        case '4': {
            const int64_t rowBytes = (int64_t(width) + 7) / 8;
            for (int32_t y = 0; y < height; ++y) {
                if (Stream.Read(Bitmap.GetScanline(y), rowBytes) <= 0) break;
                rowDone();
            }
            // 1 is black in the file and white in the buffer.
            for (int32_t y = 0; y < height; ++y) {
                uint8_t* row = Bitmap.GetScanline(y);
                for (int32_t i = 0; i < Bitmap.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
            }
            break;
        }
        case '5':
        case '6': {
            const int32_t samples = kind == '5' ? 1 : 3;
            const int64_t rowBytes = int64_t(width) * samples * bytesPerSample;
            std::vector<uint8_t> line = AllocateBytes(rowBytes);
            for (int32_t y = 0; y < height; ++y) {
                const int64_t got = Stream.Read(line.data(), rowBytes);
                if (got <= 0) break;
                uint8_t* row = Bitmap.GetScanline(y);
                if (native48) {
                    // Big-endian words become host (little-endian) words in place.
                    for (int64_t i = 0; i + 1 < rowBytes; i += 2) {
                        row[i] = line[size_t(i) + 1];
                        row[i + 1] = line[size_t(i)];
                    }
                } else if (samples == 1) {
                    for (int32_t x = 0; x < width; ++x) {
                        const uint32_t v =
                            wide ? (uint32_t(line[size_t(x) * 2]) << 8) | line[size_t(x) * 2 + 1] : line[size_t(x)];
                        putGray(row, x, Scale(v, maxValue));
                    }
                } else {
                    for (int32_t x = 0; x < width; ++x) {
                        uint8_t rgb[3];
                        for (int32_t s = 0; s < 3; ++s) {
                            if (!wide) {
                                rgb[s] = Scale(line[size_t(x) * 3 + s], maxValue);
                            } else {
                                const size_t at = (size_t(x) * 3 + s) * 2;
                                const uint32_t v = (uint32_t(line[at]) << 8) | line[at + 1];
                                // At the full 16-bit range the high byte is the 8-bit sample.
                                rgb[s] = maxValue == 65535 ? static_cast<uint8_t>(v >> 8) : Scale(v, maxValue);
                            }
                        }
                        row[x * 3] = rgb[2];
                        row[x * 3 + 1] = rgb[1];
                        row[x * 3 + 2] = rgb[0];
                    }
                }
                rowDone();
                if (got < rowBytes) break;
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace zv
