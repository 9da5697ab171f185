// The BMP reader on files built in the test: row order, palettes, header versions, resolution,
// bit fields, 32-bit alpha, the run-length commands and refused files; plus ppmtobmp files
// against bmptopnm.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "imageio/bmpfilt.h"
#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/graphics/channelwiden.h"
#include "support_readers.h"
#include "testutil.h"

namespace zv {
namespace {

using test::Put16;
using test::Put32;

// A BMP file: file header, info header of headerSize bytes (12 = OS/2), palette of 4-byte entries
// (3-byte for OS/2), optional masks, then the pixel data as given.
struct BmpLayout {
    int32_t width = 4;
    int32_t height = 2;
    int32_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;
    int32_t ppm = 0;
    uint32_t colorsUsed = 0;
    std::vector<TRGB> palette;
    std::vector<uint32_t> masks;  // after a 40-byte header, before the palette
    std::vector<uint8_t> pixels;
};

std::vector<uint8_t> MakeBmp(const BmpLayout& s) {
    std::vector<uint8_t> h;
    if (s.headerSize == 12) {
        Put32(h, 12);
        Put16(h, uint32_t(s.width));
        Put16(h, uint32_t(s.height));
        Put16(h, 1);
        Put16(h, uint32_t(s.bitCount));
    } else {
        Put32(h, s.headerSize);
        Put32(h, uint32_t(s.width));
        Put32(h, uint32_t(s.height));
        Put16(h, 1);
        Put16(h, uint32_t(s.bitCount));
        Put32(h, s.compression);
        Put32(h, uint32_t(s.pixels.size()));
        Put32(h, uint32_t(s.ppm));
        Put32(h, uint32_t(s.ppm));
        Put32(h, s.colorsUsed);
        Put32(h, 0);
        // Headers of 52 bytes and more hold the masks (red, green, blue, alpha) at 40; a 40-byte
        // header is followed by them.
        if (s.headerSize >= 52) {
            for (uint32_t m : s.masks) Put32(h, m);
            h.resize(s.headerSize, 0);
        } else {
            h.resize(s.headerSize, 0);
            for (uint32_t m : s.masks) Put32(h, m);
        }
    }
    for (const TRGB& c : s.palette) {
        h.insert(h.end(), {c.b, c.g, c.r});
        if (s.headerSize != 12) h.push_back(0);
    }
    std::vector<uint8_t> f = {'B', 'M'};
    Put32(f, uint32_t(14 + h.size() + s.pixels.size()));
    Put32(f, 0);
    Put32(f, uint32_t(14 + h.size()));
    f.insert(f.end(), h.begin(), h.end());
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    return f;
}

struct Read {
    TPXBitmap bitmap;
    TIOParamsVals params;
    std::unique_ptr<TPXMask> mask;
    bool aborted = false;
    TDecodeContext context;
};

void ReadBmp(const std::vector<uint8_t>& file, Read& r, bool ignoreAlpha = true, bool headerOnly = false,
             bool native = false) {
    TBytesStream s(file.data(), int64_t(file.size()));
    r.params.IsNativePixelFormat = native;
    TPXProgressRecord prog(r.aborted);
    prog.Context = &r.context;
    BMPReadStream(s, r.bitmap, 0, r.params, prog, headerOnly, r.mask, ignoreAlpha);
}

TRGB Px(const Read& r, int32_t x, int32_t y) {
    return r.bitmap.GetPixel(x, y);
}

TEST(BmpReader, BottomUpAndTopDownGiveTheSameBuffer) {
    BmpLayout up;
    up.width = 3;
    up.height = 2;
    // Stored bottom row first: row of (1,2,3) then row of (4,5,6), each padded to 12 bytes.
    up.pixels = {1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0, 4, 5, 6, 4, 5, 6, 4, 5, 6, 0, 0, 0};
    BmpLayout down = up;
    down.height = -2;
    down.pixels = {4, 5, 6, 4, 5, 6, 4, 5, 6, 0, 0, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0};
    Read a, b;
    ReadBmp(MakeBmp(up), a);
    ReadBmp(MakeBmp(down), b);
    ASSERT_FALSE(a.aborted);
    EXPECT_EQ(b.params.Height, 2);
    EXPECT_EQ(Px(a, 0, 0), (TRGB{4, 5, 6}));
    EXPECT_EQ(Px(a, 2, 1), (TRGB{1, 2, 3}));
    for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(a.bitmap.GetScanline(y), b.bitmap.GetScanline(y), 9), 0);
    EXPECT_EQ(a.params.BitsPerSample, 8);
    EXPECT_EQ(a.params.SamplesPerPixel, 3);
}

TEST(BmpReader, OneBitPalettesAndColourCounts) {
    BmpLayout wb;
    wb.width = 8;
    wb.height = 1;
    wb.bitCount = 1;
    wb.palette = {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0)};
    wb.pixels = {0xF0, 0, 0, 0};
    Read r;
    ReadBmp(MakeBmp(wb), r);
    EXPECT_EQ(r.bitmap.PixelFormat(), px1Bit);
    EXPECT_EQ(r.bitmap.GetScanline(0)[0], 0x0F);  // inverted: set bits are white
    BmpLayout bw = wb;
    bw.palette = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
    Read r2;
    ReadBmp(MakeBmp(bw), r2);
    EXPECT_EQ(r2.bitmap.GetScanline(0)[0], 0xF0);
    BmpLayout coloured = wb;
    coloured.palette = {CreateRGB(0, 0, 255), CreateRGB(0, 255, 0)};
    Read r3;
    ReadBmp(MakeBmp(coloured), r3);
    EXPECT_EQ(r3.bitmap.GetScanline(0)[0], 0xF0);
    EXPECT_EQ(Px(r3, 0, 0), CreateRGB(0, 255, 0));
    EXPECT_EQ(Px(r3, 7, 0), CreateRGB(0, 0, 255));
    // A palette of one colour paints clear bits in it; set bits have no colour and read black.
    BmpLayout single = wb;
    single.palette = {CreateRGB(30, 140, 220)};
    single.colorsUsed = 1;
    single.pixels = {0x0F, 0, 0, 0};
    Read r4;
    ReadBmp(MakeBmp(single), r4);
    EXPECT_EQ(Px(r4, 0, 0), CreateRGB(30, 140, 220));
    EXPECT_EQ(Px(r4, 7, 0), CreateRGB(0, 0, 0));

    // Colours used 0 with 4 bits means 16 entries; above 256 it counts as 0.
    for (uint32_t used : {0u, 300u}) {
        BmpLayout p4;
        p4.width = 2;
        p4.height = 1;
        p4.bitCount = 4;
        p4.colorsUsed = used;
        for (int i = 0; i < 16; ++i) p4.palette.push_back(CreateRGB(uint8_t(i * 16), 0, uint8_t(255 - i)));
        p4.pixels = {0x3F, 0, 0, 0};
        Read q;
        ReadBmp(MakeBmp(p4), q);
        EXPECT_EQ(q.params.ColorMapCount, 16);
        EXPECT_EQ(Px(q, 0, 0), CreateRGB(48, 0, 252));
        EXPECT_EQ(Px(q, 1, 0), CreateRGB(240, 0, 240));
    }
}

TEST(BmpReader, HeaderVersionsAndResolution) {
    BmpLayout os2;
    os2.headerSize = 12;
    os2.width = 2;
    os2.height = 1;
    os2.bitCount = 8;
    for (int i = 0; i < 256; ++i) os2.palette.push_back(CreateRGB(uint8_t(i), uint8_t(255 - i), 7));
    os2.pixels = {5, 250, 0, 0};
    Read a;
    ReadBmp(MakeBmp(os2), a);
    EXPECT_EQ(a.params.BmpVersion, 2);
    EXPECT_EQ(a.params.DpiX, DefaultDpiX);
    EXPECT_EQ(a.params.ColorMapCount, 256);
    EXPECT_EQ(Px(a, 1, 0), CreateRGB(250, 5, 7));

    BmpLayout v5 = os2;
    v5.headerSize = 124;
    v5.ppm = 11811;
    Read b;
    ReadBmp(MakeBmp(v5), b);
    EXPECT_EQ(b.params.BmpVersion, 0);
    EXPECT_EQ(Px(b, 0, 0), CreateRGB(5, 250, 7));  // palette right after the whole header
    EXPECT_EQ(b.params.DpiX, 300);                 // 299.99 rounds to 300
    const std::pair<int32_t, int32_t> dpis[] = {{2835, 72}, {0, DefaultDpiX}, {3780, 96}};
    for (const auto& [ppm, dpi] : dpis) {
        BmpLayout s = v5;
        s.headerSize = 40;
        s.ppm = ppm;
        Read c;
        ReadBmp(MakeBmp(s), c, true, true);
        EXPECT_EQ(c.params.BmpVersion, 1);
        EXPECT_EQ(c.params.DpiX, dpi) << ppm;
        EXPECT_TRUE(c.bitmap.Empty());  // header only
        EXPECT_EQ(c.params.Width, 2);
        EXPECT_EQ(c.params.BitsPerSample, 8);
        EXPECT_EQ(c.params.ColorMapCount, 256);
    }
}

TEST(BmpReader, SixteenBitFieldsAndThirtyTwoBitMasks) {
    BmpLayout s555;
    s555.width = 2;
    s555.height = 1;
    s555.bitCount = 16;
    s555.pixels = {0xFF, 0x7F, 0x1F, 0x00};  // white, then pure blue
    Read a;
    ReadBmp(MakeBmp(s555), a);
    EXPECT_EQ(Px(a, 0, 0), CreateRGB(255, 255, 255));
    EXPECT_EQ(Px(a, 1, 0), CreateRGB(0, 0, 255));
    EXPECT_EQ(a.params.BitsPerSample, 5);
    // 5-6-5 masks, with a palette after them that the pixels do not use.
    BmpLayout s565 = s555;
    s565.compression = 3;
    s565.masks = {0xF800, 0x07E0, 0x001F};
    s565.colorsUsed = 2;
    s565.palette = {CreateRGB(1, 1, 1), CreateRGB(2, 2, 2)};
    s565.pixels = {0xE0, 0x07, 0x01, 0x08};  // green 63; red 1 + blue 1
    Read b;
    ReadBmp(MakeBmp(s565), b);
    EXPECT_EQ(Px(b, 0, 0), CreateRGB(0, 255, 0));
    EXPECT_EQ(Px(b, 1, 0), CreateRGB(8, 0, 8));
    EXPECT_EQ(b.params.BitsPerSample, 5);
    // 32 bits with the channels in another order than blue, green, red.
    BmpLayout s32;
    s32.width = 1;
    s32.height = 1;
    s32.bitCount = 32;
    s32.compression = 3;
    s32.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
    s32.pixels = {10, 20, 30, 0};
    Read c;
    ReadBmp(MakeBmp(s32), c);
    EXPECT_EQ(Px(c, 0, 0), CreateRGB(10, 20, 30));
}

// A channel of any width from 1 to 8 bits reaches the full range: its widest value is 255, 0 stays 0,
// and a middle value repeats its bits downwards (5-bit 16 is 132, 6-bit 32 is 130).
TEST(BmpReader, BitFieldsOfEveryWidthReachTheFullRange) {
    for (int32_t bitCount : {16, 32}) {
        // Three channels fill at most 15 bits of a 16-bit pixel.
        for (int32_t w = 1; w <= (bitCount == 16 ? 5 : 8); ++w) {
            SCOPED_TRACE(testing::Message() << bitCount << " bits, channels of " << w);
            const uint32_t top = (1u << w) - 1;
            const uint32_t mid = 1u << (w - 1);
            // Blue from bit 0, green above it, red above green.
            BmpLayout s;
            s.width = 3;
            s.height = 1;
            s.bitCount = bitCount;
            s.compression = 3;
            s.masks = {top << (2 * w), top << w, top};
            const uint32_t pixels[3] = {(top << (2 * w)) | (top << w) | top, 0, (mid << (2 * w)) | mid};
            for (uint32_t p : pixels) {
                if (bitCount == 16) {
                    Put16(s.pixels, p);
                } else {
                    Put32(s.pixels, p);
                }
            }
            s.pixels.resize((s.pixels.size() + 3) / 4 * 4, 0);
            Read r;
            ReadBmp(MakeBmp(s), r);
            ASSERT_FALSE(r.aborted);
            const uint8_t m = WidenChannel(mid, w);
            EXPECT_EQ(Px(r, 0, 0), CreateRGB(255, 255, 255));
            EXPECT_EQ(Px(r, 1, 0), CreateRGB(0, 0, 0));
            EXPECT_EQ(Px(r, 2, 0), CreateRGB(m, 0, m));
        }
    }
}

// A mask with a gap (bits set above its run of set bits, as a damaged file has them): only the run
// counts, and the widening never reads past its table.
TEST(BmpReader, MaskWithAGapWidensItsRunOnly) {
    BmpLayout s;
    s.width = 1;
    s.height = 1;
    s.bitCount = 32;
    s.compression = 3;
    s.masks = {0x00000F0F, 0x00F00000, 0x0F000000};
    Put32(s.pixels, 0xFFFFFFFF);
    Read r;
    ReadBmp(MakeBmp(s), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(Px(r, 0, 0), CreateRGB(255, 255, 255));
}

TEST(BmpReader, ThirtyTwoBitAlpha) {
    struct Case {
        std::vector<uint8_t> alphas;
        bool ignore;
        bool topDown;
        bool mask;
        bool v5 = false;  // a version 5 header with bit fields and the alpha mask below
        uint32_t alphaMask = 0;
    };
    const Case cases[] = {{{0, 0, 0, 0}, false, false, false},
                          {{255, 255, 255, 255}, false, false, false},
                          {{10, 255, 0, 128}, false, false, true},
                          {{10, 255, 0, 128}, false, true, true},
                          {{10, 255, 0, 128}, true, false, false},
                          // A stated alpha mask gives alpha also where plain 32-bit alpha is ignored.
                          {{10, 255, 0, 128}, true, false, true, true, 0xFF000000},
                          {{10, 255, 0, 128}, true, true, true, true, 0xFF000000},
                          {{10, 255, 0, 128}, false, false, true, true, 0xFF000000},
                          {{255, 255, 255, 255}, true, false, false, true, 0xFF000000},
                          {{10, 255, 0, 128}, true, false, false, true, 0}};
    for (const Case& c : cases) {
        BmpLayout s;
        s.width = 2;
        s.height = c.topDown ? -2 : 2;
        s.bitCount = 32;
        if (c.v5) {
            s.headerSize = 124;
            s.compression = 3;
            s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, c.alphaMask};
        }
        for (int i = 0; i < 4; ++i) s.pixels.insert(s.pixels.end(), {uint8_t(i), 0, 0, c.alphas[size_t(i)]});
        Read r;
        ReadBmp(MakeBmp(s), r, c.ignore);
        ASSERT_EQ(bool(r.mask), c.mask);
        if (!c.mask) continue;
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t x = k % 2;
            const int32_t y = c.topDown ? k / 2 : 1 - k / 2;
            EXPECT_EQ(r.mask->GetPixel(x, y), c.alphas[size_t(k)]);
            EXPECT_EQ(r.bitmap.GetPixel(x, y).b, k);  // the mask's rows follow the picture's rows
        }
    }
}

TEST(BmpReader, RunLengthCommands) {
    std::vector<TRGB> pal;
    for (int i = 0; i < 256; ++i) pal.push_back(CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
    auto rle8 = [&](int32_t w, int32_t h, const std::vector<uint8_t>& data) {
        BmpLayout s;
        s.width = w;
        s.height = h;
        s.bitCount = 8;
        s.compression = 1;
        s.palette = pal;
        s.pixels = data;
        Read r;
        r.bitmap.Allocate(w, h, px24RGB, kDefaultDecodeLimits);
        ReadBmp(MakeBmp(s), r);
        EXPECT_FALSE(r.aborted);
        std::vector<int> out;
        for (int32_t y = h - 1; y >= 0; --y) {
            for (int32_t x = 0; x < w; ++x) out.push_back(r.bitmap.GetPixel(x, y).r);
        }
        return out;  // stored row order
    };
    // Run, end of line, delta (+1, +1), odd absolute run of 3 with its pad byte, end of bitmap.
    EXPECT_EQ(rle8(4, 3, {2, 9, 0, 0, 0, 2, 1, 1, 0, 3, 7, 8, 6, 0, 0, 1}),
              (std::vector<int>{9, 9, 0, 0, 0, 0, 0, 0, 0, 7, 8, 6}));
    // A delta past the last row ends.
    EXPECT_EQ(rle8(3, 2, {2, 1, 3, 5, 0, 2, 0, 5, 1, 9}), (std::vector<int>{1, 1, 5, 0, 0, 0}));
    // Pixels that a run or an absolute run puts past the row's end are dropped, as a writer that
    // encodes the row's padding leaves them.
    EXPECT_EQ(rle8(3, 1, {3, 1, 1, 9, 0, 1}), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(rle8(3, 1, {0, 4, 5, 6, 7, 8, 0, 1}), (std::vector<int>{5, 6, 7}));
    // Data ending without an end of bitmap stop there; an end of line after the last row is fine.
    EXPECT_EQ(rle8(2, 1, {1, 4, 0, 0, 1, 8}), (std::vector<int>{4, 0}));
    EXPECT_EQ(rle8(2, 2, {2, 3}), (std::vector<int>{3, 3, 0, 0}));

    // Damage is told: pixels, or a move, past the row's padding (a 3-pixel row of 8 bits is padded to
    // 4), and colour indexes the palette does not hold; pixels within the padding are not damage.
    const struct {
        const char* name;
        uint32_t compression;
        int32_t colours;
        std::vector<uint8_t> data;
        const char* note;  // nullptr: whole
    } damage[] = {
        {"a run within the padding", 1, 256, {4, 1, 0, 1}, nullptr},
        {"a run past the padding", 1, 256, {5, 1, 0, 1}, "run-length data past the row's end at byte 1078"},
        {"an absolute run past the padding",
         1,
         256,
         {0, 3, 1, 2, 3, 0, 0, 4, 5, 6, 7, 8, 0, 1},
         "run-length data past the row's end at byte 1084"},
        {"a delta past the padding", 1, 256, {0, 2, 5, 0, 0, 1}, "run-length data past the row's end at byte 1078"},
        {"a run of an index beyond the palette",
         1,
         4,
         {1, 3, 1, 4, 0, 1},
         "a colour index beyond the palette at byte 72"},
        {"a row of an index beyond the palette", 0, 4, {1, 5, 2, 0}, "a colour index beyond the palette at byte 70"},
        {"a row within the palette", 0, 4, {1, 3, 2, 0}, nullptr},
    };
    for (const auto& c : damage) {
        SCOPED_TRACE(c.name);
        BmpLayout s;
        s.width = 3;
        s.height = 1;
        s.bitCount = 8;
        s.compression = c.compression;
        s.palette = std::vector<TRGB>(pal.begin(), pal.begin() + c.colours);
        s.colorsUsed = uint32_t(c.colours);
        s.pixels = c.data;
        Read r;
        ReadBmp(MakeBmp(s), r);
        EXPECT_FALSE(r.aborted);
        EXPECT_EQ(r.context.Partial.Text(), c.note ? c.note : "");
    }

    // RLE4 keeps the row's last pixel as first written: 5 pixels alternate 1 and 2 in a row of 3.
    BmpLayout s4;
    s4.width = 3;
    s4.height = 1;
    s4.bitCount = 4;
    s4.compression = 2;
    for (int i = 0; i < 16; ++i) s4.palette.push_back(CreateRGB(uint8_t(i * 10), 0, 0));
    s4.pixels = {5, 0x12, 0, 1};
    Read r4;
    ReadBmp(MakeBmp(s4), r4);
    EXPECT_EQ(r4.bitmap.GetPixel(2, 0).r, 10);
    EXPECT_EQ(r4.params.BmpCompression, 1);
    Read n4;
    ReadBmp(MakeBmp(s4), n4, true, false, true);
    EXPECT_EQ(n4.bitmap.PixelFormat(), px8Palette);
    EXPECT_EQ(n4.bitmap.GetScanline(0)[1], 2);
}

// OS/2 bitmaps of 24 bits compress their rows into runs of blue, green, red triples.
TEST(BmpReader, Os2TwentyFourBitRuns) {
    BmpLayout s;
    s.width = 3;
    s.height = 2;
    s.headerSize = 64;
    s.compression = 4;
    // A run of 4 in a row of 3, end of line, an absolute run of 3 with its pad byte, end of bitmap.
    s.pixels = {4, 10, 20, 30, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1};
    Read r;
    ReadBmp(MakeBmp(s), r);
    ASSERT_FALSE(r.aborted);
    const uint8_t bottom[] = {10, 20, 30, 10, 20, 30, 10, 20, 30};
    const uint8_t top[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(std::memcmp(r.bitmap.GetScanline(1), bottom, 9), 0);
    EXPECT_EQ(std::memcmp(r.bitmap.GetScanline(0), top, 9), 0);
    EXPECT_FALSE(r.context.Incomplete());

    // Runs that begin as a JPEG stream does (a run of 255 whose blue is 0xD8) are still runs: only
    // a Windows header holds a JPEG stream, and a 40-byte one only when the data start as one.
    for (uint32_t headerSize : {64u, 40u}) {
        SCOPED_TRACE(headerSize);
        BmpLayout j;
        j.width = 255;
        j.height = 1;
        j.headerSize = headerSize;
        j.compression = 4;
        j.pixels = {0xFF, 0xD8, 0x10, 0x20, 0, 1};
        Read rj;
        ReadBmp(MakeBmp(j), rj);
        ASSERT_FALSE(rj.aborted) << rj.context.Failure.Text();
        EXPECT_EQ(Px(rj, 254, 0), CreateRGB(0x20, 0x10, 0xD8));
    }
}

// Pixel data that are a JPEG or PNG stream (Windows compressions 4 and 5) decode through their own
// readers, at the bit counts writers put in the header; PNG alpha becomes the mask.
TEST(BmpReader, EmbeddedJpegAndPngStreams) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("djpeg");
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    test::WritePpm(dir.file("n.ppm"), test::NoiseBitmap(16, 8, TPixelFormat::pf24bit, 3));
    ASSERT_EQ(test::RunTool({"cjpeg", "-quality", "80", dir.file("n.ppm")}, dir.file("n.jpg")), 0);
    ASSERT_EQ(test::RunTool({"convert", dir.file("n.ppm"), "png24:" + dir.file("n.png")}), 0);
    ASSERT_EQ(
        test::RunTool({"convert", "-size", "6x4", "gradient:yellow-navy", "(", "-size", "6x4", "gradient:white-black",
                       ")", "-alpha", "off", "-compose", "copy_opacity", "-composite", "png32:" + dir.file("a.png")}),
        0);
    struct Case {
        const char* name;
        std::string stream;
        int32_t bitCount;
        uint32_t compression;
        std::vector<std::string> reference;
    };
    const Case cases[] = {
        {"JPEG, 24 bits", "n.jpg", 24, 4, {"djpeg", dir.file("n.jpg")}},
        {"JPEG, bit count 0", "n.jpg", 0, 4, {"djpeg", dir.file("n.jpg")}},
        {"PNG, bit count 0", "n.png", 0, 5, {"convert", dir.file("n.png"), "pam:-"}},
        {"PNG with alpha, 32 bits", "a.png", 32, 5, {"convert", dir.file("a.png"), "pam:-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::PamImage ref;
        ASSERT_TRUE(test::ToolPam(c.reference, ref));
        BmpLayout s;
        // The header's size is the stream's, as writers give it.
        s.width = ref.width;
        s.height = ref.height;
        s.bitCount = c.bitCount;
        s.compression = c.compression;
        s.pixels = test::ReadFile(dir.file(c.stream));
        Read r;
        ReadBmp(MakeBmp(s), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.params.Width, ref.width);
        EXPECT_EQ(test::CompareToRef(r.bitmap, ref, false), "");
        ASSERT_EQ(bool(r.mask), ref.depth == 4);
        for (int32_t y = 0; r.mask && y < ref.height; ++y)
            for (int32_t x = 0; x < ref.width; ++x) EXPECT_EQ(r.mask->GetPixel(x, y), ref.At(x, y, 3));
    }
    // Data that are not the stream the compression names are refused, never painted as pixels.
    for (uint32_t compression : {4u, 5u}) {
        BmpLayout s;
        s.bitCount = 32;
        s.compression = compression;
        s.pixels.assign(32, 0x5A);
        Read r;
        ReadBmp(MakeBmp(s), r);
        EXPECT_TRUE(r.aborted) << compression;
        EXPECT_TRUE(r.bitmap.Empty()) << compression;
    }
}

// ImageMagick encodes the padding of each row of an 8-bit run-length file whose width is not a
// multiple of 4: those pixels fall past the row's end, as ImageMagick reads its file back.
TEST(BmpReader, ImageMagickRunLengthRowsMatchItsReading) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    test::WritePpm(dir.file("n.ppm"), test::NoiseBitmap(98, 61, TPixelFormat::pf24bit, 7));
    ASSERT_EQ(test::RunTool({"convert", dir.file("n.ppm"), "-colors", "200", "-type", "palette", dir.file("w.bmp")}),
              0);
    Read r;
    ReadBmp(test::ReadFile(dir.file("w.bmp")), r);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.params.BmpCompression, 1);
    test::PamImage ref;
    ASSERT_TRUE(test::ToolPam({"convert", dir.file("w.bmp"), "-depth", "8", "pam:-"}, ref));
    EXPECT_EQ(test::CompareToRef(r.bitmap, ref, false), "");
}

// A file cut short keeps the rows it holds (the others as the buffer was made) and tells the decode
// context where its pixel data end; a whole file, one without the last row's padding, and run-length
// data that end the picture early by an end of bitmap are whole.
TEST(BmpReader, CutFilesAreKeptAndMarkedPartial) {
    struct Case {
        const char* name;
        int32_t bitCount;
        uint32_t compression;
        std::vector<uint8_t> pixels;  // whole data for 8 x 10 pixels
    };
    std::vector<TRGB> pal;
    for (int i = 0; i < 256; ++i) pal.push_back(CreateRGB(uint8_t(i), uint8_t(255 - i), 7));
    auto rows = [](int32_t rowBytes) {
        std::vector<uint8_t> p(size_t(rowBytes) * 10);
        for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 37 + 1);
        return p;
    };
    // Ten rows of one run each (and their ends of line), then an end of bitmap.
    auto runs = [](int valueBytes) {
        std::vector<uint8_t> p;
        for (int k = 0; k < 10; ++k) {
            p.push_back(8);
            for (int b = 0; b < valueBytes; ++b) p.push_back(uint8_t(k * 20 + b + 1));
            p.insert(p.end(), {0, 0});
        }
        p.insert(p.end(), {0, 1});
        return p;
    };
    const Case cases[] = {
        {"1 bit", 1, 0, rows(4)},     {"4 bits", 4, 0, rows(4)},    {"8 bits", 8, 0, rows(8)},
        {"16 bits", 16, 0, rows(16)}, {"24 bits", 24, 0, rows(24)}, {"32 bits", 32, 0, rows(32)},
        {"RLE8", 8, 1, runs(1)},      {"RLE4", 4, 2, runs(1)},      {"OS/2 RLE24", 24, 4, runs(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout s;
        s.width = 8;
        s.height = 10;
        s.bitCount = c.bitCount;
        s.compression = c.compression;
        s.headerSize = c.compression == 4 ? 64 : 40;
        if (c.bitCount <= 8) s.palette.assign(pal.begin(), pal.begin() + (1 << c.bitCount));
        s.pixels = c.pixels;
        const std::vector<uint8_t> whole = MakeBmp(s);
        Read w;
        ReadBmp(whole, w);
        ASSERT_FALSE(w.aborted) << w.context.Failure.Text();
        EXPECT_FALSE(w.context.Incomplete()) << w.context.Partial.Text();

        const std::vector<uint8_t> cut(whole.begin(), whole.end() - std::ptrdiff_t(c.pixels.size() * 4 / 10));
        Read r;
        ReadBmp(cut, r);
        ASSERT_FALSE(r.aborted) << r.context.Failure.Text();
        ASSERT_FALSE(r.bitmap.Empty());
        const std::string where = c.compression == 0 ? "pixel" : "run-length";
        EXPECT_EQ(r.context.Partial.Text(),
                  "truncated in the " + where + " data at byte " + std::to_string(cut.size()));
        // The bottom row was stored first and is there as in the whole file.
        EXPECT_EQ(Px(r, 7, 9), Px(w, 7, 9));
    }

    // The last row's padding alone missing loses no pixel.
    BmpLayout padded;
    padded.width = 3;
    padded.height = 2;
    padded.pixels.assign(24, 0x40);
    std::vector<uint8_t> unpadded = MakeBmp(padded);
    unpadded.resize(unpadded.size() - 3);
    Read u;
    ReadBmp(unpadded, u);
    EXPECT_FALSE(u.aborted);
    EXPECT_FALSE(u.context.Incomplete()) << u.context.Partial.Text();
    // An end of bitmap before the last row ends the picture on purpose.
    BmpLayout early;
    early.width = 2;
    early.height = 4;
    early.bitCount = 8;
    early.compression = 1;
    early.palette = pal;
    early.pixels = {2, 5, 0, 0, 0, 1};
    Read e;
    ReadBmp(MakeBmp(early), e);
    EXPECT_FALSE(e.aborted);
    EXPECT_FALSE(e.context.Incomplete()) << e.context.Partial.Text();
}

TEST(BmpReader, RefusedFiles) {
    BmpLayout ok;
    ok.pixels.assign(24, 0);
    const std::vector<uint8_t> good = MakeBmp(ok);
    std::vector<uint8_t> notBm = good;
    notBm[0] = 'X';
    BmpLayout intMin = ok;
    intMin.height = INT_MIN;
    BmpLayout huge = ok;
    huge.width = 100000;
    huge.height = 100000;
    BmpLayout badBits = ok;
    badBits.bitCount = 7;
    BmpLayout zero = ok;
    zero.width = 0;
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"not BM", notBm},
        {"height INT_MIN", MakeBmp(intMin)},
        {"over the pixel budget", MakeBmp(huge)},
        {"bit count 7", MakeBmp(badBits)},
        {"zero width", MakeBmp(zero)},
        {"only the file header", {good.begin(), good.begin() + 14}}};
    for (const auto& [name, file] : cases) {
        Read r;
        r.params.BmpVersion = 9;
        ASSERT_NO_THROW(ReadBmp(file, r)) << name;
        EXPECT_TRUE(r.aborted) << name;
        EXPECT_TRUE(r.bitmap.Empty()) << name;
        if (std::string(name) == "not BM") {
            EXPECT_EQ(r.params.BmpVersion, 9);
        }
    }
}

// ImageMagick writes alpha as a version 5 header with an alpha mask: the BMP load path, which ignores
// the fourth byte of plain 32-bit files, takes that alpha as ImageMagick reads it back.
TEST(BmpReader, ImageMagickAlphaMaskIsRead) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    ASSERT_EQ(
        test::RunTool({"convert", "-size", "6x4", "gradient:yellow-navy", "(", "-size", "6x4", "gradient:white-black",
                       ")", "-alpha", "off", "-compose", "copy_opacity", "-composite", dir.file("a.bmp")}),
        0);
    test::PamImage ref;
    ASSERT_TRUE(test::ToolPam({"convert", dir.file("a.bmp"), "-depth", "8", "pam:-"}, ref));
    ASSERT_EQ(ref.depth, 4);
    Read r;
    ReadBmp(test::ReadFile(dir.file("a.bmp")), r, true);
    ASSERT_FALSE(r.aborted);
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(test::CompareToRef(r.bitmap, ref, false), "");
    for (int32_t y = 0; y < ref.height; ++y)
        for (int32_t x = 0; x < ref.width; ++x) EXPECT_EQ(r.mask->GetPixel(x, y), ref.At(x, y, 3)) << x << "," << y;
}

TEST(BmpReader, PpmtobmpFilesMatchBmptopnm) {
    ZV_REQUIRE_TOOL("ppmtobmp");
    ZV_REQUIRE_TOOL("bmptopnm");
    ZV_REQUIRE_TOOL("pnmquant");
    test::TempDir dir;
    TBitmap noise = test::NoiseBitmap(37, 23, TPixelFormat::pf24bit, 5);
    test::WritePpm(dir.file("n.ppm"), noise);
    ASSERT_EQ(test::RunShell("pnmquant 16 " + dir.file("n.ppm") + " > " + dir.file("q.ppm") + " 2>/dev/null"), 0);
    ASSERT_EQ(test::RunShell("ppmtopgm " + dir.file("n.ppm") + " | pamthreshold 2>/dev/null | pamtopnm > " +
                             dir.file("b.pbm")),
              0);
    const std::vector<std::vector<std::string>> cases = {
        {"ppmtobmp", "-windows", "-bpp=24", dir.file("n.ppm")}, {"ppmtobmp", "-os2", "-bpp=24", dir.file("n.ppm")},
        {"ppmtobmp", "-windows", "-bpp=4", dir.file("q.ppm")},  {"ppmtobmp", "-windows", "-bpp=8", dir.file("q.ppm")},
        {"ppmtobmp", "-os2", "-bpp=8", dir.file("q.ppm")},      {"ppmtobmp", "-windows", dir.file("b.pbm")}};
    for (const auto& argv : cases) {
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        ASSERT_EQ(test::RunTool(argv, dir.file("t.bmp")), 0);
        test::PamImage ref;
        ASSERT_TRUE(test::ToolPam({"bmptopnm", dir.file("t.bmp")}, ref));
        Read r;
        ReadBmp(test::ReadFile(dir.file("t.bmp")), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(test::CompareToRef(r.bitmap, ref, false), "");
    }
}

}  // namespace
}  // namespace zv
