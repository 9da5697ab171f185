// Photoshop document reading: ImageMagick writes the common kinds (RGB, gray, CMYK, 8 and 16 bits,
// raw and PackBits, with alpha, layered) and `convert x.psd[0]` is the oracle; byte-built files
// cover bitmap mode, Lab, resources, layers and masks, and damaged or oversized headers.

#include <algorithm>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "imageio/ioparams.h"
#include "imageio/pictorio.h"
#include "imageio/pxprogress.h"
#include "imageio/pxpsd.h"
#include "platform/classes/streams.h"
#include "testutil.h"

namespace zv {
namespace {

using test::TempDir;

// Big-endian byte building.
struct TBytes {
    std::vector<uint8_t> d;
    TBytes& u8(uint32_t v) {
        d.push_back(uint8_t(v));
        return *this;
    }
    TBytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    TBytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    TBytes& str(const char* s) {
        d.insert(d.end(), s, s + std::strlen(s));
        return *this;
    }
    TBytes& raw(const std::vector<uint8_t>& v) {
        d.insert(d.end(), v.begin(), v.end());
        return *this;
    }
    // A section: its 32-bit length, then its bytes.
    TBytes& section(const TBytes& s) { return u32(static_cast<uint32_t>(s.d.size())).raw(s.d); }
};

TBytes PsdHeader(int channels, uint32_t rows, uint32_t cols, int depth, int mode, int version = 1) {
    TBytes b;
    b.str("8BPS").u16(version).u32(0).u16(0).u16(channels).u32(rows).u32(cols).u16(depth).u16(mode);
    return b;
}

// An image resource block with a name of the given length.
TBytes Resource(int id, const std::vector<uint8_t>& data, const char* name = "") {
    TBytes b;
    const size_t n = std::strlen(name);
    b.str("8BIM").u16(id).u8(static_cast<uint32_t>(n)).str(name);
    if ((n + 1) & 1) b.u8(0);
    b.u32(static_cast<uint32_t>(data.size())).raw(data);
    if (data.size() & 1) b.u8(0);
    return b;
}

struct TRead {
    TPXBitmap Bitmap;
    TIOParamsVals Params;
    TPXLayerList Layers;
    bool Aborted = false;
    std::string Reason;
};

void ReadPsd(const std::vector<uint8_t>& bytes, TRead& r, bool withBitmap = true, bool loadLayers = false,
             bool withList = false) {
    TBytesStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TPXProgressRecord progress(r.Aborted, r.Reason);
    PSDReadStream(s, withBitmap ? &r.Bitmap : nullptr, r.Params, progress, loadLayers, withList ? &r.Layers : nullptr);
}

// A merged image: compression 0, the channel planes given row by row.
std::vector<uint8_t> SimplePsd(int channels, uint32_t rows, uint32_t cols, int depth, int mode,
                               const std::vector<uint8_t>& planes, const TBytes& resources = TBytes{},
                               const TBytes& modeData = TBytes{}) {
    TBytes b = PsdHeader(channels, rows, cols, depth, mode);
    b.section(modeData).section(resources).u32(0).u16(0).raw(planes);
    return b.d;
}

TEST(PsdReader, MatchesImageMagick) {
    ZV_REQUIRE_TOOL("convert");
    struct {
        const char* name;
        std::vector<std::string> options;
        int32_t channels;
        int32_t depth;
        int32_t tolerance;
    } cases[] = {
        {"rgb rle", {"-compress", "RLE"}, 3, 8, 0},
        {"rgb raw", {"-compress", "None"}, 3, 8, 0},
        {"gray rle", {"-colorspace", "Gray", "-compress", "RLE"}, 1, 8, 0},
        {"cmyk rle", {"-colorspace", "CMYK", "-compress", "RLE"}, 4, 8, 1},
        {"rgb 16 rle", {"-depth", "16", "-compress", "RLE"}, 3, 16, 1},
        {"gray 16 raw", {"-colorspace", "Gray", "-depth", "16", "-compress", "None"}, 1, 16, 1},
        {"cmyk 16 raw", {"-colorspace", "CMYK", "-depth", "16", "-compress", "None"}, 4, 16, 1},
    };
    TempDir dir;
    const TBitmap src = test::NoiseBitmap(45, 27, TPixelFormat::pf24bit, 5);
    test::WritePpm(dir.file("src.ppm"), src);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"convert", dir.file("src.ppm")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir.file("x.psd"));
        ASSERT_EQ(test::RunTool(argv), 0);
        ASSERT_EQ(test::RunTool({"convert", dir.file("x.psd") + "[0]", "-colorspace", "sRGB", "-depth", "8",
                                 "rgb:" + dir.file("ref.rgb")}),
                  0);
        const std::vector<uint8_t> ref = test::ReadFile(dir.file("ref.rgb"));
        ASSERT_EQ(ref.size(), size_t(45 * 27 * 3));
        TRead r;
        ReadPsd(test::ReadFile(dir.file("x.psd")), r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Params.SamplesPerPixel, c.channels);
        EXPECT_EQ(r.Params.BitsPerSample, c.depth);
        ASSERT_EQ(r.Bitmap.PixelFormat(), px24RGB);
        ASSERT_EQ(r.Bitmap.Width(), 45);
        int32_t worst = 0;
        for (int32_t y = 0; y < 27; ++y)
            for (int32_t x = 0; x < 45; ++x) {
                const uint8_t* p = &ref[(size_t(y) * 45 + x) * 3];
                const TRGB q = r.Bitmap.GetPixel(x, y);
                worst = std::max({worst, std::abs(q.r - p[0]), std::abs(q.g - p[1]), std::abs(q.b - p[2])});
            }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST(PsdReader, ImageMagickAlphaAndLayers) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    // ImageMagick 6 reads back the merged image of its own files with alpha wrongly, so the
    // picture it was made from is the reference.
    ASSERT_EQ(test::RunTool({"convert", "-size", "30x20", "gradient:#ff000040-#0000ffff", "-depth", "8",
                             "rgba:" + dir.file("a.rgba")}),
              0);
    ASSERT_EQ(test::RunTool({"convert", "-size", "30x20", "gradient:#ff000040-#0000ffff", "-depth", "8", "-compress",
                             "RLE", dir.file("a.psd")}),
              0);
    const std::vector<uint8_t> ref = test::ReadFile(dir.file("a.rgba"));
    ASSERT_EQ(ref.size(), size_t(30 * 20 * 4));
    TRead r;
    ReadPsd(test::ReadFile(dir.file("a.psd")), r);
    ASSERT_FALSE(r.Aborted);
    ASSERT_TRUE(r.Bitmap.HasAlphaChannel());
    int32_t worst = 0;
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            const uint8_t* p = &ref[(size_t(y) * 30 + x) * 4];
            const TRGB q = r.Bitmap.GetPixel(x, y);
            const uint8_t a = r.Bitmap.AlphaChannel().GetScanline(y)[x];
            worst =
                std::max({worst, std::abs(q.r - p[0]), std::abs(q.g - p[1]), std::abs(q.b - p[2]), std::abs(a - p[3])});
        }
    EXPECT_LE(worst, 1);

    // Two layers (the first image of the list becomes the merged image): with layers wanted they
    // come back at their offsets and the merged image is not read.
    ASSERT_EQ(
        test::RunTool({"convert", "-size", "40x30",  "xc:#ff8000", "(",         "-size", "10x8",           "xc:red",
                       "-repage", "+3+4",  ")",      "(",          "-size",     "12x6",  "xc:blue",        "-repage",
                       "+20+10",  ")",     "-depth", "8",          "-compress", "RLE",   dir.file("l.psd")}),
        0);
    TRead layered;
    ReadPsd(test::ReadFile(dir.file("l.psd")), layered, true, true, true);
    ASSERT_FALSE(layered.Aborted);
    ASSERT_EQ(layered.Layers.size(), 2u);
    EXPECT_EQ(layered.Layers[0]->PosX, 3);
    EXPECT_EQ(layered.Layers[0]->PosY, 4);
    EXPECT_EQ(layered.Layers[0]->Bitmap->Width(), 10);
    EXPECT_EQ(layered.Layers[0]->Bitmap->GetPixel(2, 2), CreateRGB(255, 0, 0));
    EXPECT_EQ(layered.Layers[1]->PosX, 20);
    EXPECT_EQ(layered.Layers[1]->Bitmap->GetPixel(0, 0), CreateRGB(0, 0, 255));
    EXPECT_TRUE(layered.Bitmap.Empty());

    TRead merged;
    ReadPsd(test::ReadFile(dir.file("l.psd")), merged, true, false, true);
    ASSERT_FALSE(merged.Aborted);
    EXPECT_TRUE(merged.Layers.empty());
    EXPECT_EQ(merged.Bitmap.Width(), 40);
    EXPECT_EQ(merged.Bitmap.GetPixel(0, 0), CreateRGB(255, 128, 0));
}

TEST(PsdReader, ChannelsAndModesByteBuilt) {
    struct {
        const char* name;
        int channels, depth, mode;
        uint32_t w, h;
        std::vector<uint8_t> planes;
        TRGB want0;  // pixel (0, 0)
        TRGB want1;  // pixel (w - 1, h - 1)
        int alpha0;  // alpha of (0, 0), -1 for no alpha channel
    } cases[] = {
        {"rgb", 3, 8, 3, 2, 1, {10, 40, 20, 50, 30, 60}, CreateRGB(10, 20, 30), CreateRGB(40, 50, 60), -1},
        {"rgb alpha", 4, 8, 3, 1, 1, {10, 20, 30, 77}, CreateRGB(10, 20, 30), CreateRGB(10, 20, 30), 77},
        {"rgb fifth ignored", 5, 8, 3, 1, 1, {10, 20, 30, 77, 99}, CreateRGB(10, 20, 30), CreateRGB(10, 20, 30), 77},
        {"gray", 1, 8, 1, 2, 1, {0, 200}, CreateRGB(0, 0, 0), CreateRGB(200, 200, 200), -1},
        {"duotone", 2, 8, 8, 1, 1, {90, 12}, CreateRGB(90, 90, 90), CreateRGB(90, 90, 90), 12},
        {"rgb 16",
         3,
         16,
         3,
         1,
         1,
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
         CreateRGB(0x12, 0x56, 0x9A),
         CreateRGB(0x12, 0x56, 0x9A),
         -1},
        // Inverted CMYK: no ink at all is white, full black ink is black.
        {"cmyk",
         4,
         8,
         4,
         2,
         1,
         {255, 255, 255, 255, 255, 255, 255, 0},
         CreateRGB(255, 255, 255),
         CreateRGB(0, 0, 0),
         -1},
        // Lab: L 100 with a = b = 0 (stored 128) is white, L 0 is black.
        {"lab", 3, 8, 9, 2, 1, {255, 0, 128, 128, 128, 128}, CreateRGB(255, 255, 255), CreateRGB(0, 0, 0), -1},
        {"lab 16",
         3,
         16,
         9,
         1,
         1,
         {0xFF, 0xFF, 0x80, 0x00, 0x80, 0x00},
         CreateRGB(255, 255, 255),
         CreateRGB(255, 255, 255),
         -1},
        // Bitmap mode, 10 pixels: 2 bytes a row, a set bit in the file is black.
        {"bitmap", 1, 1, 0, 10, 1, {0x80, 0x40}, CreateRGB(0, 0, 0), CreateRGB(0, 0, 0), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRead r;
        ReadPsd(SimplePsd(c.channels, c.h, c.w, c.depth, c.mode, c.planes), r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Bitmap.GetPixel(0, 0), c.want0);
        EXPECT_EQ(r.Bitmap.GetPixel(int32_t(c.w) - 1, int32_t(c.h) - 1), c.want1);
        if (c.alpha0 < 0) {
            EXPECT_TRUE(!r.Bitmap.HasAlphaChannel() || r.Bitmap.IsAlphaOpaque());
        } else {
            ASSERT_TRUE(r.Bitmap.HasAlphaChannel());
            EXPECT_EQ(r.Bitmap.AlphaChannel().GetScanline(0)[0], c.alpha0);
        }
    }
}

TEST(PsdReader, NativeFormatsKeepWhatIsStored) {
    TRead lab;
    lab.Params.IsNativePixelFormat = true;
    ReadPsd(SimplePsd(3, 1, 1, 8, 9, {200, 128, 0}), lab);
    ASSERT_EQ(lab.Bitmap.PixelFormat(), pxCIELab);
    const uint8_t* p = lab.Bitmap.GetScanline(0);
    EXPECT_EQ(p[0], 200);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 128);

    TRead rgb16;
    rgb16.Params.IsNativePixelFormat = true;
    ReadPsd(SimplePsd(3, 1, 1, 16, 3, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), rgb16);
    ASSERT_EQ(rgb16.Bitmap.PixelFormat(), pxRGB48);
    const auto* w = reinterpret_cast<const uint16_t*>(rgb16.Bitmap.GetScanline(0));
    EXPECT_EQ(w[0], 0x1234);
    EXPECT_EQ(w[2], 0x9ABC);

    // Indexed: the palette from the colour mode data, the transparency index from resource 1047.
    TBytes modeData;
    for (int part = 0; part < 3; ++part)
        for (int i = 0; i < 256; ++i) modeData.u8(part == 0 ? i : (part == 1 ? 255 - i : 7));
    TBytes res = Resource(1047, {0, 3});
    TRead idx;
    idx.Params.IsNativePixelFormat = true;
    ReadPsd(SimplePsd(1, 1, 2, 8, 2, {3, 9}, res, modeData), idx);
    ASSERT_EQ(idx.Bitmap.PixelFormat(), px8Palette);
    EXPECT_EQ(idx.Bitmap.GetPixel(1, 0), CreateRGB(9, 246, 7));
    ASSERT_TRUE(idx.Bitmap.HasAlphaChannel());
    EXPECT_EQ(idx.Bitmap.AlphaChannel().GetScanline(0)[0], 0);
    EXPECT_EQ(idx.Bitmap.AlphaChannel().GetScanline(0)[1], 255);
}

TEST(PsdReader, PackBitsRows) {
    // One gray row of 6 pixels: FE 41 (three 0x41), 80 (skipped), 02 41 42 43, and more output than
    // the row holds (dropped).
    TBytes b = PsdHeader(1, 1, 6, 8, 1);
    b.u32(0).u32(0).u32(0).u16(1).u16(9);
    b.raw({0xFE, 0x41, 0x80, 0x02, 0x44, 0x45, 0x46, 0xFD, 0x47});
    TRead r;
    ReadPsd(b.d, r);
    ASSERT_FALSE(r.Aborted);
    const uint8_t want[6] = {0x41, 0x41, 0x41, 0x44, 0x45, 0x46};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.Bitmap.GetPixel(i, 0).g, want[i]);
}

TEST(PsdReader, ResourcesResolutionOddNamesAndEmptyBlocks) {
    auto fixed = [](uint32_t v) {
        return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    auto resolution = [&](uint32_t h, uint32_t v) {
        std::vector<uint8_t> d = fixed(h);
        d.insert(d.end(), {0, 1, 0, 1});
        const auto vv = fixed(v);
        d.insert(d.end(), vv.begin(), vv.end());
        d.insert(d.end(), {0, 1, 0, 1});
        return d;
    };
    {
        TRead r;
        ReadPsd(SimplePsd(1, 1, 1, 8, 1, {5}), r);
        EXPECT_EQ(r.Params.DpiX, 96);
        EXPECT_EQ(r.Params.DpiY, 96);
    }
    {
        // An empty block and a block with a 3-character name come first; then 72 and 299.99 dpi,
        // XMP and an ICC profile.
        TBytes res;
        res.raw(Resource(1000, {}).d)
            .raw(Resource(1050, {1, 2, 3}, "abc").d)
            .raw(Resource(1005, resolution(72u << 16, uint32_t(299.99 * 65536)), "x").d)
            .raw(Resource(1060, {'<', 'x', '/', '>'}).d)
            .raw(Resource(1039, {9, 8, 7, 6, 5}).d)
            .raw(Resource(1028, {0x1C, 2, 120, 0, 5, 'h', 'e', 'l', 'l', 'o'}).d);
        TRead r;
        ReadPsd(SimplePsd(1, 1, 1, 8, 1, {5}, res), r);
        ASSERT_FALSE(r.Aborted);
        EXPECT_EQ(r.Params.DpiX, 72);
        EXPECT_EQ(r.Params.DpiY, 299);
        EXPECT_EQ(r.Params.XmpInfo, "<x/>");
        ASSERT_NE(r.Params.InputICCProfile, nullptr);
        EXPECT_EQ(r.Params.InputICCProfile->Raw().size(), 5u);
        ASSERT_EQ(r.Params.IptcInfo.GetCount(), 1);
        EXPECT_EQ(r.Params.IptcInfo.GetDataSet(0), 120);
        EXPECT_EQ(r.Bitmap.GetPixel(0, 0).g, 5);
    }
    {
        // A block that claims more than the file holds ends the walk; the image is still read.
        TBytes res;
        res.str("8BIM").u16(1005).u16(0).u32(0x7FFFFFF0);
        TRead r;
        ReadPsd(SimplePsd(1, 1, 1, 8, 1, {5}, res), r);
        EXPECT_FALSE(r.Aborted);
        EXPECT_EQ(r.Bitmap.GetPixel(0, 0).g, 5);
    }
}

TEST(PsdReader, JpegThumbnailResource) {
    ZV_REQUIRE_TOOL("cjpeg");
    TempDir dir;
    // A 16 x 8 red thumbnail in resource 1036 (a 28-byte header, then JFIF data).
    test::WriteFile(
        dir.file("t.ppm"), std::string("P6\n16 8\n255\n") + [] {
            std::string px;
            for (int i = 0; i < 16 * 8; ++i) px += std::string("\xff\x00\x00", 3);
            return px;
        }());
    ASSERT_EQ(test::RunTool({"cjpeg", "-quality", "95", "-outfile", dir.file("t.jpg"), dir.file("t.ppm")}), 0);
    std::vector<uint8_t> res(28, 0);
    const std::vector<uint8_t> jpeg = test::ReadFile(dir.file("t.jpg"));
    res.insert(res.end(), jpeg.begin(), jpeg.end());
    const TBytes resources = Resource(1036, res);
    const std::vector<uint8_t> psd = SimplePsd(1, 2, 3, 8, 1, std::vector<uint8_t>(6, 77), resources);

    // Without the thumbnail wanted: the merged image, and the thumbnail in the record.
    TRead plain;
    ReadPsd(psd, plain);
    ASSERT_FALSE(plain.Aborted);
    EXPECT_EQ(plain.Bitmap.Width(), 3);
    ASSERT_NE(plain.Params.ExifThumbnail, nullptr);
    EXPECT_EQ(plain.Params.ExifThumbnail->Width(), 16);

    // Wanted: the thumbnail replaces the image.
    TRead thumb;
    thumb.Params.SetUseExifThumbnail(true);
    ReadPsd(psd, thumb);
    ASSERT_FALSE(thumb.Aborted);
    EXPECT_EQ(thumb.Bitmap.Width(), 16);
    EXPECT_EQ(thumb.Bitmap.Height(), 8);
    const TRGB c = thumb.Bitmap.GetPixel(5, 5);
    EXPECT_GT(c.r, 240);
    EXPECT_LT(c.g, 16);

    // Header-only reads get the thumbnail too; a damaged one ends only its own decoding.
    TRead header;
    ReadPsd(psd, header, false);
    ASSERT_NE(header.Params.ExifThumbnail, nullptr);
    EXPECT_EQ(header.Params.ExifThumbnail->Height(), 8);
    std::vector<uint8_t> broken(28, 0);
    broken.insert(broken.end(), jpeg.begin(), jpeg.begin() + 40);
    TRead damaged;
    ReadPsd(SimplePsd(1, 2, 3, 8, 1, std::vector<uint8_t>(6, 77), Resource(1036, broken)), damaged);
    EXPECT_FALSE(damaged.Aborted);
    EXPECT_EQ(damaged.Bitmap.GetPixel(2, 1).g, 77);
}

TEST(PsdReader, HeaderOnlyReadsNoPixels) {
    TBytes res = Resource(1060, {'m'});
    TRead r;
    ReadPsd(SimplePsd(3, 2, 3, 8, 3, std::vector<uint8_t>(18, 1), res), r, false);
    EXPECT_FALSE(r.Aborted);
    EXPECT_EQ(r.Params.Width, 3);
    EXPECT_EQ(r.Params.Height, 2);
    EXPECT_EQ(r.Params.SamplesPerPixel, 3);
    EXPECT_EQ(r.Params.XmpInfo, "m");
    EXPECT_TRUE(r.Bitmap.Empty());
}

TEST(PsdReader, RefusedAndUndecodableDocuments) {
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // A refused header says what the document is and what of it is not read.
        const char* reason = nullptr;
    } cases[] = {
        {"version 2", PsdHeader(3, 1, 1, 8, 3, 2).d, "a large Photoshop document (PSB, version 2), which is not read"},
        {"25 channels", PsdHeader(25, 1, 1, 8, 3).d, "a Photoshop document of 25 channels (1 to 24 are read)"},
        {"depth 0", PsdHeader(3, 1, 1, 0, 3).d, "a Photoshop document of 0 bits per channel (1 to 16 are read)"},
        {"depth 32", SimplePsd(3, 1, 1, 32, 3, std::vector<uint8_t>(12, 0x3F)),
         "a Photoshop document of 32 bits per channel (1 to 16 are read)"},
        {"mode 10", PsdHeader(3, 1, 1, 8, 10).d, "a Photoshop document of colour mode 10, which is not read"},
        {"no signature",
         [] {
             std::vector<uint8_t> d = PsdHeader(3, 1, 1, 8, 3).d;
             d[0] = 'X';
             return d;
         }(),
         "no \"8BPS\" signature"},
        {"zero rows", PsdHeader(3, 0, 1, 8, 3).d},
        {"30001 columns", PsdHeader(3, 1, 30001, 8, 3).d},
        {"short header",
         [] {
             std::vector<uint8_t> d = PsdHeader(3, 1, 1, 8, 3).d;
             d.resize(20);
             return d;
         }()},
        {"multichannel", SimplePsd(1, 1, 1, 8, 7, {1})},
        {"depth 4", SimplePsd(1, 1, 2, 4, 1, {1})},
        // 15000 x 15000 raw pixels (within the pixel budget) that the file does not hold.
        {"rows past the end", SimplePsd(3, 15000, 15000, 8, 3, {0, 1, 2, 3})},
        {"table past the end",
         [] {
             TBytes b = PsdHeader(3, 15000, 15000, 8, 3);
             b.u32(0).u32(0).u32(0).u16(1).u16(100);
             return b.d;
         }()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRead r;
        r.Params.Width = 1234;
        EXPECT_NO_THROW(ReadPsd(c.bytes, r));
        EXPECT_TRUE(r.Aborted);
        if (c.reason) {
            EXPECT_EQ(r.Reason, c.reason);
        }
    }
    // A refused header leaves the record as it was.
    TRead r;
    r.Params.Width = 1234;
    ReadPsd(PsdHeader(3, 1, 1, 8, 3, 2).d, r);
    EXPECT_EQ(r.Params.Width, 1234);
}

// A layer record with its channels (each given as raw rows) and an optional user mask.
struct TLayerRecord {
    int32_t top, left, bottom, right;
    std::vector<int16_t> ids;
    std::vector<std::vector<uint8_t>> data;  // compression word included
    uint8_t opacity = 255, clipping = 0, flags = 0;
    int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
    std::string name = "L";
};

std::vector<uint8_t> LayeredPsd(const std::vector<TLayerRecord>& layers, int16_t storedCount, uint32_t rows,
                                uint32_t cols) {
    TBytes info;
    info.u16(static_cast<uint16_t>(storedCount));
    for (const auto& l : layers) {
        info.u32(l.top).u32(l.left).u32(l.bottom).u32(l.right).u16(static_cast<uint32_t>(l.ids.size()));
        for (size_t i = 0; i < l.ids.size(); ++i)
            info.u16(static_cast<uint16_t>(l.ids[i])).u32(static_cast<uint32_t>(l.data[i].size()));
        info.str("8BIM").str("norm").u8(l.opacity).u8(l.clipping).u8(l.flags).u8(0);
        TBytes extra;
        if (l.maskRight > l.maskLeft) {
            TBytes mask;
            mask.u32(l.maskTop).u32(l.maskLeft).u32(l.maskBottom).u32(l.maskRight).u8(0).u8(0).u16(0);
            extra.section(mask);
        } else {
            extra.u32(0);
        }
        extra.u32(0);
        extra.u8(static_cast<uint32_t>(l.name.size())).str(l.name.c_str());
        while ((extra.d.size() - 8) % 4) extra.u8(0);
        info.section(extra);
    }
    for (const auto& l : layers)
        for (const auto& d : l.data) info.raw(d);
    TBytes layerSection;
    layerSection.section(info).u32(0);
    TBytes b = PsdHeader(1, rows, cols, 8, 1);
    b.u32(0).u32(0).section(layerSection);
    b.u16(0).raw(std::vector<uint8_t>(size_t(rows) * cols, 200));
    return b.d;
}

std::vector<uint8_t> RawChannel(size_t n, uint8_t v) {
    std::vector<uint8_t> d(2 + n, v);
    d[0] = d[1] = 0;  // raw, uncompressed
    return d;
}

TEST(PsdReader, LayersMasksAndEmptyLayers) {
    // Three gray layers (count stored as -3): a 2 x 2 with transparency and a user mask, an empty
    // one with a mask, and a 1 x 3 hidden one.
    TLayerRecord a{0, 1, 2, 3, {-1, 0, -2}, {RawChannel(4, 128), RawChannel(4, 50), RawChannel(2, 9)}};
    a.maskTop = 1;
    a.maskLeft = 1;
    a.maskBottom = 2;
    a.maskRight = 3;
    a.opacity = 100;
    a.name = "first";
    TLayerRecord b{0, 0, 0, 0, {0, -2}, {RawChannel(0, 0), RawChannel(1, 7)}};
    b.maskBottom = 1;
    b.maskRight = 1;
    TLayerRecord c{2, 0, 3, 3, {0}, {RawChannel(3, 60)}};
    c.flags = 2;
    c.clipping = 1;
    const std::vector<uint8_t> psd = LayeredPsd({a, b, c}, -3, 4, 4);

    TRead r;
    ReadPsd(psd, r, true, true, true);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(r.Layers.size(), 3u);
    EXPECT_FALSE(r.Layers[0]->IsMask);
    EXPECT_EQ(r.Layers[0]->Name, "first");
    EXPECT_EQ(r.Layers[0]->Transparency, 100);
    EXPECT_EQ(r.Layers[0]->PosX, 1);
    EXPECT_TRUE(r.Layers[0]->Visible);
    EXPECT_TRUE(r.Layers[0]->Clipping);
    EXPECT_EQ(r.Layers[0]->Bitmap->PixelFormat(), px24RGB);
    EXPECT_EQ(r.Layers[0]->Bitmap->GetPixel(1, 1), CreateRGB(50, 50, 50));
    EXPECT_EQ(r.Layers[0]->Bitmap->AlphaChannel().GetScanline(0)[0], 128);
    EXPECT_TRUE(r.Layers[1]->IsMask);
    EXPECT_FALSE(r.Layers[1]->Visible);
    EXPECT_EQ(r.Layers[1]->PosY, 1);
    EXPECT_EQ(r.Layers[1]->Bitmap->Width(), 2);
    EXPECT_EQ(r.Layers[1]->Bitmap->GetScanline(0)[1], 9);
    // The empty layer went with its mask; the hidden layer follows.
    EXPECT_FALSE(r.Layers[2]->IsMask);
    EXPECT_FALSE(r.Layers[2]->Visible);
    EXPECT_FALSE(r.Layers[2]->Clipping);
    EXPECT_EQ(r.Layers[2]->Bitmap->GetPixel(2, 0), CreateRGB(60, 60, 60));
    EXPECT_TRUE(r.Bitmap.Empty());

    // Without layers wanted, several layers are skipped and the merged image is read.
    TRead m;
    ReadPsd(psd, m, true, false, true);
    ASSERT_FALSE(m.Aborted);
    EXPECT_TRUE(m.Layers.empty());
    EXPECT_EQ(m.Bitmap.GetPixel(3, 3), CreateRGB(200, 200, 200));

    // An empty layer with its mask as the last two entries goes too.
    TRead last;
    ReadPsd(LayeredPsd({c, b}, 2, 4, 4), last, true, true, true);
    ASSERT_FALSE(last.Aborted);
    ASSERT_EQ(last.Layers.size(), 1u);
    EXPECT_EQ(last.Layers[0]->Bitmap->Width(), 3);
}

TEST(PsdReader, DamagedLayerSectionFallsBackToTheMergedImage) {
    TLayerRecord a{0, 0, 2, 2, {0}, {RawChannel(4, 50)}};
    std::vector<uint8_t> psd = LayeredPsd({a}, 1, 2, 2);
    // The channel count of the record (after the section lengths, count and rectangle) becomes
    // 0x7FFF.
    const size_t at = 26 + 4 + 4 + 4 + 4 + 2 + 16;
    psd[at] = 0x7F;
    psd[at + 1] = 0xFF;
    TRead r;
    ReadPsd(psd, r, true, true, true);
    EXPECT_FALSE(r.Aborted);
    EXPECT_TRUE(r.Layers.empty());
    EXPECT_EQ(r.Bitmap.GetPixel(1, 1), CreateRGB(200, 200, 200));
}

// Inputs that fuzz/fuzz_psd.cpp found troublesome, in its form: the first byte asks for layers
// (bit 0), a layer list (bit 1), native formats (bit 2) and no bitmap (bit 3).
TEST(PsdReader, FuzzRegressionFilesFailCleanly) {
    const std::filesystem::path dir = std::filesystem::path(ZV_SOURCE_DIR) / "tests/data/psd";
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        const std::vector<uint8_t> bytes = test::ReadFile(e.path().string());
        ASSERT_FALSE(bytes.empty());
        const std::vector<uint8_t> body(bytes.begin() + 1, bytes.end());
        TRead r;
        r.Params.IsNativePixelFormat = (bytes[0] & 4) != 0;
        EXPECT_NO_THROW(ReadPsd(body, r, (bytes[0] & 8) == 0, (bytes[0] & 1) != 0, (bytes[0] & 2) != 0));
        EXPECT_TRUE(r.Aborted || !r.Bitmap.Empty() || !r.Layers.empty());
    }
}

TEST(PsdReader, OneLayerAtANegativeOffsetKeepsItsPlace) {
    // A layer of the document's size moved up and left: only the part that still covers the
    // document is opaque.
    const TLayerRecord l{-2, -2, 2, 2, {-1, 0}, {RawChannel(16, 255), RawChannel(16, 90)}};
    TempDir dir;
    test::WriteFile(dir.file("n.psd"), LayeredPsd({l}, 1, 4, 4));
    TPictorIO io;
    io.LoadFromFile(dir.file("n.psd"));
    ASSERT_FALSE(io.Aborting);
    ASSERT_TRUE(io.PXBitmap()->HasAlphaChannel());
    const TPXBitmap& a = io.PXBitmap()->AlphaChannel();
    EXPECT_EQ(a.GetScanline(0)[0], 255);
    EXPECT_EQ(a.GetScanline(1)[1], 255);
    EXPECT_EQ(a.GetScanline(1)[2], 0);
    EXPECT_EQ(a.GetScanline(3)[3], 0);
}

TEST(PsdReader, OneLayerLendsItsTransparencyToTheMergedImage) {
    // The colour channel comes before the transparency, so sizing the layer for the one must keep
    // the other.
    const TLayerRecord l{0, 0, 2, 2, {0, -1}, {RawChannel(4, 90), RawChannel(4, 77)}};
    const std::vector<uint8_t> psd = LayeredPsd({l}, 1, 2, 2);
    TRead r;
    ReadPsd(psd, r, true, false, true);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(r.Layers.size(), 1u);
    EXPECT_EQ(r.Layers[0]->Bitmap->Width(), 2);
    EXPECT_EQ(r.Layers[0]->Bitmap->AlphaChannel().GetScanline(1)[1], 77);
    EXPECT_EQ(r.Bitmap.GetPixel(1, 1), CreateRGB(200, 200, 200));

    TempDir dir;
    test::WriteFile(dir.file("one.psd"), psd);
    TPictorIO io;
    io.LoadFromFile(dir.file("one.psd"));
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.PXBitmap()->GetPixel(0, 1), CreateRGB(200, 200, 200));
    ASSERT_TRUE(io.PXBitmap()->HasAlphaChannel());
    EXPECT_EQ(io.PXBitmap()->AlphaChannel().GetScanline(0)[1], 77);
    EXPECT_EQ(io.PXBitmap()->AlphaChannel().GetScanline(1)[0], 77);
}

TEST(PsdReader, OneLayerTransparencyReadsOpaqueUntilItsFirstRowThatIsNot) {
    // The reader makes the transparency plane at the first row that is not opaque; the rows before
    // it, and a layer that is opaque throughout, read opaque.
    const std::vector<std::vector<uint8_t>> cases = {
        {255, 255, 255, 255}, {255, 255, 255, 40}, {255, 255, 0, 255}, {7, 255, 255, 255}};
    for (const std::vector<uint8_t>& alpha : cases) {
        SCOPED_TRACE(::testing::PrintToString(alpha));
        std::vector<uint8_t> channel = {0, 0};
        channel.insert(channel.end(), alpha.begin(), alpha.end());
        const TLayerRecord l{0, 0, 2, 2, {0, -1}, {RawChannel(4, 90), channel}};
        TempDir dir;
        test::WriteFile(dir.file("one.psd"), LayeredPsd({l}, 1, 2, 2));
        TPictorIO io;
        io.LoadFromFile(dir.file("one.psd"));
        ASSERT_FALSE(io.Aborting);
        const TPXBitmap& b = *io.PXBitmap();
        EXPECT_EQ(b.GetPixel(1, 1), CreateRGB(200, 200, 200));
        const bool opaque = std::all_of(alpha.begin(), alpha.end(), [](uint8_t v) { return v == 255; });
        if (opaque) {
            EXPECT_TRUE(!b.HasAlphaChannel() || b.IsAlphaOpaque());
            continue;
        }
        ASSERT_TRUE(b.HasAlphaChannel());
        EXPECT_FALSE(b.AlphaFull());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(b.AlphaChannelOrNull()->GetScanline(y)[x], alpha[size_t(y * 2 + x)]) << x << "," << y;
    }
}

// A document the stream ends inside fails with the record it ended in and where; every prefix of
// a layered document either loads or fails with a reason.
TEST(PsdReader, ADocumentCutShortSaysWhere) {
    auto readCut = [](std::vector<uint8_t> bytes, size_t size, std::string& reason) {
        bytes.resize(size);
        TBytesStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
        TPXBitmap bitmap;
        TIOParamsVals params;
        TPXLayerList layers;
        bool aborted = false;
        TPXProgressRecord progress(aborted, reason);
        PSDReadStream(s, &bitmap, params, progress, false, &layers);
        return aborted;
    };
    const std::vector<uint8_t> resources = SimplePsd(1, 1, 1, 8, 1, {5}, Resource(1005, std::vector<uint8_t>(16, 1)));
    const std::vector<uint8_t> layered = LayeredPsd({{0, 0, 1, 1, {0}, {RawChannel(1, 9)}}}, 1, 1, 1);
    const struct {
        const std::vector<uint8_t>& bytes;
        size_t size;
        const char* reason;
    } cases[] = {
        {resources, 20, "truncated in the header at byte 20"},
        {resources, 28, "truncated in the colour mode data's length at byte 28"},
        // The resource's data start at byte 46.
        {resources, 50, "truncated in image resource 1005 at byte 50"},
        // The layer record starts at byte 44.
        {layered, 50, "truncated in a layer record at byte 50"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_TRUE(readCut(c.bytes, c.size, reason)) << c.reason;
        EXPECT_EQ(reason, c.reason);
    }
    for (size_t n = 0; n < layered.size(); ++n) {
        std::string reason;
        const bool aborted = readCut(layered, n, reason);
        EXPECT_TRUE(!aborted || !reason.empty()) << n;
    }
}

TEST(PsdReader, LoadsThroughTheDispatcher) {
    TempDir dir;
    test::WriteFile(dir.file("x.psd"), SimplePsd(3, 1, 2, 8, 3, {10, 40, 20, 50, 30, 60}));
    TPictorIO io;
    io.LoadFromFile(dir.file("x.psd"));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.FileType, 24);
    EXPECT_EQ(io.PXBitmap()->GetPixel(1, 0), CreateRGB(40, 50, 60));
}

}  // namespace
}  // namespace zv
