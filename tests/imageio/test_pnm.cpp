// The PNM reader: header tokens and comments, sample scaling for every variant, 16-bit samples,
// refused headers; netpbm-made files in all six variants against their sources.

#include <gtest/gtest.h>

#include "imageio/ioparams.h"
#include "imageio/pxmfilt.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "support_readers.h"
#include "testutil.h"

using namespace std::string_literals;

namespace zv {
namespace {

// What one read leaves behind. ReadPnm binds a progress record to `aborted` and `context` by
// reference, so this must outlive the call; the tests use a fresh one for each file so that
// nothing carries over.
struct Read {
    TPXBitmap bitmap;
    TIOParamsVals params;
    bool aborted = false;
    TDecodeContext context;
};

void ReadPnm(const std::string& data, Read& r, bool native = false, bool headerOnly = false) {
    TBytesStream s(data.data(), int64_t(data.size()));
    r.params.IsNativePixelFormat = native;
    TPXProgressRecord prog(r.aborted);
    // The reader notes where the data ended through this pointer; the test of cut files reads it
    // back from `context.Partial`.
    prog.Context = &r.context;
    PXMReadStream(s, r.bitmap, r.params, prog, headerOnly);
}

// Reads the red channel alone, which is enough where the three channels are equal, but it cannot
// show a colour cast.
uint8_t Gray(const Read& r, int32_t x, int32_t y) {
    return r.bitmap.GetPixel(x, y).r;
}

TEST(PnmReader, CommentsAreKeptAndSkipped) {
    Read plain, commented;
    ReadPnm("P5 3 1 255\n"s + "\x01\x02\x03"s, plain);
    // The blanks and the tab around the comment text are expected to be stripped, and the samples
    // must come out the same as in the file without comments.
    ReadPnm("P5\n#  first comment \n3 1\n#\tsecond\n255\n"s + "\x01\x02\x03"s, commented);
    ASSERT_FALSE(commented.aborted);
    ASSERT_EQ(commented.params.PxmComments.Count(), 2);
    EXPECT_EQ(commented.params.PxmComments[0], "first comment");
    EXPECT_EQ(commented.params.PxmComments[1], "second");
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(Gray(commented, x, 0), Gray(plain, x, 0));
    EXPECT_EQ(Gray(plain, 2, 0), 3);
    EXPECT_EQ(plain.params.DpiX, DefaultDpiX);
    EXPECT_EQ(plain.params.SamplesPerPixel, 1);
}

TEST(PnmReader, SamplesScaleByTheMaximum) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<TRGB> want;
    };
    // A sample becomes sample * 255 / maximum, rounded down: 50 of 100 gives 127.5 and so 127, 10
    // of 100 gives 25. A sample above the maximum is held at it, so 20 of 15 reads 255. The `s`
    // suffix matters for binary data, since a plain literal would end at its first zero byte.
    const Case cases[] = {
        {"P2 max 15", "P2 3 1 15 15 0 20", {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)}},
        {"P3 max 100", "P3 1 1 100 50 100 0", {CreateRGB(127, 255, 0)}},
        {"P5 max 100", "P5 2 1 100\n"s + "\x32\x64"s, {CreateRGB(127, 127, 127), CreateRGB(255, 255, 255)}},
        {"P6 max 255", "P6 1 1 255\n"s + "\x0A\x14\x1E"s, {CreateRGB(10, 20, 30)}},
        {"P6 max 100", "P6 1 1 100\n"s + "\x32\x0A\x64"s, {CreateRGB(127, 25, 255)}},
        {"P6 max 65535", "P6 1 1 65535\n"s + "\x12\x34\xAB\xCD\xFF\x00"s, {CreateRGB(0x12, 0xAB, 0xFF)}},
        {"P6 max 1000", "P6 1 1 1000\n"s + "\x01\xF4\x03\xE8\x00\x00"s, {CreateRGB(127, 255, 0)}},
        {"P5 max 65535", "P5 2 1 65535\n"s + "\x80\x00\xFF\xFF"s, {CreateRGB(127, 127, 127), CreateRGB(255, 255, 255)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r;
        ReadPnm(c.data, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), px24RGB);
        for (size_t x = 0; x < c.want.size(); ++x) EXPECT_EQ(r.bitmap.GetPixel(int32_t(x), 0), c.want[x]) << x;
    }
    // With native formats wanted, 16-bit samples keep their full width. The file stores the high
    // byte first and the scanline the low byte first, so 12 34 becomes 34 12.
    Read wide;
    ReadPnm("P6 1 1 65535\n"s + "\x12\x34\xAB\xCD\xFF\x00"s, wide, true);
    EXPECT_EQ(wide.bitmap.PixelFormat(), pxRGB48);
    EXPECT_EQ(wide.params.BitsPerSample, 16);
    const uint8_t* p = wide.bitmap.GetScanline(0);
    EXPECT_EQ((std::vector<uint8_t>(p, p + 6)), (std::vector<uint8_t>{0x34, 0x12, 0xCD, 0xAB, 0x00, 0xFF}));
}

TEST(PnmReader, Bitmaps) {
    Read a, b;
    ReadPnm("P1\n4 1\n0 1 1 0", a);
    // Nine pixels take two bytes: 0x80 sets only the leftmost pixel, the ninth is the top bit of
    // the second byte, and the other seven bits are padding. A set bit is black, as is the digit 1
    // in P1.
    ReadPnm(std::string("P4\n9 1\n") + "\x80\x00"s, b);
    ASSERT_FALSE(a.aborted);
    EXPECT_EQ(a.bitmap.PixelFormat(), px1Bit);
    EXPECT_EQ(a.params.BitsPerSample, 1);
    const TRGB white = CreateRGB(255, 255, 255), black = CreateRGB(0, 0, 0);
    EXPECT_EQ(a.bitmap.GetPixel(0, 0), white);
    EXPECT_EQ(a.bitmap.GetPixel(1, 0), black);
    EXPECT_EQ(a.bitmap.GetPixel(2, 0), black);
    EXPECT_EQ(a.bitmap.GetPixel(3, 0), white);
    EXPECT_EQ(b.bitmap.GetPixel(0, 0), black);
    for (int32_t x = 1; x < 9; ++x) EXPECT_EQ(b.bitmap.GetPixel(x, 0), white) << x;
}

// Every variant cut in its pixel data keeps the rows it holds and tells where the data ended; the
// whole files are whole.
TEST(PnmReader, CutFilesAreKeptAndMarkedPartial) {
    // Each file has three rows and is built so that losing its last three bytes still leaves the
    // first row whole. P4 keeps 3 of 6 data bytes, which is one row and a half; P6 keeps 15 of 18.
    const std::pair<const char*, std::string> files[] = {
        {"P1", "P1 4 3 0101 1010 0110"},
        {"P2", "P2 2 3 255 1 2 3 4 5 6"},
        {"P3", "P3 1 3 255 1 2 3 4 5 6 7 8 9"},
        {"P4", "P4 16 3\n"s + "\x81\x42\x24\x18\x00\xFF"s},
        {"P5", "P5 2 3 255\n"s + "\x01\x02\x03\x04\x05\x06"s},
        {"P6", "P6 1 3 65535\n"s + std::string(18, '\x40')},
    };
    for (const auto& [name, whole] : files) {
        SCOPED_TRACE(name);
        Read w;
        ReadPnm(whole, w);
        ASSERT_FALSE(w.aborted);
        EXPECT_FALSE(w.context.Incomplete()) << w.context.Partial.Text();
        const std::string cut = whole.substr(0, whole.size() - 3);
        Read r;
        ReadPnm(cut, r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.Height(), 3);
        // The reported position is the length of the cut file, counted from its start and not from
        // the pixel data: P5 has 11 header bytes and 3 samples left, so byte 14. The height stays
        // the one in the header.
        EXPECT_EQ(r.context.Partial.Text(), "truncated in the pixel data at byte " + std::to_string(cut.size()));
        EXPECT_EQ(r.bitmap.GetPixel(0, 0), w.bitmap.GetPixel(0, 0));
    }
}

TEST(PnmReader, RefusedHeaders) {
    // In order: unknown variant, zero width, a size that is no number, maximum 0, maximum above
    // 65535, no pixel data at all, a size of 30 GB backed by three bytes, and an empty file. A
    // header without a single sample is refused, unlike data cut later on.
    for (const char* data : {"P7 2 2 255 abcd", "P5 0 3 255 ", "P5 3 x 255 ", "P2 1 1 0 0", "P2 1 1 65536 0",
                             "P5 2 2 255\n", "P6 100000 100000 255 xyz", ""}) {
        Read r;
        ASSERT_NO_THROW(ReadPnm(data, r)) << data;
        EXPECT_TRUE(r.aborted) << data;
        EXPECT_TRUE(r.bitmap.Empty()) << data;
    }
    const std::string p7 = "P7 2 2 255";
    TBytesStream s(p7.data(), int64_t(p7.size()));
    EXPECT_FALSE(IsPXM(s));
    // The probe must put the stream back where it was, whether it says yes or no, so that a reader
    // can start from the same place.
    EXPECT_EQ(s.GetPosition(), 0);
    // A comment may come even before the variant's name.
    const std::string p3 = "# made by hand\nP3 2 2 255 1 2 3";
    TBytesStream s3(p3.data(), int64_t(p3.size()));
    EXPECT_TRUE(IsPXM(s3));
    EXPECT_EQ(s3.GetPosition(), 0);
}

TEST(PnmReader, TokensAndProgress) {
    // A comment is one token that runs to the line end, here a lone carriage return, and loses its
    // trailing blank. Commas separate like blanks, and two in a row make no empty token, which
    // matters because an empty token ends the loop below.
    const std::string text = "  P6 #x y \r640\t480,,255 ";
    TBytesStream s(text.data(), int64_t(text.size()));
    std::vector<std::string> tokens;
    for (std::string t; ReadPXMToken(s, t), !t.empty();) tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::string>{"P6", "#x y", "640", "480", "255"}));

    std::vector<int32_t> seen;
    bool aborted = false;
    TPXProgressRecord prog([&](void*, int32_t p) { seen.push_back(p); }, nullptr, aborted);
    const std::string data = "P5 1 4 255\n"s + "abcd"s;
    TBytesStream st(data.data(), int64_t(data.size()));
    TPXBitmap bmp;
    TIOParamsVals params;
    PXMReadStream(st, bmp, params, prog, false);
    // One report per row, in percent of the four rows.
    EXPECT_EQ(seen, (std::vector<int32_t>{25, 50, 75, 100}));
}

TEST(PnmReader, NetpbmFilesMatchTheirSources) {
    ZV_REQUIRE_TOOL("pgmramp");
    ZV_REQUIRE_TOOL("pbmmake");
    ZV_REQUIRE_TOOL("pnmtoplainpnm");
    ZV_REQUIRE_TOOL("pamdepth");
    test::TempDir dir;
    TBitmap noise = test::NoiseBitmap(29, 17, TPixelFormat::pf24bit, 11);
    test::WritePpm(dir.file("c.ppm"), noise);
    ASSERT_EQ(test::RunTool({"pgmramp", "-diagonal", "31", "9"}, dir.file("g.pgm")), 0);
    // A width of 13 leaves three padding bits in each packed row, which the reader must not take
    // for pixels.
    ASSERT_EQ(test::RunTool({"pbmmake", "-gray", "13", "5"}, dir.file("b.pbm")), 0);
    ASSERT_EQ(test::RunTool({"pnmtoplainpnm", dir.file("c.ppm")}, dir.file("c3.ppm")), 0);
    ASSERT_EQ(test::RunTool({"pnmtoplainpnm", dir.file("g.pgm")}, dir.file("g2.pgm")), 0);
    ASSERT_EQ(test::RunTool({"pnmtoplainpnm", dir.file("b.pbm")}, dir.file("b1.pbm")), 0);
    ASSERT_EQ(test::RunTool({"pamdepth", "65535", dir.file("c.ppm")}, dir.file("c16.ppm")), 0);
    ASSERT_EQ(test::RunTool({"pamdepth", "65535", dir.file("g.pgm")}, dir.file("g16.pgm")), 0);
    // Going to a maximum of 100 loses levels, so this file is its own reference below. The 16-bit
    // copies lose nothing: v becomes v * 257, which scales back to exactly v.
    ASSERT_EQ(test::RunTool({"pamdepth", "100", dir.file("c.ppm")}, dir.file("c100.ppm")), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"c.ppm", "c.ppm"},   {"c3.ppm", "c.ppm"}, {"c16.ppm", "c.ppm"}, {"g.pgm", "g.pgm"},      {"g2.pgm", "g.pgm"},
        {"g16.pgm", "g.pgm"}, {"b.pbm", "b.pbm"},  {"b1.pbm", "b.pbm"},  {"c100.ppm", "c100.ppm"}};
    for (const auto& [file, source] : cases) {
        SCOPED_TRACE(file);
        test::PamImage ref;
        // The reference comes from the test helper's own parser, so the reader is not checked
        // against itself.
        ASSERT_TRUE(test::ReadPam(dir.file(source), ref));
        const std::vector<uint8_t> bytes = test::ReadFile(dir.file(file));
        Read r;
        // Built from iterators, the string keeps zero bytes in the pixel data.
        ReadPnm(std::string(bytes.begin(), bytes.end()), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(test::CompareToRef(r.bitmap, ref, false), "");
    }
}

}  // namespace
}  // namespace zv
