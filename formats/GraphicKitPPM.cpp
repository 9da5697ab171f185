#include <cstring>
#include <vector>

#include "formats/GraphicKit.h"
#include "platform/classes/allocgate.h"

namespace zv {

namespace {
// Reads the whitespace- and comment-separated header numbers of a PNM file.
class PnmHeader {
public:
    explicit PnmHeader(TStream& s) : s_(s) {}
    bool number(int64_t& out) {
        int c = skip();
        if (c < '0' || c > '9') return false;
        int64_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > (int64_t(1) << 31)) return false;
            c = get();
        }
        out = v;
        // Exactly one whitespace byte ends the last header field; it was consumed above.
        return true;
    }
    int get() {
        uint8_t b;
        return s_.Read(&b, 1) == 1 ? b : -1;
    }

private:
    int skip() {
        int c = get();
        for (;;) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != -1) c = get();
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                c = get();
            } else {
                return c;
            }
        }
    }
    TStream& s_;
};
}  // namespace

void TPPMGraphic::LoadFromStream(TStream& stream) {
    const char* name = "PBM, PGM or PPM";
    uint8_t magic[2];
    if (stream.Read(magic, 2) != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') invalidFormat(name);
    const int kind = magic[1] - '0';
    PnmHeader h(stream);
    int64_t w = 0, hgt = 0, maxv = 1;
    if (!h.number(w) || !h.number(hgt)) invalidFormat(name);
    if (kind != 1 && kind != 4 && !h.number(maxv)) invalidFormat(name);
    if (!WithinPixelBudget(w, hgt) || maxv < 1 || maxv > 65535) invalidFormat(name);
    const bool plain = kind <= 3;
    const int channels = (kind == 3 || kind == 6) ? 3 : 1;
    const bool bits = kind == 1 || kind == 4;
    const int sampleBytes = maxv > 255 ? 2 : 1;
    const int64_t rowBytes = bits ? (w + 7) / 8 : w * channels * sampleBytes;
    if (!plain && CheckedMul(rowBytes, hgt) > stream.Remaining()) invalidFormat(name);

    TBitmap out;
    out.SetPixelFormat(TPixelFormat::pf24bit);
    out.SetSize(static_cast<int32_t>(w), static_cast<int32_t>(hgt));
    std::vector<uint8_t> row = AllocateBytes(rowBytes);
    auto scale = [maxv](int64_t v) -> uint8_t {
        if (v > maxv) v = maxv;
        return static_cast<uint8_t>((v * 255 + maxv / 2) / maxv);
    };
    for (int64_t y = 0; y < hgt; ++y) {
        uint8_t* dst = out.ScanLine(static_cast<int32_t>(y));
        if (plain) {
            for (int64_t x = 0; x < w; ++x) {
                int64_t v[3] = {0, 0, 0};
                for (int c = 0; c < channels; ++c) {
                    if (bits) {
                        // Plain PBM digits need no separators.
                        int ch = h.get();
                        while (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') ch = h.get();
                        if (ch != '0' && ch != '1') invalidFormat(name);
                        v[c] = ch - '0';
                    } else if (!h.number(v[c])) {
                        invalidFormat(name);
                    }
                }
                uint8_t r, g, b;
                if (bits)
                    r = g = b = v[0] ? 0 : 255;  // 1 is black
                else if (channels == 1)
                    r = g = b = scale(v[0]);
                else {
                    r = scale(v[0]);
                    g = scale(v[1]);
                    b = scale(v[2]);
                }
                dst[x * 3] = b;
                dst[x * 3 + 1] = g;
                dst[x * 3 + 2] = r;
            }
            continue;
        }
        stream.ReadBuffer(row.data(), rowBytes);
        for (int64_t x = 0; x < w; ++x) {
            uint8_t r, g, b;
            if (bits) {
                r = g = b = ((row[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1) ? 0 : 255;
            } else {
                int64_t v[3];
                for (int c = 0; c < channels; ++c) {
                    const size_t i = static_cast<size_t>((x * channels + c) * sampleBytes);
                    v[c] = sampleBytes == 2 ? (row[i] << 8) | row[i + 1] : row[i];
                }
                if (channels == 1)
                    r = g = b = scale(v[0]);
                else {
                    r = scale(v[0]);
                    g = scale(v[1]);
                    b = scale(v[2]);
                }
            }
            dst[x * 3] = b;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = r;
        }
    }
    Assign(out);
}

}  // namespace zv
