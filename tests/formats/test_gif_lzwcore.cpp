// The two GIF LZW writers, the frame encoder of the GIF picture (GifCompressFrame) and the engine's
// (GifLzwEncode), share one encoder core and differ only in when they clear the table and what an
// empty frame holds. Their bytes are pinned by checksums taken from each writer before they shared
// the core, over inputs that widen the code to every size, fill the table many times and run long
// strings; every output decodes back strictly.

#include <gtest/gtest.h>

#include <random>

#include "formats/GIFWriter.h"
#include "imageio/giflzw.h"
#include "platform/classes/streams.h"

using namespace zv;

namespace {

using Bytes = std::vector<uint8_t>;

enum class Kind { Noise, Constant, Runs, Ramp, Wide };

struct Case {
    const char* name;
    int32_t w, h, bits;
    Kind kind;
    // Size and FNV-1a of each writer's bytes (the frame encoder plain and interlaced, the engine's).
    size_t frameSize;
    uint64_t frameHash;
    size_t interlacedSize;
    uint64_t interlacedHash;
    size_t engineSize;
    uint64_t engineHash;
};

uint64_t Fnv1a(const Bytes& b) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t v : b) h = (h ^ v) * 1099511628211ull;
    return h;
}

Bytes Pixels(const Case& c) {
    std::mt19937 rng(uint32_t(c.w * 131 + c.h * 7 + c.bits));
    const uint32_t mask = (1u << c.bits) - 1;
    Bytes px(size_t(c.w) * size_t(c.h));
    size_t i = 0;
    while (i < px.size()) {
        switch (c.kind) {
            case Kind::Noise:
                px[i++] = uint8_t(rng() & mask);
                break;
            case Kind::Constant:
                px[i++] = uint8_t(5 & mask);
                break;
            case Kind::Runs: {
                // Runs of 1 to 40 pixels of one colour: long strings, and the table still fills.
                const uint8_t v = uint8_t(rng() & mask);
                for (uint32_t n = 1 + rng() % 40; n > 0 && i < px.size(); --n) px[i++] = v;
                break;
            }
            case Kind::Ramp:
                px[i] = uint8_t((i / 3 + i / size_t(c.w)) & mask);
                ++i;
                break;
            case Kind::Wide:
                // Pixels above the code size, which the frame encoder's caller keeps below it:
                // both writers cut them to it, so that the output still decodes. (The frame
                // encoder's bytes here are those of the shared core: before, it sent such a pixel
                // whole, and one equal to the end code padded the stream in the middle.)
                px[i++] = uint8_t(rng());
                break;
        }
    }
    return px;
}

Bytes Decode(const Bytes& data, int32_t w, int32_t h, bool interlaced) {
    TBytesStream s(data.data(), int64_t(data.size()));
    Bytes out(size_t(w) * size_t(h), 0xEE);
    GifLzwDecode(s, h, w, interlaced, out.data());
    EXPECT_EQ(s.GetPosition(), int64_t(data.size())) << "refused or not read to its end";
    return out;
}

const Case kCases[] = {
    {"one pixel, 1 bit", 1, 1, 1, Kind::Noise, 5, 0x45c4dc3ff2930422ull, 5, 0x45c4dc3ff2930422ull, 5,
     0x45c4dc3ff2930422ull},
    {"empty", 0, 0, 8, Kind::Noise, 5, 0x0197fc1c5e56a7c3ull, 5, 0x0197fc1c5e56a7c3ull, 6, 0xb08eb2122ffb262full},
    {"7x3 noise, 2 bits", 7, 3, 2, Kind::Noise, 12, 0x4199e6ef8a1bd6ddull, 13, 0x7178f671aec7ff76ull, 12,
     0x4199e6ef8a1bd6ddull},
    {"333x77 noise, 3 bits", 333, 77, 3, Kind::Noise, 11289, 0x8c9d7458e9fc9c20ull, 11307, 0x91f3e3b14c58a47dull, 11299,
     0xe6706f009ee1948bull},
    {"256x256 noise, 4 bits", 256, 256, 4, Kind::Noise, 39964, 0x748efdaa7c3c2acdull, 40023, 0xe30737e2cbffc366ull,
     39989, 0x50e885bc5e52895aull},
    {"64x64 runs, 5 bits", 64, 64, 5, Kind::Runs, 660, 0xc2267b5d2d1e64c6ull, 708, 0x9acf881cf00b1944ull, 660,
     0xc2267b5d2d1e64c6ull},
    {"97x61 ramp, 6 bits", 97, 61, 6, Kind::Ramp, 1687, 0xc3ee01ca423f5240ull, 1702, 0x42f332dbb33fe003ull, 1687,
     0xc3ee01ca423f5240ull},
    {"128x90 noise, 7 bits", 128, 90, 7, Kind::Noise, 14505, 0xd7159a7367d01a96ull, 14534, 0xaae0a5ad80f77b1eull, 14505,
     0xc5a7422900946ff8ull},
    {"300x200 noise, 8 bits", 300, 200, 8, Kind::Noise, 82424, 0xc068b189dbc99783ull, 82490, 0xe4b4ccd6e65374ecull,
     82440, 0x47859971fe7f586dull},
    {"640x480 noise, 1 bit", 640, 480, 1, Kind::Noise, 45730, 0x6968c27e329ffff9ull, 45743, 0xce5d4e128a9daf0full,
     45745, 0x76029b3818bbfc26ull},
    {"517x203 runs, 8 bits", 517, 203, 8, Kind::Runs, 24974, 0x61eb2d6b61450d24ull, 25280, 0xbf8c1e7eedd03728ull, 24974,
     0x53b88574f5c16455ull},
    {"1000x1000 one colour", 1000, 1000, 8, Kind::Constant, 1829, 0xe31de3f4b305c2aeull, 1829, 0xe31de3f4b305c2aeull,
     1829, 0xe31de3f4b305c2aeull},
    {"1000x1000 noise, 8 bits", 1000, 1000, 8, Kind::Noise, 1374741, 0x81c72eb1f13bed6dull, 1374659,
     0x91b84b10e2cf5af5ull, 1374817, 0xf6f0113ba16b24a7ull},
    {"50x40 wide pixels, 2 bits", 50, 40, 2, Kind::Wide, 614, 0x568efbfeaf28ac9full, 619, 0xab5834f4bd8f3ee3ull, 614,
     0x568efbfeaf28ac9full},
};

TEST(GifLzwCore, BothWritersKeepTheirBytesAndDecodeBack) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes px = Pixels(c);
        const uint8_t* data = px.empty() ? nullptr : px.data();
        Bytes frame, interlaced;
        GifCompressFrame(frame, TGIFEncoding::enLZW, c.bits, 256, data, false, c.h, c.w);
        GifCompressFrame(interlaced, TGIFEncoding::enLZW, c.bits, 256, data, true, c.h, c.w);
        TMemoryStream s;
        GifLzwEncode(s, c.w, c.h, c.bits, data);
        const Bytes engine = s.Bytes();
        EXPECT_EQ(frame.size(), c.frameSize);
        EXPECT_EQ(Fnv1a(frame), c.frameHash);
        EXPECT_EQ(interlaced.size(), c.interlacedSize);
        EXPECT_EQ(Fnv1a(interlaced), c.interlacedHash);
        EXPECT_EQ(engine.size(), c.engineSize);
        EXPECT_EQ(Fnv1a(engine), c.engineHash);

        Bytes cut = px;
        for (uint8_t& v : cut) v &= uint8_t((1u << std::max(c.bits, 2)) - 1);
        EXPECT_EQ(Decode(engine, c.w, c.h, false), cut);
        EXPECT_EQ(Decode(frame, c.w, c.h, false), cut);
        EXPECT_EQ(Decode(interlaced, c.w, c.h, true), cut);
    }
}

}  // namespace
