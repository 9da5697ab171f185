#pragma once
// Helpers of the GIF picture tests: GIF files built byte by byte (with a plain LZW encoder that
// never lets the code size grow), gifbuild descriptions, and frames read back through giftopnm.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/GIFPicture.h"
#include "platform/classes/streams.h"
#include "testutil.h"

namespace zv::giftest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v & 0xFF));
    b.push_back(uint8_t(v >> 8));
}

// LZW data of pixels at the given minimum code size: every pixel is its own code, with a clear
// code before the table would make the codes wider, then the end code. Returns the code size byte
// followed by the data sub-blocks and the zero block.
inline Bytes LzwEncode(const std::vector<uint8_t>& pixels, int codeSize, bool endCode = true, int blockSize = 255) {
    const int clear = 1 << codeSize, end = clear + 1, width = codeSize + 1;
    std::vector<uint8_t> packed;
    uint32_t acc = 0;
    int bits = 0;
    auto emit = [&](int code) {
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            packed.push_back(uint8_t(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    int sinceClear = 0;
    emit(clear);
    for (uint8_t p : pixels) {
        if (sinceClear == clear - 2) {
            emit(clear);
            sinceClear = 0;
        }
        emit(p);
        ++sinceClear;
    }
    if (endCode) emit(end);
    if (bits > 0) packed.push_back(uint8_t(acc & 0xFF));
    Bytes out{uint8_t(codeSize)};
    for (size_t at = 0; at < packed.size(); at += size_t(blockSize)) {
        const size_t n = std::min(packed.size() - at, size_t(blockSize));
        out.push_back(uint8_t(n));
        out.insert(out.end(), packed.begin() + long(at), packed.begin() + long(at + n));
    }
    out.push_back(0);
    return out;
}

// A logical screen with a global map of 2 ^ bits colours: colour i = (i * 40, 255 - i * 20, i * 7).
inline Bytes Header(uint16_t w, uint16_t h, int bits = 2) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16(b, w);
    put16(b, h);
    b.push_back(uint8_t(0x80 | ((bits - 1) << 4) | (bits - 1)));
    b.push_back(0);
    b.push_back(0);
    for (int i = 0; i < (1 << bits); ++i) {
        b.push_back(uint8_t(i * 40));
        b.push_back(uint8_t(255 - i * 20));
        b.push_back(uint8_t(i * 7));
    }
    return b;
}

inline Bytes Gce(int disposal, uint16_t delay, int transparent = -1) {
    Bytes b = {0x21, 0xF9, 4, uint8_t((disposal << 2) | (transparent >= 0 ? 1 : 0))};
    put16(b, delay);
    b.push_back(uint8_t(transparent >= 0 ? transparent : 0));
    b.push_back(0);
    return b;
}

inline Bytes Descriptor(uint16_t l, uint16_t t, uint16_t w, uint16_t h, uint8_t packed = 0) {
    Bytes b = {','};
    put16(b, l);
    put16(b, t);
    put16(b, w);
    put16(b, h);
    b.push_back(packed);
    return b;
}

inline Bytes Frame(uint16_t l, uint16_t t, uint16_t w, uint16_t h, const std::vector<uint8_t>& px, int codeSize = 2) {
    Bytes b = Descriptor(l, t, w, h);
    Bytes d = LzwEncode(px, codeSize);
    b.insert(b.end(), d.begin(), d.end());
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<uint8_t> Pattern(int n, int colours, int seed = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t((i * 7 + seed + i / 3) % colours);
    return v;
}

struct Notices {
    std::vector<std::string> texts;
    void Attach(TGIFPicture& gif) {
        gif.OnNotice = [this](const void*, int32_t, const std::string& m) { texts.push_back(m); };
    }
    int Count(const std::string& m) const {
        int n = 0;
        for (const auto& t : texts) n += t == m;
        return n;
    }
};

inline void LoadBytes(TGIFPicture& gif, const Bytes& bytes) {
    TBytesStream s(bytes.data(), int64_t(bytes.size()));
    gif.LoadFromStream(s);
}

inline std::vector<uint8_t> FramePixels(const TGIFSubImage& f) {
    const int64_t n = f.PixelBytes();
    return n > 0 ? std::vector<uint8_t>(f.Data(), f.Data() + n) : std::vector<uint8_t>{};
}

// The colour of frame pixel (x, y) through the frame's active colour map.
inline TColor FrameColor(const TGIFSubImage& f, int x, int y) {
    return f.GetActiveColorMap().ColorAt(f.PixelAt(x, y));
}

}  // namespace zv::giftest
