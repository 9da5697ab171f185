// The JPEG reader against djpeg (the same libjpeg-turbo): every scale and colour space pixel-exact,
// densities, kept markers and metadata, and hostile input.

#include <gtest/gtest.h>

#include <cstring>

#include "imageio/ioparams.h"
#include "imageio/jpegfilt.h"
#include "imageio/pictorio.h"
#include "test_jpeg_util.h"

using namespace zv;
using namespace zv::jpegtest;

namespace {

// One kind of JPEG to decode, with what the reader should report. The colorSpace values are those
// of JpegColorSpace: 0 for RGB components, 1 for grey, 2 for the usual colour files and 4 for
// YCCK.
struct Variant {
    const char* name;
    int w, h;
    std::vector<std::string> cjpeg;
    int colorSpace;
    int samples;
    bool progressive;
    int tolerance;  // CMYK: djpeg rounds c*k/255, the reader truncates
    // An empty cjpeg list: made by ImageMagick as CMYK, which it writes as Adobe YCCK.
};

const std::vector<Variant>& variants() {
    // Many sizes are not multiples of 8, so the last blocks are only partly used and the reduced
    // sizes have to round up.
    static const std::vector<Variant> v = {
        {"baseline 4:2:0", 203, 117, {"-quality", "85"}, 2, 3, false, 0},
        {"progressive", 203, 117, {"-progressive"}, 2, 3, true, 0},
        {"gray", 203, 117, {"-grayscale"}, 1, 1, false, 0},
        {"restart every row", 160, 96, {"-restart", "1"}, 2, 3, false, 0},
        {"restart every 3 blocks", 77, 45, {"-restart", "3B", "-sample", "1x1"}, 2, 3, false, 0},
        {"4:2:2", 99, 64, {"-sample", "2x1"}, 2, 3, false, 0},
        {"RGB components", 64, 33, {"-rgb"}, 0, 3, false, 0},
        {"arithmetic coding", 120, 80, {"-arithmetic"}, 2, 3, false, 0},
        {"one pixel", 1, 1, {"-quality", "75"}, 2, 3, false, 0},
        {"YCCK (ImageMagick's CMYK)", 90, 70, {}, 4, 4, false, 1},
    };
    return v;
}

// Returns the path of the new file, or an empty string when convert fails, which the caller
// asserts on. The index in the name keeps the variants from overwriting each other.
std::string makeVariant(const test::TempDir& dir, const Variant& v, int index) {
    const std::string name = "v" + std::to_string(index) + ".jpg";
    if (v.cjpeg.empty() && v.w > 1) {
        test::WriteFile(dir.file("cmyk.ppm"), PatternPpm(v.w, v.h));
        if (test::RunTool({"convert", dir.file("cmyk.ppm"), "-colorspace", "CMYK", "-quality", "90", dir.file(name)}) !=
            0)
            return "";
        return dir.file(name);
    }
    return MakeJpeg(dir, name, v.w, v.h, v.cjpeg);
}

}  // namespace

// Decodes each variant at each scale and compares it with djpeg's output for the same file, so the
// expected pixels need not be stored. Sizes, colour space and sample count are checked against the
// table.
TEST(JpegRead, EveryScaleAndColourSpaceMatchesDjpeg) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("djpeg");
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    int index = 0;
    for (const Variant& v : variants()) {
        const std::string path = makeVariant(dir, v, index++);
        ASSERT_FALSE(path.empty()) << v.name;
        for (int scale = 1; scale <= 4; ++scale) {
            // Scale codes 1 to 4 stand for the divisors 1, 2, 4 and 8. JpegScale takes the code,
            // while JpegScaleUsed reports the divisor.
            const int denom = 1 << (scale - 1);
            SCOPED_TRACE(std::string(v.name) + " at 1/" + std::to_string(denom));
            Decoded d;
            d.params.JpegScale = static_cast<uint8_t>(scale);
            DecodeFile(path, d);
            ASSERT_FALSE(d.aborted);
            EXPECT_EQ(d.params.JpegScaleUsed, denom);
            EXPECT_EQ(d.params.OriginalWidth, v.w);
            EXPECT_EQ(d.params.OriginalHeight, v.h);
            // Reduced sizes round up: 203 pixels at an eighth are (203 + 7) / 8 = 26.
            // OriginalWidth stays at 203.
            EXPECT_EQ(d.params.Width, (v.w + denom - 1) / denom);
            EXPECT_EQ(d.params.JpegColorSpace, v.colorSpace);
            EXPECT_EQ(d.params.SamplesPerPixel, v.samples);
            EXPECT_EQ(d.params.JpegProgressive, v.progressive);
            EXPECT_EQ(d.params.JpegWarningTotal, 0);
            EXPECT_EQ(d.bitmap.PixelFormat(), px24RGB);
            const TBitmap oracle = Djpeg(dir, path, denom);
            EXPECT_LE(MaxDiff(d.bitmap, oracle), v.tolerance);
            // A negative result would slip under the upper limit above, so it is ruled out
            // separately.
            EXPECT_GE(MaxDiff(d.bitmap, oracle), 0);
        }
    }
}

// With IsNativePixelFormat the reader keeps one byte per pixel for grey and four for CMYK. Each
// file is decoded a second time to 24 bits, and the two results must agree.
TEST(JpegRead, NativePixelFormatsKeepGrayAndCmyk) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const std::string gray = MakeJpeg(dir, "g.jpg", 40, 30, {"-grayscale"});
    Decoded g;
    g.params.IsNativePixelFormat = true;
    DecodeFile(gray, g);
    ASSERT_FALSE(g.aborted);
    EXPECT_EQ(g.bitmap.PixelFormat(), px8Gray);
    Decoded g24;
    DecodeFile(gray, g24);
    // Grey expands to three equal channels, each holding the byte of the native row.
    for (int x = 0; x < 40; ++x) {
        const TRGB p = g24.bitmap.GetPixel(x, 7);
        EXPECT_EQ(p.r, g.bitmap.Scanline(7)[x]);
        EXPECT_TRUE(p.r == p.g && p.g == p.b);
    }

    test::WriteFile(dir.file("c.ppm"), PatternPpm(30, 20));
    ASSERT_EQ(test::RunTool({"convert", dir.file("c.ppm"), "-colorspace", "CMYK", dir.file("c.jpg")}), 0);
    Decoded c;
    c.params.IsNativePixelFormat = true;
    DecodeFile(dir.file("c.jpg"), c);
    ASSERT_FALSE(c.aborted);
    ASSERT_EQ(c.bitmap.PixelFormat(), pxCMYK);
    Decoded c24;
    DecodeFile(dir.file("c.jpg"), c24);
    // The native buffer holds the stored (inverted) values; the 24-bit one their product with K.
    const uint8_t* q = c.bitmap.Scanline(5) + 4 * 9;
    // The reader truncates the product: a stored 200 with K 128 gives 25600 / 255 = 100. Rounding
    // differently here would break the exact comparison.
    const TRGB p = c24.bitmap.GetPixel(9, 5);
    EXPECT_EQ(p.r, q[0] * q[3] / 255);
    EXPECT_EQ(p.b, q[2] * q[3] / 255);
}

// Patches the density fields of one real file instead of making a file per case. The offsets are
// fixed as long as the JFIF segment comes first: unit at 13, X density at 14 and 15, Y density at
// 16 and 17.
TEST(JpegRead, DensitiesFromTheJfifHeader) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> base = test::ReadFile(MakeJpeg(dir, "d.jpg", 16, 16, {}));
    // Guards the fixed offsets: with another segment at the front the patches would land in
    // unrelated bytes.
    ASSERT_EQ(base[3], 0xE0);
    struct Case {
        uint8_t unit;
        int x, y;
        int dpiX, dpiY;
    };
    const Case cases[] = {
        {1, 72, 96, 72, 96},     // dots per inch
        {2, 118, 40, 299, 101},  // dots per cm: integer part of 299.72 and 101.6
        {0, 1, 1, 1, 1},         // aspect ratio only
        {3, 50, 50, 7, 7},       // unknown unit: the record keeps what it had
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> j = base;
        j[13] = c.unit;
        // Densities are stored high byte first.
        j[14] = uint8_t(c.x >> 8), j[15] = uint8_t(c.x);
        j[16] = uint8_t(c.y >> 8), j[17] = uint8_t(c.y);
        Decoded d;
        // A value no valid case expects, so the unknown unit can show that the record was left
        // alone.
        d.params.SetDpiX(7);
        d.params.SetDpiY(7);
        DecodeBytes(j, d);
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(d.params.DpiX, c.dpiX) << int(c.unit);
        EXPECT_EQ(d.params.DpiY, c.dpiY) << int(c.unit);
    }
}

// A JpegScale of 0 lets the reader choose the smallest scale at which both sides reach the wanted
// size. For 400 x 300, a quarter is 100 x 75: it serves 100 x 75, but 102 x 76 needs a half.
TEST(JpegRead, AutomaticScaleFromTheWantedSize) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::string path = MakeJpeg(dir, "a.jpg", 400, 300, {});
    struct Case {
        int wantW, wantH, denom;
    };
    // A side of 0 gives no usable target, and 401 is wider than the file, so both stay at full
    // size. In 100 x 300 the height alone demands it. For 50 x 37 an eighth is 50 x 38, which is
    // enough.
    const Case cases[] = {{102, 76, 2}, {100, 75, 4}, {50, 37, 8}, {0, 75, 1}, {401, 10, 1}, {100, 300, 1}};
    for (const Case& c : cases) {
        Decoded d;
        d.params.JpegScale = 0;
        // Width and Height are input here and output afterwards: the decode replaces the wanted
        // size with the real one.
        d.params.Width = c.wantW;
        d.params.Height = c.wantH;
        DecodeFile(path, d);
        EXPECT_FALSE(d.aborted);
        EXPECT_EQ(d.params.JpegScaleUsed, c.denom) << c.wantW << "x" << c.wantH;
        EXPECT_EQ(d.bitmap.Width(), 400 / c.denom);
    }
    // The last argument of DecodeFile asks for the header only. The scale is still worked out,
    // code 3 giving a divisor of 4, but no pixels are produced.
    Decoded h;
    h.params.JpegScale = 3;
    DecodeFile(path, h, true);
    EXPECT_FALSE(h.aborted);
    EXPECT_EQ(h.params.Width, 400);  // a header-only read reports the stored size
    EXPECT_EQ(h.params.JpegScaleUsed, 4);
    EXPECT_TRUE(h.bitmap.Empty());
}

// The segments go in deliberately unsorted, and the reader must keep them in file order. IPTC and
// XMP are also unpacked into their own fields, while their raw markers stay in the list.
TEST(JpegRead, KeptMarkersIptcAndXmp) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> base = test::ReadFile(MakeJpeg(dir, "m.jpg", 24, 16, {}));
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>";
    // An EXIF block with a big-endian TIFF header whose only directory has no entries, so it adds
    // a marker but no tags.
    const std::string exif("Exif\0\0MM\0*\0\0\0\x08\0\0", 16);
    // The 26-byte Photoshop header ends in the size 0x0A, matching the one 10-byte dataset that
    // follows.
    const std::string iptc = std::string("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x0A", 26) + std::string(
                                                                                                  "\x1C\x02\x78\x00\x05"
                                                                                                  "hello",
                                                                                                  10);
    const std::vector<uint8_t> j =
        InsertAfterApp0(base, {Segment(0xE1, xmp), Segment(0xE1, exif), Segment(0xE0, "JFXX\0\x10"),
                               Segment(0xED, iptc), Segment(0xFE, "a comment")});
    Decoded d;
    DecodeBytes(j, d);
    ASSERT_FALSE(d.aborted);
    const TPXMarkerList& m = d.params.JpegMarkerList;
    ASSERT_EQ(m.GetCount(), 5);  // the JFIF APP0 is not kept
    const int types[] = {0xE1, 0xE1, 0xE0, 0xED, 0xFE};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.GetMarkerType(i), types[i]);
    EXPECT_EQ(m.GetMarkerLength(4), 9);
    ASSERT_EQ(d.params.IptcInfo.GetCount(), 1);
    EXPECT_EQ(d.params.IptcInfo.GetDataSet(0), 120);
    // The 29-byte identifier with its closing zero is cut off; only the packet is stored.
    EXPECT_EQ(d.params.XmpInfo, "<x:xmpmeta/>");
}

// A large ICC profile is spread over several APP2 segments, each with its number, counted from 1,
// and the total. The reader joins them by number, not by position in the file, and gives up the
// whole profile if a number is missing or the totals differ.
TEST(JpegRead, IccProfileChunksAreJoinedInOrder) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> base = test::ReadFile(MakeJpeg(dir, "i.jpg", 8, 8, {}));
    // The identifier is 12 bytes including its zero, followed by one byte each for number and
    // count, so profile data begin at offset 14.
    auto chunk = [](int number, int count, const std::string& data) {
        return Segment(0xE2, std::string("ICC_PROFILE\0", 12) + char(number) + char(count) + data);
    };
    // Different letters and lengths make a swapped, lost or repeated chunk visible in the joined
    // string.
    const std::string a(200, 'a'), b(150, 'b'), c(70, 'c');
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> segs;
        std::string profile;  // empty: no profile kept
    };
    // For a repeated number the first chunk wins: 1 (a), 1 (b), 2 (c) gives a + c. An APP2 segment
    // without the ICC identifier is passed over and does not spoil the profile.
    const Case cases[] = {
        {"order 2, 1, 3", {chunk(2, 3, b), chunk(1, 3, a), chunk(3, 3, c)}, a + b + c},
        {"single chunk", {chunk(1, 1, a)}, a},
        {"chunk number 0", {chunk(0, 1, a)}, ""},
        {"number above count", {chunk(2, 1, a)}, ""},
        {"counts disagree", {chunk(1, 2, a), chunk(2, 3, b)}, ""},
        {"a chunk missing", {chunk(1, 3, a), chunk(3, 3, c)}, ""},
        {"duplicate slot", {chunk(1, 2, a), chunk(1, 2, b), chunk(2, 2, c)}, a + c},
        {"too short for a chunk header", {Segment(0xE2, std::string("ICC_PROFILE\0\x01", 13))}, ""},
        {"other APP2", {Segment(0xE2, "FPXR"), chunk(1, 1, c)}, c},
    };
    for (const Case& k : cases) {
        Decoded d;
        DecodeBytes(InsertAfterApp0(base, k.segs), d);
        EXPECT_FALSE(d.aborted) << k.name;
        if (k.profile.empty()) {
            // Both no profile object and an empty one count as no profile.
            EXPECT_TRUE(!d.params.InputICCProfile || d.params.InputICCProfile->RawLength() == 0) << k.name;
        } else {
            ASSERT_TRUE(d.params.InputICCProfile) << k.name;
            const auto& raw = d.params.InputICCProfile->Raw();
            EXPECT_EQ(std::string(raw.begin(), raw.end()), k.profile) << k.name;
        }
    }
}

// The start of the image is looked for only near the beginning: 99 bytes of junk are passed over,
// 100 are refused. The values around the limit catch an error by one.
TEST(JpegRead, JunkBeforeTheImage) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> base = test::ReadFile(MakeJpeg(dir, "j.jpg", 32, 32, {}));
    for (int junk : {1, 50, 99, 100, 150}) {
        std::vector<uint8_t> j(size_t(junk), 0x20);
        j.insert(j.end(), base.begin(), base.end());
        Decoded d;
        DecodeBytes(j, d);
        EXPECT_EQ(d.aborted, junk >= 100) << junk;
        if (junk < 100) {
            EXPECT_EQ(d.bitmap.Width(), 32);
        }
        TBytesStream s(j.data(), static_cast<int64_t>(j.size()));
        EXPECT_EQ(FindJpegStart(s), junk < 100 ? junk : -1);
        // The search must put the stream back where it was, or a reader starting afterwards would
        // miss the beginning.
        EXPECT_EQ(s.GetPosition(), 0);
    }
}

// A file that ends early still gives a picture. What the missing data leave open is filled as
// djpeg does it, so the comparison stays exact for both baseline and progressive files.
TEST(JpegRead, TruncatedFilesMatchDjpegsFilling) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    for (const char* mode : {"-baseline", "-progressive"}) {
        const std::vector<uint8_t> full = test::ReadFile(MakeJpeg(dir, "t.jpg", 120, 90, {mode}));
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(full.size() * 2 / 3));
        test::WriteFile(dir.file("cut.jpg"), cut);
        Decoded d;
        DecodeBytes(cut, d);
        EXPECT_FALSE(d.aborted) << mode;
        // The number of warnings is left open; that there is at least one is what marks the loss.
        EXPECT_GE(d.params.JpegWarningTotal, 1) << mode;
        EXPECT_EQ(MaxDiff(d.bitmap, Djpeg(dir, dir.file("cut.jpg"), 1)), 0) << mode;
        // The picture is kept, and the cut said beside it.
        EXPECT_FALSE(d.context.Failed()) << mode;
        EXPECT_EQ(d.context.Partial.Text(), "truncated in the scan data at byte " + std::to_string(cut.size())) << mode;
        // Decodes the whole file into the same object, so a partial mark left over from the cut
        // one would be noticed.
        DecodeBytes(full, d);
        EXPECT_FALSE(d.context.Incomplete()) << mode;
    }
}

// Scan data that end early in the file (an end of image in the middle of the scan) are shown as
// djpeg shows them, and the codec's warning that data were lost marks the picture partial.
TEST(JpegRead, CorruptScanDataIsMarkedPartial) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    std::vector<uint8_t> j = test::ReadFile(MakeJpeg(dir, "c.jpg", 120, 90, {"-baseline"}));
    // Looks for the first FF DA, the marker that starts the scan. The search begins at 2, behind
    // the start of image, so 0 can mean not found.
    size_t sos = 0;
    for (size_t i = 2; i + 1 < j.size() && sos == 0; ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xDA) sos = i;
    ASSERT_GT(sos, 0u);
    const size_t middle = sos + (j.size() - sos) / 2;
    // FF D9 in the middle of the entropy-coded data ends the scan there, although half of it is
    // still to come.
    j[middle] = 0xFF;
    j[middle + 1] = 0xD9;
    test::WriteFile(dir.file("corrupt.jpg"), j);
    Decoded d;
    DecodeBytes(j, d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(MaxDiff(d.bitmap, Djpeg(dir, dir.file("corrupt.jpg"), 1)), 0);
    EXPECT_FALSE(d.context.Failed());
    EXPECT_EQ(d.context.Partial.Reason, "Corrupt JPEG data: premature end of data segment");
    // The exact byte depends on how far the codec has read, so only a range is checked: after the
    // scan marker and no later than the end of the planted one.
    EXPECT_GT(d.context.Partial.Position, int64_t(sos));
    EXPECT_LE(d.context.Partial.Position, int64_t(middle) + 2);
}

namespace {

// The rows of a bitmap as bytes, for an exact comparison.
std::vector<uint8_t> rowBytes(const TPXBitmap& b) {
    // Copies only the bytes that hold pixels, 1, 4 or 3 each by format. Padding at the end of a
    // row has no defined content and must not enter the comparison.
    std::vector<uint8_t> out;
    const int bytes = b.Width() * (b.PixelFormat() == px8Gray ? 1 : b.PixelFormat() == pxCMYK ? 4 : 3);
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + bytes);
    return out;
}

// One thread forces the decode in order, which serves as the reference; more threads permit bands.
void decodeWithThreads(const std::vector<uint8_t>& bytes, int scale, int threads, Decoded& out) {
    out.params.JpegScale = static_cast<uint8_t>(scale);
    out.params.JpegThreads = threads;
    DecodeBytes(bytes, out);
}

}  // namespace

// A picture decoded in bands side by side is the picture decoded in order, byte for byte, at every
// scale and sampling, and so are the faults of a damaged one, which are met in order.
TEST(JpegRead, DecodingInBandsMatchesTheDecodeInOrder) {
    // Each input is decoded twice at each scale, with one thread and with four. Pixels, warnings,
    // partial text and the abort flag must be equal, so the thread count can never change a
    // result. JpegBandsUsed then shows whether bands were really used, without which the
    // comparison would prove nothing.
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> cjpeg;
    };
    const Case cases[] = {
        {"4:2:0", {"-quality", "85"}},
        {"4:4:4", {"-sample", "1x1"}},
        {"4:2:2", {"-sample", "2x1"}},
        {"4:4:0", {"-sample", "1x2"}},
        {"gray", {"-grayscale"}},
        {"restart every row", {"-restart", "1"}},
        {"arithmetic coding", {"-arithmetic"}},
        {"progressive", {"-progressive"}},
    };
    for (const Case& c : cases) {
        // Not a whole number of blocks either way, so the last band ends inside an MCU.
        const std::vector<uint8_t> full = test::ReadFile(MakeJpeg(dir, "b.jpg", 1283, 1001, c.cjpeg));
        ASSERT_FALSE(full.empty()) << c.name;
        // Overwrites 64 bytes in the middle with a fixed pattern, so the damage is the same on
        // every run.
        std::vector<uint8_t> damaged = full;
        for (size_t i = full.size() / 2; i < full.size() / 2 + 64; ++i) damaged[i] = static_cast<uint8_t>(i * 37);
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(full.size() * 3 / 5));
        const std::pair<const char*, const std::vector<uint8_t>*> inputs[] = {
            {"whole", &full}, {"damaged", &damaged}, {"cut", &cut}};
        for (const auto& [what, bytes] : inputs)
            for (int scale = 1; scale <= 4; ++scale) {
                SCOPED_TRACE(std::string(c.name) + ", " + what + ", scale code " + std::to_string(scale));
                Decoded inOrder, inBands;
                decodeWithThreads(*bytes, scale, 1, inOrder);
                decodeWithThreads(*bytes, scale, 4, inBands);
                EXPECT_EQ(inBands.aborted, inOrder.aborted);
                EXPECT_EQ(inBands.params.JpegWarningTotal, inOrder.params.JpegWarningTotal);
                EXPECT_EQ(inBands.context.Partial.Text(), inOrder.context.Partial.Text());
                EXPECT_EQ(inBands.bitmap.Width(), inOrder.bitmap.Width());
                EXPECT_EQ(inBands.bitmap.Height(), inOrder.bitmap.Height());
                EXPECT_TRUE(rowBytes(inBands.bitmap) == rowBytes(inOrder.bitmap));
                // A whole single-scan picture is read in bands down to a quarter of its size; one
                // cut short is read again in order (damage the codec does not notice may be kept).
                const bool singleScan = c.cjpeg[0] != std::string("-progressive");
                // Tells the inputs apart by address, since the table points at the vectors
                // themselves.
                if (bytes == &full) {
                    // Progressive files need several passes over the picture and stay in order at
                    // any scale; at code 4, an eighth, the others do too.
                    EXPECT_EQ(inBands.params.JpegBandsUsed > 1, singleScan && scale <= 3);
                } else if (bytes == &cut) {
                    EXPECT_EQ(inBands.params.JpegBandsUsed, 1);
                }
                EXPECT_EQ(inOrder.params.JpegBandsUsed, 1);
            }
    }
}

// Breaks one field of a good file at a time, so that each case reaches a different check. The
// fault has to come back through the aborted flag; an exception leaving DecodeBytes would fail the
// test.
TEST(JpegRead, MalformedFilesAbortWithoutCrashing) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> base = test::ReadFile(MakeJpeg(dir, "x.jpg", 48, 40, {}));
    // Returns the offset of the FF before the given code. An offset of 0 means not found, which is
    // free because the file begins with its start-of-image marker.
    auto find = [&](uint8_t code) {
        for (size_t i = 2; i + 1 < base.size(); ++i)
            if (base[i] == 0xFF && base[i + 1] == code) return i;
        return size_t(0);
    };
    const size_t sof = find(0xC0), dht = find(0xC4), sos = find(0xDA), dqt = find(0xDB);
    ASSERT_TRUE(sof && dht && sos && dqt);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool aborts;
    };
    // Works on a copy, so no case sees the changes of another, and stops at the end of the data if
    // the replacement would run over it.
    auto patched = [&](size_t at, std::vector<uint8_t> with) {
        std::vector<uint8_t> j = base;
        for (size_t i = 0; i < with.size() && at + i < j.size(); ++i) j[at + i] = with[i];
        return j;
    };
    // Ends just before the scan marker: the tables and frame header are complete, but no image
    // data follow.
    std::vector<uint8_t> onlyHeader(base.begin(), base.begin() + static_cast<long>(sos));
    std::vector<uint8_t> noImage(base.begin(), base.begin() + 2);
    noImage.push_back(0xFF), noImage.push_back(0xD9);
    // A segment length counts its own two bytes, so 0 and 1 are impossible. The bogus Huffman
    // counts add up to at least 4 * 255 = 1020 codes, while a table can hold 256.
    const Case cases[] = {
        {"SOF with zero width", patched(sof + 7, {0, 0}), true},
        {"SOF with 0 components", patched(sof + 9, {0}), true},
        {"SOF marker replaced by SOF15 (lossless)", patched(sof + 1, {0xCF}), true},
        {"zero segment length", patched(dqt + 2, {0, 0}), true},
        {"one-byte segment length", patched(dht + 2, {0, 1}), true},
        {"huge segment length", patched(dht + 2, {0xFF, 0xFF}), true},
        {"Huffman table with bogus counts", patched(dht + 5, {0xFF, 0xFF, 0xFF, 0xFF}), true},
        {"quantisation table id 9", patched(dqt + 4, {0x09}), true},
        {"SOS naming a missing component", patched(sos + 5, {0x77}), true},
        {"header without scan", onlyHeader, true},
        {"SOI then EOI", noImage, true},
        {"FF D8 FF and nothing more", {0xFF, 0xD8, 0xFF}, true},
        {"not a JPEG", std::vector<uint8_t>(300, 0x41), true},
        {"empty", {}, true},
    };
    for (const Case& c : cases) {
        Decoded d;
        DecodeBytes(c.bytes, d);
        EXPECT_EQ(d.aborted, c.aborts) << c.name;
    }
}

// The header claims 65500 x 65500, about 4.29 billion pixels, in a file of a few bytes. The reader
// must refuse on the header alone, before it allocates the bitmap.
TEST(JpegRead, HugeHeadersAreRefusedBeforeDecoding) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    for (const char* mode : {"-baseline", "-progressive"}) {
        std::vector<uint8_t> j = test::ReadFile(MakeJpeg(dir, "h.jpg", 16, 16, {mode}));
        size_t sof = 0;
        // Accepts both frame markers, C0 for the baseline file and C2 for the progressive one.
        for (size_t i = 2; i + 1 < j.size(); ++i)
            if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
                sof = i;
                break;
            }
        ASSERT_NE(sof, 0u);
        // Height comes first in the frame header, then width on the next line; FF DC is 65500.
        j[sof + 5] = 0xFF, j[sof + 6] = 0xDC;  // 65500 x 65500
        j[sof + 7] = 0xFF, j[sof + 8] = 0xDC;
        Decoded d;
        DecodeBytes(j, d);
        EXPECT_TRUE(d.aborted) << mode;
        EXPECT_TRUE(d.bitmap.Empty());
        // A wanted-size decode drops to the scale that fits the pixel budget.
        Decoded w;
        w.params.JpegScale = 0;
        w.params.Width = 60000;
        w.params.Height = 60000;
        DecodeBytes(j, w, true);
        // Covering 60000 x 60000 alone would call for full size, as a half is only 32750 wide. The
        // pixel budget takes precedence and brings the picture down to a quarter, 16375 x 16375.
        EXPECT_EQ(w.params.JpegScaleUsed, 4) << mode;
        Decoded h;
        DecodeBytes(j, h, true);
        // Reading only the header succeeds, so the size of a picture too large to decode can still
        // be reported.
        EXPECT_FALSE(h.aborted);
        EXPECT_EQ(h.params.Width, 65500);
    }
}

// Some containers store the tables once, apart from the images. The test splits a normal file that
// way, decodes the two streams together and expects the same rows as from the whole file.
TEST(JpegRead, TablesFromASeparateStream) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> full = test::ReadFile(MakeJpeg(dir, "a.jpg", 32, 24, {"-sample", "1x1"}));
    // Split into an abbreviated tables stream (SOI, DQT, DHT, EOI) and the image without tables.
    std::vector<uint8_t> tables = {0xFF, 0xD8}, image = {0xFF, 0xD8};
    int64_t p = 2;
    for (const TJpegSegment& s : HeaderSegments(full)) {
        // Quantisation and Huffman tables go to one stream, other header segments to the other.
        // Afterwards p is at the end of the last header segment, where the remaining bytes begin.
        auto& to = (s.Marker == 0xDB || s.Marker == kJpegDHT) ? tables : image;
        to.insert(to.end(), full.begin() + s.Start, full.begin() + s.End());
        p = s.End();
    }
    image.insert(image.end(), full.begin() + p, full.end());
    tables.push_back(0xFF), tables.push_back(0xD9);
    Decoded ref;
    DecodeBytes(full, ref);

    TBytesStream ts(tables.data(), static_cast<int64_t>(tables.size()));
    TBytesStream is(image.data(), static_cast<int64_t>(image.size()));
    TPXBitmap bmp;
    TIOParamsVals params;
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    // The last argument is the row limit, with -1 for all rows. Faults in the image are reported
    // through the flag bound to progress.
    JPEGReadStream(is, &ts, bmp, params, progress, false, false, false, false, false, -1);
    EXPECT_FALSE(aborted);
    ASSERT_EQ(bmp.Height(), 24);
    // Compares 32 * 3 = 96 bytes per row, leaving out any padding.
    for (int y = 0; y < 24; ++y) EXPECT_EQ(std::memcmp(bmp.Scanline(y), ref.bitmap.Scanline(y), 32 * 3), 0);

    // A broken tables stream is the caller's problem: it raises.
    std::vector<uint8_t> bad = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01};
    TBytesStream bs(bad.data(), static_cast<int64_t>(bad.size()));
    TBytesStream is2(image.data(), static_cast<int64_t>(image.size()));
    // The quantisation segment in bad claims a length of 1, less than its own length field. Unlike
    // faults in the image, this one is thrown, so callers that pass tables must be ready to catch
    // it.
    EXPECT_THROW(JPEGReadStream(is2, &bs, bmp, params, progress, false, false, false, false, false, -1),
                 EPXJpegException);

    // MaxRows: the rows asked for, not aborted.
    TBytesStream fs(full.data(), static_cast<int64_t>(full.size()));
    bool a2 = false;
    TPXProgressRecord p2(a2);
    TPXBitmap part;
    JPEGReadStream(fs, nullptr, part, params, p2, false, false, false, false, false, 10);
    EXPECT_FALSE(a2);
    // Ten rows end at index 9, so this is the last one that has to be filled.
    EXPECT_EQ(std::memcmp(part.Scanline(9), ref.bitmap.Scanline(9), 32 * 3), 0);
}

// The length runs up to and including the end-of-image marker, without the 7 bytes of trailer.
// Restart markers after every row put further FF codes into the scan, which must not be taken for
// its end.
TEST(JpegRead, StreamLengthStopsAtTheEndOfImage) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    std::vector<uint8_t> j = test::ReadFile(MakeJpeg(dir, "l.jpg", 40, 40, {"-restart", "1"}));
    const size_t len = j.size();
    j.insert(j.end(), {'t', 'r', 'a', 'i', 'l', 'e', 'r'});
    TBytesStream s(j.data(), static_cast<int64_t>(j.size()));
    EXPECT_EQ(JpegStreamLength(s), static_cast<int32_t>(len));
    EXPECT_EQ(s.GetPosition(), 0);
}

// Faults in the IPTC data must cost only the datasets: the picture still decodes, and what was
// read before the fault is kept.
TEST(JpegRead, CraftedApp13BlocksUnderTheSanitizers) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> base = test::ReadFile(MakeJpeg(dir, "p.jpg", 8, 8, {}));
    // The size field says 32 bytes, more than any case appends, so the parser has to go by the
    // real end of the segment.
    const std::string ps("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x20", 26);
    struct Case {
        const char* name;
        std::string payload;
        int datasets;
    };
    // The literals are split after the length byte because a hex escape takes every hex digit that
    // follows, and "abc" would become part of it.
    const Case cases[] = {
        {"header only", ps, 0},
        {"resource id without datasets", std::string("Photoshop 3.0\0008BIM\x04\x04", 20), 0},
        {"extended length of 4 GiB",
         ps + std::string("\x1C\x02\x78\x80\x04\xFF\xFF\xFF\xFF"
                          "abc",
                          12),
         0},
        {"length one past the end",
         ps + std::string("\x1C\x02\x78\x00\x04"
                          "abc",
                          8),
         0},
        {"a good dataset, then a cut one",
         ps + std::string("\x1C\x02\x05\x00\x01"
                          "a"
                          "\x1C\x02",
                          8),
         1},
        {"only tag bytes", std::string(300, '\x1C'), 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        Decoded d;
        DecodeBytes(InsertAfterApp0(base, {Segment(0xED, c.payload)}), d);
        EXPECT_FALSE(d.aborted) << c.name;
        EXPECT_EQ(d.params.IptcInfo.GetCount(), c.datasets) << c.name;
    }
}

// Takes the route an application uses. JpegScale is set on the component's own record before the
// load and must still apply when the reader runs: code 2 halves 64 to 32, while OriginalWidth
// keeps 64.
TEST(JpegRead, LoadsThroughTheIOComponent) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::string path = MakeJpeg(dir, "io.jpg", 64, 40, {});
    TPictorIO io;
    io.Params.JpegScale = 2;
    io.LoadFromFileJPEG(path);
    ASSERT_FALSE(io.Aborting);
    ASSERT_TRUE(io.PXBitmap());
    EXPECT_EQ(io.PXBitmap()->Width(), 32);
    EXPECT_EQ(io.Params.FileType, 3);
    EXPECT_EQ(io.Params.OriginalWidth, 64);
    EXPECT_EQ(io.Params.JpegScaleUsed, 2);
}
