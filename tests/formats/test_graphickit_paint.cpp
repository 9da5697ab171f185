// Targa, PCX, Photo-CD and Photoshop picture classes: files made by ImageMagick and netpbm against
// their decodes, byte-built files for the layouts the tools do not write, and every prefix of each
// small file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "formats/GraphicKitFormats.h"
#include "formats/GraphicKitPaint.h"
#include "formats/PicColor.h"
#include "imageio/pxdetect.h"
#include "imageio/pxformatreg.h"
#include "platform/classes/streams.h"
#include "platform/graphics/picture.h"
#include "support_graphickit.h"
#include "testutil.h"
#include "platform/classes/bytereader.h"

namespace zv {
namespace {

using test::Bytes;

struct ToolCase {
    std::string command;  // %D is the test's folder
    std::string file;
    bool alpha;
    // Writes %D/ref.pam from %F; ImageMagick's decode when empty.
    std::string reference = {};
};

// Each command's file decodes as ImageMagick decodes it (within Tolerance), and small ones
// survive every cut.
template <class G>
void expectToolFilesDecode(const std::vector<ToolCase>& cases, const test::TempDir& dir, int tolerance = 0) {
    for (const ToolCase& c : cases) {
        const std::string cmd = test::inFolder(c.command, dir);
        SCOPED_TRACE(cmd);
        ASSERT_EQ(test::RunShell(cmd), 0);
        const std::string path = dir.file(c.file);
        TBitmap ref;
        if (c.reference.empty()) {
            ASSERT_TRUE(test::referenceRgba(path, dir.path(), ref));
        } else {
            std::string reference = test::inFolder(c.reference, dir);
            reference.replace(reference.find("%F"), 2, path);
            ASSERT_EQ(test::RunShell(reference), 0);
            ASSERT_TRUE(test::ReadPnm(dir.file("ref.pam"), ref));
        }
        const Bytes file = test::ReadFile(path);
        G g;
        ASSERT_NO_THROW(test::load(g, file));
        test::expectSamePixels(g, ref, c.alpha, tolerance);
        if (file.size() < 2500) test::everyPrefixIsSafe<G>(file);
    }
}

// ---- Targa

Bytes targaHeader(uint8_t type, uint8_t depth, int w, int h, uint8_t descriptor, uint8_t mapType = 0,
                  uint16_t mapLength = 0, uint8_t mapEntry = 0, uint8_t idLength = 0) {
    Bytes d = {idLength, mapType, type};
    test::Put16(d, 0);
    test::Put16(d, mapLength);
    d.push_back(mapEntry);
    test::Put32(d, 0);
    test::Put16(d, static_cast<uint32_t>(w));
    test::Put16(d, static_cast<uint32_t>(h));
    d.push_back(depth);
    d.push_back(descriptor);
    d.resize(d.size() + idLength, 'i');
    return d;
}

// ImageMagick 6 writes the rows of a Targa file from the top down but marks them as bottom-up, and
// reads them back unturned: tgatoppm, which keeps to the marks, is the reference.
TEST(TargaGraphic, FilesOfImageMagickAndNetpbmEqualTheirDecodes) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tgatoppm");
    ZV_REQUIRE_TOOL("pamtotga");
    test::TempDir dir;
    test::writeNoisePam(dir.file("rgb.pam"), 37, 9, false);
    test::writeNoisePam(dir.file("rgba.pam"), 37, 9, true);
    const std::string colour = "tgatoppm %F > %D/ref.pam 2>/dev/null";
    const std::string withAlpha =
        "tgatoppm -alphaout=%D/a.pgm %F > %D/c.ppm 2>/dev/null && "
        "pamstack -tupletype RGB_ALPHA %D/c.ppm %D/a.pgm > %D/ref.pam 2>/dev/null";
    const std::vector<ToolCase> cases = {
        {"convert %D/rgb.pam -compress RLE %D/a.tga", "a.tga", false, colour},
        {"convert %D/rgb.pam -compress None %D/a.tga", "a.tga", false, colour},
        {"convert %D/rgba.pam -compress RLE %D/a.tga", "a.tga", true, withAlpha},
        {"convert %D/rgb.pam -colorspace Gray -compress RLE %D/a.tga", "a.tga", false, colour},
        {"convert %D/rgb.pam -colors 7 -type Palette -compress None %D/a.tga", "a.tga", false, colour},
        {"convert %D/rgb.pam -colors 7 -type Palette -compress RLE %D/a.tga", "a.tga", false, colour},
        {"convert %D/rgb.pam ppm:- | pamtotga -rgb > %D/n.tga 2>/dev/null", "n.tga", false, colour},
        {"convert %D/rgb.pam ppm:- | pamtotga -rgb -norle > %D/n.tga 2>/dev/null", "n.tga", false, colour},
        {"convert %D/rgb.pam -colors 5 ppm:- | pamtotga -cmap > %D/n.tga 2>/dev/null", "n.tga", false, colour},
        {"convert %D/rgb.pam -colorspace Gray pgm:- | pamtotga > %D/n.tga 2>/dev/null", "n.tga", false, colour},
    };
    expectToolFilesDecode<TTargaGraphic>(cases, dir);
}

TEST(TargaGraphic, StoredLayoutsRowOrderAndPacketsAcrossRows) {
    // 3 x 2, top-down, run-length: one run of six pixels covers both rows, and the image ID of 20
    // bytes comes first.
    Bytes rle = targaHeader(10, 24, 3, 2, 0x20, 0, 0, 0, 20);
    rle.insert(rle.end(), {0x85, 10, 20, 30});
    TTargaGraphic g;
    test::load(g, rle);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(g.GetPixel(2, 1), RGB(30, 20, 10));
    test::everyPrefixIsSafe<TTargaGraphic>(rle);

    // 16-bit pixels stay 5-5-5 words; bottom-up, so the first stored row is the last scan line.
    Bytes words = targaHeader(2, 16, 2, 2, 0);
    for (uint16_t v : {0x7C00, 0x03E0, 0x001F, 0x1234}) test::Put16(words, v);
    TTargaGraphic w16;
    test::load(w16, words);
    EXPECT_EQ(w16.PixelFormat(), TPixelFormat::pf15bit);
    EXPECT_EQ(LoadLE16(w16.ScanLine(1)), 0x7C00);
    EXPECT_EQ(LoadLE16(w16.ScanLine(0) + 2), 0x1234);

    // A colour map of 15-bit entries, and a gray picture (whose stored map is passed over).
    Bytes mapped = targaHeader(1, 8, 2, 1, 0x20, 1, 2, 15);
    test::Put16(mapped, 0x7C00);
    test::Put16(mapped, 0x001F);
    mapped.insert(mapped.end(), {1, 0});
    TTargaGraphic m;
    test::load(m, mapped);
    EXPECT_EQ(m.GetPixel(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(m.GetPixel(1, 0), RGB(255, 0, 0));
    Bytes gray = targaHeader(3, 8, 2, 1, 0x20, 1, 1, 24);
    gray.insert(gray.end(), {1, 2, 3, 7, 200});
    TTargaGraphic gr;
    test::load(gr, gray);
    EXPECT_EQ(gr.GetPixel(1, 0), RGB(200, 200, 200));
}

TEST(TargaGraphic, RefusesWhatHoldsNoPicture) {
    TTargaGraphic g;
    // No image data at all.
    EXPECT_THROW(test::load(g, targaHeader(0, 24, 2, 2, 0)), EInvalidGraphic);
    // Raw rows the file does not hold: a short read before 16000 x 16000 pixels are allocated.
    Bytes raw = targaHeader(2, 24, 16000, 16000, 0);
    raw.resize(raw.size() + 100);
    EXPECT_THROW(test::load(g, raw), EReadError);
    Bytes packed = targaHeader(10, 24, 16000, 16000, 0);
    packed.resize(packed.size() + 100);
    EXPECT_THROW(test::load(g, packed), EInvalidGraphic);
    // A pixel size the colour manager has no layout for.
    Bytes odd = targaHeader(2, 12, 2, 2, 0);
    odd.resize(odd.size() + 16);
    EXPECT_THROW(test::load(g, odd), EColorConversionError);
    TBytesStream s(odd.data(), int64_t(odd.size()));
    EXPECT_FALSE(g.CanLoadStream(s));
}

TEST(TargaGraphic, WritesWhatItAndNetpbmReadBack) {
    const TBitmap noise = test::NoiseBitmap(19, 5, TPixelFormat::pf24bit, 7);
    TTargaGraphic g;
    g.Assign(noise);
    for (bool compressed : {true, false}) {
        SCOPED_TRACE(compressed);
        TMemoryStream out;
        g.SaveToStreamCompressed(out, compressed);
        const auto* b = out.Memory();
        EXPECT_EQ(b[2], compressed ? 10 : 2);
        EXPECT_EQ(LoadLE16(b + 5), 256);
        EXPECT_EQ(b[7], 24);
        EXPECT_EQ(b[16], 24);
        EXPECT_EQ(b[17], 32);
        if (!compressed) {
            EXPECT_EQ(out.GetSize(), 18 + 19 * 5 * 3);
        }
        TTargaGraphic back;
        out.SetPosition(0);
        back.LoadFromStream(out);
        test::expectSamePixels(back, noise, false);
        if (test::HaveTool("tgatoppm")) {
            test::TempDir dir;
            test::WriteFile(dir.file("w.tga"), Bytes(b, b + out.GetSize()));
            ASSERT_EQ(test::RunShell("tgatoppm " + dir.file("w.tga") + " > " + dir.file("w.ppm") + " 2>/dev/null"), 0);
            TBitmap ref;
            ASSERT_TRUE(test::ReadPnm(dir.file("w.ppm"), ref));
            test::expectSamePixels(noise, ref, false);
        }
    }
    // An 8-bit picture: type 9 and a map of 256 entries, those beyond the palette black.
    TTargaGraphic indexed;
    indexed.SetPixelFormat(TPixelFormat::pf8bit);
    indexed.SetPalette({TRGBQuad{1, 2, 3, 0}, TRGBQuad{250, 100, 50, 0}});
    indexed.SetSize(3, 2);
    indexed.ScanLine(1)[2] = 1;
    TMemoryStream out;
    indexed.SaveToStream(out);
    const auto* b = out.Memory();
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 9);
    EXPECT_EQ(b[16], 8);
    EXPECT_EQ(b[18 + 3], 250);
    EXPECT_EQ(b[18 + 6], 0);
    TTargaGraphic back;
    out.SetPosition(0);
    back.LoadFromStream(out);
    EXPECT_EQ(back.GetPixel(2, 1), RGB(50, 100, 250));
    EXPECT_EQ(back.GetPixel(0, 0), RGB(3, 2, 1));
}

// ---- PCX

Bytes pcxHeader(uint8_t bits, uint8_t planes, int w, int h, uint16_t bytesPerLine, uint8_t encoding = 1,
                uint8_t version = 5) {
    Bytes d(128, 0);
    d[0] = 10;
    d[1] = version;
    d[2] = encoding;
    d[3] = bits;
    d[8] = uint8_t(w - 1);
    d[9] = uint8_t((w - 1) >> 8);
    d[10] = uint8_t(h - 1);
    d[11] = uint8_t((h - 1) >> 8);
    d[65] = planes;
    d[66] = uint8_t(bytesPerLine);
    d[67] = uint8_t(bytesPerLine >> 8);
    return d;
}

// ImageMagick 6 reads the two colours of a 1-bit PCX the wrong way round: pcxtoppm is the
// reference.
TEST(PCXGraphic, FilesOfImageMagickAndNetpbmEqualTheirDecodes) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("ppmtopcx");
    ZV_REQUIRE_TOOL("pcxtoppm");
    test::TempDir dir;
    test::writeNoisePam(dir.file("rgb.pam"), 37, 9, false);
    const std::string reference = "pcxtoppm %F > %D/ref.pam 2>/dev/null";
    std::vector<ToolCase> cases = {
        {"convert %D/rgb.pam %D/a.pcx", "a.pcx", false, reference},
        {"convert %D/rgb.pam -colors 9 -type Palette %D/a.pcx", "a.pcx", false, reference},
        {"convert %D/rgb.pam -colorspace Gray %D/a.pcx", "a.pcx", false, reference},
    };
    const std::vector<std::pair<const char*, const char*>> netpbm = {
        {"-colors 16", "-planes 4"}, {"-colors 16", "-packed"}, {"-colors 4", "-packed"},
        {"-monochrome", "-packed"},  {"-colors 60", "-8bit"},   {"", "-24bit"},
    };
    for (auto [reduce, option] : netpbm)
        cases.push_back(
            {std::string("convert %D/rgb.pam ") + reduce + " ppm:- | ppmtopcx " + option + " > %D/n.pcx 2>/dev/null",
             "n.pcx", false, reference});
    expectToolFilesDecode<TPCXGraphic>(cases, dir);
}

TEST(PCXGraphic, PlanesPalettesAndRowsTheDataDoesNotReach) {
    // 16 colours in four 1-bit planes: the first pixel takes the top bit of each, plane 4 highest.
    Bytes ega = pcxHeader(1, 4, 8, 1, 1, 0);
    for (int i = 0; i < 16; ++i) {
        ega[16 + 3 * i] = uint8_t(i * 16);
        ega[17 + 3 * i] = 1;
        ega[18 + 3 * i] = 2;
    }
    ega.insert(ega.end(), {0x80, 0x00, 0x00, 0x80});
    TPCXGraphic g;
    test::load(g, ega);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(g.ScanLine(0)[0] >> 4, 9);
    EXPECT_EQ(g.GetPixel(0, 0), RGB(144, 1, 2));
    EXPECT_FALSE(g.Context.Incomplete());
    // A 256-colour picture without the palette mark takes gray levels when it says so.
    Bytes gray = pcxHeader(8, 1, 2, 1, 2, 0);
    gray[68] = 2;
    gray.insert(gray.end(), {7, 9});
    gray.resize(gray.size() + 769, 0);
    TPCXGraphic g8;
    test::load(g8, gray);
    EXPECT_EQ(g8.GetPixel(1, 0), RGB(9, 9, 9));
    // Raw data for one of three rows: the other two stay black, within the buffer.
    Bytes raw = pcxHeader(8, 3, 2, 3, 2, 0);
    raw.insert(raw.end(), {10, 11, 20, 21, 30, 31});
    TPCXGraphic rgb;
    test::load(rgb, raw);
    EXPECT_EQ(rgb.GetPixel(1, 0), RGB(11, 21, 31));
    EXPECT_EQ(rgb.GetPixel(1, 2), RGB(0, 0, 0));
    EXPECT_EQ(rgb.Context.Partial.Text(), "truncated in the pixel data at byte " + std::to_string(raw.size()));
    // Run-length rows that end inside the data say so too.
    Bytes runs = pcxHeader(8, 1, 4, 2, 4, 1);
    runs.insert(runs.end(), {0xC4, 5, 0xC2, 6});
    runs.resize(runs.size() + 769, 0);
    TPCXGraphic cutRuns;
    test::load(cutRuns, runs);
    EXPECT_EQ(cutRuns.Context.Partial.Text(), "truncated in the pixel data at byte 132");
    test::everyPrefixIsSafe<TPCXGraphic>(raw);
    test::everyPrefixIsSafe<TPCXGraphic>(ega);
    // A screen capture (first byte 205) loads and is recognised; 12 is neither.
    raw[0] = 205;
    TPCXGraphic scr;
    test::load(scr, raw);
    EXPECT_EQ(scr.GetPixel(0, 0), RGB(10, 20, 30));
    TBytesStream s(raw.data(), int64_t(raw.size()));
    EXPECT_TRUE(scr.CanLoadStream(s));
    raw[0] = 12;
    TBytesStream s12(raw.data(), int64_t(raw.size()));
    EXPECT_FALSE(scr.CanLoadStream(s12));
}

// The engine's content detection and the class take a PCX header by the same test.
TEST(PCXGraphic, TheEngineAndTheClassRecogniseTheSameHeaders) {
    struct Case {
        uint8_t manufacturer, version, encoding;
        bool pcx;
    };
    const Case cases[] = {{10, 5, 1, true},  {10, 0, 0, true},  {10, 1, 1, true},  {10, 4, 1, true},
                          {205, 3, 1, true}, {10, 6, 1, false}, {10, 5, 2, false}, {12, 5, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.manufacturer) << " " << int(c.version) << " " << int(c.encoding));
        Bytes file = pcxHeader(8, 3, 2, 3, 2, c.encoding);
        file[0] = c.manufacturer;
        file[1] = c.version;
        file.resize(file.size() + 64, 0);
        TBytesStream s(file.data(), int64_t(file.size()));
        EXPECT_EQ(TPCXGraphic().CanLoadStream(s), c.pcx);
        EXPECT_EQ(s.GetPosition(), 0);
        EXPECT_EQ(FindStreamFormat(s) == ioPCX, c.pcx);
    }
}

TEST(PCXGraphic, RefusesHeadersThatDescribeNoPicture) {
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    Bytes other = pcxHeader(8, 1, 2, 2, 2);
    other[0] = 12;
    Bytes backwards = pcxHeader(8, 1, 2, 2, 2);
    backwards[4] = 5;  // XMin 5, XMax 1
    const char* invalid = "Cannot load image. Invalid or unexpected PCX image format.";
    const char* color = "Invalid color format in PCX file.";
    std::vector<Case> cases = {
        {"another first byte", other, invalid},
        {"XMax below XMin", backwards, invalid},
        {"rows shorter than their pixels", pcxHeader(8, 1, 9, 2, 8), invalid},
        {"two planes of one bit", pcxHeader(1, 2, 8, 2, 1), color},
        {"a huge picture in a few bytes", pcxHeader(8, 3, 65535, 4000, 65535), invalid},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.file.resize(c.file.size() + 40, 0xC1);
        TPCXGraphic g;
        try {
            test::load(g, c.file);
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// ---- Photo-CD

// An image pack of the loaded resolution: header sectors, then the rows from sector 96 (5 for an
// overview pack). Luma is Luma(x, y), chroma Chroma(x, plane) on every row.
template <class F, class C>
Bytes pcdFile(uint8_t rotate, bool overview, F luma, C chroma) {
    const int w = 768, h = 512;
    const size_t start = size_t(overview ? 5 : 96) * 2048;
    Bytes d(start, 0);
    if (overview)
        std::memcpy(d.data(), "PCD_OPA", 7);
    else
        std::memcpy(d.data() + 2048, "PCD_IPI", 7);
    d[3586] = rotate;
    for (int y = 0; y < h; y += 2) {
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < w; ++x) d.push_back(luma(x, y + r));
        for (int plane = 0; plane < 2; ++plane)
            for (int x = 0; x < w / 2; ++x) d.push_back(chroma(x, plane));
    }
    return d;
}

// The same with neutral chroma (no colour), so pixels are gray.
template <class F>
Bytes pcdFile(uint8_t rotate, bool overview, F luma) {
    return pcdFile(rotate, overview, luma, [](int, int plane) { return uint8_t(plane == 0 ? 156 : 137); });
}

TEST(PCDGraphic, PlanesTurnsAndOverviewPacks) {
    auto luma = [](int x, int y) { return uint8_t(x == 0 && y == 0 ? 200 : x == 767 && y == 1 ? 100 : 50); };
    struct Case {
        uint8_t rotate;
        bool overview;
        int width;
        // Where the stored pixels (0, 0) and (767, 1) land.
        int x0, y0, x1, y1;
    };
    const Case cases[] = {
        {0, false, 768, 0, 0, 767, 1},
        {1, false, 512, 0, 767, 1, 0},
        {3, false, 512, 511, 0, 510, 767},
        {0, true, 768, 0, 0, 767, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.rotate) + (c.overview ? 10 : 0));
        TPCDGraphic g;
        const Bytes file = pcdFile(c.rotate, c.overview, luma);
        TBytesStream s(file.data(), int64_t(file.size()));
        EXPECT_TRUE(g.CanLoadStream(s));
        test::load(g, file);
        EXPECT_EQ(g.Width(), c.width);
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
        EXPECT_EQ(g.GetPixel(c.x0, c.y0), RGB(200, 200, 200));
        EXPECT_EQ(g.GetPixel(c.x1, c.y1), RGB(100, 100, 100));
        EXPECT_EQ(g.ImageProperties.Overview, c.overview);
    }
}

TEST(PCDGraphic, ChromaIsDoubledBeforeTheConversion) {
    // Chroma columns alternate between two values: a pixel between two of them takes their mean.
    const Bytes file = pcdFile(
        0, false, [](int, int) { return uint8_t(120); },
        [](int x, int plane) { return uint8_t(plane == 0 ? (x % 2 ? 180 : 140) : (x % 2 ? 100 : 150)); });
    TPCDGraphic g;
    test::load(g, file);
    TColorManager cm;
    cm.SetSourceColorScheme(csPhotoYCC);
    cm.SetTargetColorScheme(csBGR);
    const float weights[3] = {0.2125f, 0.7154f, 0.0721f};
    cm.SetYCbCrParameters(weights, 2, 2);
    auto expected = [&](uint8_t c1, uint8_t c2) {
        const uint8_t ycc[3] = {120, c1, c2};
        uint8_t bgr[3];
        cm.ConvertRow(ycc, bgr, 1);
        return RGB(bgr[2], bgr[1], bgr[0]);
    };
    EXPECT_EQ(g.GetPixel(0, 5), expected(140, 150));
    EXPECT_EQ(g.GetPixel(1, 5), expected(160, 125));
    EXPECT_EQ(g.GetPixel(2, 5), expected(180, 100));
}

TEST(PCDGraphic, ImageMagicksPacksDecodeAsItDecodesThem) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    // Saturated patches: chroma far from neutral shows how strongly it is scaled. Inside each
    // patch, away from the edges where the two decoders double chroma differently, the colours
    // agree within rounding.
    ASSERT_EQ(test::RunShell("convert -size 768x512 xc:gray50 -fill 'rgb(200,40,40)' -draw 'rectangle 0,0 255,255' "
                             "-fill 'rgb(40,180,60)' -draw 'rectangle 256,0 511,255' -fill 'rgb(30,60,200)' -draw "
                             "'rectangle 512,0 767,255' -fill 'rgb(230,220,90)' -draw 'rectangle 0,256 255,511' "
                             "-fill 'rgb(250,250,250)' -draw 'rectangle 256,256 511,511' -fill 'rgb(20,20,20)' "
                             "-draw 'rectangle 512,256 767,511' PCD:" +
                             dir.file("patches.pcd")),
              0);
    ASSERT_EQ(
        test::RunShell("convert " + dir.file("patches.pcd") + " -colorspace sRGB -depth 8 " + dir.file("patches.pam")),
        0);
    TBitmap patchesRef;
    ASSERT_TRUE(test::ReadPnm(dir.file("patches.pam"), patchesRef));
    TPCDGraphic patches;
    test::load(patches, test::ReadFile(dir.file("patches.pcd")));
    ASSERT_EQ(patches.Width(), 768);
    ASSERT_EQ(patches.Height(), 512);
    int worst = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 768; ++x) {
            if (x % 256 < 8 || x % 256 > 247 || y % 256 < 8 || y % 256 > 247) continue;
            const TColor a = patches.GetPixel(x, y), b = patchesRef.GetPixel(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
        }
    EXPECT_LE(worst, 2);

    // A smooth picture, chroma stored at half the size: every pixel agrees closely. (ImageMagick
    // hands the samples over as they are stored unless told to make them RGB.)
    ASSERT_EQ(
        test::RunShell("convert -size 768x512 gradient:'#ff3010'-'#1040e0' \\( -size 768x512 gradient:white-black "
                       "-rotate 90 -resize 768x512! \\) -compose multiply -composite " +
                       dir.file("a.pcd")),
        0);
    ASSERT_EQ(test::RunShell("convert " + dir.file("a.pcd") + " -colorspace sRGB -depth 8 " + dir.file("ref.pam")), 0);
    TBitmap ref;
    ASSERT_TRUE(test::ReadPnm(dir.file("ref.pam"), ref));
    TPCDGraphic g;
    const Bytes file = test::ReadFile(dir.file("a.pcd"));
    test::load(g, file);
    test::expectSamePixels(g, ref, false, 4);
}

TEST(PCDGraphic, RefusesWhatIsNotAPackAndSurvivesCuts) {
    Bytes file = pcdFile(0, false, [](int x, int y) { return uint8_t(x + y); });
    try {
        TPCDGraphic g;
        Bytes other = file;
        other[2048] = 'X';
        test::load(g, other);
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected PCD image format.");
    }
    TPCDGraphic g;
    EXPECT_THROW(test::load(g, Bytes(file.begin(), file.end() - 1)), EReadError);
    // The header in small steps, the rows in large ones.
    test::everyPrefixIsSafe<TPCDGraphic>(Bytes(file.begin(), file.begin() + 6200), 31);
    test::everyPrefixIsSafe<TPCDGraphic>(file, 40961);
}

// The corrections of one resolution as a Photo-CD pack stores them: its tables (each code a string
// of bits and its key), then rows of codes, each after a sync header naming its plane and row.
struct PcdRow {
    uint32_t plane, row;
    std::vector<int> codes;  // indices into the table
};

struct PcdBits {
    Bytes bytes;
    int used = 8;
    void put(const std::string& bits) {
        for (char b : bits) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if (b == '1') bytes.back() |= uint8_t(0x80 >> used);
            ++used;
        }
    }
    void align() { used = 8; }
};

// "0" adds 0, "10" 10, "110" takes 6 away (key 250), "1110" adds 100.
const std::pair<const char*, uint8_t> kPcdCodes[] = {{"0", 0}, {"10", 10}, {"110", 250}, {"1110", 100}};

// Each table may carry unused entries after the four (16-bit codes that begin with 1111, which no
// row holds), so that tables of several lengths can be laid out.
Bytes pcdCorrections(int tables, const std::vector<PcdRow>& rows, uint32_t endRow, int unusedEntries = 0) {
    Bytes d;
    for (int t = 0; t < tables; ++t) {
        d.push_back(uint8_t(std::size(kPcdCodes) + size_t(unusedEntries) - 1));
        for (auto [bits, key] : kPcdCodes) {
            const size_t n = std::strlen(bits);
            uint32_t code = 0;
            for (size_t i = 0; i < n; ++i) code |= uint32_t(bits[i] == '1') << (15 - i);
            d.insert(d.end(), {uint8_t(n - 1), uint8_t(code >> 8), uint8_t(code), key});
        }
        for (int e = 0; e < unusedEntries; ++e) d.insert(d.end(), {15, 0xF0, uint8_t(e), 1});
    }
    PcdBits b;
    b.bytes.assign(8, 0);  // what lies before the first sync header is skipped
    auto header = [&](uint32_t plane, uint32_t row) {
        b.align();
        b.bytes.insert(b.bytes.end(),
                       {0xFF, 0xFF, 0xFE, uint8_t((plane << 6) | (row >> 7)), uint8_t((row & 0x7F) << 1)});
    };
    for (const PcdRow& r : rows) {
        header(r.plane, r.row);
        for (int c : r.codes) b.put(kPcdCodes[c].first);
    }
    header(0, endRow);
    b.bytes.resize(b.bytes.size() + 8, 0);
    d.insert(d.end(), b.bytes.begin(), b.bytes.end());
    return d;
}

// Pads d with zeros to the start of sector n.
void toSector(Bytes& d, size_t n) {
    ASSERT_LE(d.size(), n * 2048);
    d.resize(n * 2048, 0);
}

// Resolutions 3 to 5: the base planes doubled and corrected by the codes of each higher
// resolution, with the keys' signed deltas clamped; codes of a plane without a table, of a row
// outside the planes or past a row's end change nothing; chroma stays at half size until the
// conversion; plane 1 aborts and a cut in the codes is a read error.
TEST(PCDGraphic, HigherResolutionsAddTheirCorrections) {
    // Luma 3 above, 252 below; neutral chroma.
    Bytes file = pcdFile(0, false, [](int, int y) { return uint8_t(y < 256 ? 3 : 252); });
    ASSERT_EQ(file.size(), size_t(384) * 2048);
    toSector(file, 388);
    const Bytes res3 = pcdCorrections(1,
                                      {{0, 0, {2, 1}},        // 3 - 6 is 0, 3 + 10 is 13
                                       {2, 4, {3, 3}},        // chroma at this resolution has no table: skipped
                                       {0, 5000, {3, 3}},     // a row outside the planes
                                       {0, 1023, {1, 2, 3}},  // 252 + 10 is 255, 252 - 6 is 246, 252 + 100 is 255
                                       {0, 300, std::vector<int>(1540, 1)}},  // four codes past the row's end
                                      1024);
    file.insert(file.end(), res3.begin(), res3.end());
    // The first block of codes ends in sector 389; the next resolution starts 12 sectors after.
    toSector(file, 401);
    const Bytes res4 = pcdCorrections(3, {{0, 0, {3}}, {2, 2, {0, 0, 0, 1}}, {3, 2047, {2}}}, 2048);
    file.insert(file.end(), res4.begin(), res4.end());
    toSector(file, 404);

    TColorManager cm;
    cm.SetSourceColorScheme(csPhotoYCC);
    cm.SetTargetColorScheme(csBGR);
    const float weights[3] = {0.2125f, 0.7154f, 0.0721f};
    cm.SetYCbCrParameters(weights, 2, 2);
    auto color = [&](uint8_t y, uint8_t c1 = 156, uint8_t c2 = 137) {
        const uint8_t ycc[3] = {y, c1, c2};
        uint8_t bgr[3];
        cm.ConvertRow(ycc, bgr, 1);
        return RGB(bgr[2], bgr[1], bgr[0]);
    };
    struct Case {
        uint32_t resolution;
        int width, height;
        std::vector<std::tuple<int, int, TColor>> pixels;
    };
    const Case cases[] = {
        {3,
         1536,
         1024,
         {{0, 0, color(0)},
          {1, 0, color(13)},
          {2, 0, color(3)},
          {0, 1023, color(255)},
          {1, 1023, color(246)},
          {2, 1023, color(255)},
          {3, 1023, color(252)},
          {1535, 300, color(13)},
          {0, 301, color(3)},
          {0, 2, color(3)}}},
        {4,
         3072,
         2048,
         {{0, 0, color(100)},
          {2, 0, color(13)},
          {4, 0, color(3)},
          {6, 2, color(3, 166)},
          {0, 2046, color(255, 156, 131)}}},
        {5, 6144, 4096, {{0, 0, color(100)}, {12, 4, color(3, 166)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        TPCDGraphic g;
        TBytesStream s(file.data(), int64_t(file.size()));
        g.LoadResolution(s, c.resolution);
        ASSERT_EQ(g.Width(), c.width);
        ASSERT_EQ(g.Height(), c.height);
        for (auto [x, y, want] : c.pixels) EXPECT_EQ(g.GetPixel(x, y), want) << x << "," << y;
    }
    {
        TPCDGraphic g;
        TBytesStream s(file.data(), int64_t(file.size()));
        ASSERT_TRUE(g.ReadImageProperties(s, 4));
        EXPECT_EQ(g.ImageProperties.Width, 3072u);
        EXPECT_EQ(g.ImageProperties.Compression, cmPhotoCDHuffman);
    }
    // Plane 1 is no plane: the load is aborted.
    Bytes aborted(file.begin(), file.begin() + 388 * 2048);
    const Bytes plane1 = pcdCorrections(1, {{1, 3, {1}}}, 1024);
    aborted.insert(aborted.end(), plane1.begin(), plane1.end());
    toSector(aborted, 390);
    TPCDGraphic a;
    TBytesStream as(aborted.data(), int64_t(aborted.size()));
    EXPECT_THROW(a.LoadResolution(as, 3), EAbort);
    // Codes cut short.
    TPCDGraphic cut;
    TBytesStream cs(file.data(), int64_t(388 * 2048 + 100));
    EXPECT_THROW(cut.LoadResolution(cs, 3), EReadError);
}

// The corrections of pcdCorrections, with rows of "10" codes from row FillFrom on (at most
// RowCodes to a row) that make them Size bytes long.
Bytes pcdCorrectionsOfSize(int tables, std::vector<PcdRow> rows, uint32_t endRow, int unusedEntries, uint32_t fillFrom,
                           size_t rowCodes, size_t size) {
    size_t missing = size - pcdCorrections(tables, rows, endRow, unusedEntries).size();
    for (uint32_t row = fillFrom; missing > 5; ++row) {
        // A row costs its five-byte header and a byte for every four codes.
        size_t codes = std::min(rowCodes, (missing - 5) * 4);
        // What is left for the next row must hold its header.
        if (const size_t rest = missing - 5 - codes / 4; rest > 0 && rest <= 5) codes -= 32;
        rows.push_back({0, row, std::vector<int>(codes, 1)});
        missing -= 5 + codes / 4;
    }
    Bytes d = pcdCorrections(tables, rows, endRow, unusedEntries);
    EXPECT_EQ(d.size(), size);
    return d;
}

// A resolution's tables and codes are read in the pack's sectors from the sector the tables start
// in: where its codes end, the next resolution starts 12 sectors after the last one read. Packs
// laid out so, with tables of several lengths, decode as ImageMagick decodes them: the tables and
// codes of resolution 3 cross a sector boundary that the codes alone do not, and the codes of
// resolution 4 end within a table's length of the end of the pack, which is padded to its sector.
TEST(PCDGraphic, ResolutionsAreReadInTheSectorsOfTheirTables) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    auto sectors = [](size_t bytes) { return (bytes + 2047) / 2048; };
    // Smooth luma, neutral chroma.
    const Bytes base = pcdFile(0, false, [](int x, int y) { return uint8_t(60 + (x + y) / 16); });
    for (int unused : {0, 120, 250}) {
        SCOPED_TRACE(unused);
        const size_t table = 1 + 4 * (4 + size_t(unused));
        Bytes file = base;
        toSector(file, 388);
        const Bytes res3 = pcdCorrectionsOfSize(1, {{0, 300, std::vector<int>(1536, 2)}}, 1024, unused, 400, 1536,
                                                2048 + table / 2 + 8);
        ASSERT_LT(res3.size(), table + 2048);
        file.insert(file.end(), res3.begin(), res3.end());
        const size_t res4At = 388 + sectors(res3.size()) + 12;
        toSector(file, res4At);
        const Bytes res4 = pcdCorrectionsOfSize(3, {{0, 900, std::vector<int>(400, 3)}, {0, 1500, {2, 2}}}, 2048,
                                                unused, 1000, 3072, 2 * 2048 - 40);
        file.insert(file.end(), res4.begin(), res4.end());
        toSector(file, res4At + 2);
        const std::string path = dir.file("a.pcd");
        test::WriteFile(path, std::string(file.begin(), file.end()));

        TPCDGraphic three, four;
        for (uint32_t resolution : {3u, 4u}) {
            SCOPED_TRACE(resolution);
            const std::string ref = dir.file("ref.pam");
            ASSERT_EQ(test::RunShell("convert '" + path + "[" + std::to_string(resolution + 1) +
                                     "]' -colorspace sRGB -depth 8 " + ref),
                      0);
            TBitmap expected;
            ASSERT_TRUE(test::ReadPnm(ref, expected));
            TPCDGraphic g;
            TBytesStream s(file.data(), int64_t(file.size()));
            g.LoadResolution(s, resolution);
            // The two decoders double the resolution below differently, which shows at the steps
            // of its corrections (whole rows here: ImageMagick loses narrower ones on the way).
            test::expectSamePixels(g, expected, false, resolution == 3 ? 2 : 8);
            if (resolution == 3) three.Assign(g);
            if (resolution == 4) four.Assign(g);
        }
        // The correction of resolution 3's row 300 is a step of 6, below the tolerance at resolution 4
        // (where ImageMagick's doubling loses it): it stays at row 600, and the rows beside take half.
        for (int x : {10, 700}) {
            SCOPED_TRACE(x);
            const TColor above = three.GetPixel(x / 2, 299), row = three.GetPixel(x / 2, 300);
            ASSERT_NE(above, row);
            EXPECT_EQ(four.GetPixel(x, 600), row);
            for (int y : {599, 601}) {
                const int got = GetRValue(four.GetPixel(x, y));
                EXPECT_LT(got, int(GetRValue(above))) << y;
                EXPECT_GT(got, int(GetRValue(row))) << y;
            }
        }
        // Resolution 5 doubles resolution 4, read alike.
        if (unused != 250) continue;
        TPCDGraphic five;
        TBytesStream s5(file.data(), int64_t(file.size()));
        five.LoadResolution(s5, 5);
        for (auto [x, y] : {std::pair{10, 900}, {300, 1000}, {8, 1001}})
            EXPECT_EQ(five.GetPixel(2 * x, 2 * y), four.GetPixel(x, y)) << x << "," << y;
    }
}

// ---- Photoshop

// A document of the channels' planes (each Width x Height samples of Depth bits, big-endian
// rows), raw or PackBits (literal runs of up to 128 bytes).
Bytes psdFile(uint16_t mode, uint16_t depth, int w, int h, const std::vector<Bytes>& planes, bool packBits,
              const Bytes& colorData = {}, const char* signature = "8BPS") {
    Bytes d(signature, signature + 4);
    auto be16 = [&](uint32_t v) { d.insert(d.end(), {uint8_t(v >> 8), uint8_t(v)}); };
    auto be32 = [&](uint32_t v) {
        be16(v >> 16);
        be16(v & 0xFFFF);
    };
    be16(1);
    d.resize(12, 0);
    be16(static_cast<uint32_t>(planes.size()));
    be32(static_cast<uint32_t>(h));
    be32(static_cast<uint32_t>(w));
    be16(depth);
    be16(mode);
    be32(static_cast<uint32_t>(colorData.size()));
    d.insert(d.end(), colorData.begin(), colorData.end());
    be32(4);
    be32(0x38424D21);  // a resource section of four bytes
    be32(0);
    be16(packBits ? 1 : 0);
    const size_t rowBytes = (size_t(w) * depth + 7) / 8;
    std::vector<Bytes> rows;
    for (const Bytes& plane : planes)
        for (int y = 0; y < h; ++y) {
            Bytes row(plane.begin() + std::ptrdiff_t(y * rowBytes), plane.begin() + std::ptrdiff_t((y + 1) * rowBytes));
            if (packBits) {
                Bytes packed;
                for (size_t at = 0; at < row.size(); at += 128) {
                    const size_t n = std::min<size_t>(128, row.size() - at);
                    packed.push_back(uint8_t(n - 1));
                    packed.insert(packed.end(), row.begin() + std::ptrdiff_t(at), row.begin() + std::ptrdiff_t(at + n));
                }
                row = packed;
                be16(static_cast<uint32_t>(row.size()));
            }
            rows.push_back(row);
        }
    for (const Bytes& row : rows) d.insert(d.end(), row.begin(), row.end());
    return d;
}

// ImageMagick 6 takes white out of the colours of a document with transparency when it reads one
// back, though it did not put white in when it wrote it, and it cannot read the indexed documents
// it writes: colour documents are checked against the pixels written, CMYK ones against
// ImageMagick's decode, indexed ones byte by byte below.
TEST(PSDGraphic, FilesOfImageMagickEqualTheirDecodes) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    test::writeNoisePam(dir.file("rgb.pam"), 37, 9, false);
    test::writeNoisePam(dir.file("rgba.pam"), 37, 9, true);
    const std::string written = "cp %D/%S %D/ref.pam && true %F";
    const std::string decoded = "convert %F[0] -colorspace sRGB -depth 8 %D/ref.pam";
    std::vector<ToolCase> cases;
    for (const char* compress : {"RLE", "None"}) {
        const std::string out = std::string(" -compress ") + compress + " %D/a.psd";
        const std::vector<std::pair<std::string, std::string>> modes = {
            {"rgb.pam", written},
            {"rgba.pam", written},
            {"rgb.pam -depth 16", written},
            {"rgba.pam -depth 16", written},
            {"rgb.pam -colorspace Gray", decoded},
            {"rgb.pam -colorspace Gray -depth 16", decoded},
            {"rgb.pam -monochrome -depth 1", decoded},
            {"rgb.pam -colorspace CMYK", decoded},
            {"rgb.pam -colorspace CMYK -depth 16", decoded},
        };
        for (const auto& [mode, reference] : modes) {
            std::string ref = reference;
            if (const size_t at = ref.find("%S"); at != std::string::npos)
                ref.replace(at, 2, mode.substr(0, mode.find(' ')));
            cases.push_back({"convert %D/" + mode + out, "a.psd", mode.find("rgba") == 0, ref});
        }
    }
    expectToolFilesDecode<TPSDGraphic>(cases, dir, 1);
}

TEST(PSDGraphic, ModesBuiltByteByByte) {
    const int w = 3, h = 2;
    auto plane = [&](uint8_t v) { return Bytes(size_t(w * h), v); };
    // CMYK stores the ink left out: 255 in every channel is white, 0 black.
    TPSDGraphic g;
    test::load(g, psdFile(4, 8, w, h, {plane(255), plane(255), plane(255), plane(255)}, true));
    EXPECT_EQ(g.GetPixel(2, 1), clWhite);
    test::load(g, psdFile(4, 8, w, h, {plane(0), plane(0), plane(0), plane(0)}, false));
    EXPECT_EQ(g.GetPixel(2, 1), clBlack);
    // Lab: L in bytes, a and b offset by 128.
    test::load(g, psdFile(9, 8, w, h, {plane(255), plane(128), plane(128)}, true));
    EXPECT_EQ(g.GetPixel(0, 0), clWhite);
    // Five channels of RGB: the fourth is alpha, the fifth is read past.
    test::load(g, psdFile(3, 8, w, h, {plane(10), plane(20), plane(30), plane(40), plane(50)}, true));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(g.GetPixel(1, 1), RGB(10, 20, 30));
    EXPECT_EQ(g.GetAlpha(1, 1), 40);
    // A colour table of more than 768 bytes: its red, green and blue thirds of 256 entries.
    Bytes table(800, 0);
    table[5] = 90;
    table[256 + 5] = 91;
    table[512 + 5] = 92;
    test::load(g, psdFile(2, 8, w, h, {plane(5)}, false, table));
    EXPECT_EQ(g.GetPixel(0, 1), RGB(90, 91, 92));
    // A bitmap: a set bit is black (entry 0 of the palette is white).
    test::load(g, psdFile(0, 1, w, h, {Bytes{0x40, 0x00}}, true));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(g.GetPixel(1, 0), clBlack);
    EXPECT_EQ(g.GetPixel(0, 0), clWhite);
    const Bytes wide(size_t(2 * w * h), 9);
    test::everyPrefixIsSafe<TPSDGraphic>(psdFile(3, 16, w, h, {wide, wide, wide, wide}, true));
    test::everyPrefixIsSafe<TPSDGraphic>(psdFile(2, 8, w, h, {plane(5)}, true, table));
}

// A multichannel document shows its first three channels as red, green and blue, as ImageMagick
// shows it; the channels after them are neither alpha nor ink.
TEST(PSDGraphic, MultichannelShowsItsFirstThreeChannels) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const int w = 37, h = 9;
    for (int channels : {3, 4, 5})
        for (bool packBits : {false, true}) {
            SCOPED_TRACE(std::to_string(channels) + (packBits ? " PackBits" : " raw"));
            std::vector<Bytes> planes;
            for (int c = 0; c < channels; ++c) {
                Bytes plane;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) plane.push_back(uint8_t(c * 70 + x * 6 + y * 3 + (c == 3 ? 0 : 150)));
                planes.push_back(plane);
            }
            const Bytes file = psdFile(7, 8, w, h, planes, packBits);
            // ImageMagick takes no resource section as short as the one psdFile writes.
            Bytes withoutResources = file;
            withoutResources.erase(withoutResources.begin() + 30, withoutResources.begin() + 38);
            withoutResources.insert(withoutResources.begin() + 30, 4, 0);
            test::WriteFile(dir.file("m.psd"), withoutResources);
            ASSERT_EQ(test::RunShell("convert " + dir.file("m.psd") + " -depth 8 " + dir.file("ref.ppm")), 0);
            TBitmap ref;
            ASSERT_TRUE(test::ReadPnm(dir.file("ref.ppm"), ref));
            TPSDGraphic g;
            test::load(g, file);
            EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
            test::expectSamePixels(g, ref, false);
        }
}

TEST(PSDGraphic, RefusesWhatItCannotShow) {
    const Bytes one(6, 7);
    struct Case {
        const char* what;
        Bytes file;
        const char* message;
    };
    const char* invalid = "Cannot load image. Invalid or unexpected PSD or PDD image format.";
    const char* color = "Invalid color format in PSD or PDD file.";
    // Rows of 16000 pixels that a table of a few bytes cannot hold, and 16000 x 16000 pixels whose
    // table the file does not hold.
    Bytes wide = psdFile(1, 8, 3, 2, {one}, true);
    wide[20] = 0x3E;
    wide[21] = 0x80;
    Bytes huge = wide;
    huge[16] = 0x3E;
    huge[17] = 0x80;
    const std::vector<Case> cases = {
        {"mode 5", psdFile(5, 8, 3, 2, {one}, false), invalid},
        {"mode 6", psdFile(6, 8, 3, 2, {one}, false), invalid},
        {"mode 10", psdFile(10, 8, 3, 2, {one}, false), invalid},
        {"a signature in lower case", psdFile(1, 8, 3, 2, {one}, false, {}, "8bps"), invalid},
        {"RGB of two channels", psdFile(3, 8, 3, 2, {one, one}, false), color},
        {"CMYK of three channels", psdFile(4, 8, 3, 2, {one, one, one}, false), color},
        {"RGB of 4 bits", psdFile(3, 4, 4, 2, {Bytes(4, 0), Bytes(4, 0), Bytes(4, 0)}, false), color},
        {"rows longer than their packed bytes", wide, invalid},
        {"a table longer than the file", huge, "Stream read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPSDGraphic g;
        try {
            test::load(g, c.file);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The probe takes the signature as the format writes it, as the load does, and only version 1.
    Bytes lower = psdFile(1, 8, 3, 2, {one}, false, {}, "8bps");
    TBytesStream s(lower.data(), int64_t(lower.size()));
    TPSDGraphic g;
    EXPECT_FALSE(g.CanLoadStream(s));
    Bytes upper = psdFile(1, 8, 3, 2, {one}, false);
    TBytesStream s1(upper.data(), int64_t(upper.size()));
    EXPECT_TRUE(g.CanLoadStream(s1));
    upper[5] = 2;
    TBytesStream s2(upper.data(), int64_t(upper.size()));
    EXPECT_FALSE(g.CanLoadStream(s2));
}

TEST(GraphicKitPaint, TheRegistryPicksTheClassByExtension) {
    StartGraphicKit();
    const std::pair<const char*, const char*> outcome[] = {
        {"tga", "TTargaGraphic"}, {"WIN", "TTargaGraphic"}, {"vst", "TTargaGraphic"}, {"vda", "TTargaGraphic"},
        {"icb", "TTargaGraphic"}, {"pcx", "TPCXGraphic"},   {"PCC", "TPCXGraphic"},   {"scr", "TPCXGraphic"},
        {"pcd", "TPCDGraphic"},   {"psd", "TPSDGraphic"},   {"PDD", "TPSDGraphic"}};
    for (auto [ext, cls] : outcome) {
        auto g = CreateGraphicForExtension(ext);
        ASSERT_TRUE(g) << ext;
        EXPECT_STREQ(g->ClassName(), cls);
    }
    const TFileFormatList& list = GraphicKitFileFormats();
    const int32_t tga = list.FindExtension("TGA");
    ASSERT_GE(tga, 0);
    EXPECT_EQ(list.ExtensionList()[size_t(tga)]->ClassEntry->Description, "Truevision images");
    EXPECT_EQ(list.ExtensionList()[size_t(tga)]->ClassEntry->Count, 5u);
}

}  // namespace
}  // namespace zv
