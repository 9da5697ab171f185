// The format library's TIFF and EPS classes against libtiff: a matrix of tiffcp variants read back by
// tiff2rgba, fax strips made by the engine's encoder, and every prefix of small files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "formats/GraphicKit.h"
#include "formats/GraphicKitFormats.h"
#include "../imageio/test_tiff_support.h"
#include "formats/PicCompression.h"
#include "imageio/tifccitt.h"
#include "platform/classes/streams.h"
#include "platform/graphics/picture.h"
#include "testutil.h"

using namespace zv;

namespace {

// Smooth shading with a few hard edges: compressible, and JPEG stays near it.
TBitmap gradient(int w, int h) {
    TBitmap b(w, h, TPixelFormat::pf24bit);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.PutPixel(x, y,
                       RGB(uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)), uint8_t((x + y) & 0x80 ? 220 : 40)));
    return b;
}

// libtiff's reading of a file: tiff2rgba, then tifftopnm of its uncompressed result.
bool libtiffRead(const test::TempDir& dir, const std::string& tif, TBitmap& out) {
    const std::string rgba = tif + ".rgba.tif", pnm = tif + ".ppm";
    if (test::RunTool({"tiff2rgba", "-c", "none", tif, rgba}) != 0) return false;
    if (test::RunTool({"tifftopnm", rgba}, pnm) != 0) return false;
    (void)dir;
    return test::ReadPnm(pnm, out);
}

TBitmap loadTiff(const std::string& path) {
    TFileStream s(path, fmOpenRead);
    TTIFFGraphic g;
    g.LoadFromStream(s);
    TBitmap out;
    out.Assign(g);
    return out;
}

int maxDifference(const TBitmap& a, const TBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 1000;
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TColor p = a.GetPixel(x, y), q = b.GetPixel(x, y);
            worst = std::max({worst, std::abs(GetRValue(p) - GetRValue(q)), std::abs(GetGValue(p) - GetGValue(q)),
                              std::abs(GetBValue(p) - GetBValue(q))});
        }
    return worst;
}

struct Fixtures {
    test::TempDir dir;
    std::string rgb, gray16, palette, cmyk, bilevel, lab;
};

// The base files every variant is copied from; empty names where a tool failed.
Fixtures& fixtures() {
    static Fixtures x;
    static const bool made = [] {
        const TBitmap g = gradient(37, 29);
        test::WritePpm(x.dir.file("base.ppm"), g);
        auto run = [&](std::vector<std::string> argv, const std::string& out, std::string& name) {
            if (test::RunTool(argv, out.empty() ? "" : x.dir.file(out)) == 0)
                name = out.empty() ? argv.back() : x.dir.file(out);
        };
        run({"pnmtotiff", "-none", x.dir.file("base.ppm")}, "rgb.tif", x.rgb);
        test::RunShell("ppmtopgm " + x.dir.file("base.ppm") + " | pamdepth 65535 > " + x.dir.file("g16.pgm"));
        run({"pnmtotiff", "-none", x.dir.file("g16.pgm")}, "gray16.tif", x.gray16);
        run({"convert", x.dir.file("base.ppm"), "-colors", "12", "-type", "Palette", x.dir.file("pal.tif")}, "",
            x.palette);
        run({"convert", x.dir.file("base.ppm"), "-colorspace", "CMYK", "-compress", "None", x.dir.file("cmyk.tif")}, "",
            x.cmyk);
        run({"convert", x.dir.file("base.ppm"), "-colorspace", "Lab", "-compress", "None", x.dir.file("lab.tif")}, "",
            x.lab);
        test::RunShell("ppmtopgm " + x.dir.file("base.ppm") + " | pgmtopbm -threshold > " + x.dir.file("bw.pbm"));
        run({"pnmtotiff", "-none", x.dir.file("bw.pbm")}, "bw.tif", x.bilevel);
        return true;
    }();
    (void)made;
    return x;
}

}  // namespace

TEST(TIFFGraphic, TiffcpMatrixMatchesTiff2rgba) {
    for (const char* tool : {"tiffcp", "tiff2rgba", "tifftopnm", "pnmtotiff", "convert", "pamdepth"})
        if (!test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    Fixtures& f = fixtures();
    struct Variant {
        const std::string* base;
        std::vector<std::string> options;
        int tolerance;
        // libtiff's tools disagree between a tiled 16-bit gray copy and its source, so that copy is
        // held against libtiff's reading of the source.
        bool againstBase = false;
    };
    std::vector<Variant> variants;
    for (const std::string* base : {&f.rgb, &f.gray16, &f.palette, &f.cmyk})
        for (const char* c : {"none", "lzw", "lzw:2", "zip", "zip:2", "packbits"})
            for (bool big : {false, true})
                for (bool planar : {false, true}) {
                    if (base == &f.palette && std::string(c).find(':') != std::string::npos) continue;
                    // libtiff separates planes of several 8-bit samples only.
                    if (planar && base != &f.rgb && base != &f.cmyk) continue;
                    std::vector<std::string> o = {"-c", c, "-r", "5"};
                    if (big) o.push_back("-B");
                    if (planar) o.insert(o.end(), {"-p", "separate"});
                    // Colour maps scale 16-bit values by truncation, libtiff by the high byte: within 1.
                    variants.push_back({base, o, base == &f.cmyk ? 2 : base == &f.palette ? 1 : 0});
                }
    for (const char* c : {"none", "lzw", "packbits", "g3", "g3:2d", "g4"})
        variants.push_back({&f.bilevel, {"-c", c, "-r", "7"}, 0});
    // FillOrder 2 reverses the bits of every stored byte, at every depth and with every coding.
    for (const std::string* base : {&f.rgb, &f.gray16, &f.palette, &f.bilevel})
        for (const char* c : {"none", "lzw", "packbits", "zip"})
            variants.push_back({base, {"-c", c, "-f", "lsb2msb", "-r", "6"}, base == &f.palette ? 1 : 0});
    for (const char* c : {"g3", "g3:2d", "g4"}) variants.push_back({&f.bilevel, {"-c", c, "-f", "lsb2msb"}, 0});
    variants.push_back({&f.rgb, {"-c", "jpeg", "-r", "16"}, 12});
    variants.push_back({&f.rgb, {"-c", "jpeg:r", "-r", "8"}, 12});
    variants.push_back({&f.rgb, {"-c", "lzw", "-t", "-w", "16", "-l", "16"}, 0});
    variants.push_back({&f.rgb, {"-c", "zip", "-t", "-w", "32", "-l", "16", "-p", "separate"}, 0});
    variants.push_back({&f.gray16, {"-c", "zip:2", "-t", "-w", "32", "-l", "16"}, 0, true});
    int n = 0;
    for (const Variant& v : variants) {
        ASSERT_FALSE(v.base->empty());
        const std::string out = f.dir.file("v" + std::to_string(n++) + ".tif");
        std::vector<std::string> argv = {"tiffcp"};
        argv.insert(argv.end(), v.options.begin(), v.options.end());
        argv.insert(argv.end(), {*v.base, out});
        std::string what = *v.base;
        for (const std::string& o : v.options) what += " " + o;
        ASSERT_EQ(test::RunTool(argv), 0) << what;
        TBitmap ref;
        ASSERT_TRUE(libtiffRead(f.dir, v.againstBase ? *v.base : out, ref)) << what;
        TBitmap ours;
        try {
            ours = loadTiff(out);
        } catch (const Exception& e) {
            ADD_FAILURE() << what << ": " << e.what();
            continue;
        }
        EXPECT_LE(maxDifference(ours, ref), v.tolerance) << what;
    }
}

// Colours with alpha: alpha rises across, the colours change down and across, so that most pixels
// are partly transparent and light.
constexpr int kAlphaW = 40, kAlphaH = 30;
uint16_t alphaSample(int x, int y, int k) {
    if (k == 3) return uint16_t(x * 65535 / (kAlphaW - 1));
    return uint16_t(65535 - (k + 1) * (y * 700 + x * 97));
}

// The picture as an uncompressed little-endian RGBA TIFF of 8 or 16 bits a sample, associated
// (premultiplied, ExtraSamples 1) or unassociated alpha, in one strip per plane or 16 x 16 tiles,
// chunky or planar.
std::vector<uint8_t> alphaTiff(int bits, bool associated, bool tiled, bool planar) {
    const uint32_t maxv = bits == 16 ? 65535 : 255;
    auto stored = [&](int x, int y, int k) -> uint32_t {
        const uint32_t a = alphaSample(x, y, 3) >> (16 - bits), c = alphaSample(x, y, k) >> (16 - bits);
        return associated && k < 3 ? (c * a + maxv / 2) / maxv : c;
    };
    const int tile = 16, bw = tiled ? tile : kAlphaW, bh = tiled ? tile : kAlphaH;
    std::vector<std::vector<uint8_t>> blocks;
    for (int plane = 0; plane < (planar ? 4 : 1); ++plane)
        for (int by = 0; by < kAlphaH; by += bh)
            for (int bx = 0; bx < kAlphaW; bx += bw) {
                std::vector<uint8_t> b;
                for (int y = by; y < by + bh; ++y)
                    for (int x = bx; x < bx + bw; ++x)
                        for (int k = planar ? plane : 0; k < (planar ? plane + 1 : 4); ++k) {
                            const uint32_t v = x < kAlphaW && y < kAlphaH ? stored(x, y, k) : 0;
                            b.push_back(uint8_t(v));
                            if (bits == 16) b.push_back(uint8_t(v >> 8));
                        }
                blocks.push_back(b);
            }
    std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](std::vector<uint8_t>& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); };
    auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
        put16(v, x & 0xFFFF);
        put16(v, x >> 16);
    };
    // Entries of one value, and the arrays written after the directory.
    std::vector<std::array<uint32_t, 4>> entries;
    std::vector<uint8_t> after;
    const uint32_t n = uint32_t(blocks.size());
    const uint32_t entryCount = tiled ? 12 : 11;
    const uint32_t afterAt = 8 + 2 + 12 * entryCount + 4;
    auto array = [&](uint16_t tag, uint16_t type, const std::vector<uint32_t>& values) {
        if (values.size() == 1) {
            entries.push_back({tag, type, 1, values[0]});
            return;
        }
        entries.push_back({tag, type, uint32_t(values.size()), afterAt + uint32_t(after.size())});
        for (uint32_t v : values) type == 3 ? put16(after, v) : put32(after, v);
    };
    std::vector<uint32_t> offsets, counts;
    uint32_t dataAt = afterAt + 4 * 2 + 2 * 4 * n + 4;  // room for the arrays, generously
    for (const auto& b : blocks) {
        offsets.push_back(dataAt);
        counts.push_back(uint32_t(b.size()));
        dataAt += uint32_t(b.size());
    }
    array(256, 3, {uint32_t(kAlphaW)});
    array(257, 3, {uint32_t(kAlphaH)});
    array(258, 3, std::vector<uint32_t>(4, uint32_t(bits)));
    array(259, 3, {1});
    array(262, 3, {2});
    array(tiled ? 324 : 273, 4, offsets);
    array(277, 3, {4});
    if (!tiled) array(278, 3, {uint32_t(kAlphaH)});
    array(tiled ? 325 : 279, 4, counts);
    array(284, 3, {planar ? 2u : 1u});
    if (tiled) {
        array(322, 3, {uint32_t(tile)});
        array(323, 3, {uint32_t(tile)});
    }
    array(338, 3, {associated ? 1u : 2u});
    EXPECT_EQ(entries.size(), entryCount);
    std::sort(entries.begin(), entries.end());
    put16(d, entryCount);
    for (const auto& e : entries) {
        put16(d, e[0]);
        put16(d, e[1]);
        put32(d, e[2]);
        if (e[2] == 1 && e[1] == 3) {
            put16(d, e[3]);
            put16(d, 0);
        } else {
            put32(d, e[3]);
        }
    }
    put32(d, 0);
    d.insert(d.end(), after.begin(), after.end());
    EXPECT_LE(d.size(), offsets[0]);
    d.resize(offsets[0], 0);
    for (const auto& b : blocks) d.insert(d.end(), b.begin(), b.end());
    return d;
}

// Alpha of associated (premultiplied) and unassociated samples, 8 and 16 bits, in strips and tiles,
// chunky and planar: over white, the class shows each as the engine's reader shows the picture, its
// colours divided by a premultiplied alpha and 16-bit samples taken by their high byte.
TEST(TIFFGraphic, AlphaOfEveryLayoutShowsTheStoredColours) {
    for (int bits : {8, 16})
        for (bool associated : {true, false})
            for (bool tiled : {false, true})
                for (bool planar : {false, true}) {
                    SCOPED_TRACE(std::to_string(bits) + (associated ? " associated" : " unassociated") +
                                 (tiled ? " tiles" : " strips") + (planar ? " planar" : " chunky"));
                    const std::vector<uint8_t> file = alphaTiff(bits, associated, tiled, planar);
                    TBytesStream s(file.data(), int64_t(file.size()));
                    TTIFFGraphic g;
                    g.LoadFromStream(s);
                    ASSERT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
                    ASSERT_EQ(g.Width(), kAlphaW);
                    ASSERT_EQ(g.Height(), kAlphaH);
                    int worst = 0;
                    for (int y = 0; y < kAlphaH; ++y)
                        for (int x = 0; x < kAlphaW; ++x) {
                            const uint8_t* px = g.ScanLine(y) + 4 * x;
                            const uint32_t a = alphaSample(x, y, 3) >> 8;
                            EXPECT_EQ(px[3], a);
                            for (int k = 0; k < 3; ++k) {
                                const uint32_t c = alphaSample(x, y, k) >> 8;
                                const int want = int((c * a + 255 * (255 - a) + 127) / 255);
                                const int shown = int((px[2 - k] * a + 255 * (255 - a) + 127) / 255);
                                worst = std::max(worst, std::abs(shown - want));
                            }
                        }
                    EXPECT_LE(worst, 1);
                }
}

// The engine's L*a*b* rows follow the library's linear conversion; libtiff's carries the sRGB curve, so
// only the ends of the scale are compared.
TEST(TIFFGraphic, LabLoadsWithItsEndsInPlace) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    TBitmap b(4, 1, TPixelFormat::pf24bit);
    b.PutPixel(0, 0, clWhite);
    b.PutPixel(1, 0, clBlack);
    test::WritePpm(dir.file("lab.ppm"), b);
    ASSERT_EQ(
        test::RunTool({"convert", dir.file("lab.ppm"), "-colorspace", "Lab", "-compress", "None", dir.file("lab.tif")}),
        0);
    const TBitmap ours = loadTiff(dir.file("lab.tif"));
    ASSERT_EQ(ours.Width(), 4);
    EXPECT_LE(255 - GetRValue(ours.GetPixel(0, 0)), 3);
    EXPECT_LE(GetGValue(ours.GetPixel(1, 0)), 3);
}

namespace {
// A little-endian bilevel TIFF with one strip of the given compression.
std::vector<uint8_t> faxTiff(uint32_t compression, int w, int h, const std::vector<uint8_t>& strip) {
    std::vector<uint8_t> d = {'I', 'I', 42, 0};
    test::Put32(d, 8);
    const uint32_t dataAt = 8 + 2 + 9 * 12 + 4;
    const std::pair<uint16_t, uint32_t> tags[] = {
        {256, uint32_t(w)}, {257, uint32_t(h)}, {258, 1},           {259, compression},           {262, 0},
        {273, dataAt},      {277, 1},           {278, uint32_t(h)}, {279, uint32_t(strip.size())}};
    test::Put16(d, 9);
    for (auto [tag, value] : tags) {
        test::Put16(d, tag);
        test::Put16(d, 4);
        test::Put32(d, 1);
        test::Put32(d, value);
    }
    test::Put32(d, 0);
    d.insert(d.end(), strip.begin(), strip.end());
    return d;
}
}  // namespace

TEST(TIFFGraphic, ModifiedHuffmanAndWordAlignedStrips) {
    ZV_REQUIRE_TOOL("tiff2rgba");
    ZV_REQUIRE_TOOL("tifftopnm");
    test::TempDir dir;
    const int w = 45, h = 13;
    // Rows with a set bit for black, as the encoder takes them.
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>((w + 7) / 8));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x * 7 + y * 3) % 11 < 4 || x == y) rows[size_t(y)][size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    for (uint32_t compression : {2u, 32771u}) {
        TMemoryStream m;
        bool aborting = false;
        for (const auto& row : rows) {
            CCITTEncodeMHRow(row.data(), w, m, 1, aborting);
            if (compression == 32771 && m.GetSize() % 2) m.WriteBuffer("\0", 1);
        }
        std::vector<uint8_t> strip(size_t(m.GetSize()));
        m.SetPosition(0);
        m.ReadBuffer(strip.data(), m.GetSize());
        const std::string path = dir.file("mh" + std::to_string(compression) + ".tif");
        test::WriteFile(path, faxTiff(compression, w, h, strip));
        const TBitmap ours = loadTiff(path);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool black = (rows[size_t(y)][size_t(x / 8)] >> (7 - x % 8)) & 1;
                ASSERT_EQ(ours.GetPixel(x, y), black ? clBlack : clWhite) << compression << " " << x << "," << y;
            }
        // libtiff reads the plain Modified Huffman strip alike; its word-aligned reading keeps its
        // own alignment rule, so that one is checked against the encoded rows alone.
        if (compression == 2) {
            TBitmap ref;
            ASSERT_TRUE(libtiffRead(dir, path, ref));
            EXPECT_EQ(maxDifference(ours, ref), 0);
        }
    }
}

namespace {

// A DOS EPS file: its binary header, a line of PostScript, and tiff as its preview.
std::vector<uint8_t> epsAround(const std::vector<uint8_t>& tiff) {
    std::vector<uint8_t> eps = {0xC5, 0xD0, 0xD3, 0xC6};
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n";
    test::Put32(eps, 30);
    test::Put32(eps, uint32_t(ps.size()));
    test::Put32(eps, 0);
    test::Put32(eps, 0);
    test::Put32(eps, uint32_t(30 + ps.size()));
    test::Put32(eps, uint32_t(tiff.size()));
    test::Put16(eps, 0xFFFF);
    eps.insert(eps.end(), ps.begin(), ps.end());
    eps.insert(eps.end(), tiff.begin(), tiff.end());
    return eps;
}

// A deflate TIFF of one strip claiming w × h pixels of spp 8-bit samples (grey, or RGBA with its
// alpha), whose strip holds only what is given.
std::vector<uint8_t> claimingTiff(uint32_t w, uint32_t h, uint32_t spp, const std::vector<uint8_t>& strip) {
    std::vector<uint8_t> d = {'I', 'I', 42, 0};
    test::Put32(d, 8);
    std::vector<std::pair<uint16_t, uint32_t>> tags = {{256, w},
                                                       {257, h},
                                                       {258, 8},
                                                       {259, 8},
                                                       {262, spp == 1 ? 1u : 2u},
                                                       {273, 0},
                                                       {277, spp},
                                                       {278, h},
                                                       {279, uint32_t(strip.size())}};
    if (spp == 4) tags.push_back({338, 2});
    const uint32_t dataAt = uint32_t(8 + 2 + tags.size() * 12 + 4);
    test::Put16(d, uint32_t(tags.size()));
    for (auto [tag, value] : tags) {
        test::Put16(d, tag);
        test::Put16(d, tag == 258 || tag == 262 || tag == 277 || tag == 338 ? 3 : 4);
        test::Put32(d, 1);
        test::Put32(d, tag == 273 ? dataAt : value);
    }
    test::Put32(d, 0);
    d.insert(d.end(), strip.begin(), strip.end());
    return d;
}

}  // namespace

// A page whose area its strip data could never fill is refused at once, alone, as an EPS preview
// and through the picture registry, before its bitmap is made; a large page whose data fills it at
// deflate's ratio still loads.
TEST(TIFFGraphic, AreaIsWeighedAgainstTheStripData) {
    const std::vector<uint8_t> deflatedZeros = {0x78, 0x9c, 0x63, 0x60, 0x18, 0x05, 0x00, 0x00};
    const struct { uint32_t w, h, spp; } claims[] = {{16384, 16384, 4}, {8192, 8192, 1}, {4097, 4097, 1}};
    test::TempDir dir;
    StartGraphicKit();
    for (const auto& c : claims) {
        const std::vector<uint8_t> tiff = claimingTiff(c.w, c.h, c.spp, deflatedZeros);
        const std::vector<uint8_t> eps = epsAround(tiff);
        const std::string tif = dir.file("claim.tif"), epsFile = dir.file("claim.eps");
        test::WriteFile(tif, tiff);
        test::WriteFile(epsFile, eps);
        TBytesStream ts(tiff.data(), int64_t(tiff.size()));
        TTIFFGraphic g;
        EXPECT_THROW(g.LoadFromStream(ts), EInvalidGraphic) << c.w;
        EXPECT_EQ(g.Width(), 0) << c.w;
        TBytesStream es(eps.data(), int64_t(eps.size()));
        TEPSGraphic e;
        EXPECT_THROW(e.LoadFromStream(es), EInvalidGraphic) << c.w;
        for (const std::string& file : {tif, epsFile}) {
            TPicture pic;
            EXPECT_THROW(pic.LoadFromFile(file), EInvalidGraphic) << file << " " << c.w;
        }
    }
}

TEST(TIFFGraphic, LargePageFilledByItsDataLoads) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const std::string tif = dir.file("big.tif");
    ASSERT_EQ(test::RunTool({"convert", "-size", "4100x4100", "xc:gray50", "-depth", "8", "-type", "Grayscale",
                             "-compress", "zip", tif}),
              0);
    const TBitmap b = loadTiff(tif);
    ASSERT_EQ(b.Width(), 4100);
    ASSERT_EQ(b.Height(), 4100);
    EXPECT_EQ(b.GetPixel(4099, 4099), b.GetPixel(0, 0));
    EXPECT_NEAR(GetRValue(b.GetPixel(2000, 3000)), 128, 1);
}

TEST(TIFFGraphic, EPSShowsItsTIFFPreview) {
    ZV_REQUIRE_TOOL("pnmtotiff");
    Fixtures& f = fixtures();
    ASSERT_FALSE(f.rgb.empty());
    std::vector<uint8_t> eps = epsAround(test::ReadFile(f.rgb));
    test::TempDir dir;
    test::WriteFile(dir.file("a.EPS"), eps);
    StartGraphicKit();
    TPicture pic;
    pic.LoadFromFile(dir.file("a.EPS"));
    TBitmap shown;
    shown.Assign(*pic.Graphic());
    EXPECT_EQ(maxDifference(shown, loadTiff(f.rgb)), 0);
    TBytesStream s(eps.data(), int64_t(eps.size()));
    TEPSGraphic g;
    EXPECT_TRUE(g.CanLoadStream(s));
    EXPECT_EQ(s.GetPosition(), 0);
    EXPECT_FALSE(g.ReadImageProperties(s, 0));  // no TIFF header at the start of the EPS file
    eps[0] = 0;
    TBytesStream bad(eps.data(), int64_t(eps.size()));
    try {
        g.LoadFromStream(bad);
        ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected EPS image format.");
    }
}

TEST(TIFFGraphic, HeaderPropertiesAndRefusals) {
    ZV_REQUIRE_TOOL("tiffcp");
    Fixtures& f = fixtures();
    ASSERT_FALSE(f.rgb.empty());
    const std::string big = f.dir.file("props.tif");
    ASSERT_EQ(test::RunTool({"tiffcp", "-B", "-c", "lzw:2", "-r", "4", f.rgb, big}), 0);
    TFileStream s(big, fmOpenRead);
    TTIFFGraphic g;
    EXPECT_TRUE(g.CanLoadStream(s));
    ASSERT_TRUE(g.ReadImageProperties(s, 0));
    const TImageProperties& p = g.ImageProperties;
    EXPECT_EQ(p.Width, 37u);
    EXPECT_EQ(p.Height, 29u);
    EXPECT_EQ(p.Version, 42u);
    EXPECT_TRUE(p.Options & ioBigEndian);
    EXPECT_EQ(p.Compression, cmLZW);
    EXPECT_EQ(p.Predictor, 2u);
    EXPECT_EQ(p.ColorScheme, csRGB);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.RowsPerStrip, (TCardinalArray{4}));
    EXPECT_EQ(p.PlanarConfig, 1u);
    EXPECT_FALSE(g.ReadImageProperties(s, 1));  // one page only

    // An unsupported compression names itself.
    std::vector<uint8_t> d = faxTiff(34661, 8, 8, std::vector<uint8_t>(8));
    TBytesStream jb(d.data(), int64_t(d.size()));
    try {
        g.LoadFromStream(jb);
        ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. The compression scheme is not supported for TIF/TIFF files.");
    }
}

// A strip TIFF reports preparing, then transferring, then each row once with its rectangle moving
// down, and ends at 100 %.
TEST(TIFFGraphic, LoadingReportsItsProgress) {
    ZV_REQUIRE_TOOL("tiffcp");
    Fixtures& f = fixtures();
    ASSERT_FALSE(f.rgb.empty());
    const std::string strips = f.dir.file("progress.tif");
    ASSERT_EQ(test::RunTool({"tiffcp", "-c", "lzw", "-r", "5", f.rgb, strips}), 0);
    struct Event {
        TProgressStage stage;
        int percent;
        TRect rect;
        std::string msg;
    };
    std::vector<Event> events;
    TTIFFGraphic g;
    g.OnProgress = [&](TGraphicKitGraphic& sender, TProgressStage stage, uint8_t percent, bool, const TRect& r,
                       const std::string& msg) {
        EXPECT_EQ(&sender, &g);
        events.push_back({stage, percent, r, msg});
    };
    TFileStream s(strips, fmOpenRead);
    g.LoadFromStream(s);
    ASSERT_EQ(events.size(), 3u + 29u + 1u);
    EXPECT_EQ(events[0].stage, psStarting);
    EXPECT_EQ(events[0].msg, "Preparing...");
    EXPECT_EQ(events[1].stage, psEnding);
    EXPECT_EQ(events[2].stage, psStarting);
    EXPECT_EQ(events[2].msg, "Transfering...");
    for (int row = 0; row < 29; ++row) {
        const Event& e = events[size_t(3 + row)];
        EXPECT_EQ(e.stage, psRunning);
        EXPECT_EQ(e.percent, (row + 1) * 100 / 29);
        EXPECT_EQ(e.rect.Top, row);
        EXPECT_EQ(e.rect.Right, 37);
    }
    EXPECT_EQ(events.back().stage, psEnding);
    EXPECT_EQ(events.back().percent, 100);
}

// Every prefix of small files loads or raises one of the library's errors, never more.
TEST(TIFFGraphic, EveryPrefixLoadsOrRaises) {
    ZV_REQUIRE_TOOL("tiffcp");
    Fixtures& f = fixtures();
    int n = 0;
    const std::pair<const std::string*, const char*> files[] = {
        {&f.rgb, "lzw:2"},    {&f.rgb, "jpeg"},   {&f.rgb, "packbits"}, {&f.palette, "zip"},
        {&f.gray16, "zip:2"}, {&f.bilevel, "g4"}, {&f.bilevel, "g3"}};
    for (auto [base, c] : files) {
        ASSERT_FALSE(base->empty());
        {
            const std::string out = f.dir.file("p" + std::to_string(n++) + ".tif");
            // JPEG strips hold whole blocks of 16 rows.
            ASSERT_EQ(test::RunTool({"tiffcp", "-c", c, "-r", std::string(c) == "jpeg" ? "16" : "9", *base, out}), 0)
                << c;
            const std::vector<uint8_t> bytes = test::ReadFile(out);
            for (size_t len = 0; len <= bytes.size(); len += (len < 300 ? 1 : 7)) {
                TBytesStream s(bytes.data(), int64_t(len));
                TTIFFGraphic g;
                try {
                    g.LoadFromStream(s);
                } catch (const EInvalidGraphic&) {
                } catch (const EPicCompression&) {
                } catch (const EColorConversionError&) {
                } catch (const EReadError&) {
                }
            }
        }
    }
}

// A JPEG strip whose data end before its image: the picture is kept (the strip's rest as the codec
// fills it), and the class's decode context holds the warning the user is shown.
TEST(TIFFGraphic, CutJpegStripIsKeptWithTheWarning) {
    ZV_REQUIRE_TOOL("tiffcp");
    Fixtures& f = fixtures();
    ASSERT_FALSE(f.rgb.empty());
    const std::string whole = f.dir.file("jw.tif");
    ASSERT_EQ(test::RunTool({"tiffcp", "-c", "jpeg", "-r", "32", f.rgb, whole}), 0);
    std::vector<uint8_t> bytes = test::ReadFile(whole);
    TTIFFGraphic g;
    {
        TBytesStream s(bytes.data(), int64_t(bytes.size()));
        g.LoadFromStream(s);
    }
    EXPECT_FALSE(g.DataTruncated);
    EXPECT_FALSE(g.Context.Incomplete());
    EXPECT_EQ(g.Context.Warning, "");
    const TColor before = g.GetPixel(3, 3);
    ASSERT_TRUE(test::PatchTiffTagValue(bytes, 279, 0, 150));
    TBytesStream cut(bytes.data(), int64_t(bytes.size()));
    g.LoadFromStream(cut);
    EXPECT_TRUE(g.DataTruncated);
    EXPECT_EQ(g.Width(), 37);
    EXPECT_EQ(g.GetPixel(3, 3), before);
    EXPECT_EQ(g.Context.Partial.Reason, "JPEG decompression error. Unexpected end of input.");
    EXPECT_EQ(g.Context.Warning, "JPEG decompression error. Unexpected end of input.");
}

// LZW and deflate strips cut short keep the rows they gave, and the picture says so on both roads:
// the engine's reader and the class.
TEST(TIFFGraphic, CutLzwAndDeflateStripsAreKeptAndSaySo) {
    ZV_REQUIRE_TOOL("tiffcp");
    Fixtures& f = fixtures();
    ASSERT_FALSE(f.rgb.empty());
    for (const auto& [c, note] :
         {std::pair<const char*, const char*>{"lzw", "LZW data that end before the block's rows"},
          {"zip", "deflate data that end before the block's rows"}}) {
        SCOPED_TRACE(c);
        const std::string whole = f.dir.file(std::string("cut-") + c + ".tif");
        ASSERT_EQ(test::RunTool({"tiffcp", "-c", c, "-r", "32", f.rgb, whole}), 0);
        std::vector<uint8_t> bytes = test::ReadFile(whole);
        for (const bool cut : {false, true}) {
            if (cut) {
                ASSERT_TRUE(test::PatchTiffTagValue(bytes, 279, 0, 60));
            }
            TBytesStream s(bytes.data(), int64_t(bytes.size()));
            TTIFFGraphic g;
            g.LoadFromStream(s);
            EXPECT_EQ(g.Context.Partial.Reason, cut ? note : "");
            test::DecodedTiff engine;
            test::DecodeTiffBytes(engine, bytes);
            EXPECT_FALSE(engine.aborted);
            EXPECT_EQ(engine.context.Partial.Reason, cut ? note : "");
        }
    }
}

// A BigTIFF file is refused with what it is.
TEST(TIFFGraphic, BigTiffIsRefusedAsSuch) {
    ZV_REQUIRE_TOOL("tiffcp");
    Fixtures& f = fixtures();
    ASSERT_FALSE(f.rgb.empty());
    const std::string big = f.dir.file("big.tif");
    ASSERT_EQ(test::RunTool({"tiffcp", "-8", f.rgb, big}), 0);
    TFileStream s(big, fmOpenRead);
    TTIFFGraphic g;
    try {
        g.LoadFromStream(s);
        ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot load image. The BigTIFF layout (version 43) is not supported for TIF/TIFF files.");
    }
}
