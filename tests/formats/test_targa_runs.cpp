// Targa run-length data through the engine's reader (TGAReadStream) and the picture class
// (TTargaGraphic), which decode packets with one routine: packets that cross rows, runs and raw
// packets past the last row, every bit depth each reader takes, and every prefix of each file from
// its pixel data on. What each reader makes of each such prefix (pixels, alpha, the failure and its
// reason) is pinned by a checksum taken before the two readers shared the routine.

#include <gtest/gtest.h>

#include <typeinfo>

#include "formats/GraphicKitPaint.h"
#include "imageio/pxtgafil.h"
#include "platform/classes/streams.h"
#include "platform/classes/bytereader.h"

using namespace zv;

namespace {

using Bytes = std::vector<uint8_t>;

struct Hash {
    uint64_t h = 14695981039346656037ull;
    void add(const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    }
    void add(int64_t v) { add(&v, sizeof v); }
    void add(const std::string& s) {
        add(int64_t(s.size()));
        add(s.data(), s.size());
    }
};

Bytes Header(uint8_t type, uint8_t depth, int w, int h, uint8_t descriptor, uint8_t mapType = 0, int mapLength = 0,
             uint8_t mapEntry = 0) {
    Bytes d(18, 0);
    d[1] = mapType;
    d[2] = type;
    d[5] = uint8_t(mapLength);
    d[6] = uint8_t(mapLength >> 8);
    d[7] = mapEntry;
    d[12] = uint8_t(w);
    d[13] = uint8_t(w >> 8);
    d[14] = uint8_t(h);
    d[15] = uint8_t(h >> 8);
    d[16] = depth;
    d[17] = descriptor;
    return d;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One read of the bytes by the engine's reader.
struct TEngineRead {
    TPXBitmap bmp;
    std::unique_ptr<TPXMask> mask;
    bool aborted = false;
    std::string reason;
};

void ReadByEngine(const Bytes& file, TEngineRead& r) {
    TBytesStream s(file.data(), int64_t(file.size()));
    TIOParamsVals params;
    TDecodeContext context;
    TPXProgressRecord progress(r.aborted, context);
    TGAReadStream(s, r.bmp, params, progress, r.mask, TPXReadOptions{});
    r.reason = context.Failure.Text();
}

// What the engine's reader makes of the bytes: size, pixels, alpha, the failure and its reason.
void EngineRead(const Bytes& file, Hash& out) {
    TEngineRead r;
    ReadByEngine(file, r);
    const TPXBitmap& bmp = r.bmp;
    const std::unique_ptr<TPXMask>& mask = r.mask;
    out.add(r.aborted);
    out.add(r.reason);
    out.add(bmp.Width());
    out.add(bmp.Height());
    const size_t rowBytes = bmp.PixelFormat() == px1Bit ? size_t(bmp.Width() + 7) / 8 : size_t(bmp.Width()) * 3;
    for (int32_t y = 0; y < bmp.Height(); ++y) out.add(bmp.GetScanline(y), rowBytes);
    out.add(mask != nullptr);
    if (mask)
        for (int32_t y = 0; y < mask->Height(); ++y) out.add(mask->Scanline(y), size_t(mask->Width()));
}

// What the picture class makes of them: size, pixel format, pixels, or the exception it raises.
void ClassRead(const Bytes& file, Hash& out) {
    TBytesStream s(file.data(), int64_t(file.size()));
    TTargaGraphic g;
    try {
        g.LoadFromStream(s);
    } catch (const Exception& e) {
        // The class library's text of the error, without the reason that may follow it.
        const std::string text = e.what();
        out.add(std::string(typeid(e).name()));
        out.add(text.substr(0, text.find(':')));
        return;
    }
    out.add(g.Width());
    out.add(g.Height());
    out.add(g.BitsPerPixel());
    const size_t rowBytes = (size_t(g.Width()) * size_t(g.BitsPerPixel()) + 7) / 8;
    for (int32_t y = 0; y < g.Height(); ++y) out.add(g.ScanLine(y), rowBytes);
}

struct File {
    const char* name;
    Bytes bytes;
    uint64_t engine, picture;
};

TEST(TargaRuns, BothReadersKeepWhatTheyMakeOfEveryPrefix) {
    const File files[] = {
        {"24 bits, bottom-up, packets across rows, the last past the picture",
         Header(10, 24, 5, 4, 0) + Bytes{0x82, 1,    2, 3, 0x03, 4,    5,  6,  7,  8,  9,  10, 11,   12, 13, 14,
                                         15,   0x88, 9, 9, 9,    0x01, 20, 21, 22, 23, 24, 25, 0xFF, 30, 31, 32},
         0x4a99caa452b58707ull, 0x605a14c32057be13ull},
        {"32 bits, top-down, alpha",
         Header(10, 32, 4, 3, 0x28) +
             Bytes{0x85, 1, 2, 3, 128, 0x02, 4, 5, 6, 0, 7, 8, 9, 255, 10, 11, 12, 7, 0x83, 50, 60, 70, 200},
         0x50b701a865a97c9aull, 0xecb899db3ae1f653ull},
        {"8 bits, colour map of 24 bits",
         Header(9, 8, 6, 3, 0x20, 1, 4, 24) + Bytes{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120} +
             Bytes{0x84, 2, 0x02, 0, 1, 3, 0x8A, 1, 0x7F, 3},
         0x237cdfa97b5efa1eull, 0x63805f2a33b63e51ull},
        {"8 bits, colour map of 32 bits",
         Header(9, 8, 3, 2, 0, 1, 2, 32) + Bytes{1, 2, 3, 40, 5, 6, 7, 255} + Bytes{0x81, 1, 0x03, 0, 1, 0, 1},
         0x3a5d6fe763fa8988ull, 0xfdbfd81219ce2559ull},
        {"8 bits gray", Header(11, 8, 7, 2, 0x20) + Bytes{0x89, 77, 0x04, 1, 2, 3, 4, 5}, 0x7c256ae1aa4b729bull,
         0xa55d53c528e614a8ull},
        {"16 bits gray and alpha", Header(11, 16, 3, 2, 0x20) + Bytes{0x82, 0x40, 0x80, 0x02, 1, 2, 3, 4, 5, 6},
         0x20fea7cf3514f008ull, 0xbfe0da372c8a8e50ull},
        {"16 bits, right to left",
         Header(10, 16, 5, 2, 0x10) + Bytes{0x81, 0x00, 0x7C, 0x02, 0xE0, 0x03, 0x1F, 0x00, 0x34, 0x12, 0x84, 1, 2},
         0xf86f48a8bdff8aa9ull, 0x376ee12c4c6a75b9ull},
        {"1 bit", Header(9, 1, 12, 2, 0x20) + Bytes{0x81, 0xA5, 0x01, 0x0F, 0xF0}, 0x2b670bb3a2401259ull,
         0x644a41ac32c2085bull},
        {"raw packet of 128 and a run of 128 in a 3 x 2 picture",
         Header(10, 24, 3, 2, 0x20) + Bytes{0x7F} + Bytes(128 * 3, 0x5A) + Bytes{0xFF, 1, 2, 3}, 0x3cf1a1dbbf065617ull,
         0xe431ece37510503bull},
        {"24 bits raw", Header(2, 24, 3, 3, 0) + Bytes{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                                       15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
         0xf79f7a22747ab28full, 0x5b0063ff01d11456ull},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        // The pixel data start after the header, the image ID and the colour map.
        const Bytes& b = f.bytes;
        const size_t records = 18 + b[0] + (b[1] == 1 ? size_t(LoadLE16(&b[5])) * ((b[7] + 7) / 8) : 0);
        Hash engine, picture;
        for (size_t n = records; n <= b.size(); ++n) {
            const Bytes prefix(b.begin(), b.begin() + long(n));
            EngineRead(prefix, engine);
            ClassRead(prefix, picture);
        }
        EXPECT_EQ(engine.h, f.engine);
        EXPECT_EQ(picture.h, f.picture);
    }
}

}  // namespace

namespace {

// A file cut inside its header, image ID or colour map fails there, with a reason that names the
// record and where the stream ended; the engine's reader decodes no pixels then.
TEST(TargaRuns, FilesCutInsideTheirRecordsFailThereWithTheReason) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes withId = Header(9, 8, 2, 2, 0, 1, 3, 24);
    withId[0] = 5;
    const Case cases[] = {
        {"image ID and a colour map of 24 bits",
         withId + Bytes{'i', 'd', 'e', 'n', 't'} + Bytes(9, 7) + Bytes{0x83, 1}},
        // Entries of 8 bits are passed over, not read, and must still be there.
        {"colour map of 8-bit entries", Header(9, 8, 2, 2, 0, 1, 4, 8) + Bytes{1, 2, 3, 4} + Bytes{0x83, 1}},
    };
    for (const Case& c : cases) {
        const Bytes& b = c.bytes;
        const size_t records = 18 + b[0] + size_t(LoadLE16(&b[5])) * ((b[7] + 7) / 8);
        for (size_t n = 0; n < records; ++n) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << n << " bytes");
            const char* record = n < 18 ? "header" : (n < 18u + b[0] ? "image ID" : "colour map");
            const std::string where = std::string(record) + " at byte " + std::to_string(n);
            const Bytes prefix(b.begin(), b.begin() + long(n));
            TEngineRead r;
            ReadByEngine(prefix, r);
            EXPECT_TRUE(r.aborted);
            EXPECT_EQ(r.reason, "truncated in the " + where);
            EXPECT_TRUE(r.bmp.Empty());
            TBytesStream t(prefix.data(), int64_t(prefix.size()));
            TTargaGraphic g;
            try {
                g.LoadFromStream(t);
                ADD_FAILURE() << "no error";
            } catch (const EReadError& e) {
                EXPECT_EQ(std::string(e.what()), "Stream read error: truncated in the Targa " + where);
            }
        }
    }
}

}  // namespace
