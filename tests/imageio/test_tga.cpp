// Targa reading: netpbm's ppmtotga and ImageMagick write the fixtures, tgatoppm is the oracle;
// byte-built files cover orientation, alpha, 16-bit pixels, colour maps, run packets and the
// version-2 footer with its extension area.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "imageio/ioparams.h"
#include "imageio/pictorio.h"
#include "imageio/pxprogress.h"
#include "imageio/pxtgafil.h"
#include "platform/classes/streams.h"
#include "testutil.h"

namespace zv {
namespace {

using test::TempDir;

TBitmap ColourNoise(int32_t w, int32_t h, int32_t colors, uint32_t seed) {
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    uint32_t s = seed;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    std::vector<TColor> pal;
    for (int32_t i = 0; i < colors; ++i) pal.push_back(RGB(uint8_t(next()), uint8_t(next()), uint8_t(next())));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Runs of equal pixels make the run-length packets cross rows.
            if (x > 0 && next() % 3 == 0) {
                bmp.PutPixel(x, y, bmp.GetPixel(x - 1, y));
                continue;
            }
            bmp.PutPixel(x, y, colors ? pal[next() % colors] : RGB(uint8_t(next()), uint8_t(next()), uint8_t(next())));
        }
    return bmp;
}

// tgatoppm writes the 5-bit levels of a 16-bit colour map with maxval 31; they are compared on
// the reader's scale, where the top bits repeat in the low ones (31 is 255). Other maxvals are read through the shared
// PNM reader.
bool ReadOracle(const std::string& path, TBitmap& out) {
    const std::vector<uint8_t> d = test::ReadFile(path);
    int w = 0, h = 0, maxval = 0, used = 0;
    if (std::sscanf(reinterpret_cast<const char*>(d.data()), "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3 ||
        maxval != 31)
        return test::ReadPnm(path, out);
    ++used;  // the single white space after maxval
    if (d.size() < size_t(used) + size_t(w) * h * 3) return false;
    out = TBitmap(w, h, TPixelFormat::pf24bit);
    const uint8_t* p = d.data() + used;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 3)
            out.PutPixel(
                x, y,
                RGB(uint8_t(p[0] << 3 | p[0] >> 2), uint8_t(p[1] << 3 | p[1] >> 2), uint8_t(p[2] << 3 | p[2] >> 2)));
    return true;
}

struct TRead {
    TPXBitmap Bitmap;
    TIOParamsVals Params;
    std::unique_ptr<TPXMask> Mask;
    bool Aborted = false;
};

void ReadTga(const std::vector<uint8_t>& bytes, TRead& r, bool headerOnly = false, bool ignoreAlpha = false) {
    TBytesStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TPXProgressRecord progress(r.Aborted);
    TGAReadStream(s, r.Bitmap, r.Params, progress, r.Mask,
                  TPXReadOptions{.HeaderOnly = headerOnly, .IgnoreAlpha = ignoreAlpha});
}

int32_t MaxDiff(const TPXBitmap& ours, const TBitmap& ref) {
    if (ours.Width() != ref.Width() || ours.Height() != ref.Height()) return -1;
    int32_t worst = 0;
    for (int32_t y = 0; y < ref.Height(); ++y)
        for (int32_t x = 0; x < ref.Width(); ++x) {
            const TRGB a = ours.GetPixel(x, y);
            const TColor b = ref.GetPixel(x, y);
            worst = std::max(
                {worst, std::abs(a.r - GetRValue(b)), std::abs(a.g - GetGValue(b)), std::abs(a.b - GetBValue(b))});
        }
    return worst;
}

// The 18-byte header.
std::vector<uint8_t> TgaHeader(int32_t type, int32_t w, int32_t h, int32_t depth, int32_t descriptor = 0,
                               int32_t mapType = 0, int32_t mapFirst = 0, int32_t mapLength = 0, int32_t mapEntry = 0) {
    std::vector<uint8_t> d(18, 0);
    d[1] = uint8_t(mapType);
    d[2] = uint8_t(type);
    d[3] = uint8_t(mapFirst & 0xFF);
    d[4] = uint8_t(mapFirst >> 8);
    d[5] = uint8_t(mapLength & 0xFF);
    d[6] = uint8_t(mapLength >> 8);
    d[7] = uint8_t(mapEntry);
    d[12] = uint8_t(w & 0xFF);
    d[13] = uint8_t(w >> 8);
    d[14] = uint8_t(h & 0xFF);
    d[15] = uint8_t(h >> 8);
    d[16] = uint8_t(depth);
    d[17] = uint8_t(descriptor);
    return d;
}

void Put16(std::vector<uint8_t>& d, size_t at, int32_t v) {
    d[at] = uint8_t(v & 0xFF);
    d[at + 1] = uint8_t((v >> 8) & 0xFF);
}

// Appends an extension area and the version-2 footer.
void AppendExtensionAndFooter(std::vector<uint8_t>& d, int month, int day, int year) {
    const size_t ext = d.size();
    d.resize(ext + 495, 0);
    Put16(d, ext, 495);
    std::memcpy(&d[ext + 2], "Ann Author", 10);
    Put16(d, ext + 367, month);
    Put16(d, ext + 369, day);
    Put16(d, ext + 371, year);
    Put16(d, ext + 373, 13);
    Put16(d, ext + 375, 30);
    Put16(d, ext + 377, 0);
    std::memcpy(&d[ext + 379], "the job", 7);
    d[ext + 471] = 10;  // key colour red, green, blue
    d[ext + 472] = 20;
    d[ext + 473] = 30;
    Put16(d, ext + 474, 3);
    Put16(d, ext + 476, 2);
    Put16(d, ext + 478, 18);
    Put16(d, ext + 480, 10);
    const size_t f = d.size();
    d.resize(f + 26, 0);
    d[f] = uint8_t(ext & 0xFF);
    d[f + 1] = uint8_t((ext >> 8) & 0xFF);
    std::memcpy(&d[f + 8], "TRUEVISION-XFILE.", 18);
}

double DateOf(int y, int m, int d) {
    // Days since 1899-12-30 through the C library.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    const time_t t = timegm(&tm);
    return std::floor(static_cast<double>(t) / 86400.0) + 25569.0;
}

TEST(TgaReader, MatchesTgatoppm) {
    ZV_REQUIRE_TOOL("ppmtotga");
    ZV_REQUIRE_TOOL("tgatoppm");
    struct {
        const char* name;
        std::vector<std::string> options;
        int32_t colors;
        bool gray;
    } cases[] = {
        {"rgb rle", {"-rgb"}, 0, false},
        {"rgb raw", {"-rgb", "-norle"}, 0, false},
        {"cmap rle", {"-cmap"}, 60, false},
        {"cmap raw", {"-cmap", "-norle"}, 60, false},
        {"cmap16", {"-cmap16"}, 60, false},
        {"mono rle", {"-mono"}, 0, true},
        {"mono raw", {"-mono", "-norle"}, 0, true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap src = ColourNoise(41, 17, c.colors, 3);
        test::WritePpm(dir.file("src.ppm"), src);
        std::vector<std::string> argv = {"ppmtotga"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir.file("src.ppm"));
        ASSERT_EQ(test::RunTool(argv, dir.file("x.tga")), 0);
        ASSERT_EQ(test::RunTool({"tgatoppm", dir.file("x.tga")}, dir.file("ref.ppm")), 0);
        TBitmap ref;
        ASSERT_TRUE(ReadOracle(dir.file("ref.ppm"), ref));
        TRead r;
        ReadTga(test::ReadFile(dir.file("x.tga")), r);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(MaxDiff(r.Bitmap, ref), 0);
        EXPECT_EQ(r.Params.TgaGrayLevel, c.gray);
        EXPECT_EQ(r.Mask, nullptr);
    }
}

TEST(TgaReader, ImageMagickRunLengthWithAlpha) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tgatoppm");
    TempDir dir;
    // A gradient with a varying alpha, 32 bits run-length encoded by ImageMagick; the picture it
    // was made from is the reference for the alpha (tgatoppm drops it), tgatoppm for the colours.
    const std::string grad = "gradient:#ff000080-#00ff80ff";
    ASSERT_EQ(test::RunTool({"convert", "-size", "33x19", grad, "-compress", "RLE", dir.file("x.tga")}), 0);
    ASSERT_EQ(test::RunTool({"convert", "-size", "33x19", grad, "-depth", "8", "rgba:" + dir.file("src.rgba")}), 0);
    ASSERT_EQ(test::RunTool({"tgatoppm", dir.file("x.tga")}, dir.file("ref.ppm")), 0);
    const std::vector<uint8_t> src = test::ReadFile(dir.file("src.rgba"));
    ASSERT_EQ(src.size(), size_t(33 * 19 * 4));
    TBitmap ref;
    ASSERT_TRUE(ReadOracle(dir.file("ref.ppm"), ref));
    TRead r;
    ReadTga(test::ReadFile(dir.file("x.tga")), r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_TRUE(r.Params.TgaCompressed);
    EXPECT_EQ(MaxDiff(r.Bitmap, ref), 0);
    ASSERT_NE(r.Mask, nullptr);
    // The stored rows are in the order the descriptor gives: row 0 of the picture ImageMagick was
    // given is the last stored row here, as tgatoppm also shows.
    int32_t worst = 0;
    for (int32_t y = 0; y < 19; ++y)
        for (int32_t x = 0; x < 33; ++x) {
            const uint8_t* p = &src[(size_t(18 - y) * 33 + x) * 4];
            const TRGB c = r.Bitmap.GetPixel(x, y);
            worst = std::max({worst, std::abs(c.r - p[0]), std::abs(c.g - p[1]), std::abs(c.b - p[2]),
                              std::abs(r.Mask->GetPixel(x, y) - p[3])});
        }
    EXPECT_LE(worst, 1);  // ImageMagick rounds its 16-bit gradient to the file's 8 bits on its own
}

// 2 x 2 pixels of 24 bits in stored order: blue, green, red.
const uint8_t kFour[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};

TEST(TgaReader, RowOrderFollowsBit5AndMirroringBit4) {
    struct {
        int32_t descriptor;
        // The stored pixel index shown at buffer (0,0), (1,0), (0,1), (1,1).
        int32_t at[4];
    } cases[] = {{0x00, {2, 3, 0, 1}}, {0x20, {0, 1, 2, 3}}, {0x10, {3, 2, 1, 0}}, {0x30, {1, 0, 3, 2}}};
    for (const auto& c : cases) {
        std::vector<uint8_t> d = TgaHeader(2, 2, 2, 24, c.descriptor);
        for (const auto& p : kFour) d.insert(d.end(), p, p + 3);
        TRead r;
        ReadTga(d, r);
        ASSERT_FALSE(r.Aborted);
        for (int i = 0; i < 4; ++i) {
            const uint8_t* s = kFour[c.at[i]];
            EXPECT_EQ(r.Bitmap.GetPixel(i % 2, i / 2), (TRGB{s[0], s[1], s[2]})) << c.descriptor << " " << i;
        }
    }
}

TEST(TgaReader, AlphaMaskIsKeptOnlyWhenItCarriesTransparency) {
    for (const bool varied : {false, true}) {
        std::vector<uint8_t> d = TgaHeader(2, 3, 1, 32, 0x30);  // top-down, right to left
        const uint8_t px[3][4] = {{1, 2, 3, 255}, {4, 5, 6, uint8_t(varied ? 10 : 255)}, {7, 8, 9, 255}};
        for (const auto& p : px) d.insert(d.end(), p, p + 4);
        TRead r;
        ReadTga(d, r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Params.SamplesPerPixel, 4);
        if (!varied) {
            EXPECT_EQ(r.Mask, nullptr);
            continue;
        }
        ASSERT_NE(r.Mask, nullptr);
        // Mirrored: stored pixel 2 is at x = 0, the transparent middle stays in the middle.
        EXPECT_EQ(r.Bitmap.GetPixel(0, 0), (TRGB{7, 8, 9}));
        EXPECT_EQ(r.Mask->GetPixel(1, 0), 10);
        EXPECT_EQ(r.Mask->GetPixel(0, 0), 255);
        TRead ignored;
        ReadTga(d, ignored, false, true);
        EXPECT_EQ(ignored.Mask, nullptr);
    }
}

TEST(TgaReader, ColourMapsWith32BitEntriesGiveAlphaAndOnlyIndexesUpTo255) {
    // Map from index 250 with 10 entries of 32 bits; the picture uses indexes 250 and 255.
    std::vector<uint8_t> d = TgaHeader(1, 2, 1, 8, 0x20, 1, 250, 10, 32);
    for (int i = 0; i < 10; ++i) {
        const uint8_t e[4] = {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3), uint8_t(i == 5 ? 0 : 255)};
        d.insert(d.end(), e, e + 4);
    }
    d.push_back(250);
    d.push_back(255);
    TRead r;
    ReadTga(d, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.GetPixel(0, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(r.Bitmap.GetPixel(1, 0), (TRGB{5, 10, 15}));
    ASSERT_NE(r.Mask, nullptr);
    EXPECT_EQ(r.Mask->GetPixel(1, 0), 0);
    EXPECT_EQ(r.Params.ColorMapCount, 10);
    EXPECT_FALSE(r.Params.TgaGrayLevel);
}

TEST(TgaReader, SixteenBitPixelsWidenFiveBitsToEight) {
    std::vector<uint8_t> d = TgaHeader(2, 2, 1, 16, 0x20);
    const uint16_t a = 0x8000 | (31 << 10) | (1 << 5) | 16;  // top bit set: ignored
    const uint16_t b = (0 << 10) | (31 << 5) | 31;
    for (uint16_t w : {a, b}) {
        d.push_back(uint8_t(w & 0xFF));
        d.push_back(uint8_t(w >> 8));
    }
    TRead r;
    ReadTga(d, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.GetPixel(0, 0), CreateRGB(255, 8, 132));
    EXPECT_EQ(r.Bitmap.GetPixel(1, 0), CreateRGB(0, 255, 255));
    EXPECT_EQ(r.Params.BitsPerSample, 5);
    EXPECT_EQ(r.Params.SamplesPerPixel, 3);
}

TEST(TgaReader, SixteenBitGrayCarriesAlpha) {
    // Gray pictures of 16 bits: the low byte is the gray level, the high byte its alpha; raw and
    // run-length alike.
    for (uint8_t type : {uint8_t(3), uint8_t(11)}) {
        SCOPED_TRACE(int(type));
        std::vector<uint8_t> d = TgaHeader(type, 2, 1, 16, 0x20);
        if (type == 11) {
            d.insert(d.end(), {0x01, 0x50, 0x00, 0xC8, 0xFF});  // raw packet of two values
        } else {
            d.insert(d.end(), {0x50, 0x00, 0xC8, 0xFF});
        }
        TRead r;
        ReadTga(d, r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Bitmap.GetPixel(0, 0), CreateRGB(0x50, 0x50, 0x50));
        EXPECT_EQ(r.Bitmap.GetPixel(1, 0), CreateRGB(0xC8, 0xC8, 0xC8));
        ASSERT_NE(r.Mask, nullptr);
        EXPECT_EQ(r.Mask->GetPixel(0, 0), 0);
        EXPECT_EQ(r.Mask->GetPixel(1, 0), 255);
        EXPECT_EQ(r.Params.SamplesPerPixel, 2);
    }
}

TEST(TgaReader, RunPacketsCrossRowsButNotThePictureEnd) {
    // 3 x 2 gray, run-length: a run of 4 (crosses into row 1), a raw packet of 1, then a run of 100
    // that the picture ends inside.
    std::vector<uint8_t> d = TgaHeader(11, 3, 2, 8, 0x20);
    const uint8_t data[] = {0x83, 50, 0x00, 60, 0xE3, 90};
    d.insert(d.end(), data, data + sizeof data);
    TRead r;
    ReadTga(d, r);
    ASSERT_FALSE(r.Aborted);
    const uint8_t want[6] = {50, 50, 50, 50, 60, 90};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.Bitmap.GetPixel(i % 3, i / 3).g, want[i]) << i;
    EXPECT_TRUE(r.Params.TgaGrayLevel);
    EXPECT_TRUE(r.Params.TgaCompressed);
}

TEST(TgaReader, FooterAndExtensionArea) {
    std::vector<uint8_t> base = TgaHeader(2, 1, 1, 24);
    base.insert(base.end(), {1, 2, 3});
    {
        std::vector<uint8_t> d = base;
        AppendExtensionAndFooter(d, 7, 14, 2021);
        TRead r;
        ReadTga(d, r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Params.TgaAuthor, "Ann Author");
        EXPECT_EQ(r.Params.TgaJobName, "the job");
        EXPECT_NEAR(r.Params.TgaDate, DateOf(2021, 7, 14) + (13 * 60 + 30) / 1440.0, 1e-6);
        EXPECT_EQ(r.Params.TgaKeyColor, CreateRGB(10, 20, 30));
        EXPECT_DOUBLE_EQ(r.Params.TgaAspectRatio, 1.5);
        EXPECT_DOUBLE_EQ(r.Params.TgaGamma, 1.8);
    }
    {
        std::vector<uint8_t> d = base;
        AppendExtensionAndFooter(d, 2, 31, 2021);  // no such day: the date stays today's
        TRead r;
        r.Params.TgaDate = 1.0;
        ReadTga(d, r);
        EXPECT_GT(r.Params.TgaDate, DateOf(2020, 1, 1));
        EXPECT_EQ(r.Params.TgaAuthor, "Ann Author");
    }
    {
        // Without the signature the file is version 1: the extension fields keep their defaults.
        std::vector<uint8_t> d = base;
        AppendExtensionAndFooter(d, 7, 14, 2021);
        d[d.size() - 10] = 'x';
        TRead r;
        r.Params.TgaAuthor = "old";
        ReadTga(d, r);
        EXPECT_EQ(r.Params.TgaAuthor, "");
        EXPECT_DOUBLE_EQ(r.Params.TgaGamma, 2.2);
    }
    {
        // A whole file shorter than a footer is read as version 1.
        std::vector<uint8_t> d = base;
        TRead r;
        ReadTga(d, r);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(r.Bitmap.GetPixel(0, 0), (TRGB{1, 2, 3}));
    }
}

TEST(TgaReader, ProbeRefusalsAndDamage) {
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool probe;
        bool aborted;
    } cases[] = {
        {"depth 4", TgaHeader(1, 4, 4, 4), true, false},
        {"type 5", TgaHeader(5, 4, 4, 8), false, true},
        {"depth 15", TgaHeader(2, 4, 4, 15), false, true},
        {"zero width", TgaHeader(2, 0, 4, 24), false, false},
        {"map type 2", TgaHeader(2, 4, 4, 24, 0, 2), false, true},
        {"truncated", TgaHeader(10, 300, 300, 24), true, true},
        {"short", std::vector<uint8_t>(10, 2), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBytesStream s(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(IsTGA(s), c.probe);
        EXPECT_EQ(s.GetPosition(), 0);
        TRead r;
        EXPECT_NO_THROW(ReadTga(c.bytes, r));
        EXPECT_EQ(r.Aborted, c.aborted);
    }
}

// Inputs that fuzz/fuzz_tga.cpp found troublesome (huge pictures claimed by a few bytes): each is
// refused before anything large is allocated.
TEST(TgaReader, FuzzRegressionFilesFailCleanly) {
    const std::filesystem::path dir = std::filesystem::path(ZV_SOURCE_DIR) / "tests/data/tga";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        TRead r;
        EXPECT_NO_THROW(ReadTga(test::ReadFile(e.path().string()), r));
        EXPECT_TRUE(r.Aborted || !r.Bitmap.Empty());
    }
}

TEST(TgaReader, LoadsThroughTheDispatcherWithItsAlpha) {
    TempDir dir;
    std::vector<uint8_t> d = TgaHeader(2, 2, 1, 32, 0x20);
    d.insert(d.end(), {1, 2, 3, 255, 4, 5, 6, 40});
    test::WriteFile(dir.file("x.tga"), d);
    TPictorIO io;
    io.LoadFromFile(dir.file("x.tga"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.FileType, 11);
    const TPXBitmap& b = *io.PXBitmap();
    EXPECT_EQ(b.GetPixel(1, 0), (TRGB{4, 5, 6}));
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannelOrNull()->GetScanline(0)[1], 40);
}

// The run-length routine both Targa readers call: packets of 1 to 4 bytes a pixel, decoded in one
// call or in any pieces (the input cut anywhere, the output row by row, the packet under way carried
// in its state) to the same bytes, and never written past the output or read past the input.
TEST(TgaRunLength, PiecesDecodeAsOneCallAndStayWithinTheirBuffers) {
    uint32_t seed = 11;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int32_t p = 1; p <= 4; ++p) {
        SCOPED_TRACE(p);
        // Packets of random kinds and lengths, the last ones running past the picture.
        std::vector<uint8_t> packed;
        while (packed.size() < 3000) {
            const uint32_t n = next() % 128;
            const bool run = next() % 2 == 0;
            packed.push_back(uint8_t(n | (run ? 0x80 : 0)));
            for (uint32_t i = 0; i < (run ? 1 : n + 1) * uint32_t(p); ++i) packed.push_back(uint8_t(next()));
        }
        const int64_t width = 37, height = 40, row = width * p;
        std::vector<uint8_t> whole(size_t(row * height) + 8, 0xEE);
        TTGARunState state;
        const TRunLengthResult one =
            TGAUnpackRuns(packed.data(), int64_t(packed.size()), whole.data(), row * height, p, state);
        EXPECT_EQ(one.Written, row * height);
        EXPECT_LE(one.Consumed, int64_t(packed.size()));
        for (size_t i = size_t(row * height); i < whole.size(); ++i) ASSERT_EQ(whole[i], 0xEE) << "wrote past the end";

        std::vector<uint8_t> pieces(whole.size(), 0xEE);
        TTGARunState carried;
        int64_t at = 0;
        for (int64_t y = 0; y < height; ++y) {
            int64_t done = 0;
            while (done < row && at < int64_t(packed.size())) {
                const int64_t chunk = std::min<int64_t>(1 + next() % 9, int64_t(packed.size()) - at);
                const TRunLengthResult r =
                    TGAUnpackRuns(packed.data() + at, chunk, pieces.data() + y * row + done, row - done, p, carried);
                ASSERT_LE(r.Consumed, chunk);
                at += r.Consumed;
                done += r.Written;
            }
        }
        EXPECT_EQ(pieces, whole);
        EXPECT_EQ(at, one.Consumed);
    }
    // A run whose pixel the input cuts short writes nothing and waits for its other bytes.
    TTGARunState cut;
    uint8_t out[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t head[] = {0x81, 1};
    EXPECT_EQ(TGAUnpackRuns(head, 2, out, 6, 3, cut).Written, 0);
    const uint8_t tail[] = {2, 3, 0x00};
    const TRunLengthResult r = TGAUnpackRuns(tail, 3, out, 6, 3, cut);
    EXPECT_EQ(r.Written, 6);
    EXPECT_EQ(r.Consumed, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));
}

}  // namespace
}  // namespace zv
