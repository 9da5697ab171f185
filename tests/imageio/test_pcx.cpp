// PCX and DCX reading: netpbm's ppmtopcx and ImageMagick write the fixtures, pcxtoppm is the oracle;
// byte-built files cover runs across lines, resolution, damage and the DCX page table.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "imageio/ioparams.h"
#include "imageio/pcxfilter.h"
#include "imageio/pictorio.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pictorview.h"
#include "support_readers.h"
#include "testutil.h"

namespace zv {
namespace {

using test::TempDir;

// A 24-bit picture whose pixels are drawn from `colors` distinct colours (0: free noise).
TBitmap PaletteNoise(int32_t w, int32_t h, int32_t colors, uint32_t seed) {
    TBitmap bmp(w, h, TPixelFormat::pf24bit);
    uint32_t s = seed;
    // This is a linear congruential generator modulo 2^32, whose low bits repeat after short
    // periods, so the lowest eight are shifted out. A fixed seed gives a fixed sequence, which
    // keeps a failure repeatable.
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    };
    std::vector<TColor> pal;
    for (int32_t i = 0; i < colors; ++i) pal.push_back(RGB(uint8_t(next()), uint8_t(next()), uint8_t(next())));
    // Two colours have to be true black and white: the mono case expects ppmtopcx to choose one
    // bit per pixel and the reader to answer with px1Bit.
    if (colors == 2) pal = {clBlack, clWhite};
    // With colors at 0 the palette is empty. The conditional evaluates only the branch it picks,
    // so next() % colors is not reached with a zero divisor.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            bmp.PutPixel(x, y, colors ? pal[next() % colors] : RGB(uint8_t(next()), uint8_t(next()), uint8_t(next())));
    return bmp;
}

// What one read leaves behind. Params works in both directions: a DCX read takes the wanted page
// index from it and stores the index really used. Aborted backs the progress record, so each read
// takes a fresh TRead and no earlier failure carries over.
struct TRead {
    TPXBitmap Bitmap;
    TIOParamsVals Params;
    bool Aborted = false;
};

// The reader is given the size of its input, here the whole stream, because the 256-colour palette
// is found by counting back from the end. Failure shows in r.Aborted, not in a return value.
void ReadPcx(const std::vector<uint8_t>& bytes, TRead& r, bool headerOnly = false) {
    TBytesStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TPXProgressRecord progress(r.Aborted);
    PCXReadStream(s, r.Bitmap, r.Params, s.GetSize(), progress, headerOnly);
}

// The caller sets r.Params.DcxImageIndex before the call to choose a page; no size is passed,
// unlike for a single PCX.
void ReadDcx(const std::vector<uint8_t>& bytes, TRead& r) {
    TBytesStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TPXProgressRecord progress(r.Aborted);
    DCXReadStream(s, r.Bitmap, r.Params, progress, false);
}

// Largest channel difference between our buffer and a reference picture; -1 when sizes differ.
int32_t MaxDiff(const TPXBitmap& ours, const TBitmap& ref) {
    // The sizes are compared first so that no pixel outside either picture is read. As -1 differs
    // from 0, a caller that expects 0 fails on a size mismatch too.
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

// A PCX header with the given layout; the caller appends the data.
std::vector<uint8_t> PcxHeader(int32_t w, int32_t h, int32_t bits, int32_t planes, int32_t bpl, int32_t encoding = 1,
                               int32_t dpiX = 72, int32_t dpiY = 72) {
    // Starting from zeros leaves the x and y minimum (bytes 4 to 7) at 0, so the maximum fields
    // below hold size minus one.
    std::vector<uint8_t> d(128, 0);
    d[0] = 10;
    d[1] = 5;
    d[2] = static_cast<uint8_t>(encoding);
    d[3] = static_cast<uint8_t>(bits);
    // Header words are little-endian: a width of 65535 is stored as the maximum 65534, the bytes
    // FE FF.
    auto put16 = [&d](size_t at, int32_t v) {
        d[at] = uint8_t(v & 0xFF);
        d[at + 1] = uint8_t((v >> 8) & 0xFF);
    };
    put16(8, w - 1);
    put16(10, h - 1);
    put16(12, dpiX);
    put16(14, dpiY);
    // The 16 header colours fill bytes 16 to 63, three bytes each; entry 15 is (240, 15, 75).
    for (int i = 0; i < 16; ++i) {
        d[16 + i * 3] = uint8_t(i * 16);
        d[17 + i * 3] = uint8_t(255 - i * 16);
        d[18 + i * 3] = uint8_t(i * 5);
    }
    d[65] = static_cast<uint8_t>(planes);
    put16(66, bpl);
    return d;
}

// A 256-entry palette trailer: entry i is (i, 255 - i, i / 2).
void AppendPalette(std::vector<uint8_t>& d) {
    // The marker byte 12 comes before the 768 colour bytes, so the trailer is 769 bytes long and
    // must be appended after all the pixel data.
    d.push_back(12);
    for (int i = 0; i < 256; ++i) {
        d.push_back(uint8_t(i));
        d.push_back(uint8_t(255 - i));
        d.push_back(uint8_t(i / 2));
    }
}

// One ppmtopcx layout and what the reader should report for it. colors and options together decide
// the layout: 13 colours without an option and 14 with -packed both read as 4 bits, one sample and
// 16 map entries, although their planes are stored differently.
struct TPcxCase {
    const char* name;
    int32_t colors;
    std::vector<std::string> options;
    int32_t bitsPerSample;
    int32_t samplesPerPixel;
    int32_t colorMapCount;
};

TEST(PcxReader, MatchesPcxtoppmForEveryLayout) {
    ZV_REQUIRE_TOOL("ppmtopcx");
    ZV_REQUIRE_TOOL("pcxtoppm");
    const TPcxCase cases[] = {
        {"8bit", 200, {"-8bit"}, 8, 1, 256}, {"24bit", 0, {"-24bit"}, 8, 3, 0},      {"planes4", 13, {}, 4, 1, 16},
        {"planes3", 7, {}, 1, 3, 8},         {"packed4", 14, {"-packed"}, 4, 1, 16}, {"mono", 2, {}, 1, 1, 2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd width leaves lines that do not fill their last byte: 37 pixels take 4 bytes and 5
        // bits at one bit each, and 18 and a half bytes at four. Errors in line padding therefore
        // show up as wrong pixels.
        const TBitmap src = PaletteNoise(37, 23, c.colors, 7);
        test::WritePpm(dir.file("src.ppm"), src);
        std::vector<std::string> argv = {"ppmtopcx"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir.file("src.ppm"));
        // The second argument of RunTool names the file that receives the tool's output. The
        // ASSERT forms stop the whole test here, since later steps would otherwise read a file
        // left by the previous case.
        ASSERT_EQ(test::RunTool(argv, dir.file("x.pcx")), 0);
        ASSERT_EQ(test::RunTool({"pcxtoppm", dir.file("x.pcx")}, dir.file("ref.ppm")), 0);
        TBitmap ref;
        ASSERT_TRUE(test::ReadPnm(dir.file("ref.ppm"), ref));
        TRead r;
        ReadPcx(test::ReadFile(dir.file("x.pcx")), r);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(MaxDiff(r.Bitmap, ref), 0);
        EXPECT_EQ(r.Params.BitsPerSample, c.bitsPerSample);
        EXPECT_EQ(r.Params.SamplesPerPixel, c.samplesPerPixel);
        EXPECT_EQ(r.Params.ColorMapCount, c.colorMapCount);
        EXPECT_EQ(r.Params.Width, 37);
        EXPECT_EQ(r.Params.Height, 23);
        // Only the black and white picture stays at one bit per pixel; the palette and plane
        // layouts are all expanded to 24 bits, whatever depth Params reports.
        EXPECT_EQ(r.Bitmap.PixelFormat(), c.colors == 2 ? px1Bit : px24RGB);
    }
}

TEST(PcxReader, PaletteComesFromTheLast768BytesInBlueGreenRedOrder) {
    // 3 x 2, one plane of 8 bits, raw lines of 4 bytes (the line is padded).
    std::vector<uint8_t> d = PcxHeader(3, 2, 8, 1, 4, 0);
    // The fourth byte of each line, 9, is padding. A reader that stepped by the width of 3 instead
    // of the 4 bytes per line would take index 9 for pixel (0, 1) instead of 200.
    const uint8_t pixels[] = {0, 1, 2, 9, 200, 255, 7, 9};
    d.insert(d.end(), pixels, pixels + 8);
    AppendPalette(d);
    TRead r;
    ReadPcx(d, r);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(r.Params.ColorMapCount, 256);
    EXPECT_EQ(r.Params.ColorMap[200], CreateRGB(200, 55, 100));
    EXPECT_EQ(r.Bitmap.GetPixel(2, 0), CreateRGB(2, 253, 1));
    EXPECT_EQ(r.Bitmap.GetPixel(0, 1), CreateRGB(200, 55, 100));
    // Index 7 gives (7, 255 - 7, 7 / 2), which is (7, 248, 3) after integer division.
    EXPECT_EQ(r.Bitmap.GetPixel(2, 1), CreateRGB(7, 248, 3));
}

TEST(PcxReader, RunsCarryAcrossLinesPlanesAndRows) {
    // 24 bits, width 2, 2 bytes per line. A run of 5 covers row 0's red and green lines and the
    // first blue byte; a run of 3 ends row 0's blue line and fills row 1's red line.
    std::vector<uint8_t> d = PcxHeader(2, 2, 8, 3, 2);
    // The codes unpack to 5 + 3 + 1 + 1 + 2 = 12 bytes, exactly 2 rows of 3 planes of 2 bytes. Row
    // 0 is 5 5, 5 5, 5 1 and row 1 is 1 1, 4 0, 9 9, in red, green, blue order.
    const uint8_t data[] = {0xC5, 5, 0xC3, 1, 0x04, 0x00, 0xC2, 9};
    d.insert(d.end(), data, data + sizeof data);
    TRead r;
    ReadPcx(d, r);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.GetPixel(0, 0), CreateRGB(5, 5, 5));
    EXPECT_EQ(r.Bitmap.GetPixel(1, 0), CreateRGB(5, 5, 1));
    EXPECT_EQ(r.Bitmap.GetPixel(0, 1), CreateRGB(1, 4, 9));
    EXPECT_EQ(r.Bitmap.GetPixel(1, 1), CreateRGB(1, 0, 9));
}

TEST(PcxReader, ResolutionAndDefaults) {
    struct {
        // The two resolutions count as a pair: when either is 0, both fall back to the defaults,
        // even though the other one, 75 or 96, is usable.
        int32_t dx, dy, wantX, wantY;
    } cases[] = {{150, 75, 150, 75}, {0, 75, DefaultDpiX, DefaultDpiY}, {96, 0, DefaultDpiX, DefaultDpiY}};
    for (const auto& c : cases) {
        std::vector<uint8_t> d = PcxHeader(8, 1, 1, 1, 2, 0, c.dx, c.dy);
        // Encoding 0 means raw data, so 0xF0 is a plain pixel byte here; in a run-length file its
        // two top bits would make it a run of 48. The 0 after it pads the line to 2 bytes.
        d.push_back(0xF0);
        d.push_back(0);
        TRead r;
        ReadPcx(d, r);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(r.Params.DpiX, c.wantX);
        EXPECT_EQ(r.Params.DpiY, c.wantY);
        EXPECT_EQ(r.Bitmap.GetScanline(0)[0], 0xF0);
    }
}

TEST(PcxReader, DamagedFilesSetTheAbortFlagWithoutRaising) {
    // decodedRow0 marks the case that must keep the pixels unpacked before the damage was met; the
    // other cases are refused without a picture to look at.
    struct TDamage {
        const char* name;
        std::vector<uint8_t> bytes;
        bool decodedRow0;
    };
    std::vector<TDamage> cases;
    {
        // Two rows of 24 bits, the data stops inside row 1: row 0 stays decoded.
        std::vector<uint8_t> d = PcxHeader(2, 2, 8, 3, 2);
        // 0xC6 repeats 40 six times, which fills the three lines of row 0. The literal 1 is then
        // the only byte of row 1, which needs six.
        const uint8_t data[] = {0xC6, 40, 1};
        d.insert(d.end(), data, data + sizeof data);
        cases.push_back({"truncated", d, true});
    }
    {
        std::vector<uint8_t> d = PcxHeader(40, 2, 8, 1, 20);  // a row needs 40 bytes
        // There is far more data than the picture needs, so the failure can come only from the 20
        // bytes per line and not from running out of input.
        d.resize(d.size() + 2000, 0);
        cases.push_back({"short lines", d, false});
    }
    {
        std::vector<uint8_t> d = PcxHeader(4, 4, 8, 1, 4);
        d[0] = 11;
        cases.push_back({"manufacturer", d, false});
    }
    {
        std::vector<uint8_t> d = PcxHeader(4, 4, 16, 1, 4);
        cases.push_back({"16 bits", d, false});
    }
    {
        std::vector<uint8_t> d = PcxHeader(4, 4, 8, 1, 4, 2);
        cases.push_back({"encoding 2", d, false});
    }
    {
        std::vector<uint8_t> d = PcxHeader(4, 4, 8, 1, 4);
        // The x maximum is 3, so the width works out as 3 - 9 + 1 = -5.
        d[4] = 9;  // x minimum above x maximum
        cases.push_back({"negative width", d, false});
    }
    {
        std::vector<uint8_t> d = PcxHeader(4, 4, 8, 1, 4);
        d.resize(60);
        cases.push_back({"header cut", d, false});
    }
    {
        // 65535 x 65535 pixels claimed by a tiny file: refused before anything is allocated.
        std::vector<uint8_t> d = PcxHeader(65535, 65535, 8, 3, 65535);
        // At three planes of 65535 bytes this would be about 12.9 GB of pixels, while the file is
        // the 128-byte header alone.
        cases.push_back({"huge", d, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRead r;
        EXPECT_NO_THROW(ReadPcx(c.bytes, r));
        EXPECT_TRUE(r.Aborted);
        // Pixels are looked at only where a row was decoded, as the bitmap of a refused file may
        // have no pixel (0, 0).
        if (c.decodedRow0) {
            EXPECT_EQ(r.Bitmap.GetPixel(0, 0), CreateRGB(40, 40, 40));
        }
    }
}

TEST(PcxReader, ShortEightBitFileHasNoTrailingPalette) {
    // 8 x 2 pixels, 16 data bytes: far below header + palette, so no palette is looked for before
    // the start; the pixels come through a gray ramp.
    std::vector<uint8_t> d = PcxHeader(8, 2, 8, 1, 8, 0);
    // The file is 144 bytes long, while a header and a palette trailer alone take 897. Pixel (3,
    // 1) is data byte 8 + 3 = 11 with the value 110, which the ramp turns into equal red, green
    // and blue.
    for (int i = 0; i < 16; ++i) d.push_back(uint8_t(i * 10));
    TRead r;
    ReadPcx(d, r);
    EXPECT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap.GetPixel(3, 1), CreateRGB(110, 110, 110));
}

TEST(PcxReader, HeaderOnlyFillsTheRecordAndNoPixels) {
    std::vector<uint8_t> d = PcxHeader(5, 3, 8, 3, 6);
    // Each pair 0xC1 0xC1 is a run of one, so these 200 bytes unpack to 100, more than the 3 x 3 x
    // 6 = 54 the picture needs. The bitmap is thus empty because of the header-only flag, not for
    // want of data.
    d.resize(d.size() + 200, 0xC1);
    TRead r;
    ReadPcx(d, r, true);
    EXPECT_FALSE(r.Aborted);
    EXPECT_EQ(r.Params.Width, 5);
    EXPECT_EQ(r.Params.Height, 3);
    EXPECT_EQ(r.Params.SamplesPerPixel, 3);
    EXPECT_TRUE(r.Bitmap.Empty());
}

// A DCX of the given pages (each a complete PCX).
std::vector<uint8_t> BuildDcx(const std::vector<std::vector<uint8_t>>& pages) {
    std::vector<uint8_t> d = {0xB1, 0x68, 0xDE, 0x3A};
    // The first page starts after the 4-byte signature, one offset per page and the closing zero
    // entry. Three pages give 4 + 4 * 4 = 20.
    uint32_t off = static_cast<uint32_t>(4 + 4 * (pages.size() + 1));
    for (const auto& p : pages) {
        // Offsets count from the start of the file and are stored low byte first. With pages of
        // 134 bytes from GrayPage, three of them start at 20, 154 and 288.
        for (int k = 0; k < 4; ++k) d.push_back(uint8_t(off >> (8 * k)));
        off += static_cast<uint32_t>(p.size());
    }
    // The zero entry ends the table; the space for it is already counted in the first offset.
    d.insert(d.end(), 4, 0);
    for (const auto& p : pages) d.insert(d.end(), p.begin(), p.end());
    return d;
}

std::vector<uint8_t> GrayPage(uint8_t value) {
    // Raw encoding lets value be any byte, even 0xC0 and above, which run-length data would take
    // for a run code. Two pixels in three planes need the 6 bytes added below.
    std::vector<uint8_t> d = PcxHeader(2, 1, 8, 3, 2, 0);
    d.insert(d.end(), 6, value);
    return d;
}

TEST(DcxReader, PicksThePageAndClampsTheIndex) {
    const std::vector<uint8_t> dcx = BuildDcx({GrayPage(10), GrayPage(20), GrayPage(30)});
    struct {
        // An index past the last page reads the last one and a negative index reads the first.
        // Both Params fields must then hold the index used, not the one asked for.
        int32_t index, wantIndex;
        uint8_t value;
    } cases[] = {{0, 0, 10}, {1, 1, 20}, {7, 2, 30}, {-3, 0, 10}};
    for (const auto& c : cases) {
        TRead r;
        r.Params.DcxImageIndex = c.index;
        ReadDcx(dcx, r);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(r.Params.DcxImageIndex, c.wantIndex);
        EXPECT_EQ(r.Params.ImageIndex, c.wantIndex);
        EXPECT_EQ(r.Bitmap.GetPixel(1, 0), CreateRGB(c.value, c.value, c.value));
    }
}

TEST(DcxReader, ProbeAndRefusals) {
    std::vector<uint8_t> good = BuildDcx({GrayPage(1)});
    TBytesStream gs(good.data(), static_cast<int64_t>(good.size()));
    gs.Seek(0, soBeginning);
    EXPECT_TRUE(IsDCX(gs));
    // The probe has to put the stream back where it was, so that a reader can start from the same
    // position afterwards.
    EXPECT_EQ(gs.GetPosition(), 0);

    std::vector<uint8_t> past = good;
    // The only offset was 12, just after the table. Its two low bytes become 0xFFFF, so it points
    // to 65535 in a file of 146 bytes.
    past[4] = 0xFF;
    past[5] = 0xFF;  // the page offset points past the end
    TBytesStream ps(past.data(), static_cast<int64_t>(past.size()));
    EXPECT_FALSE(IsDCX(ps));

    // The signature is followed at once by the zero entry, so the table is well formed but holds
    // no page to read or clamp to.
    const std::vector<uint8_t> empty = {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0};
    const std::vector<uint8_t> notDcx = GrayPage(1);
    const std::vector<uint8_t>* refused[] = {&past, &empty, &notDcx};
    for (const std::vector<uint8_t>* bytes : refused) {
        TRead r;
        ReadDcx(*bytes, r);
        EXPECT_TRUE(r.Aborted);
    }
}

TEST(DcxReader, ReadsImageMagickDcx) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    std::vector<TBitmap> pages;
    for (int i = 0; i < 3; ++i) {
        // The widths 21, 22 and 23 differ, so reading the wrong page makes MaxDiff return -1 even
        // before colours are compared.
        pages.push_back(PaletteNoise(21 + i, 9, 0, 100 + i));
        test::WritePpm(dir.file("p" + std::to_string(i) + ".ppm"), pages.back());
    }
    ASSERT_EQ(test::RunTool({"convert", dir.file("p0.ppm"), dir.file("p1.ppm"), dir.file("p2.ppm"), dir.file("x.dcx")}),
              0);
    const std::vector<uint8_t> dcx = test::ReadFile(dir.file("x.dcx"));
    for (int i = 0; i < 3; ++i) {
        TRead r;
        r.Params.DcxImageIndex = i;
        ReadDcx(dcx, r);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(MaxDiff(r.Bitmap, pages[static_cast<size_t>(i)]), 0) << "page " << i;
    }
}

TEST(PcxLineDecoder, CarriesTheRunAndStopsAtTheEnd) {
    // The bytes stand for a run of five 7s, the literal 0x41, a run of no bytes with the value 3,
    // and the literal 0x42.
    const uint8_t data[] = {0xC5, 7, 0x41, 0xC0, 3, 0x42};
    TPCXLineDecoder dec;
    dec.pos = data;
    dec.end = data + sizeof data;
    uint8_t line[3];
    ASSERT_TRUE(PCXUnpackLine(dec, line, 3));
    EXPECT_EQ(std::vector<uint8_t>(line, line + 3), (std::vector<uint8_t>{7, 7, 7}));
    ASSERT_TRUE(PCXUnpackLine(dec, line, 3));
    // Two carried bytes, the literal 0x41, then a run of 0 that writes nothing.
    EXPECT_EQ(std::vector<uint8_t>(line, line + 3), (std::vector<uint8_t>{7, 7, 0x41}));
    // The empty run must still use up its value byte: if it did not, the next byte out would be 3
    // instead of 0x42.
    ASSERT_TRUE(PCXUnpackLine(dec, line, 1));
    EXPECT_EQ(line[0], 0x42);
    // The input is used up and no run is left to carry, so even a line of one byte cannot be
    // filled.
    EXPECT_FALSE(PCXUnpackLine(dec, line, 1));
}

// Inputs that fuzz/fuzz_pcx.cpp found troublesome, in its form: the first byte picks DCX (bit 0)
// and a header-only read (bit 1). Each must end with the abort flag or a picture, never raise.
TEST(PcxReader, FuzzRegressionFilesFailCleanly) {
    const std::filesystem::path dir = std::filesystem::path(ZV_SOURCE_DIR) / "tests/data/pcx";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        const std::vector<uint8_t> bytes = test::ReadFile(e.path().string());
        ASSERT_FALSE(bytes.empty());
        const std::vector<uint8_t> body(bytes.begin() + 1, bytes.end());
        TRead r;
        // The upper four bits of the first byte choose the page, 0 to 15. A first byte of 0x21
        // means a full read of DCX page 2.
        r.Params.DcxImageIndex = bytes[0] >> 4;
        TBytesStream s(body.data(), static_cast<int64_t>(body.size()));
        TPXProgressRecord progress(r.Aborted);
        if (bytes[0] & 1)
            EXPECT_NO_THROW(DCXReadStream(s, r.Bitmap, r.Params, progress, (bytes[0] & 2) != 0));
        else
            EXPECT_NO_THROW(PCXReadStream(s, r.Bitmap, r.Params, s.GetSize(), progress, (bytes[0] & 2) != 0));
        // A header-only read that succeeds leaves the bitmap empty, so a file added to this folder
        // with bit 1 set has to be one that ends with the abort flag.
        EXPECT_TRUE(r.Aborted || !r.Bitmap.Empty());
    }
}

TEST(PcxReader, LoadsThroughTheDispatcher) {
    TempDir dir;
    std::vector<uint8_t> d = PcxHeader(2, 1, 8, 3, 2, 0);
    // The bytes are the red, green and blue lines of two pixels in turn, so pixel 1 takes the
    // second byte of each line: (20, 40, 60).
    d.insert(d.end(), {10, 20, 30, 40, 50, 60});
    test::WriteFile(dir.file("x.pcx"), d);
    test::WriteFile(dir.file("x.dcx"), BuildDcx({GrayPage(5), d}));
    for (const auto& [name, type] : {std::pair<std::string, int32_t>{"x.pcx", 4}, {"x.dcx", 19}}) {
        SCOPED_TRACE(name);
        TPictorIO io;
        // Page 1 of the DCX is the same picture as x.pcx, so one expected colour serves both
        // files; page 0 is gray 5 and would give a wrong page away.
        io.Params.DcxImageIndex = 1;
        io.LoadFromFile(dir.file(name));
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.Params.FileType, type);
        EXPECT_EQ(io.PXBitmap()->GetPixel(1, 0), CreateRGB(20, 40, 60));
    }
}

// ImageMagick writes a picture with alpha as four planes of 8 bits (red, green, blue, alpha): the
// colours and the alpha plane read as ImageMagick reads them back, through the dispatcher too.
TEST(PcxReader, FourPlanesOfEightBitsCarryAlpha) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    ASSERT_EQ(
        test::RunTool({"convert", "-size", "7x5", "gradient:red-blue", "(", "-size", "7x5", "gradient:white-black", ")",
                       "-alpha", "off", "-compose", "copy_opacity", "-composite", dir.file("a.png")},
                      ""),
        0);
    ASSERT_EQ(test::RunTool({"convert", dir.file("a.png"), dir.file("a.pcx")}, ""), 0);
    test::PamImage ref;
    // The reference is made from the PCX and not from the PNG, so both sides decode the same
    // bytes. The depth check below guards the reads of channel 3.
    ASSERT_TRUE(test::ToolPam({"convert", dir.file("a.pcx"), "-depth", "8", "pam:-"}, ref));
    ASSERT_EQ(ref.depth, 4);
    const std::vector<uint8_t> bytes = test::ReadFile(dir.file("a.pcx"));
    ASSERT_EQ(bytes[65], 4);
    TRead r;
    std::unique_ptr<TPXMask> mask;
    TBytesStream s(bytes.data(), int64_t(bytes.size()));
    TPXProgressRecord progress(r.Aborted);
    // Alpha does not go into the 24-bit picture; it comes back as a separate mask through the last
    // argument, which the other tests leave out.
    PCXReadStream(s, r.Bitmap, r.Params, s.GetSize(), progress, false, &mask);
    ASSERT_FALSE(r.Aborted);
    ASSERT_TRUE(mask);
    EXPECT_EQ(r.Params.SamplesPerPixel, 4);
    for (int32_t y = 0; y < ref.height; ++y)
        for (int32_t x = 0; x < ref.width; ++x) {
            const TRGB c = r.Bitmap.GetPixel(x, y);
            EXPECT_EQ(c, CreateRGB(uint8_t(ref.At(x, y, 0)), uint8_t(ref.At(x, y, 1)), uint8_t(ref.At(x, y, 2))))
                << x << "," << y;
            EXPECT_EQ(mask->GetPixel(x, y), ref.At(x, y, 3)) << x << "," << y;
        }
    TPictorView view;
    // The view has to ask for alpha before the file is loaded, since the decision to keep the
    // channel is made during loading.
    view.EnableAlphaChannel = true;
    TPictorIO& io = GetPictorIO(view);
    io.LoadFromFile(dir.file("a.pcx"));
    ASSERT_FALSE(io.Aborting);
    ASSERT_TRUE(view.PXBitmap().HasAlphaChannel());
    EXPECT_EQ(view.PXBitmap().AlphaChannel().GetPixel(6, 4).r, ref.At(6, 4, 3));
}

// Layouts that are not read fail with a text that names them, instead of an empty picture.
TEST(PcxReader, LayoutsNotReadSayWhich) {
    const struct {
        int32_t bits, planes;
        const char* reason;
    } cases[] = {{8, 2, "8 bits per pixel in 2 planes are not read"},
                 {2, 1, "2 bits per pixel in 1 plane are not read"},
                 {4, 4, "4 bits per pixel in 4 planes are not read"}};
    for (const auto& c : cases) {
        std::vector<uint8_t> d = PcxHeader(4, 2, c.bits, c.planes, 4, 0);
        // The largest of these layouts would need 2 rows x 4 planes x 4 bytes = 32 bytes, so the
        // 64 zeros rule out missing data as the cause of the failure.
        d.resize(d.size() + 64, 0);
        TRead r;
        TBytesStream s(d.data(), int64_t(d.size()));
        TDecodeContext context;
        // Giving the progress record a context lets the reader leave its reason there; the abort
        // flag alone tells only that the read failed.
        TPXProgressRecord progress(r.Aborted, context);
        PCXReadStream(s, r.Bitmap, r.Params, s.GetSize(), progress, false);
        const std::string reason = context.Failure.Text();
        EXPECT_TRUE(r.Aborted);
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(r.Bitmap.Empty());
    }
}

}  // namespace
}  // namespace zv
