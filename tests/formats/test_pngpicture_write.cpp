// The PNG picture object's writer: chunk lists made from bitmaps, the IDAT framing and filters,
// files that pngcheck accepts and libpng decodes to the same pixels.

#include <gtest/gtest.h>
#include <zlib.h>

#include "formats/GraphicKitFormats.h"
#include "formats/pngpicture.h"
#include "platform/graphics/picture.h"
#include "platform/classes/streams.h"
#include "support_png.h"
#include "testutil.h"

namespace zv {
namespace {

// uncompress takes the room in n and puts the real length there. The 4 MiB buffer is far more than
// these tests need; a longer result would give Z_BUF_ERROR and fail the check. It wants a complete
// stream, so an image in several IDAT chunks has to be joined by allIdat first.
std::vector<uint8_t> inflateAll(const std::vector<uint8_t>& z) {
    std::vector<uint8_t> out(1 << 22);
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())), Z_OK);
    out.resize(n);
    return out;
}

// The IDAT chunks of a file are pieces of one zlib stream and mean nothing alone, so they are
// joined in file order. An empty result from ChunkData ends the loop.
std::vector<uint8_t> allIdat(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> z;
    for (int i = 0;; ++i) {
        const auto d = test::ChunkData(file, "IDAT", i);
        if (d.empty()) break;
        z.insert(z.end(), d.begin(), d.end());
    }
    return z;
}

void expectPngcheckAccepts(const std::vector<uint8_t>& file) {
    // Without the tool this check is left out and the test goes on; the decoding by libpng doesn't
    // depend on it.
    if (!test::HaveTool("pngcheck")) return;
    test::TempDir dir;
    test::WriteFile(dir.file("w.png"), file);
    EXPECT_EQ(test::RunTool({"pngcheck", "-q", dir.file("w.png")}, dir.file("log")), 0)
        << std::string(test::ReadFile(dir.file("log")).begin(), test::ReadFile(dir.file("log")).end());
}

TEST(PNGWriting, BitmapsBecomeTheirChunkLists) {
    struct Case {
        TPixelFormat pf;
        bool transparent;
        std::vector<std::string> names;
        uint8_t depth, colorType;
    };
    const Case cases[] = {
        {TPixelFormat::pf24bit, false, {"IHDR", "IDAT", "IEND"}, 8, 2},
        {TPixelFormat::pf8bit, false, {"IHDR", "PLTE", "IDAT", "IEND"}, 8, 3},
        {TPixelFormat::pf4bit, true, {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}, 4, 3},
        {TPixelFormat::pf1bit, false, {"IHDR", "PLTE", "IDAT", "IEND"}, 1, 3},
        {TPixelFormat::pf24bit, true, {"IHDR", "tRNS", "IDAT", "IEND"}, 8, 2},
        {TPixelFormat::pf32bit, false, {"IHDR", "IDAT", "IEND"}, 8, 6},
        {TPixelFormat::pf16bit, false, {"IHDR", "IDAT", "IEND"}, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.pf));
        // With 29 columns the rows of 1 and 4 bits end inside a byte: 29 bits take 4 bytes with 3
        // bits unused.
        TBitmap b = test::NoiseBitmap(29, 11, c.pf, 5);
        b.SetTransparent(c.transparent);
        // The colour is read from the bitmap, so it occurs in the picture and, for the palette
        // formats, in the palette. It is set in all cases but counts only where the bitmap is
        // transparent.
        b.TransparentColor = b.GetPixel(3, 4);
        TPNGPicture png;
        png.Assign(b);
        const auto file = test::SavePng(png);
        EXPECT_EQ(test::ChunkNames(file), c.names);
        EXPECT_EQ(file[24], c.depth);
        EXPECT_EQ(file[25], c.colorType);
        if (c.colorType == 3) {
            // The palette is written in full, three bytes for each of 2^depth colours: 6 bytes at
            // 1 bit, 48 at 4 and 768 at 8.
            EXPECT_EQ(test::ChunkData(file, "PLTE").size(), 3u << c.depth);
        }
        expectPngcheckAccepts(file);
        test::RefRgba ref;
        ASSERT_TRUE(test::LibpngDecode(file, ref));
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 29; ++x) {
                const uint8_t* r = ref.rgba.data() + (y * 29 + x) * 4;
                const TColor px = b.GetPixel(x, y);
                ASSERT_EQ(RGB(r[0], r[1], r[2]), px) << x << "," << y;
                // A 32-bit bitmap keeps its own alpha. With a transparent colour all pixels of
                // that colour become clear, not just the one at (3, 4) from which it was taken.
                // Otherwise everything is opaque.
                const uint8_t alpha = c.pf == TPixelFormat::pf32bit ? b.GetAlpha(x, y)
                                      : c.transparent               ? (px == b.TransparentColor ? 0 : 255)
                                                                    : 255;
                ASSERT_EQ(r[3], alpha) << x << "," << y;
            }
    }
    // A 32-bit bitmap that is opaque everywhere is written as RGB.
    TBitmap opaque = test::NoiseBitmap(4, 4, TPixelFormat::pf24bit, 1);
    // The alpha bytes are then set by hand, byte 3 of each four, so the result doesn't depend on
    // what the conversion puts there.
    opaque.SetPixelFormat(TPixelFormat::pf32bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) opaque.ScanLine(y)[4 * x + 3] = 255;
    TPNGPicture png;
    png.Assign(opaque);
    // Byte 25 is the colour type: 2 is RGB, where the noise bitmap of 32 bits above gave 6, RGB
    // with alpha.
    EXPECT_EQ(test::SavePng(png)[25], 2);
}

TEST(PNGWriting, OnePixelAndTheIdatFraming) {
    TBitmap one(1, 1);
    one.PutPixel(0, 0, RGB(10, 20, 30));
    TPNGPicture png;
    png.Assign(one);
    const auto file = test::SavePng(png);
    EXPECT_EQ(test::ChunkNames(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // The row begins with filter type 1, Sub. The first pixel has no left neighbour and counts it
    // as 0, so its samples stay 10, 20 and 30, in the order red, green, blue.
    EXPECT_EQ(inflateAll(test::ChunkData(file, "IDAT")), (std::vector<uint8_t>{1, 10, 20, 30}));

    // Noise compresses badly: several IDAT chunks, all but the last exactly MaxIdatSize bytes.
    TPNGPicture big;
    // 300 rows of 1 + 900 bytes make 270300 bytes. Noise hardly shrinks, so at 70000 bytes a chunk
    // at least three are expected.
    big.Assign(test::NoiseBitmap(300, 300, TPixelFormat::pf24bit, 9));
    big.SetMaxIdatSize(1000);
    // Values below 65535 are raised to it, while 70000, above that minimum, is taken as it is.
    EXPECT_EQ(big.MaxIdatSize, 65535);
    big.SetMaxIdatSize(70000);
    EXPECT_EQ(big.MaxIdatSize, 70000);
    const auto bigFile = test::SavePng(big);
    const auto names = test::ChunkNames(bigFile);
    const int idats = static_cast<int>(std::count(names.begin(), names.end(), "IDAT"));
    ASSERT_GE(idats, 3);
    // The loop leaves out the last chunk, which holds the remainder and may be shorter.
    for (int i = 0; i + 1 < idats; ++i) EXPECT_EQ(test::ChunkData(bigFile, "IDAT", i).size(), 70000u);
    EXPECT_LE(test::ChunkData(bigFile, "IDAT", idats - 1).size(), 70000u);
    expectPngcheckAccepts(bigFile);
}

TEST(PNGWriting, FilterSetsChooseTheRowFilter) {
    const TBitmap b = test::NoiseBitmap(17, 9, TPixelFormat::pf24bit, 3);
    struct Case {
        TFilters filters;
        int expected;  // -1: any
    };
    // Filters is a set with one bit for each filter type. An empty set behaves like None. With
    // more than one bit the writer may choose for each row, so no fixed type is expected.
    const Case cases[] = {{FilterBit(pfSub), 1},
                          {FilterBit(pfNone), 0},
                          {0, 0},
                          {FilterBit(pfPaeth), 4},
                          {TFilters(FilterBit(pfUp) | FilterBit(pfPaeth)), -1},
                          {0x1F, -1}};
    for (const Case& c : cases) {
        TPNGPicture png;
        png.Assign(b);
        png.Filters = c.filters;
        const auto file = test::SavePng(png);
        const auto rows = inflateAll(allIdat(file));
        // 9 rows of 17 * 3 samples and a filter byte make 9 * 52 = 468 bytes.
        ASSERT_EQ(rows.size(), 9u * (17 * 3 + 1));
        for (int y = 0; y < 9 && c.expected >= 0; ++y) {
            // The filter type is the first byte of each row, so the rows are stepped through 52
            // bytes at a time.
            EXPECT_EQ(rows[y * (17 * 3 + 1)], c.expected) << int(c.filters);
        }
        test::RefRgba ref;
        ASSERT_TRUE(test::LibpngDecode(file, ref));
        // The type byte alone doesn't show that the samples were filtered to match it. libpng
        // undoes the filter, and the pixels have to agree.
        EXPECT_EQ(test::CompareWithLibpng(png, ref), "");
    }
}

TEST(PNGWriting, LoadedImagesSaveAgain) {
    // Every pair, written interlaced by the object, is read back by libpng alike; 2-bit comes
    // out as 4-bit.
    struct Pair {
        uint8_t ct, depth;
    };
    for (Pair p : {Pair{0, 1}, Pair{0, 2}, Pair{0, 4}, Pair{0, 8}, Pair{0, 16}, Pair{2, 8}, Pair{2, 16}, Pair{3, 1},
                   Pair{3, 2}, Pair{3, 4}, Pair{3, 8}, Pair{4, 8}, Pair{4, 16}, Pair{6, 8}, Pair{6, 16}}) {
        SCOPED_TRACE(std::to_string(p.ct) + "/" + std::to_string(p.depth));
        const int w = 11, h = 7;
        const int channels = p.ct == 2 ? 3 : p.ct == 4 ? 2 : p.ct == 6 ? 4 : 1;
        // The row is rounded up to whole bytes: 11 pixels of 1 bit take 18 / 8 = 2, and 11 of RGBA
        // at 16 bits take 88.
        const int rowBytes = (w * channels * p.depth + 7) / 8;
        std::vector<uint8_t> raw;
        uint32_t seed = 99;
        for (int y = 0; y < h; ++y) {
            raw.push_back(0);
            for (int i = 0; i < rowBytes; ++i) {
                seed = seed * 1103515245u + 12345u;
                raw.push_back(static_cast<uint8_t>(seed >> 16));
            }
        }
        std::vector<std::vector<uint8_t>> chunks = {test::PngIhdr(w, h, p.depth, p.ct)};
        if (p.ct == 3) {
            std::vector<uint8_t> plte;
            // The palette has all 2^depth entries, so the random bytes of the rows can't contain
            // an index beyond it.
            for (int i = 0; i < (1 << p.depth) * 3; ++i) plte.push_back(static_cast<uint8_t>(i * 37));
            chunks.push_back(test::PngChunk("PLTE", plte));
        }
        chunks.push_back(test::PngChunk("IDAT", test::Zlib(raw)));
        chunks.push_back(test::PngChunk("IEND", {}));
        TPNGPicture png;
        test::LoadPng(png, test::PngFile(chunks));
        // The file was read without interlacing, so saving has to spread the rows over the Adam7
        // passes. It is set after the load because it is meant for the save alone.
        png.InterlaceMethod = 1;
        const auto file = test::SavePng(png);
        // PNG allows 2 bits, but the object writes such an image with 4. The pixel comparison
        // below shows that the colours stay the same.
        EXPECT_EQ(file[24], p.depth == 2 ? 4 : p.depth);
        EXPECT_EQ(file[28], 1);
        expectPngcheckAccepts(file);
        test::RefRgba ref;
        ASSERT_TRUE(test::LibpngDecode(file, ref));
        EXPECT_EQ(test::CompareWithLibpng(png, ref), "");
        TPNGPicture again;
        // libpng has confirmed the file by now, so a difference here points to the object's own
        // reading of interlaced data.
        test::LoadPng(again, file);
        EXPECT_EQ(test::CompareWithLibpng(again, ref), "");
    }
}

TEST(PNGWriting, TransparentColourAndText) {
    // A palette without the transparent colour writes no tRNS.
    TBitmap pal(4, 4, TPixelFormat::pf1bit);
    pal.SetPalette({TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}});
    pal.SetTransparent(true);
    // Red is not among the two colours, black and white. In a palette image tRNS gives alpha to
    // palette entries, so there is no entry to mark, and the picture counts as opaque.
    pal.TransparentColor = clRed;
    TPNGPicture png;
    png.Assign(pal);
    EXPECT_EQ(test::ChunkNames(test::SavePng(png)), (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
    EXPECT_FALSE(png.Transparent());
    // A zTXt with an empty text is saved as a blank.
    auto z = std::make_unique<TChunkzTXt>(png);
    // Text is left empty on purpose; only the name and the keyword are set.
    z->Name = "zTXt";
    z->Keyword = "Comment";
    // Position 2 is where IDAT stands in the list IHDR, PLTE, IDAT, IEND. The load below also
    // shows that the image data is still written, since a file without IDAT is refused.
    png.Chunks.SetItem(2, std::move(z));
    TPNGPicture back;
    test::LoadPng(back, test::SavePng(png));
    ASSERT_TRUE(back.Chunks.ItemFromClass<TChunkzTXt>());
    EXPECT_EQ(back.Chunks.ItemFromClass<TChunkzTXt>()->Text, " ");
    // An empty object is not written.
    TPNGPicture empty;
    // An empty object can be asked for its width and answers 0, but saving and reading the palette
    // need a header and raise.
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_THROW(test::SavePng(empty), EPNGHeaderNotPresent);
    EXPECT_THROW(empty.GetPalette(), EPNGHeaderNotPresent);
}

TEST(PNGWriting, TheRegistryLoadsWhatSaveToFileWrote) {
    // This has to run before TPicture opens the file, because the picture is given only a file
    // name and must find the class for it.
    StartGraphicKit();
    test::TempDir dir;
    const TBitmap src = test::NoiseBitmap(9, 5, TPixelFormat::pf24bit, 2);
    TPNGPicture png;
    png.Assign(src);
    // The extension is in mixed case, so the lookup must not depend on capitals.
    png.SaveToFile(dir.file("a.Png"));
    TPicture pic;
    pic.LoadFromFile(dir.file("a.Png"));
    // Stops the test if the file gave no PNG object, before its pixels are used.
    ASSERT_STREQ(pic.Graphic()->ClassName(), "TPNGPicture");
    TBitmap out;
    // The graphic is converted to a bitmap through Assign. PNG loses nothing, so every pixel must
    // equal the source exactly.
    out.Assign(*pic.Graphic());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(out.GetPixel(x, y), src.GetPixel(x, y));
}

}  // namespace
}  // namespace zv
