// SGI, Autodesk, Paint Shop Pro, RLA and CUT picture classes: files made by ImageMagick and netpbm
// against their decodes, byte-built files for the rest, and every prefix of each small file.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

#include "formats/GraphicKitFormats.h"
#include "formats/GraphicKitRaster.h"
#include "platform/classes/streams.h"
#include "platform/graphics/picture.h"
#include "support_graphickit.h"
#include "support_psp.h"
#include "testutil.h"

namespace zv {
namespace {

using test::autodeskFile;
using test::Bytes;
using test::everyPrefixIsSafe;
using test::expectSamePixels;
using test::load;
using test::referenceRgba;
using test::rlaFile;
using test::writeNoisePam;

// The format tests take a picture file, made by a converter or built byte by byte, load it into
// one graphic class and compare pixels, palette, pixel format and image properties with values
// known beforehand. Damage has two outcomes: a file cut in its pixel data still loads with the
// rows it has and notes the byte in Context.Partial, while a header or channel layout the class
// cannot serve raises EInvalidGraphic. Loading straight into a class needs no setup, but the tests
// that let an extension choose the class call StartGraphicKit first.
TEST(SGIGraphic, FilesOfImageMagickAndNetpbmEqualTheirDecodes) {
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    writeNoisePam(dir.file("rgb.pam"), 23, 9, false);
    writeNoisePam(dir.file("rgba.pam"), 23, 9, true);
    // inFolder puts the test folder in place of %D. The alpha flag goes on to expectSamePixels and
    // is true only for the command that starts from the RGBA noise.
    struct Case {
        const char* command;
        bool alpha;
    };
    std::vector<Case> cases = {
        {"convert %D/rgb.pam -compress RLE %D/out.sgi", false},
        {"convert %D/rgb.pam -compress None %D/out.sgi", false},
        {"convert %D/rgb.pam -depth 16 -compress RLE %D/out.sgi", false},
        {"convert %D/rgba.pam -compress RLE %D/out.sgi", true},
        {"convert %D/rgb.pam -colorspace Gray -compress RLE %D/out.sgi", false},
        {"convert %D/rgb.pam -colorspace Gray -depth 16 -compress None %D/out.sgi", false},
    };
    // These two cases are a bonus where netpbm is installed; a missing pnmtosgi leaves the six
    // convert cases to run.
    if (test::HaveTool("pnmtosgi")) {
        cases.push_back({"convert %D/rgb.pam ppm:- | pnmtosgi -rle > %D/out.sgi", false});
        cases.push_back({"convert %D/rgb.pam ppm:- | pnmtosgi -verbatim > %D/out.sgi", false});
    }
    for (const Case& c : cases) {
        const std::string cmd = test::inFolder(c.command, dir);
        SCOPED_TRACE(cmd);
        ASSERT_EQ(test::RunShell(cmd), 0);
        TBitmap ref;
        // The reference is decoded from out.sgi itself and not from the PAM, so a change of depth
        // or colour space made by the converter cannot count as a difference.
        ASSERT_TRUE(referenceRgba(dir.file("out.sgi"), dir.path(), ref));
        const Bytes file = test::ReadFile(dir.file("out.sgi"));
        TSGIGraphic g;
        ASSERT_NO_THROW(load(g, file));
        expectSamePixels(g, ref, c.alpha);
        EXPECT_FALSE(g.Context.Incomplete()) << g.Context.Partial.Text();
        // Cut in its pixel data, it keeps the rows it has and says where the file ended.
        const size_t cut = 512 + (file.size() - 512) * 3 / 4;
        TSGIGraphic part;
        ASSERT_NO_THROW(load(part, Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut))));
        EXPECT_EQ(part.Context.Partial.Text(), "truncated in the pixel data at byte " + std::to_string(cut));
        // The prefixes of a file of n bytes add up to about n * n / 2 bytes to load, some 4.5
        // million at 3000, hence the size limit.
        if (file.size() < 3000) everyPrefixIsSafe<TSGIGraphic>(file);
    }
}

TEST(SGIGraphic, RefusesWhatIsNotSGI) {
    // SGI numbers are stored high byte first, so each small value goes into the second byte of its
    // field. Byte 3 is the bytes per channel value, byte 5 the number of dimensions, and byte 2
    // left at 0 means no compression.
    Bytes h(512, 0);
    h[0] = 0x01;
    h[1] = 0xDA;
    h[3] = 1;
    h[5] = 2;
    h[7] = 2;  // 2 x 2
    h[9] = 2;
    h[11] = 2;  // two channels: no bitmap layout
    TSGIGraphic g;
    EXPECT_THROW(load(g, h), EInvalidGraphic);
    // The magic now reads 0x00DA, which is enough for CanLoadStream to turn the stream down
    // whatever the other fields hold.
    h[0] = 0;
    TBytesStream s(h.data(), int64_t(h.size()));
    EXPECT_FALSE(g.CanLoadStream(s));
    try {
        load(g, h);
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.");
    }
    // A header that claims 65535 x 65535 pixels in a file of 600 bytes.
    h[0] = 0x01;
    h[6] = h[7] = h[8] = h[9] = 0xFF;
    // Three channels are a layout the class accepts, so the refusal has to come from the size:
    // 65535 * 65535 * 3 is about 12.9 billion bytes, against the 88 that follow the header.
    h[11] = 3;
    h.resize(600);
    EXPECT_THROW(load(g, h), EInvalidGraphic);
}

TEST(AutodeskGraphic, PaletteOfSixBitValuesAndRows) {
    const Bytes file = autodeskFile(5, 3);
    TAutodeskGraphic g;
    TBytesStream s(file.data(), int64_t(file.size()));
    EXPECT_TRUE(g.CanLoadStream(s));
    load(g, file);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    // Full intensity has to come out as 255. A plain shift of a six-bit value by two places would
    // stop at 63 * 4 = 252.
    EXPECT_EQ(g.GetPixel(1, 0), RGB(255, 0, 130));
    EXPECT_EQ(g.GetPixel(0, 2), RGB(0, 0, 0));
    EXPECT_FALSE(g.Context.Incomplete());
    // Half the pixels: the other rows stay black, without an error, and the picture says so.
    TAutodeskGraphic half;
    // 5 x 3 makes 15 pixels of one byte each. Without the last 8 there are 7 left, row 0 and two
    // pixels of row 1, so (1, 0) is still read while (4, 2) is not.
    load(half, Bytes(file.begin(), file.end() - 8));
    EXPECT_EQ(half.GetPixel(1, 0), RGB(255, 0, 130));
    EXPECT_EQ(half.GetPixel(4, 2), 0u);
    EXPECT_EQ(half.Context.Partial.Text(), "truncated in the pixel data at byte " + std::to_string(file.size() - 8));
    everyPrefixIsSafe<TAutodeskGraphic>(file);
}

TEST(CUTGraphic, RowsAndThePaletteFileBesideIt) {
    test::TempDir dir;
    // 4 x 2: the row record of the standard example, then a run of four 1s.
    const Bytes cut = {4, 0, 2, 0, 0, 0, 5, 0, 130, 65, 2, 66, 67, 0, 3, 0, 132, 1, 0};
    test::WriteFile(dir.file("a.cut"), cut);
    TCUTGraphic grey;
    // No a.pal exists yet, so the indices must show as greys. Writing the palette file before this
    // load would change the colours expected below.
    grey.LoadFromFile(dir.file("a.cut"));
    // After six header bytes, 130 65 repeats 65 twice (130 - 128) and 2 66 67 copies two bytes,
    // which gives row 0 as 65 65 66 67. A 0 ends the row, and 132 1 then fills row 1 with four 1s.
    EXPECT_EQ(grey.GetPixel(0, 0), RGB(65, 65, 65));
    EXPECT_EQ(grey.GetPixel(2, 0), RGB(66, 66, 66));
    EXPECT_EQ(grey.GetPixel(3, 0), RGB(67, 67, 67));
    EXPECT_EQ(grey.GetPixel(3, 1), RGB(1, 1, 1));
    EXPECT_FALSE(grey.Context.Incomplete());
    // Without its second row's record the file is kept with its first row, and says so.
    TCUTGraphic first;
    // Six header bytes and the eight of the first row's record make 14, so the cut falls exactly
    // between two rows.
    test::load(first, Bytes(cut.begin(), cut.begin() + 14));
    EXPECT_EQ(first.GetPixel(3, 0), RGB(67, 67, 67));
    EXPECT_EQ(first.Context.Partial.Text(), "truncated in the pixel data at byte 14");
    // A palette file of 80 entries: the 79th starts the second block.
    Bytes pal(1024, 0);
    // The field holds the highest index and not the count: 79 stands for entries 0 to 79.
    pal[12] = 79;
    for (int i = 0; i < 80; ++i) {
        // An entry is three values of two bytes, low byte first, and is not split across a 512
        // byte block. After 78 entries the position is 40 + 6 * 78 = 508, where only four bytes
        // remain, so entry 78 moves on to 512.
        const size_t at = i < 78 ? 40 + 6 * i : 512 + 6 * (i - 78);
        pal[at] = uint8_t(i);
        pal[at + 2] = uint8_t(2 * i);
        pal[at + 4] = 7;
    }
    test::WriteFile(dir.file("a.pal"), pal);
    TPicture pic;
    // TPicture finds TCUTGraphic by the extension, so the classes have to be registered before the
    // load.
    StartGraphicKit();
    pic.LoadFromFile(dir.file("a.cut"));
    auto* g = dynamic_cast<TCUTGraphic*>(pic.Graphic());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Palette().size(), 80u);
    // Entry 78 is the first one after the jump. A reader that ran straight on from 508 would get
    // other values than 78 and 2 * 78 = 156.
    EXPECT_EQ(g->Palette()[78].rgbRed, 78);
    EXPECT_EQ(g->Palette()[78].rgbGreen, 156);
    // The pixel still holds index 1, which showed as grey 1 before and now takes palette entry 1.
    EXPECT_EQ(g->GetPixel(3, 1), RGB(1, 2, 7));
    everyPrefixIsSafe<TCUTGraphic>(cut);
}

TEST(RLAGraphic, ActiveWindowRowOrderMatteAndGamma) {
    TRLAGraphic up;
    // The first two arguments set the row order: 0, 1 gives a file stored from the bottom row up,
    // 1, 0 one stored from the top down. Both have two rows.
    load(up, rlaFile(0, 1, false, ""));
    EXPECT_TRUE(up.ImageProperties.BottomUp);
    EXPECT_EQ(up.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(up.Height(), 2);
    EXPECT_EQ(up.GetPixel(0, 1), RGB(0, 1, 2));  // the first stored row is the bottom one
    EXPECT_EQ(up.GetPixel(2, 0), RGB(10, 11, 12));
    TRLAGraphic down;
    // The matte, asked for by the third argument, adds the alpha channel and so turns the 24 bit
    // layout into 32 bits.
    load(down, rlaFile(1, 0, true, "1.0"));
    EXPECT_EQ(down.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(down.GetPixel(0, 0), RGB(0, 1, 2));
    EXPECT_EQ(down.GetAlpha(0, 1), 13);
    EXPECT_EQ(down.ImageProperties.FileGamma, 1.0f);
    TRLAGraphic bright;
    load(bright, rlaFile(1, 0, false, "2.2"));
    EXPECT_NE(bright.ImageProperties.Options & ioUseGamma, 0);
    // The file holds gamma as text. 1.0 is exact as a float and can be compared directly, while
    // 2.2 is not and needs a tolerance.
    EXPECT_NEAR(bright.ImageProperties.FileGamma, 2.2f, 1e-6);
    TRLAGraphic xyz;
    // Apart from "xyz" the arguments are those of the first file, which loads, so the channel kind
    // alone causes the refusal.
    EXPECT_THROW(load(xyz, rlaFile(0, 1, false, "", "xyz")), EInvalidGraphic);
    everyPrefixIsSafe<TRLAGraphic>(rlaFile(0, 2, true, "2.2"));
}

Bytes deflated(const Bytes& raw) {
    // compress reads n as the room in out and writes back the packed length. compressBound gives
    // the largest size that length can reach, and the resize then drops the unused tail.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(n);
    return out;
}

TEST(PSPGraphic, VersionsAndCompressionsGiveTheSamePixels) {
    const Bytes red = {1, 2, 3, 4, 5, 6, 7, 8}, green(8, 100), blue = {9, 9, 9, 9, 0, 0, 0, 0};
    // Run-length forms of the three channels.
    const Bytes redRle = {8, 1, 2, 3, 4, 5, 6, 7, 8}, greenRle = {136, 100}, blueRle = {132, 9, 132, 0};
    for (uint16_t version : {3, 4}) {
        for (uint16_t compression : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(compression));
            // Each plane is 4 x 2 bytes. Compression 0 stores it raw, 1 takes the hand-made
            // run-length form and 2 packs it with zlib. In the run-length forms 8 copies eight
            // bytes, 136 repeats one byte 136 - 128 = 8 times, and 132 repeats it four times.
            auto pack = [&](const Bytes& raw, const Bytes& rle) {
                return compression == 0 ? raw : compression == 1 ? rle : deflated(raw);
            };
            // Channels in the order blue, red, green: their types place them.
            const Bytes file =
                test::pspFile(version, compression, 24,
                              {{3, pack(blue, blueRle)}, {1, pack(red, redRle)}, {2, pack(green, greenRle)}});
            TPSPGraphic g;
            TBytesStream s(file.data(), int64_t(file.size()));
            EXPECT_TRUE(g.CanLoadStream(s));
            load(g, file);
            EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
            EXPECT_EQ(g.GetPixel(0, 0), RGB(1, 100, 9));
            // (3, 1) is byte 1 * 4 + 3 = 7 of each plane: red 8, green 100, blue 0. Placing
            // channels by their order in the file would give red the blue plane's value.
            EXPECT_EQ(g.GetPixel(3, 1), RGB(8, 100, 0));
            EXPECT_NEAR(g.ImageProperties.XResolution, 72.009f, 1e-3);
            if (compression == 1) everyPrefixIsSafe<TPSPGraphic>(file);
        }
    }
    // A channel stored empty reads zero.
    TPSPGraphic empty;
    load(empty, test::pspFile(4, 0, 24, {{1, red}, {2, {}}, {3, blue}}));
    EXPECT_EQ(empty.GetPixel(0, 0), RGB(1, 0, 9));
    // An indexed image takes its palette block.
    const Bytes idx = {0, 1, 2, 3, 4, 5, 6, 7};
    TPSPGraphic pal;
    load(pal, test::pspFile(4, 0, 8, {{0, idx}}));
    EXPECT_EQ(pal.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(pal.GetPixel(1, 0), RGB(9, 254, 1));
}

TEST(PSPGraphic, UnsupportedOrMissingDataIsRefused) {
    const Bytes plane(8, 1);
    TPSPGraphic g;
    try {
        load(g, test::pspFile(4, 3, 24, {{1, plane}}));
        // Without this line a load that raised nothing would pass unnoticed.
        ADD_FAILURE() << "JPEG channels accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot load image. The compression scheme is not supported for PSP files.");
    }
    EXPECT_THROW(load(g, test::pspFile(4, 0, 24, {{1, plane}}, 2)), EInvalidGraphic);  // no raster layer
    EXPECT_THROW(load(g, test::pspFile(4, 0, 16, {{1, plane}})), EInvalidGraphic);     // 16 bits
    Bytes old = test::pspFile(4, 0, 24, {{1, plane}});
    // The signature fills bytes 0 to 31, so the low byte of the major version comes right after
    // it.
    old[32] = 2;  // major version 2
    EXPECT_THROW(load(g, old), EInvalidGraphic);
    Bytes lower = test::pspFile(4, 0, 24, {{1, plane}});
    // The 25 bytes are the readable text of the signature. Recognition must ignore its case, while
    // the bytes behind it stay as they are.
    for (int i = 0; i < 25; ++i) lower[size_t(i)] = static_cast<uint8_t>(std::tolower(lower[size_t(i)]));
    TBytesStream s(lower.data(), int64_t(lower.size()));
    EXPECT_TRUE(g.CanLoadStream(s));
}

TEST(GraphicKitRaster, TheRegistryPicksTheClassByExtension) {
    StartGraphicKit();
    // RGBA and PIC are in capitals because the lookup must not depend on case. Several extensions
    // share a class, so the class name is compared for each.
    const std::pair<const char*, const char*> outcome[] = {
        {"sgi", "TSGIGraphic"},      {"RGBA", "TSGIGraphic"},     {"rgb", "TSGIGraphic"}, {"bw", "TSGIGraphic"},
        {"cel", "TAutodeskGraphic"}, {"PIC", "TAutodeskGraphic"}, {"rla", "TRLAGraphic"}, {"rpf", "TRLAGraphic"},
        {"cut", "TCUTGraphic"},      {"psp", "TPSPGraphic"}};
    for (auto [ext, cls] : outcome) {
        auto g = CreateGraphicForExtension(ext);
        ASSERT_TRUE(g) << ext;
        EXPECT_STREQ(g->ClassName(), cls);
    }
}

}  // namespace
}  // namespace zv
