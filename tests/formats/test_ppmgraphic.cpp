// The format library's netpbm class against netpbm's own tools.

#include <gtest/gtest.h>

#include "formats/GraphicKit.h"
#include "formats/PicStrings.h"
#include "platform/classes/streams.h"
#include "testutil.h"

using namespace zv;

namespace {
// Checks the netpbm picture class through its stream loader. Pictures made by netpbm tools must
// give the same pixels as netpbm's own 8-bit reading, while short in-memory files pin down header
// rules, refusals, cut data, progress reports and rounding. Tests that need just the loaded
// picture call loadText, which lets an exception through, and errorOf builds on it to turn a
// refusal into its message. Tests that watch the stream, the events or a half-finished load create
// the stream and the picture themselves.
TPPMGraphic loadText(const std::string& data) {
    TBytesStream s(data.data(), int64_t(data.size()));
    TPPMGraphic g;
    g.LoadFromStream(s);
    return g;
}
// A load that succeeds gives an empty string, so a file that should be refused but loads fails the
// comparison with either message. An exception of an unrelated type is not caught here and fails
// the calling test.
std::string errorOf(const std::string& data) {
    try {
        loadText(data);
    } catch (const EInvalidGraphic& e) {
        return e.what();
    }
    return "";
}
}  // namespace

TEST(PPMGraphic, ReadsEveryKindLikeNetpbm) {
    for (const char* tool : {"pnmtoplainpnm", "ppmtopgm", "pgmtopbm", "pamdepth", "pamtopnm"})
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    test::TempDir dir;
    TBitmap src = test::NoiseBitmap(19, 11, TPixelFormat::pf24bit, 6);
    test::WritePpm(dir.file("raw.ppm"), src);
    const std::string ppm = dir.file("raw.ppm");
    ASSERT_EQ(test::RunShell("ppmtopgm " + ppm + " > " + dir.file("raw.pgm")), 0);
    ASSERT_EQ(test::RunShell("pgmtopbm -threshold " + dir.file("raw.pgm") + " > " + dir.file("raw.pbm")), 0);
    ASSERT_EQ(test::RunShell("pamdepth 65535 " + ppm + " > " + dir.file("wide.ppm")), 0);
    ASSERT_EQ(test::RunShell("pamdepth 15 " + dir.file("raw.pgm") + " > " + dir.file("low.pgm")), 0);
    // Each file is read twice, raw and as plain text with the same samples, and both readings must
    // match one reference. wide.ppm has two-byte samples and low.pgm a maximum of 15, so scaling
    // to 0..255 is exercised in both directions.
    for (const char* f : {"raw.ppm", "raw.pgm", "raw.pbm", "wide.ppm", "low.pgm"}) {
        const std::string plain = dir.file(std::string("plain-") + f);
        ASSERT_EQ(test::RunTool({"pnmtoplainpnm", dir.file(f)}, plain), 0);
        // netpbm's own reading at 8 bits per sample (a bitmap becomes a graymap of 0 and 255).
        ASSERT_EQ(test::RunShell("pamdepth 255 " + dir.file(f) + " | pamtopnm > " + dir.file("ref.ppm")), 0);
        TBitmap ref;
        ASSERT_TRUE(test::ReadPnm(dir.file("ref.ppm"), ref)) << f;
        for (const std::string& path : {dir.file(f), plain}) {
            TFileStream s(path, fmOpenRead);
            TPPMGraphic g;
            g.LoadFromStream(s);
            ASSERT_EQ(g.Width(), 19) << path;
            // The expected layout depends on the kind of file and not on its sample depth: the
            // 16-bit wide.ppm still becomes 24 bits per pixel, and low.pgm still becomes 8.
            const TPixelFormat want = std::string(f).find("pbm") != std::string::npos   ? TPixelFormat::pf1bit
                                      : std::string(f).find("pgm") != std::string::npos ? TPixelFormat::pf8bit
                                                                                        : TPixelFormat::pf24bit;
            EXPECT_EQ(g.PixelFormat(), want) << path;
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 19; ++x)
                    ASSERT_EQ(g.GetPixel(x, y), ref.GetPixel(x, y)) << path << " " << x << "," << y;
        }
    }
}

TEST(PPMGraphic, HeaderSpellingsAndRefusals) {
    // Tokens on one line, comments anywhere, bitmap digits without separators.
    TPPMGraphic a = loadText("P2 # gray\n2 1 # size\n# max\n255\n0 200");
    EXPECT_EQ(a.GetPixel(1, 0), RGB(200, 200, 200));
    TPPMGraphic b = loadText("P1\n3 1\n101");
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf1bit);
    // The digits 1, 0, 1 fill the byte from its top bit, giving 10100000, which is 160. A set bit
    // means black, as the next two checks show.
    EXPECT_EQ(b.ScanLine(0)[0], 160);
    EXPECT_EQ(b.GetPixel(0, 0), clBlack);
    EXPECT_EQ(b.GetPixel(1, 0), clWhite);
    // 300 * 255 / 65535 is about 1.17, so the gray level is 1; the low byte of 300 would have
    // given 44.
    TPPMGraphic c = loadText("P2\n1 1\n65535\n300");  // scaled, not cut to its low byte
    EXPECT_EQ(c.GetPixel(0, 0), RGB(1, 1, 1));
    TPPMGraphic lead = loadText("# made by hand\n P3 1 1 255 1 2 3");  // a comment before the magic
    EXPECT_EQ(lead.GetPixel(0, 0), RGB(1, 2, 3));
    // Ten pixels take two bytes per row. The second byte, 0x40, is 01000000, so pixel 8 is white
    // and pixel 9 black. The length is explicit and also counts the literal's closing zero byte,
    // which lies after the row.
    TPPMGraphic d = loadText(std::string("P4\n10 1\n\xC0\x40", 11));
    EXPECT_EQ(d.GetPixel(9, 0), clBlack);
    EXPECT_EQ(d.GetPixel(8, 0), clWhite);

    const std::string invalid = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
    const std::string short_ = "Stream read error in PPM file.";
    // The two messages separate a refused header from data that runs out. The 100000 x 100000
    // pixmap has no pixels at all yet expects the header message, so its size must be refused
    // before any sample is read. The P6 file of 2 x 2 has a good header but 3 of its 12 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"", invalid},
        {"P0\n1 1\n255\n", invalid},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01", invalid},
        {"P9\n1 1\n255\n", invalid},
        {"Q6\n1 1\n255\n", invalid},
        {"P6\n100000 100000\n255\n", invalid},
        {"P5\n1 1\n0\n\x01", invalid},
        {"P6\n0 2\n255\n", invalid},
        {"P6\n2 2\n255\nabc", short_},
        {"P5\n2 1\n255\n\x01", short_},
        {"P3\n1 1\n255\n1 2", short_},
        {"P1\n2 1\n1", short_},
    };
    for (const auto& [data, text] : cases) EXPECT_EQ(errorOf(data), text) << data;
    TBytesStream s("P6\n1 1\n255\nabc", 14);
    TPPMGraphic g;
    EXPECT_TRUE(g.CanLoadStream(s));
    // Testing the content must put the stream back where it was, because ReadImageProperties then
    // reads the header from the same stream.
    EXPECT_EQ(s.GetPosition(), 0);
    ASSERT_TRUE(g.ReadImageProperties(s, 0));
    EXPECT_EQ(g.ImageProperties.ColorScheme, csRGB);
    EXPECT_EQ(g.ImageProperties.BitsPerPixel, 24);
}

// Every prefix of small files raises the picture error or gives a picture of the whole file's size
// and layout; a prefix that ends before the first sample raises.
TEST(PPMGraphic, EveryPrefixLoadsOrRaises) {
    struct Case {
        std::string file;
        size_t firstSample;  // the offset of the first byte of pixel data
    };
    // Files with zero bytes in their data need an explicit length, or the string would end at the
    // first zero. For the first file the header is 3 + 4 + 4 = 11 bytes, so its first sample is at
    // offset 11.
    const Case cases[] = {{"P6\n2 2\n255\n0123456789ab", 11},
                          {"P3\n2 1\n65535\n1 2 3 4 5 60000\n", 13},
                          {"P1\n# c\n4 2\n0110 1 0 0 1\n", 11},
                          {std::string("P4\n9 2\n\xFF\x80\x01\x00", 11), 7},
                          {std::string("P5\n2 2\n1000\n\x00\x01\x02\x03\x04\x05\x06\x07", 20), 12}};
    for (const Case& c : cases) {
        const TPPMGraphic whole = loadText(c.file);
        ASSERT_GT(whole.Width(), 0) << c.file;
        for (size_t len = 0; len < c.file.size(); ++len) {
            SCOPED_TRACE(c.file.substr(0, 2) + " cut at " + std::to_string(len));
            TBytesStream s(c.file.data(), int64_t(len));
            TPPMGraphic g;
            bool loaded = true;
            try {
                g.LoadFromStream(s);
            } catch (const EInvalidGraphic&) {
                loaded = false;
            }
            // A prefix of len bytes ends at offset len - 1, so one of exactly firstSample bytes
            // still holds no sample. Longer prefixes may go either way: plain text cut inside
            // 60000 can still read as a smaller number, which is why sizes and layout are compared
            // but pixels are not.
            if (len <= c.firstSample) {
                EXPECT_FALSE(loaded);
            }
            if (!loaded) continue;
            EXPECT_EQ(g.Width(), whole.Width());
            EXPECT_EQ(g.Height(), whole.Height());
            EXPECT_EQ(g.PixelFormat(), whole.PixelFormat());
        }
    }
}

// The loader reports the transfer, each row once with its rectangle moving down, and the end.
TEST(PPMGraphic, LoadingReportsItsProgress) {
    const std::string data = "P5 3 4 255\n" + std::string(12, 'x');
    TBytesStream s(data.data(), int64_t(data.size()));
    TPPMGraphic g;
    std::vector<std::pair<TProgressStage, int>> events;
    std::vector<int32_t> tops;
    g.OnProgress = [&](TGraphicKitGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect& r,
                       const std::string& msg) {
        events.emplace_back(stage, percent);
        if (stage == psRunning) tops.push_back(r.Top);
        if (stage == psStarting) {
            EXPECT_EQ(msg, "Transfering...");
        }
    };
    g.LoadFromStream(s);
    using E = std::pair<TProgressStage, int>;
    // With four rows, each finished row adds 25 percent. The start and end events frame the rows,
    // and the last row already reports 100 before the end event repeats it.
    EXPECT_EQ(
        events,
        (std::vector<E>{
            {psStarting, 0}, {psRunning, 25}, {psRunning, 50}, {psRunning, 75}, {psRunning, 100}, {psEnding, 100}}));
    EXPECT_EQ(tops, (std::vector<int32_t>{0, 1, 2, 3}));
}

// Every 16-bit sample of the full range becomes the rounded v * 255 / 65535, in graymaps and in
// pixmaps (whose red and blue change places in the bitmap).
TEST(PPMGraphic, FullRange16BitSamplesRoundExactly) {
    // Adding 32767, half of the divisor rounded down, turns the truncating division into rounding:
    // 128 gives 65407 / 65535 = 0, while 129 gives 65662 / 65535 = 1. The largest product, 65535 *
    // 255, fits in 32 bits.
    auto want = [](uint32_t v) { return uint8_t((v * 255 + 32767) / 65535); };
    std::string gray = "P5 256 256 65535\n", colour = "P6 256 256 65535\n";
    auto put = [](std::string& s, uint32_t v) {
        s.push_back(char(v >> 8));
        s.push_back(char(v & 0xFF));
    };
    for (uint32_t i = 0; i < 65536; ++i) {
        put(gray, i);
        put(colour, i);
        put(colour, 65535 - i);
        // 7919 is odd, so multiplying by it modulo 65536 visits each 16-bit value once, in
        // scattered order. Blue thus covers the full range too, and differs enough from red and
        // green to expose swapped channels.
        put(colour, (i * 7919) & 0xFFFF);
    }
    const TPPMGraphic g = loadText(gray);
    const TPPMGraphic c = loadText(colour);
    for (uint32_t i = 0; i < 65536; ++i) {
        const int32_t x = int32_t(i % 256), y = int32_t(i / 256);
        ASSERT_EQ(g.ScanLine(y)[x], want(i)) << i;
        // The bitmap row stores blue, green, red, so the file's first sample is found at p[2] and
        // its third at p[0].
        const uint8_t* p = c.ScanLine(y) + 3 * x;
        ASSERT_EQ(p[2], want(i)) << i;
        ASSERT_EQ(p[1], want(65535 - i)) << i;
        ASSERT_EQ(p[0], want((i * 7919) & 0xFFFF)) << i;
    }
}
