#pragma once
// Helpers of the format library's picture class tests: loading from bytes, the every-prefix sweep
// and comparison with a reference decoder's output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"
#include "testutil.h"

namespace zv::test {

using Bytes = std::vector<uint8_t>;

template <class G>
void load(G& g, const Bytes& b) {
    TBytesStream s(b.data(), static_cast<int64_t>(b.size()));
    g.LoadFromStream(s);
}

// Every cut of the file (every Step-th when the file is large) loads or raises one of the
// program's exceptions.
template <class G>
void everyPrefixIsSafe(const Bytes& file, size_t step = 1) {
    for (size_t n = 0; n <= file.size(); n += step) {
        G g;
        try {
            load(g, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
        } catch (const Exception&) {
        }
    }
}

// The reference decode of a file as RGBA (ImageMagick to a PAM).
inline bool referenceRgba(const std::string& file, const std::string& dir, TBitmap& out) {
    if (RunShell("convert " + file + " -depth 8 " + dir + "ref.pam") != 0) return false;
    return ReadPnm(dir + "ref.pam", out);
}

// Colours (and alpha) equal, or within Tolerance in each channel.
inline void expectSamePixels(const TBitmap& ours, const TBitmap& ref, bool alpha, int tolerance = 0) {
    ASSERT_EQ(ours.Width(), ref.Width());
    ASSERT_EQ(ours.Height(), ref.Height());
    for (int y = 0; y < ref.Height(); ++y)
        for (int x = 0; x < ref.Width(); ++x) {
            const TColor a = ours.GetPixel(x, y), b = ref.GetPixel(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                ASSERT_LE(std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)), tolerance)
                    << x << "," << y << ": " << std::hex << a << " against " << b;
            if (alpha) {
                ASSERT_EQ(ours.GetAlpha(x, y), ref.GetAlpha(x, y)) << x << "," << y;
            }
        }
}

// A PAM of noise with runs of equal bytes, which give the run-length coders something to do.
inline void writeNoisePam(const std::string& path, int w, int h, bool alpha) {
    std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                    (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " + (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n";
    uint32_t seed = 4711;
    for (int i = 0; i < w * h * (alpha ? 4 : 3); ++i) {
        seed = seed * 1103515245u + 12345u;
        s.push_back(static_cast<char>((i / 7) % 3 == 0 ? 200 : (seed >> 16)));
    }
    WriteFile(path, s);
}

// The command with each %D replaced by the folder (without its trailing slash).
inline std::string inFolder(std::string command, const TempDir& dir) {
    const std::string d = dir.path().substr(0, dir.path().size() - 1);
    for (size_t at; (at = command.find("%D")) != std::string::npos;) command.replace(at, 2, d);
    return command;
}

// An Autodesk animator cel of w x h pixels: six-bit palette entries (entry 1 bright red-violet), the
// pixels counting 0 to 4.
inline Bytes autodeskFile(int w, int h) {
    Bytes d(32 + 3 * 256 + size_t(w) * size_t(h), 0);
    const uint8_t header[] = {0x19, 0x91, uint8_t(w), 0, uint8_t(h), 0, 0, 0, 0, 0, 8, 0};
    std::copy(std::begin(header), std::end(header), d.begin());
    for (int i = 0; i < 256; ++i) {
        d[32 + 3 * size_t(i)] = uint8_t(i == 1 ? 63 : i % 64);
        d[32 + 3 * size_t(i) + 2] = uint8_t(i == 1 ? 32 : 0);
    }
    for (int i = 0; i < w * h; ++i) d[32 + 3 * 256 + size_t(i)] = uint8_t(i % 5);
    return d;
}

// An RLA file three pixels wide between the rows bottom and top: each channel of row y is a run of
// three of 10 * y + channel.
inline Bytes rlaFile(int16_t bottom, int16_t top, bool matte, const char* gamma, const char* channel = "rgb") {
    const int w = 3;
    const int h = std::abs(bottom - top) + 1;
    Bytes d(740, 0);
    auto put16 = [&](size_t at, int v) {
        d[at] = uint8_t(v >> 8);
        d[at + 1] = uint8_t(v);
    };
    put16(8, 0);
    put16(10, w - 1);
    put16(12, bottom);
    put16(14, top);
    put16(20, 3);
    put16(22, matte ? 1 : 0);
    put16(26, 0xFFFE);
    std::memcpy(d.data() + 28, gamma, std::strlen(gamma));
    std::memcpy(d.data() + 580, channel, std::strlen(channel));
    put16(658, 8);
    const size_t table = d.size();
    d.resize(table + 4 * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint32_t at = static_cast<uint32_t>(d.size());
        for (int i = 0; i < 4; ++i) d[table + 4 * size_t(y) + size_t(i)] = uint8_t(at >> (24 - 8 * i));
        for (int c = 0; c < (matte ? 4 : 3); ++c) {
            // A run of three of the value 10 * row + channel, as a 2-byte packet.
            d.insert(d.end(), {0, 2, 2, uint8_t(10 * y + c)});
        }
    }
    return d;
}

}  // namespace zv::test
