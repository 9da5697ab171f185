// Byte-built TIFF pages for the layouts no tool writes and for hostile files: 5-5-5 RGB, palette with
// alpha, YCbCr 2x1, odd gray depths, PackBits runs across rows, short and missing strips, cycles,
// huge counts and sizes, and the record fields the reader fills.

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <random>

#include "imageio/tiffilt.h"
#include "platform/classes/exceptions.h"
#include "test_tiff_build.h"
#include "test_tiff_support.h"

namespace zv {
namespace {

using test::TiffBuilder;
using test::TiffTag;

struct Page {
    int32_t w = 1, h = 1, spp = 1, bps = 8, photometric = 1, compression = 1;
    std::vector<std::vector<uint8_t>> strips;
    int32_t rowsPerStrip = 0;  // 0: the whole height
    std::vector<TiffTag> extra;
    bool le = true;
    bool omitByteCounts = false;
    std::vector<uint32_t> byteCounts;  // instead of the strips' sizes
    size_t prefix = 0;
};

Page mk(int32_t w, int32_t h, int32_t spp = 1, int32_t bps = 8, int32_t photometric = 1, int32_t compression = 1) {
    Page p;
    p.w = w;
    p.h = h;
    p.spp = spp;
    p.bps = bps;
    p.photometric = photometric;
    p.compression = compression;
    return p;
}

std::vector<uint8_t> build(const Page& pg, TiffBuilder* out = nullptr) {
    TiffBuilder b(pg.le, pg.prefix);
    std::vector<uint32_t> offs, counts;
    for (const auto& s : pg.strips) {
        offs.push_back(b.AddBlob(s));
        counts.push_back(uint32_t(s.size()));
    }
    if (!pg.byteCounts.empty()) counts = pg.byteCounts;
    std::vector<TiffTag> tags = {b.Long(256, {uint32_t(pg.w)}),
                                 b.Long(257, {uint32_t(pg.h)}),
                                 b.Short(259, {uint32_t(pg.compression)}),
                                 b.Short(262, {uint32_t(pg.photometric)}),
                                 b.Long(273, offs),
                                 b.Short(277, {uint32_t(pg.spp)})};
    std::vector<uint32_t> bps(size_t(pg.spp), uint32_t(pg.bps));
    tags.push_back(b.Short(258, bps));
    if (pg.rowsPerStrip) tags.push_back(b.Long(278, {uint32_t(pg.rowsPerStrip)}));
    if (!pg.omitByteCounts) tags.push_back(b.Long(279, counts));
    // The extra tags replace the page's own ones of the same number.
    for (const auto& t : pg.extra) {
        std::erase_if(tags, [&](const TiffTag& o) { return o.tag == t.tag; });
        tags.push_back(t);
    }
    std::sort(tags.begin(), tags.end(), [](const TiffTag& a, const TiffTag& c) { return a.tag < c.tag; });
    b.SetFirst(b.AddDirectory(tags));
    if (out) *out = b;
    return b.Bytes();
}

std::unique_ptr<test::DecodedTiff> decode(const std::vector<uint8_t>& bytes,
                                          const std::function<void(TIOParamsVals&)>& setup = {},
                                          bool headerOnly = false) {
    auto d = std::make_unique<test::DecodedTiff>();
    test::DecodeTiffBytes(*d, bytes, setup, headerOnly);
    return d;
}

TEST(TiffEdge, LayoutsWithoutATool) {
    TiffBuilder tb;
    {  // 5-5-5 RGB in one 16-bit sample, read little-endian; the red field masked to 5 bits.
        Page p = mk(3, 1, 1, 16, 2);
        p.strips = {{0x00, 0x7C, 0xE0, 0x03, 0xFF, 0xFF}};
        auto d = decode(build(p));
        EXPECT_FALSE(d->aborted);
        EXPECT_EQ(d->bitmap.GetPixel(0, 0), CreateRGB(255, 0, 0));
        EXPECT_EQ(d->bitmap.GetPixel(1, 0), CreateRGB(0, 255, 0));
        EXPECT_EQ(d->bitmap.GetPixel(2, 0), CreateRGB(255, 255, 255));
    }
    {  // Palette with an alpha sample; the alpha is the stored byte (0 transparent); an index past the
       // 4-entry palette is clamped to its last entry.
        Page p = mk(3, 1, 2, 8, 3);
        p.strips = {{1, 0, 2, 55, 200, 255}};
        // Only four entries stored: N = min(2^bps, count / 3).
        std::vector<uint32_t> shortMap = {0,      60 << 8, 120 << 8, 180 << 8, 0x1000, 0x1000,
                                          0x1000, 0x1000,  0xFF00,   0xFF00,   0xFF00, 0xFF00};
        p.extra = {tb.Short(320, shortMap)};
        auto d = decode(build(p));
        EXPECT_FALSE(d->aborted);
        EXPECT_EQ(d->bitmap.GetPixel(0, 0), CreateRGB(60, 16, 255));
        EXPECT_EQ(d->bitmap.GetPixel(2, 0), CreateRGB(180, 16, 255));  // index 200 clamped
        ASSERT_TRUE(d->mask);
        EXPECT_EQ(d->mask->GetPixel(0, 0), 0);
        EXPECT_EQ(d->mask->GetPixel(1, 0), 55);
        EXPECT_EQ(d->mask->GetPixel(2, 0), 255);
        EXPECT_EQ(d->params->ColorMapCount, 4);
    }
    {  // YCbCr with 2x1 subsampling: Y0 Y1 Cb Cr per two pixels; neutral chroma gives gray.
        Page p = mk(3, 1, 3, 8, 6);
        p.strips = {{10, 200, 128, 128, 90, 0, 128, 128}};
        p.extra = {tb.Short(530, {2, 1})};
        auto d = decode(build(p));
        EXPECT_EQ(d->bitmap.GetPixel(0, 0), CreateRGB(10, 10, 10));
        EXPECT_EQ(d->bitmap.GetPixel(1, 0), CreateRGB(200, 200, 200));
        EXPECT_EQ(d->bitmap.GetPixel(2, 0), CreateRGB(90, 90, 90));
        p.extra = {tb.Short(530, {2, 2})};  // 2x2 is not decoded, and is no failure
        auto d2 = decode(build(p));
        EXPECT_FALSE(d2->aborted);
        EXPECT_EQ(d2->bitmap.GetPixel(1, 0), CreateRGB(0, 0, 0));
    }
    {  // Gray of 2 to 7 bits spans 0..255: the widest value is white, 0 stays black.
        for (int32_t bps = 2; bps <= 7; ++bps) {
            Page p = mk(16, 1, 1, bps);
            std::vector<uint8_t> row(size_t(2 * bps), 0);  // the first 8 pixels white, the rest black
            std::fill(row.begin(), row.begin() + bps, 0xFF);
            p.strips = {row};
            auto d = decode(build(p));
            EXPECT_EQ(d->bitmap.GetPixel(7, 0).r, 255) << bps;
            EXPECT_EQ(d->bitmap.GetPixel(8, 0).r, 0) << bps;
        }
        Page p = mk(16, 1, 1, 4);
        p.bps = 4;
        p.strips = {{0xF1, 0, 0, 0, 0, 0, 0, 0}};
        auto d4 = decode(build(p));
        EXPECT_EQ(d4->bitmap.GetPixel(0, 0).r, 255);
        EXPECT_EQ(d4->bitmap.GetPixel(1, 0).r, 17);
        p.bps = 2;
        p.strips = {{0xE4, 0, 0, 0}};
        auto d2 = decode(build(p));
        EXPECT_EQ(d2->bitmap.GetPixel(0, 0).r, 255);
        EXPECT_EQ(d2->bitmap.GetPixel(1, 0).r, 170);
        EXPECT_EQ(d2->bitmap.GetPixel(3, 0).r, 0);
        p.bps = 3;
        p.strips = {{0xE0, 0, 0, 0, 0, 0}};
        EXPECT_EQ(decode(build(p))->bitmap.GetPixel(0, 0).r, 255);
    }
    {  // 16-bit gray from "Look@Molli v1.1" holds 12-bit data.
        Page p = mk(1, 1, 1, 16);
        p.strips = {{0x30, 0x08}};  // 0x0830
        p.extra = {tb.Ascii(305, "Look@Molli v1.1 beta")};
        EXPECT_EQ(decode(build(p))->bitmap.GetPixel(0, 0).r, 0x83);
        p.extra = {tb.Ascii(305, "Other")};
        EXPECT_EQ(decode(build(p))->bitmap.GetPixel(0, 0).r, 0x08);
    }
}

TEST(TiffEdge, BilevelPolarityByCompression) {
    // One all-white row of 8 pixels: stored 0x00 as WhiteIsZero, or one Group 4 V0 code.
    Page p = mk(8, 1, 1, 1, 0);
    p.strips = {{0x00}};
    EXPECT_EQ(decode(build(p))->bitmap.Scanline(0)[0], 0xFF);  // uncompressed WhiteIsZero is inverted
    p.compression = 4;
    p.strips = {{0x80}};
    EXPECT_EQ(decode(build(p))->bitmap.Scanline(0)[0], 0xFF);  // fax white stays white
    p.photometric = 2;                                         // a bilevel page declared RGB reads as WhiteIsZero
    EXPECT_EQ(decode(build(p))->bitmap.Scanline(0)[0], 0xFF);
    // BlackIsZero fax pages: the coded white runs are stored 0 bits, which are black (as libtiff).
    p.photometric = 1;
    EXPECT_EQ(decode(build(p))->bitmap.Scanline(0)[0], 0x00);
    p.compression = 1;
    p.strips = {{0xF0}};
    EXPECT_EQ(decode(build(p))->bitmap.Scanline(0)[0], 0xF0);
}

TEST(TiffEdge, PackBitsRunsAndShortOrMissingStrips) {
    // Rows of 4 bytes: a run of 6 crosses the end of row 0; its surplus is consumed and dropped.
    Page p = mk(4, 2, 1, 8, 1, 32773);
    p.strips = {{uint8_t(-5), 9, 1, 7, 8, 0, 0}};  // row 0: 9 9 9 9 (+2 dropped); row 1: 7 8 (then runs out)
    auto d = decode(build(p));
    EXPECT_FALSE(d->aborted);
    EXPECT_EQ(d->bitmap.GetPixel(3, 0).r, 9);
    EXPECT_EQ(d->bitmap.GetPixel(0, 1).r, 7);
    EXPECT_EQ(d->bitmap.GetPixel(1, 1).r, 8);
    EXPECT_EQ(d->bitmap.GetPixel(2, 1).r, 0);
    // An uncompressed strip shorter than its rows: the missing rows stay blank.
    Page s = mk(4, 3);
    s.strips = {{1, 2, 3, 4, 5, 6}};
    auto ds = decode(build(s));
    EXPECT_FALSE(ds->aborted);
    EXPECT_EQ(ds->bitmap.GetPixel(3, 0).r, 4);
    EXPECT_EQ(ds->bitmap.GetPixel(0, 1).r, 0);
    // Two strips whose second byte count is 0: the second reads up to the end of the stream.
    Page z = mk(2, 2);
    z.rowsPerStrip = 1;
    z.strips = {{10, 11}, {20, 21}};
    z.byteCounts = {2, 0};
    auto dz = decode(build(z));
    EXPECT_EQ(dz->bitmap.GetPixel(1, 1).r, 21);
    // Without any byte counts every strip reads to the end of the stream.
    z.omitByteCounts = true;
    EXPECT_EQ(decode(build(z))->bitmap.GetPixel(1, 0).r, 11);
}

TEST(TiffEdge, HostileDirectoriesFailCleanly) {
    TiffBuilder tb;
    struct Case {
        const char* name;
        std::function<void(Page&)> change;
        bool aborts;
    };
    const Case cases[] = {
        {"huge strip count",
         [&](Page& p) {
             p.extra = {{273, 4, 0x3FFFFFFF, tb.enc32({8})}};
         },
         false},
        {"strip offset past the end", [&](Page& p) { p.extra = {tb.Long(273, {0x7FFFFFF0})}; }, false},
        {"width past the pixel budget",
         [](Page& p) {
             p.w = 0x7FFFFFFF;
             p.h = 0x7FFFFFFF;
         },
         true},
        {"zero height", [](Page& p) { p.h = 0; }, true},
        {"differing bits per sample",
         [&](Page& p) {
             p.spp = 3;
             p.photometric = 2;
             p.extra = {tb.Short(258, {5, 6, 5})};
         },
         true},
        {"huge tiles",
         [&](Page& p) {
             p.extra = {tb.Long(322, {0x40000000}), tb.Long(323, {0x40000000}), tb.Long(324, {8})};
         },
         true},
        {"zero rows per strip", [&](Page& p) { p.extra = {tb.Long(278, {0})}; }, false},
        {"samples per pixel 65535",
         [&](Page& p) {
             p.spp = 65535;
             p.extra = {tb.Short(258, {8})};
         },
         false},
        {"colour map with a huge count",
         [&](Page& p) {
             p.photometric = 3;
             p.extra = {{320, 3, 0x7FFFFFFF, tb.enc32({8})}};
         },
         false},
        {"LZW garbage",
         [](Page& p) {
             p.compression = 5;
             p.strips = {{0xFF, 0xFF, 0xFF, 0xFF}};
         },
         true},
        {"deflate garbage",
         [](Page& p) {
             p.compression = 8;
             p.strips = {{1, 2, 3, 4, 5}};
         },
         false},
        {"JPEG garbage",
         [](Page& p) {
             p.compression = 7;
             p.strips = {{0xFF, 0xD8, 0xFF, 0x00}};
         },
         true},
        {"old JPEG garbage", [](Page& p) { p.compression = 6; }, true},
    };
    for (const Case& c : cases) {
        Page p = mk(16, 8);
        p.strips = {std::vector<uint8_t>(128, 0x80)};
        c.change(p);
        auto d = decode(build(p));
        EXPECT_EQ(d->aborted, c.aborts) << c.name;
    }
    // A directory chain that loops back: the pages are counted once each.
    Page p = mk(2, 2);
    p.strips = {{1, 2, 3, 4}};
    TiffBuilder b;
    auto bytes = build(p, &b);
    const uint32_t first = Load32(bytes.data() + 4, true);
    b.Link(first, first);
    auto d = decode(b.Bytes());
    EXPECT_EQ(d->pages, 1);
    EXPECT_FALSE(d->aborted);
    // A bad byte order aborts; a zero first offset and a missing page end quietly.
    std::vector<uint8_t> bad = {'X', 'X', 42, 0, 8, 0, 0, 0};
    EXPECT_TRUE(decode(bad)->aborted);
    std::vector<uint8_t> zero = {'I', 'I', 42, 0, 0, 0, 0, 0};
    EXPECT_FALSE(decode(zero)->aborted);
    auto missing = decode(bytes, [](TIOParamsVals& pr) { pr.TiffImageIndex = 3; });
    EXPECT_FALSE(missing->aborted);
    EXPECT_TRUE(missing->bitmap.Empty());
}

TEST(TiffEdge, RecordFieldsAndRelativeOffsets) {
    TiffBuilder tb(false, 1000);
    // A big-endian TIFF at stream position 1000 with EXIF and GPS directories, read relative.
    const uint32_t strip = tb.AddBlob({1, 2, 3, 4, 5, 6});
    // UserComment: 8 bytes of character code, then "Hello".
    std::vector<uint8_t> uc = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'H', 'e', 'l', 'l', 'o'};
    const uint32_t ucAt = tb.AddBlob(uc);
    const uint32_t exif2 = tb.AddDirectory({tb.Ascii(36867, "2020:01:02 03:04:05"), {37510, 7, 13, tb.enc32({ucAt})}});
    const uint32_t gps = tb.AddDirectory({tb.Ascii(19, "S"), tb.Ascii(21, "W"), tb.Byte(0, {2, 3, 0, 0})});
    const uint32_t dir = tb.AddDirectory({
        tb.Long(256, {2}),
        tb.Long(257, {1}),
        tb.Short(258, {8, 8, 8}),
        tb.Short(262, {2}),
        tb.Long(273, {strip}),
        tb.Short(277, {3}),
        tb.Long(279, {6}),
        tb.Rational(282, {{100, 1}}),
        tb.Rational(283, {{50, 1}}),
        tb.Short(296, {3}),
        tb.Short(297, {2, 7}),
        tb.Ascii(269, "Document"),
        tb.Long(34665, {exif2}),
        tb.Long(34853, {gps}),
    });
    tb.SetFirst(dir);
    auto d = decode(tb.Bytes(), [](TIOParamsVals& p) { p.TiffAdjustOrientation = false; });
    // The builder's prefix puts the header at 1000; the test stream starts there.
    EXPECT_TRUE(d->aborted);  // read from position 0: the prefix is no header
    test::DecodedTiff r;
    {
        TBytesStream s(tb.Bytes().data(), int64_t(tb.Bytes().size()));
        s.Seek(1000, soBeginning);
        TPXProgressRecord progress(r.aborted);
        TIFFReadStream(r.bitmap, s, r.pages, r.params.get(), progress, r.mask, TTiffReadOptions{.Relative = true});
    }
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.bitmap.GetPixel(1, 0), CreateRGB(4, 5, 6));
    EXPECT_EQ(r.params->DpiX, 254);  // 100 per centimetre
    EXPECT_EQ(r.params->DpiY, 127);
    EXPECT_FALSE(r.params->TiffByteOrder);
    EXPECT_EQ(r.params->TiffPageNumber, 2);
    EXPECT_EQ(r.params->TiffPageCount, 7);
    EXPECT_EQ(r.params->TiffDocumentName, "Document");
    EXPECT_TRUE(r.params->HasExif);
    EXPECT_EQ(r.params->ExifDateTimeOriginal, "2020:01:02 03:04:05");
    EXPECT_EQ(r.params->ExifUserCommentCode, std::string("ASCII\0\0\0", 8));
    EXPECT_EQ(r.params->ExifUserComment, "Hello");
    EXPECT_EQ(r.params->GpsDestLatitudeRef, std::string("S\0", 2));
    EXPECT_EQ(r.params->GpsDestLongitudeRef, std::string("W\0", 2));
    EXPECT_EQ(r.params->GpsVersionID, "2.3.0.0");
    // Without resolution tags the DPI is the engine's default.
    Page p = mk(1, 1);
    p.strips = {{0}};
    EXPECT_EQ(decode(build(p))->params->DpiX, 300);
}

TEST(TiffEdge, NativeFormatsThumbnailsAndProbes) {
    Page p = mk(1, 1, 3, 16, 2);
    p.strips = {{0, 1, 0, 2, 0, 3}};
    auto native = decode(build(p), [](TIOParamsVals& pr) { pr.IsNativePixelFormat = true; });
    EXPECT_EQ(native->bitmap.PixelFormat(), pxRGB48);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(native->bitmap.Scanline(0))[2], 0x0300);
    auto rgb = decode(build(p));
    EXPECT_EQ(rgb->bitmap.PixelFormat(), px24RGB);
    EXPECT_EQ(rgb->bitmap.GetPixel(0, 0), CreateRGB(1, 2, 3));
    // Thumbnail mode refuses pages above 400 pixels.
    Page big = mk(401, 100);
    big.strips = {std::vector<uint8_t>(401 * 100, 0)};
    test::DecodedTiff t;
    const auto bytes = build(big);
    TBytesStream s(bytes.data(), int64_t(bytes.size()));
    TPXProgressRecord progress(t.aborted);
    TIFFReadStream(t.bitmap, s, t.pages, t.params.get(), progress, t.mask,
                   TTiffReadOptions{.Relative = true, .IgnoreAlpha = true, .ThumbnailMode = true});
    EXPECT_TRUE(t.aborted);
    // Probes.
    TBytesStream tiff(bytes.data(), int64_t(bytes.size()));
    EXPECT_TRUE(IsTIFF(tiff));
    EXPECT_FALSE(IsTIFFCameraRaw(tiff));
    EXPECT_EQ(tiff.GetPosition(), 0);
    TiffBuilder tb;
    Page dng = mk(1, 1);
    dng.strips = {{0}};
    dng.extra = {tb.Byte(50706, {1, 4, 0, 0})};
    const auto dngBytes = build(dng);
    TBytesStream ds(dngBytes.data(), int64_t(dngBytes.size()));
    EXPECT_TRUE(IsTIFFCameraRaw(ds));
    const std::vector<uint8_t> notTiff = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 0};
    TBytesStream ns(notTiff.data(), int64_t(notTiff.size()));
    EXPECT_FALSE(IsTIFF(ns));
}

// Signed samples run from black at the lowest value to white at the highest, in either byte order;
// 32-bit floats from black at 0 to white at 1, clamped outside, NaN black.
TEST(TiffEdge, SignedAndFloatSamples) {
    TiffBuilder tb;
    {  // 16-bit signed RGB, big-endian: -32768, -1, 0, 32767 in the red, green and blue samples.
        TiffBuilder be(false);
        Page p = mk(2, 1, 3, 16, 2);
        p.le = false;
        p.strips = {{0x80, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x7F, 0xFF, 0x80, 0x00, 0xFF, 0xFF}};
        p.extra = {be.Short(339, {2, 2, 2})};
        auto d = decode(build(p));
        EXPECT_FALSE(d->aborted);
        EXPECT_EQ(d->bitmap.GetPixel(0, 0), CreateRGB(0, 127, 128));
        EXPECT_EQ(d->bitmap.GetPixel(1, 0), CreateRGB(255, 0, 127));
    }
    {  // 8-bit signed gray, and 16-bit signed gray little-endian.
        Page p = mk(3, 1, 1, 8, 1);
        p.strips = {{0x80, 0xFF, 0x7F}};
        p.extra = {tb.Short(339, {2})};
        auto d = decode(build(p));
        EXPECT_EQ(d->bitmap.GetPixel(0, 0).r, 0);
        EXPECT_EQ(d->bitmap.GetPixel(1, 0).r, 127);
        EXPECT_EQ(d->bitmap.GetPixel(2, 0).r, 255);
        p.bps = 16;
        p.strips = {{0x00, 0x80, 0x00, 0x00, 0xFF, 0x7F}};
        auto d16 = decode(build(p));
        EXPECT_EQ(d16->bitmap.GetPixel(0, 0).r, 0);
        EXPECT_EQ(d16->bitmap.GetPixel(1, 0).r, 128);
        EXPECT_EQ(d16->bitmap.GetPixel(2, 0).r, 255);
    }
    {  // 32-bit float gray, both byte orders: -0.5, 0.5, 2.0, NaN.
        const uint32_t values[] = {0xBF000000u, 0x3F000000u, 0x40000000u, 0x7FC00000u};
        for (bool le : {true, false}) {
            TiffBuilder b(le);
            Page p = mk(4, 1, 1, 32, 1);
            p.le = le;
            p.strips = {b.encN({values[0], values[1], values[2], values[3]}, 4)};
            p.extra = {b.Short(339, {3})};
            auto d = decode(build(p));
            EXPECT_FALSE(d->aborted) << le;
            EXPECT_EQ(d->bitmap.GetPixel(0, 0).r, 0) << le;
            EXPECT_EQ(d->bitmap.GetPixel(1, 0).r, 128) << le;
            EXPECT_EQ(d->bitmap.GetPixel(2, 0).r, 255) << le;
            EXPECT_EQ(d->bitmap.GetPixel(3, 0).r, 0) << le;
        }
    }
}

// Pages whose pixels the reader cannot decode are refused with a text that names what is
// missing, never shown blank as a success; as an EXIF thumbnail such a page only aborts.
TEST(TiffEdge, UnsupportedCodecsAndSamplesAreRefusedWithAText) {
    TiffBuilder tb;
    struct Case {
        const char* label;
        Page page;
        std::vector<TiffTag> extra;
        const char* text;  // a part of the refusal's text
    };
    Page rgb = mk(2, 2, 3, 8, 2, 34925);
    rgb.strips = {std::vector<uint8_t>(12, 7)};
    Page webp = rgb;
    webp.compression = 50001;
    Page int32 = mk(2, 2, 1, 32, 1);
    int32.strips = {std::vector<uint8_t>(16, 7)};
    Page double64 = mk(2, 2, 1, 64, 1);
    double64.strips = {std::vector<uint8_t>(32, 7)};
    Page planarFloat = mk(2, 2, 3, 32, 2);
    planarFloat.strips = {std::vector<uint8_t>(16, 0), std::vector<uint8_t>(16, 0), std::vector<uint8_t>(16, 0)};
    const Case cases[] = {
        {"lzma", rgb, {}, "compression 34925 (LZMA)"},
        {"webp", webp, {}, "compression 50001 (WebP)"},
        {"32-bit integers", int32, {}, "32-bit integer"},
        {"32-bit signed integers", int32, {tb.Short(339, {2})}, "32-bit signed integer"},
        {"64-bit floats", double64, {tb.Short(339, {3})}, "64-bit floating-point"},
        {"planar floats", planarFloat, {tb.Short(339, {3, 3, 3}), tb.Short(284, {2})}, "planar"},
    };
    for (const Case& c : cases) {
        Page p = c.page;
        p.extra = c.extra;
        const auto bytes = build(p);
        test::DecodedTiff d;
        try {
            test::DecodeTiffBytes(d, bytes);
            ADD_FAILURE() << c.label << ": decoded without a refusal";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.label << ": " << e.what();
        }
        EXPECT_TRUE(d.aborted) << c.label;
        test::DecodedTiff thumb;
        TBytesStream s(bytes.data(), int64_t(bytes.size()));
        TPXProgressRecord progress(thumb.aborted);
        EXPECT_NO_THROW(TIFFReadStream(thumb.bitmap, s, thumb.pages, thumb.params.get(), progress, thumb.mask,
                                       TTiffReadOptions{.Relative = true, .IgnoreAlpha = true, .ThumbnailMode = true}))
            << c.label;
        EXPECT_TRUE(thumb.aborted) << c.label;
    }
    // The header alone is still read.
    test::DecodedTiff header;
    test::DecodeTiffBytes(header, build(rgb), {}, true);
    EXPECT_FALSE(header.aborted);
    EXPECT_EQ(header.params->TiffCompression, 11);
}

// A deflate strip cut short keeps the rows it holds whole and leaves the rest black, and the next
// strip, inflated whole into the same buffer, is unharmed; both undo the predictor (RGB, 8 bits).
// Rows of 37 pixels go through a work buffer, rows of 40 (no padding in the bitmap) are inflated
// into the bitmap itself.
TEST(TiffEdge, DeflateStripCutShortKeepsItsWholeRows) {
    for (const int32_t w : {37, 40}) {
        SCOPED_TRACE(w);
        const int32_t h = 6, rowsPerStrip = 3;
        std::mt19937 rng(11);
        std::vector<uint8_t> pixels(size_t(w) * h * 3);
        for (auto& v : pixels) v = uint8_t(rng());
        Page p = mk(w, h, 3, 8, 2, 8);
        p.rowsPerStrip = rowsPerStrip;
        p.extra = {TiffBuilder().Short(317, {2})};
        const size_t rowBytes = size_t(w) * 3;
        for (int32_t s = 0; s < h / rowsPerStrip; ++s) {
            std::vector<uint8_t> rows(pixels.begin() + long(s * rowsPerStrip * rowBytes),
                                      pixels.begin() + long((s + 1) * rowsPerStrip * rowBytes));
            for (size_t r = 0; r < size_t(rowsPerStrip); ++r)
                for (size_t i = rowBytes - 1; i >= 3; --i) rows[r * rowBytes + i] -= rows[r * rowBytes + i - 3];
            uLongf size = compressBound(uLong(rows.size()));
            std::vector<uint8_t> z(size);
            ASSERT_EQ(compress2(z.data(), &size, rows.data(), uLong(rows.size()), 9), Z_OK);
            // Random samples do not compress: half the stream holds about half the strip.
            z.resize(s == 0 ? size / 2 : size);
            p.strips.push_back(z);
        }
        auto d = decode(build(p));
        EXPECT_FALSE(d->aborted);
        // The picture says which strip lost rows: the first, where its data begin.
        EXPECT_EQ(d->context.Partial.Reason, "deflate data that end before the block's rows");
        EXPECT_GT(d->context.Partial.Position, 0);
        ASSERT_EQ(d->bitmap.Width(), w);
        auto at = [&](int32_t x, int32_t y) {
            const uint8_t* q = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 3];
            return CreateRGB(q[0], q[1], q[2]);
        };
        int32_t whole = 0;
        while (whole < rowsPerStrip && d->bitmap.GetPixel(w - 1, whole) == at(w - 1, whole)) ++whole;
        EXPECT_GE(whole, 1);
        EXPECT_LT(whole, rowsPerStrip);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool kept = y < whole || y >= rowsPerStrip;
                ASSERT_EQ(d->bitmap.GetPixel(x, y), kept ? at(x, y) : CreateRGB(0, 0, 0)) << x << "," << y;
            }
    }
}

// A whole deflate stream of more rows than its strip holds gives the strip's rows and loses none;
// one of fewer rows keeps those and leaves the rest black, and the picture says so. Rows of 37
// pixels go through a work buffer, rows of 40 are inflated into the bitmap itself.
TEST(TiffEdge, DeflateStreamOfMoreOrFewerRowsThanItsStrip) {
    for (const int32_t w : {37, 40})
        for (const int32_t stored : {4, 2}) {
            SCOPED_TRACE(testing::Message() << w << " pixels, " << stored << " rows stored");
            const int32_t h = 6, rowsPerStrip = 3;
            std::mt19937 rng(3);
            std::vector<uint8_t> pixels(size_t(w) * (h + 1) * 3);
            for (auto& v : pixels) v = uint8_t(rng());
            Page p = mk(w, h, 3, 8, 2, 8);
            p.rowsPerStrip = rowsPerStrip;
            const size_t rowBytes = size_t(w) * 3;
            for (int32_t s = 0; s < h / rowsPerStrip; ++s) {
                const size_t from = size_t(s * rowsPerStrip) * rowBytes;
                const size_t bytes = size_t(s == 0 ? stored : rowsPerStrip) * rowBytes;
                uLongf size = compressBound(uLong(bytes));
                std::vector<uint8_t> z(size);
                ASSERT_EQ(compress2(z.data(), &size, pixels.data() + from, uLong(bytes), 6), Z_OK);
                z.resize(size);
                p.strips.push_back(z);
            }
            auto d = decode(build(p));
            EXPECT_FALSE(d->aborted);
            EXPECT_EQ(d->context.Partial.Reason,
                      stored < rowsPerStrip ? "deflate data that end before the block's rows" : "");
            ASSERT_EQ(d->bitmap.Width(), w);
            ASSERT_EQ(d->bitmap.Height(), h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* q = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 3];
                    const bool kept = y >= rowsPerStrip || y < stored;
                    ASSERT_EQ(d->bitmap.GetPixel(x, y), kept ? CreateRGB(q[0], q[1], q[2]) : CreateRGB(0, 0, 0))
                        << x << "," << y;
                }
        }
}

// Deflate data that give all the strip's rows and then fail zlib's checks are damaged, and the
// picture says so; data without their sum are whole. Through a work buffer (37 pixels) and straight
// into the bitmap (40 pixels).
TEST(TiffEdge, DeflateStreamWithBrokenDataOrSumSaysSo) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
        bool damaged;   // the note is given
        bool sameRows;  // every pixel is the stored one
    };
    const std::vector<Case> cases = {
        {"a wrong sum", [](std::vector<uint8_t>& z) { z.back() ^= 1; }, true, true},
        {"a byte of data flipped", [](std::vector<uint8_t>& z) { z[z.size() / 2] ^= 0x5a; }, true, false},
        {"no sum", [](std::vector<uint8_t>& z) { z.resize(z.size() - 4); }, false, true},
    };
    for (const Case& c : cases)
        for (const int32_t w : {37, 40}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << w << " pixels");
            const int32_t h = 6, rowsPerStrip = 3;
            // Runs of one value each, so that the data are coded rather than stored.
            std::vector<uint8_t> pixels(size_t(w) * h * 3);
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i / 7) * 37);
            Page p = mk(w, h, 3, 8, 2, 8);
            p.rowsPerStrip = rowsPerStrip;
            const size_t bytes = size_t(rowsPerStrip) * size_t(w) * 3;
            for (int32_t s = 0; s < h / rowsPerStrip; ++s) {
                uLongf size = compressBound(uLong(bytes));
                std::vector<uint8_t> z(size);
                ASSERT_EQ(compress2(z.data(), &size, pixels.data() + size_t(s) * bytes, uLong(bytes), 6), Z_OK);
                z.resize(size);
                if (s == 1) c.spoil(z);
                p.strips.push_back(z);
            }
            auto d = decode(build(p));
            EXPECT_FALSE(d->aborted);
            EXPECT_EQ(d->context.Partial.Reason, c.damaged ? "damaged deflate data in the block" : "");
            if (c.damaged) {
                EXPECT_GT(d->context.Partial.Position, 0);
            }
            ASSERT_EQ(d->bitmap.Width(), w);
            bool same = true;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint8_t* q = &pixels[(size_t(y) * size_t(w) + size_t(x)) * 3];
                    same = same && d->bitmap.GetPixel(x, y) == CreateRGB(q[0], q[1], q[2]);
                }
            EXPECT_EQ(same, c.sameRows);
        }
}

// Deflate strips read from a file, which the threads that decode them read for themselves, give
// what the same bytes give from memory: strips cut short, a byte count past the end of the file,
// bits stored in reverse order, rows that go through a work buffer (37 pixels, gray, 16 bits) and
// rows inflated into the bitmap itself (40 pixels), with and without the predictor, in strips
// enough for several batches.
TEST(TiffEdge, DeflateStripsFromAFileAsFromMemory) {
    struct Case {
        const char* label;
        int32_t w, spp, bps, photometric;
        bool predictor, reversed, longLast;
    };
    const Case cases[] = {
        {"rgb8 into the bitmap", 40, 3, 8, 2, false, false, false},
        {"rgb8 into the bitmap, predictor", 40, 3, 8, 2, true, false, false},
        {"rgb8 through a work buffer", 37, 3, 8, 2, true, false, false},
        {"gray8", 37, 1, 8, 1, false, false, false},
        {"rgb16, predictor", 21, 3, 16, 2, true, false, false},
        {"bits reversed", 40, 3, 8, 2, false, true, false},
        {"last count past the end", 40, 3, 8, 2, false, false, true},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int32_t h = 100, rowsPerStrip = 2;
        std::mt19937 rng(5);
        Page p = mk(c.w, h, c.spp, c.bps, c.photometric, 8);
        p.rowsPerStrip = rowsPerStrip;
        if (c.predictor) p.extra.push_back(TiffBuilder().Short(317, {2}));
        if (c.reversed) p.extra.push_back(TiffBuilder().Short(266, {2}));
        const size_t rowBytes = size_t(c.w) * size_t(c.spp) * size_t(c.bps) / 8;
        for (int32_t y = 0, s = 0; y < h; y += rowsPerStrip, ++s) {
            std::vector<uint8_t> rows(rowBytes * size_t(std::min(rowsPerStrip, h - y)));
            for (auto& v : rows) v = uint8_t(100 + rng() % 24);
            uLongf size = compressBound(uLong(rows.size()));
            std::vector<uint8_t> z(size);
            ASSERT_EQ(compress2(z.data(), &size, rows.data(), uLong(rows.size()), 6), Z_OK);
            // Every seventh strip holds about half its rows.
            z.resize(s % 7 == 3 ? size / 2 : size);
            if (c.reversed)
                for (auto& b : z) {
                    uint8_t r = 0;
                    for (int bit = 0; bit < 8; ++bit) r = uint8_t(r | (((b >> bit) & 1) << (7 - bit)));
                    b = r;
                }
            p.strips.push_back(z);
            p.byteCounts.push_back(uint32_t(z.size()));
        }
        if (c.longLast) p.byteCounts.back() = uint32_t(1) << 30;
        const std::vector<uint8_t> bytes = build(p);
        test::DecodedTiff memory;
        test::DecodeTiffBytes(memory, bytes);
        EXPECT_FALSE(memory.aborted);
        EXPECT_EQ(memory.bitmap.Width(), c.w);
        EXPECT_EQ(memory.bitmap.Height(), h);
        const std::string path = dir.file("strips.tif");
        test::WriteFile(path, bytes);
        test::ExpectSameDecode(memory, *test::DecodeTiffThroughFile(path), c.label);
    }
}

}  // namespace
}  // namespace zv
