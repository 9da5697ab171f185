// The PNG reader on files written by libpng in the test: output layouts per colour type and depth,
// alpha, native formats, interlacing, resolution, background, text, truncation and corruption.

#include <gtest/gtest.h>
#include <png.h>

#include <zlib.h>

#include <csetjmp>
#include <functional>

#include "imageio/ioparams.h"
#include "imageio/pngfilt.h"
#include "imageio/pxprogress.h"
#include "platform/classes/decodecontext.h"
#include "platform/classes/streams.h"
#include "support_readers.h"

namespace zv {
namespace {

// What the test writes: samples row by row in file order (16-bit samples big-endian, sub-byte
// samples packed), plus optional chunks.
struct PngLayout {
    // The defaults describe a 4 x 3 RGB picture, whose rows take 4 * 3 = 12 bytes each and 36 in
    // all. A test that changes the size, depth or colour type must refill rows to match, because
    // WritePng gets the row length by division and checks nothing else.
    int32_t width = 4;
    int32_t height = 3;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> trnsAlpha;  // palette tRNS
    // The colour key of gray and RGB pictures: samples equal to trns are to read as transparent.
    // Palette pictures use trnsAlpha instead, one alpha per palette entry from entry 0 on.
    bool trnsColor = false;
    png_color_16 trns{};
    bool background = false;
    png_color_16 bkgd{};
    // Pixels per metre, written for both axes; 0 leaves the pHYs chunk out, so the reader has to
    // fall back on its default resolution.
    png_uint_32 ppm = 0;
    std::vector<std::pair<std::string, std::string>> texts;
    int filters = 0;            // png_set_filter's choice; 0 leaves libpng's own
    std::vector<uint8_t> rows;  // height x rowBytes
};

// Write callback for libpng. The I/O pointer is the vector handed to png_set_write_fn, which grows
// by each piece libpng emits, so the file is complete only after png_write_end.
void WriteToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The part of the writing that libpng may leave by longjmp. It stands apart so that this frame
// holds no object with a destructor: the vectors and the png structs belong to WritePng, which can
// still release them after a false result.
bool WritePngInto(const PngLayout& s, std::vector<uint8_t>* out, png_structp png, png_infop info,
                  std::vector<png_bytep>* rowPtrs, std::vector<png_text>* text) {
    // A libpng error in the calls below comes back to this point and becomes a false result. The
    // jump target must be set before the first of them.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, WriteToVector, nullptr);
    // The header goes in before the other chunks, since libpng checks a palette against the colour
    // type and bit depth already set.
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trnsAlpha.empty()) png_set_tRNS(png, info, s.trnsAlpha.data(), int(s.trnsAlpha.size()), nullptr);
    if (s.trnsColor) png_set_tRNS(png, info, nullptr, 0, &s.trns);
    if (s.background) png_set_bKGD(png, info, &s.bkgd);
    if (s.ppm) png_set_pHYs(png, info, s.ppm, s.ppm, PNG_RESOLUTION_METER);
    if (!text->empty()) png_set_text(png, info, text->data(), int(text->size()));
    // The filter must be chosen before the first row is written. A single PNG_FILTER_ constant
    // forces that type on the rows; PNG_FILTER_NONE is itself non-zero, which leaves 0 free to
    // mean no choice.
    if (s.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
    png_write_info(png, info);
    // png_write_image makes the Adam7 passes itself, so rows holds plain full rows for interlaced
    // pictures too.
    png_write_image(png, rowPtrs->data());
    png_write_end(png, info);
    return true;
}

// Encodes the layout in memory and returns the file's bytes. A libpng failure shows as a failed
// expectation here, and the caller then gets whatever was written up to that point.
std::vector<uint8_t> WritePng(const PngLayout& s) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The row length follows from the data: 27 bytes for 9 rows of a 19-pixel 1-bit picture give 3
    // bytes a row. Height must not be zero, and rows must hold a whole number of rows.
    const size_t rowBytes = s.rows.size() / size_t(s.height);
    std::vector<png_bytep> rowPtrs;
    // The cast only satisfies libpng's non-const signature; the samples are read, not changed.
    for (int32_t y = 0; y < s.height; ++y) rowPtrs.push_back(const_cast<png_bytep>(s.rows.data() + y * rowBytes));
    std::vector<png_text> text;
    // Bound by reference on purpose: the png_text entries keep pointers into these strings, and
    // copies made per iteration would be gone before the chunks are written.
    for (const auto& [k, v] : s.texts) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(k.c_str());
        t.text = const_cast<char*>(v.c_str());
        text.push_back(t);
    }
    const bool ok = WritePngInto(s, &out, png, info, &rowPtrs, &text);
    png_destroy_write_struct(&png, &info);
    // Checked after the structs are destroyed, so that a failure leaks nothing. It is an EXPECT
    // because ASSERT needs a function returning void.
    EXPECT_TRUE(ok);
    return out;
}

// The state of one decode. ReadPng hands out references and pointers to these members, and a test
// may prepare them before the read, such as an allocated bitmap or an old text key, to see what
// the reader does with them.
struct Read {
    TPXBitmap bitmap;
    TIOParamsVals params;
    bool aborted = false;
    TDecodeContext context;
};

// Decodes a file held in memory into r. The stream and the progress record last only for the call;
// the abort flag and the context stay in r, where the test inspects them. With headerOnly no
// pixels are expected, just the parameters.
void ReadPng(const std::vector<uint8_t>& file, Read& r, bool native = false, bool headerOnly = false) {
    TBytesStream s(file.data(), int64_t(file.size()));
    r.params.IsNativePixelFormat = native;
    TPXProgressRecord prog(r.aborted);
    prog.Context = &r.context;
    PNGReadStream(s, r.bitmap, r.params, prog, headerOnly);
}

// A 4 x 3 RGBA picture whose four channels follow different formulas, so that swapped channels or
// axes show up. The pixel at (3, 2) is 30, 40, 103 with alpha 182. Several tests take it as a base
// and replace size, depth or rows.
PngLayout Rgba8() {
    PngLayout s;
    s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            s.rows.insert(s.rows.end(), {uint8_t(10 * x), uint8_t(20 * y), uint8_t(100 + x), uint8_t(60 * x + y)});
        }
    }
    return s;
}

TEST(PngReader, RgbaGoesToColourAndAlphaChannel) {
    Read r;
    ReadPng(WritePng(Rgba8()), r);
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.PixelFormat(), px24RGB);
    ASSERT_TRUE(r.bitmap.HasAlphaChannel());
    // The parameters describe the file, four samples per pixel, while the bitmap keeps three in
    // its 24-bit pixels and the alpha in a channel of its own.
    EXPECT_EQ(r.params.SamplesPerPixel, 4);
    EXPECT_EQ(r.params.BitsPerSample, 8);
    EXPECT_EQ(r.params.DpiX, DefaultDpiX);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(test::BufPixel(r.bitmap, x, y),
                      (test::Rgba{uint8_t(10 * x), uint8_t(20 * y), uint8_t(100 + x), uint8_t(60 * x + y)}));
        }
    }
}

TEST(PngReader, InterlacedTwinsDecodeAlike) {
    PngLayout plain = Rgba8();
    // 13 x 11, and 19 x 9 below, are no multiples of 8, so the Adam7 passes end in incomplete
    // blocks, where mistakes in a pass's width or height would show.
    plain.width = 13;
    plain.height = 11;
    plain.rows.clear();
    for (int32_t i = 0; i < 13 * 11; ++i)
        plain.rows.insert(plain.rows.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7), uint8_t(i * 11)});
    PngLayout inter = plain;
    inter.interlaced = true;
    Read a, b;
    ReadPng(WritePng(plain), a);
    ReadPng(WritePng(inter), b);
    ASSERT_FALSE(b.aborted);
    EXPECT_TRUE(b.params.PngInterlaced);
    EXPECT_FALSE(a.params.PngInterlaced);
    for (int32_t y = 0; y < 11; ++y) {
        for (int32_t x = 0; x < 13; ++x)
            ASSERT_EQ(test::BufPixel(a.bitmap, x, y), test::BufPixel(b.bitmap, x, y)) << x << "," << y;
    }

    // A 1-bit palette image: red for clear bits, blue for set ones, in both layouts.
    PngLayout pal;
    pal.width = 19;
    pal.height = 9;
    pal.bitDepth = 1;
    pal.colorType = PNG_COLOR_TYPE_PALETTE;
    pal.palette = {{255, 0, 0}, {0, 0, 255}};
    for (int32_t y = 0; y < 9; ++y) {
        // 19 one-bit pixels need 3 bytes a row, with 5 unused bits at the end. Row 0 is A5, A4, A7
        // in hex, and the y * 17 term makes the rows differ.
        for (int32_t i = 0; i < 3; ++i) pal.rows.push_back(uint8_t(0xA5 ^ (y * 17 + i)));
    }
    PngLayout palI = pal;
    palI.interlaced = true;
    Read c, d;
    ReadPng(WritePng(pal), c);
    ReadPng(WritePng(palI), d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(c.bitmap.PixelFormat(), px24RGB);
    for (int32_t y = 0; y < 9; ++y) {
        for (int32_t x = 0; x < 19; ++x) {
            // The leftmost pixel is the highest bit. For x = 10 in row 0 this takes byte 1, 0xA4,
            // and mask 0x80 >> 2 = 0x20: the bit is set, so blue is expected.
            const bool set = (pal.rows[size_t(y) * 3 + x / 8] & (0x80 >> (x & 7))) != 0;
            const test::Rgba want = set ? test::Rgba{0, 0, 255, 255} : test::Rgba{255, 0, 0, 255};
            ASSERT_EQ(test::BufPixel(c.bitmap, x, y), want);
            ASSERT_EQ(test::BufPixel(d.bitmap, x, y), want);
        }
    }
}

// Checks first which pixel format and alpha channel each kind of file gives, then the values in
// those layouts. The native flag is what keeps palette indices and 16-bit samples from being
// converted.
TEST(PngReader, LayoutsByColourTypeAndMode) {
    struct Case {
        const char* name;
        PngLayout layout;
        bool native;
        TPXPixelFormat format;
        bool alpha;
    };
    PngLayout palTrns;
    palTrns.colorType = PNG_COLOR_TYPE_PALETTE;
    palTrns.palette = {{1, 2, 3}, {200, 100, 50}};
    palTrns.trnsAlpha = {0, 128};
    // Twelve pixels of index 1, the first then changed to index 0, so that the two leftmost pixels
    // show both palette entries and both alphas.
    palTrns.rows.assign(12, 1);
    palTrns.rows[0] = 0;
    PngLayout grayTrns;
    grayTrns.colorType = PNG_COLOR_TYPE_GRAY;
    grayTrns.trnsColor = true;
    grayTrns.trns.gray = 7;
    grayTrns.rows.assign(12, 7);
    PngLayout gray1;
    gray1.colorType = PNG_COLOR_TYPE_GRAY;
    gray1.bitDepth = 1;
    // Four pixels fill only the upper half of each byte: 0x50 is 0101 there, so row 0 alternates
    // clear and set.
    gray1.rows = {0x50, 0xF0, 0x00};
    PngLayout rgb16;
    rgb16.bitDepth = 16;
    for (int i = 0; i < 12; ++i) rgb16.rows.insert(rgb16.rows.end(), {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01});
    PngLayout gray16 = rgb16;
    gray16.colorType = PNG_COLOR_TYPE_GRAY;
    gray16.rows.clear();
    for (int i = 0; i < 12; ++i) gray16.rows.insert(gray16.rows.end(), {0xAB, uint8_t(i)});
    // By default a palette or a colour key with transparency widens to 24-bit colour plus alpha,
    // and 16-bit samples shrink to 8. The native palette read keeps its indices and has no alpha
    // channel. One-bit gray without transparency stays packed even when not native.
    const Case cases[] = {
        {"palette + tRNS", palTrns, false, px24RGB, true}, {"palette + tRNS, native", palTrns, true, px8Palette, false},
        {"gray 8 + tRNS", grayTrns, false, px24RGB, true}, {"gray 1", gray1, false, px1Bit, false},
        {"RGB 16", rgb16, false, px24RGB, false},          {"gray 16, native", gray16, true, px16Gray, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r;
        ReadPng(WritePng(c.layout), r, c.native);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), c.format);
        EXPECT_EQ(r.bitmap.HasAlphaChannel(), c.alpha);
    }
    Read r;
    ReadPng(WritePng(palTrns), r);
    EXPECT_EQ(test::BufPixel(r.bitmap, 0, 0), (test::Rgba{1, 2, 3, 0}));
    EXPECT_EQ(test::BufPixel(r.bitmap, 1, 0), (test::Rgba{200, 100, 50, 128}));
    // The file's palette is reported in the parameters even though the pixels were expanded to
    // 24-bit colour.
    ASSERT_EQ(r.params.ColorMapCount, 2);
    EXPECT_EQ(r.params.ColorMap[1], CreateRGB(200, 100, 50));
    Read n;
    ReadPng(WritePng(palTrns), n, true);
    EXPECT_EQ(n.bitmap.GetPaletteColor(1), CreateRGB(200, 100, 50));
    EXPECT_EQ(n.bitmap.GetScanline(0)[1], 1);
    Read g;
    ReadPng(WritePng(gray1), g);
    EXPECT_EQ(g.bitmap.GetScanline(0)[0], 0x50);  // set bits are white, as in the file
    Read h;
    ReadPng(WritePng(rgb16), h);
    EXPECT_EQ(h.params.BitsPerSample, 16);
    // The high byte is kept, not a scaled value: 0xFF01 divided by 257 would round to 254, whereas
    // 0xFF is expected here.
    EXPECT_EQ(test::BufPixel(h.bitmap, 2, 1), (test::Rgba{0x12, 0xAB, 0xFF, 255}));
    Read w;
    ReadPng(WritePng(gray16), w, true);
    // Pixel 3 of row 1 is sample 1 * 4 + 3 = 7, stored in the file as AB 07. At two bytes a pixel
    // it starts at byte 6 of the row, with its bytes swapped.
    EXPECT_EQ(w.bitmap.GetScanline(1)[2 * 3], 7);  // low byte first
    EXPECT_EQ(w.bitmap.GetScanline(1)[2 * 3 + 1], 0xAB);
}

TEST(PngReader, TransparentColoursBecomeAlpha) {
    // The tRNS colour key of gray and RGB pictures, and a 1-bit palette's alpha, mark their pixels
    // transparent; 16-bit keys match whole samples, not their high bytes.
    PngLayout rgb;
    rgb.width = 2;
    rgb.height = 1;
    rgb.trnsColor = true;
    rgb.trns.red = 10;
    rgb.trns.green = 20;
    rgb.trns.blue = 30;
    // The second pixel misses the key by one in blue alone, so a comparison that ignored a channel
    // would make it transparent as well.
    rgb.rows = {10, 20, 30, 10, 20, 31};
    PngLayout gray16;
    gray16.width = 2;
    gray16.height = 1;
    gray16.bitDepth = 16;
    gray16.colorType = PNG_COLOR_TYPE_GRAY;
    gray16.trnsColor = true;
    gray16.trns.gray = 0x1234;
    // 0x1234 and 0x1235 both come out as 0x12, so the key has to be compared before the samples
    // are reduced to 8 bits; afterwards the two pixels could not be told apart.
    gray16.rows = {0x12, 0x34, 0x12, 0x35};
    PngLayout pal1;
    pal1.width = 2;
    pal1.height = 1;
    pal1.bitDepth = 1;
    pal1.colorType = PNG_COLOR_TYPE_PALETTE;
    pal1.palette = {{9, 8, 7}, {90, 80, 70}};
    // One alpha for two palette entries: an entry beyond the end of tRNS is opaque, hence the 255
    // expected for the second pixel.
    pal1.trnsAlpha = {0};
    // 0x40 is 01 in its two highest bits, so the first pixel has index 0 and the second index 1.
    // The gray picture below uses the same byte.
    pal1.rows = {0x40};
    PngLayout gray1;
    gray1.width = 2;
    gray1.height = 1;
    gray1.bitDepth = 1;
    gray1.colorType = PNG_COLOR_TYPE_GRAY;
    gray1.trnsColor = true;
    gray1.trns.gray = 1;
    gray1.rows = {0x40};
    struct Case {
        const char* name;
        PngLayout layout;
        test::Rgba first, second;
    };
    // Transparent pixels keep their colour under alpha 0. The 1-bit pictures no longer stay packed
    // here, since the colour key or the palette alpha needs the 24-bit layout with its alpha
    // channel.
    const Case cases[] = {
        {"RGB 8", rgb, {10, 20, 30, 0}, {10, 20, 31, 255}},
        {"gray 16", gray16, {0x12, 0x12, 0x12, 0}, {0x12, 0x12, 0x12, 255}},
        {"palette 1", pal1, {9, 8, 7, 0}, {90, 80, 70, 255}},
        {"gray 1", gray1, {0, 0, 0, 255}, {255, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r;
        ReadPng(WritePng(c.layout), r);
        ASSERT_FALSE(r.aborted);
        EXPECT_EQ(r.bitmap.PixelFormat(), px24RGB);
        ASSERT_TRUE(r.bitmap.HasAlphaChannel());
        EXPECT_EQ(test::BufPixel(r.bitmap, 0, 0), c.first);
        EXPECT_EQ(test::BufPixel(r.bitmap, 1, 0), c.second);
    }
}

TEST(PngReader, ResolutionBackgroundAndTexts) {
    PngLayout s = Rgba8();
    // 2835 pixels per metre times 0.0254 is 72.009, which gives the 72 dpi expected below.
    s.ppm = 2835;
    s.bitDepth = 16;
    s.rows.clear();
    // At 16 bits an RGBA pixel takes 8 bytes, so the 8-bit rows of Rgba8 are replaced by 12 pixels
    // of 8 bytes.
    for (int i = 0; i < 12; ++i) s.rows.insert(s.rows.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    s.background = true;
    s.bkgd.red = 0x1234;
    s.bkgd.green = 0xABCD;
    s.bkgd.blue = 0xFF00;
    s.texts = {{"Title", "Caf\xE9"}, {"Author", "me"}};
    Read r;
    // A key left over from an earlier read: the count of 2 below holds only if the reader empties
    // the list before it adds the file's own texts.
    r.params.PngTextKeys.Add("stale");
    // A header-only read suffices because png_write_info puts the resolution, background and texts
    // ahead of the image data.
    ReadPng(WritePng(s), r, false, true);
    ASSERT_FALSE(r.aborted);
    EXPECT_TRUE(r.bitmap.Empty());  // header only
    EXPECT_EQ(r.params.DpiX, 72);
    EXPECT_EQ(r.params.DpiY, 72);
    EXPECT_EQ(r.params.PngBackground, CreateRGB(0x12, 0xAB, 0xFF));  // high bytes
    ASSERT_EQ(r.params.PngTextKeys.Count(), 2);
    EXPECT_EQ(r.params.PngTextKeys[0], "Title");
    EXPECT_EQ(r.params.PngTexts[0], "Caf\xC3\xA9");  // Latin-1 to UTF-8
    EXPECT_EQ(r.params.PngTexts[1], "me");
}

TEST(PngReader, TruncationKeepsRowsAndCorruptionAborts) {
    PngLayout big;
    big.width = 64;
    big.height = 64;
    for (int i = 0; i < 64 * 64; ++i)
        big.rows.insert(big.rows.end(), {uint8_t(i * 31), uint8_t(i * 7), uint8_t(i >> 4)});
    const std::vector<uint8_t> file = WritePng(big);
    Read whole;
    ReadPng(file, whole);
    // Half the file ends inside the compressed data, after the header, so the first rows can still
    // be decoded.
    std::vector<uint8_t> cut(file.begin(), file.begin() + long(file.size() / 2));
    Read half;
    // Allocated beforehand in the picture's own size and format, so that the rows the reader does
    // not reach have known content to compare with.
    half.bitmap.Allocate(64, 64, px24RGB, kDefaultDecodeLimits);
    ASSERT_NO_THROW(ReadPng(cut, half));
    EXPECT_FALSE(half.aborted);
    for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(test::BufPixel(half.bitmap, x, 3), test::BufPixel(whole.bitmap, x, 3));
    // Rows the cut file never delivered keep the buffer's prior content (zero here).
    for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(test::BufPixel(half.bitmap, x, 63), (test::Rgba{0, 0, 0, 255}));
    // The cut is said beside the kept rows; a whole file says nothing.
    EXPECT_FALSE(half.context.Failed());
    // The partial result names the place where the bytes ran out, which is the length of the cut
    // file. This note is separate from a failure: the read neither aborts nor counts as failed.
    EXPECT_EQ(half.context.Partial.Text(), "truncated in the image data at byte " + std::to_string(cut.size()));
    EXPECT_FALSE(whole.context.Incomplete());

    // The signature takes 8 bytes and the chunk's length and type another 8, so 20 bytes end right
    // after the width. Without a full header there is no picture to keep, and the read aborts.
    std::vector<uint8_t> header(file.begin(), file.begin() + 20);  // cut inside IHDR
    Read none;
    ReadPng(header, none);
    EXPECT_TRUE(none.aborted);

    std::vector<uint8_t> badIhdr = file;
    // Offset 24 follows from 8 bytes of signature, 8 of length and type, and 4 each of width and
    // height. The chunk's CRC is not renewed and so no longer matches either; the test asks for an
    // abort without an exception, not for a particular reason.
    badIhdr[24] = 3;  // bit depth 3
    Read bad;
    ASSERT_NO_THROW(ReadPng(badIhdr, bad));
    EXPECT_TRUE(bad.aborted);
}

// Holds both row roads to the same contract: one report per row ending at 100, no report after the
// caller sets the abort flag, and no exception let out when the handler throws EAbort.
TEST(PngReader, ProgressReportsAndCallerAbortStops) {
    // A narrow picture goes row by row through libpng, a wide one is inflated whole.
    for (const int32_t width : {4, 600}) {
        SCOPED_TRACE(width);
        PngLayout s = Rgba8();
        s.height = 10;
        s.rows.clear();
        s.width = width;
        for (int32_t i = 0; i < width * 10; ++i) s.rows.insert(s.rows.end(), {1, 2, 3, 4});
        const std::vector<uint8_t> file = WritePng(s);
        std::vector<int32_t> seen;
        bool aborted = false;
        TPXProgressRecord prog([&](void*, int32_t p) { seen.push_back(p); }, nullptr, aborted);
        TBytesStream st(file.data(), int64_t(file.size()));
        TPXBitmap bmp;
        TIOParamsVals params;
        PNGReadStream(st, bmp, params, prog, false);
        ASSERT_EQ(seen.size(), 10u);
        EXPECT_EQ(seen.back(), 100);

        int32_t calls = 0;
        bool stop = false;
        // The handler writes the same flag the progress record watches. It becomes true on the
        // third call, and a fourth would set it back to false and leave calls at 4, so the count
        // of 3 shows that the reader stopped at once.
        TPXProgressRecord halt([&](void*, int32_t) { stop = ++calls == 3; }, nullptr, stop);
        TBytesStream st2(file.data(), int64_t(file.size()));
        PNGReadStream(st2, bmp, params, halt, false);
        EXPECT_EQ(calls, 3);

        // A handler's silent abort ends the read without reaching the caller.
        bool quiet = false;
        TPXProgressRecord silent(
            [](void*, int32_t p) {
                if (p >= 50) throw EAbort();
            },
            nullptr, quiet);
        TBytesStream st3(file.data(), int64_t(file.size()));
        EXPECT_NO_THROW(PNGReadStream(st3, bmp, params, silent, false));
    }
}

// 8-bit RGB and RGBA rows with each filter type forced in turn give the samples written. The
// samples mix the ends of the range, where Paeth ties and Average carries, with arbitrary values.
TEST(PngReader, EveryFilterTypeGivesTheWrittenSamples) {
    // Values at both ends and around the middle of the byte range, where the sums and differences
    // the filters make wrap or change sign.
    static const uint8_t kEnds[] = {0, 1, 2, 127, 128, 254, 255};
    for (const int colorType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        const int32_t channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
        PngLayout s;
        s.colorType = colorType;
        // Over 16 KiB of rows, so that libpng writes a stream with the full 32 KiB window.
        s.width = 61;
        // That is 61 * 3 * 160 = 29280 bytes of RGB samples, or 39040 with alpha, both above
        // 16384.
        s.height = 160;
        uint32_t seed = 7;
        for (int32_t i = 0; i < s.width * s.height * channels; ++i) {
            // A fixed seed gives the same samples on each run. The upper half of the generator's
            // state is used, its low bits being the least random; bit 0 of r then chooses between
            // an end value and an arbitrary one. The first step from 7 gives r = 52332, which is
            // even, so the first sample is 52332 >> 4 cut to a byte, 198.
            seed = seed * 1103515245u + 12345u;
            const uint32_t r = seed >> 16;
            s.rows.push_back((r & 1) != 0 ? kEnds[(r >> 1) % 7] : uint8_t(r >> 4));
        }
        for (const int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
            s.filters = filter;
            Read r;
            ReadPng(WritePng(s), r);
            ASSERT_FALSE(r.aborted);
            ASSERT_EQ(r.bitmap.HasAlphaChannel(), channels == 4);
            for (int32_t y = 0; y < s.height; ++y) {
                for (int32_t x = 0; x < s.width; ++x) {
                    const uint8_t* p = &s.rows[size_t((y * s.width + x) * channels)];
                    const test::Rgba want{p[0], p[1], p[2], channels == 4 ? p[3] : uint8_t(255)};
                    ASSERT_EQ(test::BufPixel(r.bitmap, x, y), want)
                        << "colour type " << colorType << " filter " << filter << " at " << x << "," << y;
                }
            }
        }
    }
}

// A PNG put together chunk by chunk, for damage libpng's writer never makes.
struct Chunk {
    // Four letters. The case of the first tells a reader what to do with a type it does not know:
    // a capital marks a critical chunk, a small letter an ancillary one that may be skipped.
    std::string type;
    std::vector<uint8_t> data;
    bool badCrc = false;
};

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Lays out the signature and then each chunk as length, type, data and CRC. It does not judge
// types, order or contents, so that a test can build files libpng would refuse to write.
std::vector<uint8_t> Assemble(const std::vector<Chunk>& chunks) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Chunk& c : chunks) {
        PutBigEndian32(out, uint32_t(c.data.size()));
        const size_t typeAt = out.size();
        out.insert(out.end(), c.type.begin(), c.type.end());
        out.insert(out.end(), c.data.begin(), c.data.end());
        // The CRC covers the type and the data but not the length, which counts the data alone;
        // typeAt is therefore taken after the length. A bad CRC differs from the right one in its
        // lowest bit.
        uLong crc = crc32(0, out.data() + typeAt, uInt(out.size() - typeAt));
        PutBigEndian32(out, uint32_t(crc) ^ (c.badCrc ? 1u : 0u));
    }
    return out;
}

// Compresses raw as one zlib stream. windowBits sets the window, from 9 for 512 bytes to 15 for 32
// KiB, and is recorded in the stream's header.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, int windowBits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // With deflateBound bytes of room a single deflate call with Z_FINISH reaches the end of the
    // stream; with less it could stop early and the stream would be incomplete. The vector is then
    // cut to the bytes used.
    std::vector<uint8_t> out(deflateBound(&z, uLong(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An 8-bit RGBA picture made by hand, every row unfiltered (filter type 0), its compressed data in
// IDAT chunks of a chosen size; each case of damage is read as libpng reads it row by row.
TEST(PngReader, DamagedPicturesReadAsLibpngReadsThem) {
    constexpr int32_t kW = 48;
    constexpr int32_t kH = 40;
    // One filter byte and 48 * 4 sample bytes make 193. Row y starts at y * kStride in raw, which
    // the damage cases rely on.
    constexpr size_t kStride = kW * 4 + 1;
    std::vector<uint8_t> raw;
    for (int32_t y = 0; y < kH; ++y) {
        raw.push_back(0);
        for (int32_t x = 0; x < kW; ++x)
            raw.insert(raw.end(), {uint8_t(x * 5), uint8_t(y * 6), uint8_t(x ^ y), uint8_t(x + y)});
    }
    std::vector<uint8_t> ihdr;
    PutBigEndian32(ihdr, kW);
    PutBigEndian32(ihdr, kH);
    // Depth and colour type, then compression method, filter method and interlacing, all 0: the 13
    // bytes of an IHDR.
    ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB_ALPHA, 0, 0, 0});

    // Damage can be done at three stages: to the filtered rows before compression, to the zlib
    // stream, and to the chunk list. Rows from rowsRight on are not compared, so a case promises
    // nothing about them.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>& rows)> damageRows;
        std::function<void(std::vector<uint8_t>& zlib)> damageStream;
        std::function<void(std::vector<Chunk>& chunks)> rechunk;
        bool aborted;
        int32_t rowsRight;  // rows from the top that hold the picture
        int windowBits = 15;
        size_t cutBytes = 0;  // taken off the end of the file
    };
    const auto none = [](std::vector<uint8_t>&) {};
    const auto keep = [](std::vector<Chunk>&) {};
    // Puts a chunk just before IEND, after the image data. Its three bytes form a valid tEXt body,
    // key k and text v. The inner lambda captures by copy because it outlives this call.
    const auto tailChunk = [](const char* type, bool badCrc) {
        return [=](std::vector<Chunk>& c) { c.insert(c.end() - 1, Chunk{type, {'k', 0, 'v'}, badCrc}); };
    };
    // Damage found once the pixels are complete, such as a missing IEND or surplus data, does not
    // abort. A wrong checksum, a bad filter type or missing rows do: filter type 5 in row 20 still
    // leaves rows 0 to 19 right, and 30 rows of data leave 30.
    const Case cases[] = {
        {"sound", none, none, keep, false, kH},
        {"a 512-byte window", none, none, keep, false, kH, 9},
        {"IDAT chunks of 7 bytes and an empty one", none, none,
         [](std::vector<Chunk>& c) {
             // Copied out before the chunk is erased. The stream then returns in pieces of 7 bytes
             // behind an empty IDAT, so that the reader has to carry on across chunk ends, even
             // within the zlib header and checksum.
             std::vector<uint8_t> all = c[1].data;
             c.erase(c.begin() + 1);
             std::vector<Chunk> idats{{"IDAT", {}}};
             for (size_t at = 0; at < all.size(); at += 7)
                 idats.push_back({"IDAT", std::vector<uint8_t>(all.begin() + long(at),
                                                               all.begin() + long(std::min(at + 7, all.size())))});
             c.insert(c.begin() + 1, idats.begin(), idats.end());
         },
         false, kH},
        {"a cut inside the last IDAT chunks", none, none,
         [](std::vector<Chunk>& c) {
             const std::vector<uint8_t> all = c[1].data;
             c.erase(c.begin() + 1);
             // Each full chunk takes 112 bytes in the file. The cut of 12 + 150 bytes removes the
             // empty IEND, which is 12 bytes, then at least one whole IDAT chunk and part of
             // another.
             for (size_t at = 0; at < all.size(); at += 100)
                 c.insert(c.end() - 1,
                          {"IDAT", std::vector<uint8_t>(all.begin() + long(at),
                                                        all.begin() + long(std::min(at + 100, all.size())))});
         },
         false, 30, 15, 12 + 150},
        {"no IEND", none, none, [](std::vector<Chunk>& c) { c.pop_back(); }, false, kH},
        {"a text chunk after the data", none, none, tailChunk("tEXt", false), false, kH},
        {"an ancillary chunk with a bad CRC after the data", none, none, tailChunk("zzZz", true), false, kH},
        {"an unknown critical chunk after the data", none, none, tailChunk("ZZZZ", false), false, kH},
        {"an IDAT chunk with a bad CRC", none, none, [](std::vector<Chunk>& c) { c[1].badCrc = true; }, true, 0},
        {"a wrong Adler-32", none, [](std::vector<uint8_t>& z) { z.back() ^= 1; }, keep, true, kH - 1},
        {"filter type 5 in row 20", [](std::vector<uint8_t>& r) { r[20 * kStride] = 5; }, none, keep, true, 20},
        {"30 rows of data", [](std::vector<uint8_t>& r) { r.resize(30 * kStride); }, none, keep, true, 30},
        {"a row too many", [](std::vector<uint8_t>& r) { r.insert(r.end(), kStride, 0); }, none, keep, false, kH},
        {"bytes after the zlib stream", none, [](std::vector<uint8_t>& z) { z.insert(z.end(), 5, 0); }, keep, false,
         kH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case: raw stays undamaged and serves as the yardstick for the
        // pixels below.
        std::vector<uint8_t> rows = raw;
        c.damageRows(rows);
        std::vector<uint8_t> zlib = Deflate(rows, c.windowBits);
        c.damageStream(zlib);
        std::vector<Chunk> chunks{{"IHDR", ihdr}, {"IDAT", zlib}, {"IEND", {}}};
        c.rechunk(chunks);
        Read r;
        std::vector<uint8_t> file = Assemble(chunks);
        file.resize(file.size() - c.cutBytes);
        ReadPng(file, r);
        EXPECT_EQ(r.aborted, c.aborted);
        for (int32_t y = 0; y < c.rowsRight; ++y) {
            for (int32_t x = 0; x < kW; ++x) {
                // The 1 skips the row's filter byte. With filter type 0 the bytes after it are the
                // samples themselves.
                const uint8_t* p = &raw[size_t(y) * kStride + 1 + size_t(x) * 4];
                ASSERT_EQ(test::BufPixel(r.bitmap, x, y), (test::Rgba{p[0], p[1], p[2], p[3]})) << x << "," << y;
            }
        }
    }
}

// Pictures whose stored rows are past the whole-image bytes, and whose image data is small beside
// them, are inflated a band of rows at a time: read so, a smooth picture of several bands comes out
// as the other roads give it under every filter type, and each kind of damage leaves the picture
// and the outcome those roads leave.
TEST(PngReader, BandByBandReadingMatchesTheOtherRoads) {
    constexpr int32_t kW = 2000;
    constexpr int32_t kH = 400;
    // Reads with a chosen limit on whole-image bytes: 0 puts any picture past it and so on the
    // band road, the default keeps these on the other one. The context is local, so the comparison
    // rests on the abort flag and the bitmap, not on messages.
    auto readWith = [](const std::vector<uint8_t>& file, int64_t wholeImageBytes, Read& r) {
        TDecodeContext context;
        context.Limits.MaxPngWholeImageBytes = wholeImageBytes;
        TBytesStream stream(file.data(), int64_t(file.size()));
        TPXProgressRecord progress(r.aborted);
        progress.Context = &context;
        PNGReadStream(stream, r.bitmap, r.params, progress, false);
    };
    // Two reads are alike if the abort flag, size, alpha channel and every pixel agree. The sizes
    // are compared first, which keeps the loops inside both bitmaps.
    auto same = [](const Read& a, const Read& b) {
        if (a.aborted != b.aborted || a.bitmap.Width() != b.bitmap.Width() || a.bitmap.Height() != b.bitmap.Height() ||
            a.bitmap.HasAlphaChannel() != b.bitmap.HasAlphaChannel())
            return false;
        for (int32_t y = 0; y < a.bitmap.Height(); ++y)
            for (int32_t x = 0; x < a.bitmap.Width(); ++x)
                if (!(test::BufPixel(a.bitmap, x, y) == test::BufPixel(b.bitmap, x, y))) return false;
        return true;
    };
    for (const int colorType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        const int32_t channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
        PngLayout s;
        s.colorType = colorType;
        s.width = kW;
        s.height = kH;
        // Slow ramps compress well, which the band road requires, and stay within a byte: x / 8
        // reaches 249, and the alpha falls from 255 to 131.
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                s.rows.insert(s.rows.end(), {uint8_t(x / 8), uint8_t(y / 8), uint8_t(x / 64 + y / 32)});
                if (channels == 4) s.rows.push_back(uint8_t(255 - x / 16));
            }
        for (const int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH}) {
            SCOPED_TRACE(testing::Message() << "colour type " << colorType << " filter " << filter);
            s.filters = filter;
            const std::vector<uint8_t> file = WritePng(s);
            // Small enough beside the bitmap for the band road.
            ASSERT_LE(file.size(), size_t(kW) * kH * channels / 16);
            Read banded;
            readWith(file, 0, banded);
            ASSERT_FALSE(banded.aborted);
            // Steps of 7 and 3 save time here and still touch each residue of the row and column
            // counters; the comparison with the whole read covers all pixels.
            for (int32_t y = 0; y < kH; y += 7)
                for (int32_t x = 0; x < kW; x += 3) {
                    const uint8_t* p = &s.rows[size_t((y * kW + x) * channels)];
                    const test::Rgba want{p[0], p[1], p[2], channels == 4 ? p[3] : uint8_t(255)};
                    ASSERT_EQ(test::BufPixel(banded.bitmap, x, y), want) << x << "," << y;
                }
            Read whole;
            readWith(file, kDefaultDecodeLimits.MaxPngWholeImageBytes, whole);
            EXPECT_TRUE(same(banded, whole));
        }
    }

    // Damage, on an RGB picture of unfiltered rows (three bands of rows and more).
    constexpr size_t kStride = kW * 3 + 1;
    std::vector<uint8_t> raw;
    for (int32_t y = 0; y < kH; ++y) {
        raw.push_back(0);
        for (int32_t x = 0; x < kW; ++x)
            raw.insert(raw.end(), {uint8_t(x / 8), uint8_t(y / 8), uint8_t(x / 64 + y / 32)});
    }
    std::vector<uint8_t> ihdr;
    PutBigEndian32(ihdr, kW);
    PutBigEndian32(ihdr, kH);
    ihdr.insert(ihdr.end(), {8, PNG_COLOR_TYPE_RGB, 0, 0, 0});
    // No outcome is listed: each damaged file is read on both roads, and the whole-image read
    // supplies what the banded one must match, rows below the damage included.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>& rows)> damageRows;
        std::function<void(std::vector<uint8_t>& zlib)> damageStream;
    };
    const auto none = [](std::vector<uint8_t>&) {};
    const Case cases[] = {
        {"sound", none, none},
        {"a wrong Adler-32", none, [](std::vector<uint8_t>& z) { z.back() ^= 1; }},
        {"filter type 5 in row 300", [](std::vector<uint8_t>& r) { r[300 * kStride] = 5; }, none},
        {"250 rows of data", [](std::vector<uint8_t>& r) { r.resize(250 * kStride); }, none},
        {"a row too many", [](std::vector<uint8_t>& r) { r.insert(r.end(), kStride, 0); }, none},
        {"bytes after the zlib stream", none, [](std::vector<uint8_t>& z) { z.insert(z.end(), 5, 0); }},
        {"a stream cut short", none, [](std::vector<uint8_t>& z) { z.resize(z.size() / 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> rows = raw;
        c.damageRows(rows);
        std::vector<uint8_t> zlib = Deflate(rows, 15);
        c.damageStream(zlib);
        const std::vector<uint8_t> file = Assemble({{"IHDR", ihdr}, {"IDAT", zlib}, {"IEND", {}}});
        // The damage must not make the file too large for the band road; the bound for this RGB
        // picture is 150000 bytes.
        ASSERT_LE(file.size(), size_t(kW) * kH * 3 / 16);
        Read banded;
        readWith(file, 0, banded);
        Read whole;
        readWith(file, kDefaultDecodeLimits.MaxPngWholeImageBytes, whole);
        EXPECT_TRUE(same(banded, whole));
    }
}

// The probe must leave the stream where it was, whatever the answer, so that a caller can try
// another format or start decoding without a rewind.
TEST(PngReader, SignatureProbeLeavesThePosition) {
    const std::vector<uint8_t> png = WritePng(Rgba8());
    TBytesStream a(png.data(), int64_t(png.size()));
    EXPECT_TRUE(IsPNG(a));
    EXPECT_EQ(a.GetPosition(), 0);
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'};
    TBytesStream b(jpeg, sizeof jpeg);
    EXPECT_FALSE(IsPNG(b));
    EXPECT_EQ(b.GetPosition(), 0);
    // Three right bytes of an 8-byte signature: a stream that ends early is no PNG, and the short
    // read has to restore the position too.
    TBytesStream c(png.data(), 3);
    EXPECT_FALSE(IsPNG(c));
    EXPECT_EQ(c.GetPosition(), 0);
}

}  // namespace
}  // namespace zv
