// The TIFF reader against libtiff: base pictures made by ImageMagick in every photometric kind and
// depth, recompressed and retiled by tiffcp, decoded by TIFFReadStream and compared with
// tiff2rgba's RGBA output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "imageio/ioparams.h"
#include "imageio/jpegfilt.h"
#include "imageio/tiffdir.h"
#include "imageio/tiffilt.h"
#include "test_tiff_support.h"
#include "testutil.h"

namespace zv {
namespace {

using test::RunTool;
using test::TempDir;

// A smooth picture with hard edges and a transparent corner: gradients for the lossy codecs,
// edges and flat areas for the run-length ones.
void writeSource(const std::string& path, int32_t w, int32_t h) {
    std::string pam = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                      "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool box = x > w / 3 && x < w / 2 && y > h / 4 && y < h * 3 / 4;
            pam.push_back(char(box ? 250 : x * 255 / w));
            pam.push_back(char(box ? 20 : y * 255 / h));
            pam.push_back(char(box ? 30 : (x + y) * 127 / (w + h) + 64));
            pam.push_back(char(x < w / 5 && y < h / 5 ? 0 : (x > w * 4 / 5 ? 128 : 255)));
        }
    test::WriteFile(path, pam);
}

struct Base {
    const char* name;
    std::vector<std::string> convertArgs;  // between the source and the output
};

// 19 photometric and depth kinds: RGB(A) 8 and 16 bits, gray 1/2/4/8/16 bits, gray with alpha,
// palette 4 and 8 bits, CMYK 8 and 16 bits, CMYK with alpha (5 samples), CIELab, and RGBA whose
// colours are premultiplied (associated alpha) at 8 and 16 bits.
const Base kBases[] = {
    {"rgb8", {"-alpha", "off", "-depth", "8"}},
    {"rgba8", {"-depth", "8"}},
    {"rgb16", {"-alpha", "off", "-depth", "16"}},
    {"rgba16", {"-depth", "16"}},
    {"gray8", {"-alpha", "off", "-colorspace", "gray", "-depth", "8"}},
    {"gray4", {"-alpha", "off", "-colorspace", "gray", "-depth", "4"}},
    {"gray2", {"-alpha", "off", "-colorspace", "gray", "-depth", "2"}},
    {"gray16", {"-alpha", "off", "-colorspace", "gray", "-depth", "16"}},
    {"graya8", {"-colorspace", "gray", "-type", "GrayscaleAlpha", "-depth", "8"}},
    {"bilevel", {"-alpha", "off", "-monochrome", "-depth", "1"}},
    {"pal8", {"-alpha", "off", "-colors", "200", "-type", "Palette", "-depth", "8"}},
    {"pal4", {"-alpha", "off", "-colors", "14", "-type", "Palette", "-depth", "4"}},
    {"cmyk8", {"-alpha", "off", "-colorspace", "cmyk", "-depth", "8"}},
    {"cmyk16", {"-alpha", "off", "-colorspace", "cmyk", "-depth", "16"}},
    {"cmyka8", {"-colorspace", "cmyk", "-depth", "8"}},
    {"lab8", {"-alpha", "off", "-colorspace", "Lab", "-depth", "8"}},
    {"minwhite", {"-alpha", "off", "-monochrome", "-depth", "1", "-define", "quantum:polarity=min-is-white"}},
    {"rgba8-assoc", {"-depth", "8", "-define", "tiff:alpha=associated"}},
    {"rgba16-assoc", {"-depth", "16", "-define", "tiff:alpha=associated"}},
    {"rgba16-assoc-planar", {"-depth", "16", "-define", "tiff:alpha=associated", "-interlace", "plane"}},
};

struct Variant {
    const char* name;
    std::vector<std::string> tiffcpArgs;
    const char* bases;  // space-separated base names, "*" for all
    int tolerance;
};

const Variant kVariants[] = {
    {"none", {"-c", "none"}, "*", 0},
    {"lzw", {"-c", "lzw"}, "*", 0},
    {"lzw-pred", {"-c", "lzw:2"}, "rgb8 rgba8 rgb16 rgba16 gray8 gray16 graya8 pal8 cmyk8 cmyk16", 0},
    {"zip", {"-c", "zip"}, "*", 0},
    {"zip-pred", {"-c", "zip:2"}, "rgb8 rgb16 gray8 gray16 cmyk8", 0},
    {"packbits", {"-c", "packbits"}, "*", 0},
    {"tiles-lzw", {"-c", "lzw", "-t", "-w", "16", "-l", "16"}, "*", 0},
    {"tiles-none", {"-c", "none", "-t", "-w", "32", "-l", "16"}, "rgb8 gray8 bilevel pal8 rgba8 cmyk8", 0},
    {"strips-5", {"-c", "lzw:2", "-r", "5"}, "rgb8 gray16 rgba8", 0},
    {"separate", {"-c", "none", "-p", "separate"}, "rgb8 rgba8 cmyk8 graya8 rgba8-assoc rgba16-assoc-planar", 0},
    {"separate-lzw", {"-c", "lzw:2", "-p", "separate", "-r", "7"}, "rgb8 rgba8 rgba8-assoc", 0},
    {"big-endian", {"-c", "none", "-B"}, "rgb16 gray16 cmyk16 rgba16 rgb8", 0},
    {"big-endian-pred", {"-c", "lzw:2", "-B"}, "rgb16 gray16", 0},
    // FillOrder 2: libtiff stores every byte bit-reversed, whatever the depth or the codec.
    {"lsb-fill", {"-c", "none", "-f", "lsb2msb"}, "bilevel rgb8 gray4 gray2 gray16 pal4 rgba16", 0},
    {"lsb-fill-lzw", {"-c", "lzw", "-f", "lsb2msb"}, "bilevel rgb8 gray8", 0},
    {"lsb-fill-zip-tiles", {"-c", "zip", "-f", "lsb2msb", "-t", "-w", "16", "-l", "16"}, "rgb8 gray2", 0},
    {"lsb-fill-packbits-separate", {"-c", "packbits", "-f", "lsb2msb", "-p", "separate"}, "rgb8", 0},
    {"g3", {"-c", "g3"}, "bilevel minwhite", 0},
    {"g3-2d", {"-c", "g3:2d"}, "bilevel minwhite", 0},
    {"g3-2d-fill", {"-c", "g3:2d:fill", "-r", "9"}, "bilevel", 0},
    {"g4", {"-c", "g4"}, "bilevel minwhite", 0},
    {"g4-lsb", {"-c", "g4", "-f", "lsb2msb", "-r", "8"}, "bilevel", 0},
    {"jpeg", {"-c", "jpeg"}, "rgb8 gray8", 6},
    {"jpeg-rgb", {"-c", "jpeg:r"}, "rgb8", 6},
    {"jpeg-tiles", {"-c", "jpeg", "-t", "-w", "16", "-l", "16"}, "rgb8 gray8", 6},
};

// A planar base (tiffcp turns planar pages of more than 8 bits into nothing else) only where named.
bool wanted(const Variant& v, const std::string& base) {
    const std::string list = std::string(" ") + v.bases + " ";
    const bool planar = base.size() > 7 && base.compare(base.size() - 7, 7, "-planar") == 0;
    return (list == " * " && !planar) || list.find(" " + base + " ") != std::string::npos;
}

// Colour conversions that are not libtiff's own formulas are compared with a tolerance.
int baseTolerance(const std::string& base) {
    if (base == "lab8") return 30;  // CIELab to sRGB: our D65 formula against libtiff's table
    if (base.rfind("cmyk", 0) == 0) return 2;
    if (base == "rgb16" || base == "rgba16" || base == "gray16") return 1;  // 16 to 8 bits: shift or rounding
    return 0;
}

TEST(TiffRead, PhotometricKindsAndCodecsAgainstTiff2rgba) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    ZV_REQUIRE_TOOL("tiff2rgba");
    TempDir dir;
    const int32_t w = 61, h = 37;
    writeSource(dir.file("src.pam"), w, h);
    const bool haveJpeg = test::JpegReaderWorks();
    // The lossless variants are compared with libtiff's reading of the uncompressed base (its tile
    // edges of 16-bit pages are not to be trusted); the lossy ones with libtiff's reading of
    // themselves. libtiff cannot read 16-bit CMYK as RGBA: that base is held to the 8-bit one.
    std::map<std::string, test::Rgba> baseOracle;
    int compared = 0;
    for (const Base& b : kBases) {
        std::vector<std::string> args = {"convert", dir.file("src.pam")};
        args.insert(args.end(), b.convertArgs.begin(), b.convertArgs.end());
        args.push_back("-compress");
        args.push_back("none");
        const std::string basePath = dir.file(std::string(b.name) + ".tif");
        args.push_back(basePath);
        ASSERT_EQ(RunTool(args), 0) << b.name;
        const std::string oracleBase = std::string(b.name) == "cmyk16" ? "cmyk8" : b.name;
        if (!baseOracle.count(oracleBase)) {
            ASSERT_TRUE(test::Tiff2Rgba(basePath, dir.file("oracle.tif"), baseOracle[oracleBase])) << b.name;
        }
        // libtiff's RGBA interface premultiplies RGB alpha but not gray alpha.
        const bool premultiplied = std::string(b.name) != "graya8";
        for (const Variant& v : kVariants) {
            if (!wanted(v, b.name)) continue;
            const bool lossy = std::string(v.name).rfind("jpeg", 0) == 0;
            if (lossy && !haveJpeg) continue;
            const std::string label = std::string(b.name) + "/" + v.name;
            const std::string path = dir.file(std::string(b.name) + "_" + v.name + ".tif");
            std::vector<std::string> cp = {"tiffcp"};
            cp.insert(cp.end(), v.tiffcpArgs.begin(), v.tiffcpArgs.end());
            cp.push_back(basePath);
            cp.push_back(path);
            if (RunTool(cp) != 0) {
                ADD_FAILURE() << "tiffcp failed for " << label;
                continue;
            }
            test::Rgba lossyOracle;
            if (lossy && !test::Tiff2Rgba(path, dir.file("oracle.tif"), lossyOracle)) {
                ADD_FAILURE() << "tiff2rgba failed for " << label;
                continue;
            }
            const test::Rgba& want = lossy ? lossyOracle : baseOracle[oracleBase];
            auto gotPtr = test::DecodeTiffFile(path);
            const test::DecodedTiff& got = *gotPtr;
            EXPECT_FALSE(got.aborted) << label;
            ASSERT_EQ(got.bitmap.Width(), w) << label;
            ASSERT_EQ(got.bitmap.Height(), h) << label;
            int tol = std::max(v.tolerance, baseTolerance(b.name));
            if (oracleBase != b.name) tol += 1;
            const test::Diff d = test::CompareRgba(got, want, premultiplied);
            EXPECT_LE(d.maxDiff, tol) << label << " worst at " << d.x << "," << d.y;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// 8-bit RGB rows that the bitmap holds without padding (64 pixels make 192 bytes) are inflated into
// the bitmap itself: deflate with and without the predictor, in one strip and in many.
TEST(TiffRead, DeflateRowsIntoTheBitmapAgainstTiff2rgba) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    ZV_REQUIRE_TOOL("tiff2rgba");
    TempDir dir;
    const int32_t w = 64, h = 37;
    writeSource(dir.file("src.pam"), w, h);
    const std::string base = dir.file("rgb8.tif");
    ASSERT_EQ(RunTool({"convert", dir.file("src.pam"), "-alpha", "off", "-depth", "8", "-compress", "none", base}), 0);
    test::Rgba want;
    ASSERT_TRUE(test::Tiff2Rgba(base, dir.file("oracle.tif"), want));
    const std::vector<std::vector<std::string>> variants = {
        {"-c", "zip"}, {"-c", "zip:2"}, {"-c", "zip", "-r", "5"}, {"-c", "zip:2", "-r", "5"}};
    for (const auto& v : variants) {
        std::string label;
        for (const std::string& a : v) label += a + " ";
        const std::string path = dir.file("zip.tif");
        std::vector<std::string> cp = {"tiffcp"};
        cp.insert(cp.end(), v.begin(), v.end());
        cp.push_back(base);
        cp.push_back(path);
        ASSERT_EQ(RunTool(cp), 0) << label;
        auto got = test::DecodeTiffFile(path);
        EXPECT_FALSE(got->aborted) << label;
        ASSERT_EQ(got->bitmap.Width(), w) << label;
        ASSERT_EQ(got->bitmap.Height(), h) << label;
        const test::Diff d = test::CompareRgba(*got, want, true);
        EXPECT_EQ(d.maxDiff, 0) << label << " worst at " << d.x << "," << d.y;
    }
}

// Samples libtiff's RGBA interface does not read (signed integers, floats) against ImageMagick's
// reading of the same files: signed samples run from black at the lowest value to white at the
// highest, floats from black at 0 to white at 1. (ImageMagick reads signed RGB as unsigned, so
// that case is byte-built in the edge tests.)
TEST(TiffRead, SignedAndFloatSamplesAgainstImageMagick) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    TempDir dir;
    const int32_t w = 61, h = 37;
    writeSource(dir.file("src.pam"), w, h);
    struct Case {
        const char* name;
        std::vector<std::string> convertArgs;
        std::vector<std::string> tiffcpArgs;  // empty: the file as ImageMagick writes it
    };
    const std::vector<std::string> gray = {"-alpha", "off", "-colorspace", "gray"};
    const std::vector<std::string> rgb = {"-alpha", "off"};
    auto with = [](std::vector<std::string> a, std::initializer_list<const char*> more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const Case cases[] = {
        {"gray16-signed", with(gray, {"-depth", "16", "-define", "quantum:format=signed"}), {}},
        {"gray16-signed-be-lzw", with(gray, {"-depth", "16", "-define", "quantum:format=signed"}), {"-c", "lzw", "-B"}},
        {"rgb-float", with(rgb, {"-depth", "32", "-define", "quantum:format=floating-point"}), {"-c", "none"}},
        {"rgb-float-pred3", with(rgb, {"-depth", "32", "-define", "quantum:format=floating-point"}), {"-c", "lzw:3"}},
        {"rgb-float-pred2-be-tiles",
         with(rgb, {"-depth", "32", "-define", "quantum:format=floating-point"}),
         {"-c", "zip:2", "-B", "-t", "-w", "16", "-l", "16"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert", dir.file("src.pam")};
        args.insert(args.end(), c.convertArgs.begin(), c.convertArgs.end());
        const std::string written = dir.file(std::string(c.name) + "-im.tif");
        args.push_back(written);
        // ImageMagick exits 1 after warning about the predictor tag of float files; the file is whole.
        RunTool(args);
        ASSERT_TRUE(test::ReadFile(written).size() > 8) << c.name;
        std::string path = written;
        if (!c.tiffcpArgs.empty()) {
            path = dir.file(std::string(c.name) + ".tif");
            std::vector<std::string> cp = {"tiffcp"};
            cp.insert(cp.end(), c.tiffcpArgs.begin(), c.tiffcpArgs.end());
            cp.push_back(written);
            cp.push_back(path);
            ASSERT_EQ(RunTool(cp), 0) << c.name;
        }
        ASSERT_EQ(RunTool({"convert", path, "-depth", "8", dir.file("oracle.rgb")}), 0) << c.name;
        const auto want = test::ReadFile(dir.file("oracle.rgb"));
        ASSERT_EQ(want.size(), size_t(w) * size_t(h) * 3) << c.name;
        auto d = test::DecodeTiffFile(path);
        ASSERT_FALSE(d->aborted) << c.name;
        ASSERT_EQ(d->bitmap.Width(), w) << c.name;
        int worst = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const TRGB got = d->bitmap.GetPixel(x, y);
                const uint8_t* o = &want[(size_t(y) * size_t(w) + size_t(x)) * 3];
                worst = std::max({worst, std::abs(got.r - o[0]), std::abs(got.g - o[1]), std::abs(got.b - o[2])});
            }
        EXPECT_LE(worst, 1) << c.name;
    }
}

TEST(TiffRead, MultiPageSubIfdsAndHeaderFields) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    TempDir dir;
    // Three pages of different sizes.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(RunTool({"convert", "-size", std::to_string(10 + i) + "x" + std::to_string(5 + i),
                           "xc:rgb(" + std::to_string(i * 100) + ",20,30)", "-depth", "8",
                           dir.file("p" + std::to_string(i) + ".tif")}),
                  0);
    ASSERT_EQ(RunTool({"tiffcp", "-c", "lzw", dir.file("p0.tif"), dir.file("p1.tif"), dir.file("p2.tif"),
                       dir.file("multi.tif")}),
              0);
    for (int page = 0; page < 4; ++page) {
        auto dp = test::DecodeTiffFile(dir.file("multi.tif"), [&](TIOParamsVals& p) { p.TiffImageIndex = page; });
        const test::DecodedTiff& d = *dp;
        EXPECT_EQ(d.pages, 3);
        EXPECT_FALSE(d.aborted);
        if (page < 3) {
            EXPECT_EQ(d.bitmap.Width(), 10 + page);
            EXPECT_EQ(d.params->TiffImageCount, 3);
            EXPECT_EQ(d.bitmap.GetPixel(1, 1).r, page * 100);
        } else {
            EXPECT_TRUE(d.bitmap.Empty());  // a missing page leaves the bitmap alone
        }
    }
}

// A JPEG strip whose data end before its image keeps the page, the strip's rest as the codec fills
// it, and gives the user the TIFF JPEG warning; the whole file gives none.
TEST(TiffRead, CutJpegStripIsKeptWithAWarning) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    TempDir dir;
    ASSERT_TRUE(test::MakeJpegStripTiff(dir, 16, dir.file("j.tif")));
    std::vector<uint8_t> bytes = test::ReadFile(dir.file("j.tif"));
    test::DecodedTiff whole;
    test::DecodeTiffBytes(whole, bytes);
    ASSERT_FALSE(whole.aborted) << whole.reason;
    EXPECT_FALSE(whole.context.Incomplete());
    EXPECT_EQ(whole.context.Warning, "");
    // The middle strip of three is handed 100 of its bytes.
    ASSERT_TRUE(test::PatchTiffTagValue(bytes, 279, 1, 100));
    test::DecodedTiff cut;
    test::DecodeTiffBytes(cut, bytes);
    ASSERT_FALSE(cut.aborted) << cut.reason;
    EXPECT_EQ(cut.context.Partial.Reason, kJpegScanDataCut);
    EXPECT_EQ(cut.context.Warning, "JPEG decompression error. Unexpected end of input.");
    // The strips before and after the cut one are whole.
    EXPECT_EQ(cut.bitmap.GetPixel(5, 5), whole.bitmap.GetPixel(5, 5));
    EXPECT_EQ(cut.bitmap.GetPixel(40, 44), whole.bitmap.GetPixel(40, 44));
}

// A BigTIFF file says what it is when it is refused.
TEST(TiffRead, BigTiffIsRefusedAsSuch) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    TempDir dir;
    ASSERT_EQ(RunTool({"convert", "-size", "8x8", "xc:red", dir.file("c.tif")}), 0);
    ASSERT_EQ(RunTool({"tiffcp", "-8", dir.file("c.tif"), dir.file("b.tif")}), 0);
    test::DecodedTiff d;
    test::DecodeTiffBytes(d, test::ReadFile(dir.file("b.tif")));
    EXPECT_TRUE(d.aborted);
    EXPECT_TRUE(d.bitmap.Empty());
    EXPECT_EQ(d.reason, "a BigTIFF file (version 43), whose 64-bit layout is not read");
}

// A CMYK JPEG inside a TIFF, in strips and in tiles: black stays black and white stays white.
TEST(TiffRead, CmykJpegStripsAndTiles) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffcp");
    TempDir dir;
    ASSERT_EQ(RunTool({"convert", "-size", "32x16", "xc:black", "-fill", "white", "-draw", "rectangle 16,0 31,15",
                       "-alpha", "off", "-colorspace", "CMYK", "-compress", "jpeg", dir.file("strips.tif")}),
              0);
    ASSERT_EQ(RunTool({"tiffcp", "-t", "-w", "16", "-l", "16", dir.file("strips.tif"), dir.file("tiles.tif")}), 0);
    for (const char* name : {"strips.tif", "tiles.tif"}) {
        auto d = test::DecodeTiffFile(dir.file(name));
        ASSERT_FALSE(d->aborted) << name;
        const auto black = d->bitmap.GetPixel(4, 8);
        const auto white = d->bitmap.GetPixel(28, 8);
        EXPECT_LT(int(black.r) + black.g + black.b, 90) << name;
        EXPECT_GT(int(white.r) + white.g + white.b, 700) << name;
    }
}

}  // namespace
}  // namespace zv
