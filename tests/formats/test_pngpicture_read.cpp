// The PNG picture object's reader: every colour type and depth made by ImageMagick and pnmtopng
// against libpng, chunk cases built byte by byte, and truncated files.

#include <gtest/gtest.h>

#include <functional>

#include "formats/pngpicture.h"
#include "platform/classes/streams.h"
#include "support_png.h"
#include "testutil.h"

namespace zv {
namespace {

using test::PngChunk;
using test::PngFile;
using test::PngIhdr;
using test::Zlib;

// An RGBA noise picture as a PAM file that the tools read.
void writeNoisePam(const std::string& path, int w, int h) {
    // The header ends with ENDHDR and a newline, and the samples must follow at once: w * h * 4
    // bytes, four for each pixel.
    std::string s = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    uint32_t seed = 12345;
    for (int i = 0; i < w * h * 4; ++i) {
        // The fixed seed makes the same picture on every run, and unsigned overflow wraps by
        // definition. Bits 16 to 23 are taken because the lowest bits of such a generator repeat
        // after a few steps.
        seed = seed * 1103515245u + 12345u;
        s.push_back(static_cast<char>(seed >> 16));
    }
    test::WriteFile(path, s);
}

// A null convertArgs sends the pair through pnmtopng, while an empty string means convert with no
// further options.
struct Pair {
    uint8_t colorType, depth;
    const char* convertArgs;
};

TEST(PNGReading, EveryColourTypeAndDepthEqualsLibpng) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("pnmtopng");
    test::TempDir dir;
    // At a width of 37 the rows of low depth end inside a byte: at 1 bit a row takes 5 bytes with
    // 3 bits unused. The decoder must leave those bits out.
    writeNoisePam(dir.file("src.pam"), 37, 19);
    const Pair pairs[] = {{0, 1, "-colorspace Gray -alpha off"},
                          {0, 2, "-colorspace Gray -alpha off"},
                          {0, 4, "-colorspace Gray -alpha off"},
                          {0, 8, "-colorspace Gray -alpha off"},
                          {0, 16, "-colorspace Gray -alpha off"},
                          {2, 8, "-alpha off"},
                          {2, 16, "-alpha off"},
                          {3, 1, nullptr},
                          {3, 2, "-alpha off +dither -colors 3"},
                          {3, 4, "-alpha off +dither -colors 9"},
                          {3, 8, "-alpha off +dither -colors 200"},
                          {4, 8, "-colorspace Gray"},
                          {4, 16, "-colorspace Gray"},
                          {6, 8, ""},
                          {6, 16, ""}};
    for (const Pair& p : pairs) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            SCOPED_TRACE("colour type " + std::to_string(p.colorType) + " depth " + std::to_string(p.depth) +
                         (interlace ? " Adam7" : ""));
            const std::string out = dir.file("out.png");
            if (p.convertArgs) {
                std::string cmd = "convert " + dir.file("src.pam") + " " + p.convertArgs +
                                  " -define png:color-type=" + std::to_string(p.colorType) +
                                  " -define png:bit-depth=" + std::to_string(p.depth) +
                                  (interlace ? " -interlace PNG " : " ") + out;
                ASSERT_EQ(test::RunShell(cmd), 0);
            } else {
                // Two colours: pnmtopng makes a 1-bit palette image.
                ASSERT_EQ(test::RunShell("convert " + dir.file("src.pam") +
                                         " -alpha off +dither -colors 2 -type Palette ppm:- | pnmtopng " +
                                         (interlace ? "-interlace " : "") + "> " + out),
                          0);
            }
            const std::vector<uint8_t> file = test::ReadFile(out);
            // The header fields read below stand at fixed places: 8 bytes of signature, 4 of
            // length, 4 of type and 8 of width and height put the depth at 24, the colour type at
            // 25 and the interlace method at 28. The size is checked first so that these reads
            // stay inside the file.
            ASSERT_GT(file.size(), 29u);
            // The three checks make sure that the tools wrote the wanted format. If they chose
            // another one, the comparison could pass without testing this pair at all.
            ASSERT_EQ(file[24], p.depth);
            ASSERT_EQ(file[25], p.colorType);
            ASSERT_EQ(file[28], interlace);
            test::RefRgba ref;
            // libpng decodes the file first, so a file that it can't read fails here and isn't
            // blamed on the object.
            ASSERT_TRUE(test::LibpngDecode(file, ref));
            TPNGPicture png;
            ASSERT_NO_THROW(test::LoadPng(png, file));
            // The comparison returns a text, and an empty one means that the pictures agree.
            // Otherwise the failure message shows what differs.
            EXPECT_EQ(test::CompareWithLibpng(png, ref), "");
        }
    }
}

// Makes a check that holds for E and for classes derived from it. Returning a std::function hides
// E, so cases with different exception classes fit into one table.
template <class E>
std::function<bool(const std::exception&)> is() {
    return [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
}

// Each row is the filter byte and w * 3 samples, where sample x of row y is x * 7 + y * 13 modulo
// 256. With filter 0 these are the pixel values: pixel (1, 2) has the samples 3 to 5, so 21 + 26 =
// 47, then 54 and 61. Another filter value changes only the leading byte; the samples aren't
// filtered to match.
std::vector<uint8_t> rgbRows(int w, int h, uint8_t filter = 0) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(filter);
        for (int x = 0; x < w * 3; ++x) raw.push_back(static_cast<uint8_t>(x * 7 + y * 13));
    }
    return raw;
}

// A complete 4 x 3 RGB file. The extra chunks go between IHDR and IDAT, in the order given, which
// is where PLTE, tRNS and gAMA have to stand.
std::vector<uint8_t> smallRgb(const std::vector<std::vector<uint8_t>>& extra = {}) {
    std::vector<std::vector<uint8_t>> c = {PngIhdr(4, 3, 8, 2)};
    c.insert(c.end(), extra.begin(), extra.end());
    c.push_back(PngChunk("IDAT", Zlib(rgbRows(4, 3))));
    c.push_back(PngChunk("IEND", {}));
    return PngFile(c);
}

// The expected check sees the exception itself, so a file refused for the wrong reason fails the
// test.
struct BadCase {
    const char* name;
    std::vector<uint8_t> file;
    std::function<bool(const std::exception&)> expected;
};

TEST(PNGReading, DamagedFilesRaiseTheirExceptions) {
    const auto iend = PngChunk("IEND", {});
    const auto idat = PngChunk("IDAT", Zlib(rgbRows(4, 3)));
    std::vector<uint8_t> badCrc = smallRgb();
    // The offset is 8 bytes of signature, 8 of length and type and 13 of IHDR data, so byte 29 is
    // the first of the CRC. One flipped bit is enough, and the data stays valid.
    badCrc[8 + 8 + 13] ^= 1;  // IHDR's CRC
    std::vector<uint8_t> wrongSig = smallRgb();
    wrongSig[1] = 'Q';
    std::vector<uint8_t> hugeLength = PngFile({PngIhdr(4, 3, 8, 2)});
    // The chunk claims 4294967295 bytes and only four follow. Read as a signed 32-bit number the
    // length would be -1, so this also checks how the reader treats it.
    hugeLength.insert(hugeLength.end(), {0xFF, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0, 0, 0, 0});
    std::vector<uint8_t> shortIhdr = PngFile({PngChunk("IHDR", std::vector<uint8_t>(12, 1)), idat, iend});
    std::vector<uint8_t> badZlib = Zlib(rgbRows(4, 3));
    badZlib[0] = 0x78;
    // The two header bytes of a zlib stream, taken as one number, must be a multiple of 31. 0x7800
    // is 30720 and leaves 30.
    badZlib[1] = 0x00;  // header check fails
    // The table cuts six bytes off this stream: the four of the Adler-32 sum and two of the
    // deflate data. The stream then never reaches its end and the image counts as incomplete,
    // unlike a whole stream that holds too few rows, which loads.
    std::vector<uint8_t> firstRow = Zlib(rgbRows(4, 1));
    // Each case breaks one rule. A type that begins with a capital letter, such as ABCD, is
    // critical and can't be skipped. PLTE takes three bytes for each colour, so 10 bytes don't
    // divide and 769 is past 256 * 3 = 768; tRNS has one byte for each of at most 256 entries. The
    // palette image without PLTE has otherwise correct data, 3 rows of 1 + 4 bytes = 15.
    const BadCase cases[] = {
        {"signature", wrongSig, is<EPNGInvalidFileHeader>()},
        {"signature only", PngFile({}), is<EPngUnexpectedEnd>()},
        {"bad CRC", badCrc, is<EPngInvalidCRC>()},
        {"IHDR not first", PngFile({PngChunk("gAMA", {0, 0, 0xB1, 0x8F}), PngIhdr(4, 3, 8, 2), idat, iend}),
         is<EPNGIHDRNotFirst>()},
        {"unknown critical", smallRgb({PngChunk("ABCD", {1, 2})}), is<EPNGUnknownCriticalChunk>()},
        {"length 0xFFFFFFFF", hugeLength, is<EPngUnexpectedEnd>()},
        {"width 65536", PngFile({PngIhdr(65536, 1, 8, 2), idat, iend}), is<EPNGSizeExceeds>()},
        {"width 0", PngFile({PngIhdr(0, 1, 8, 2), idat, iend}), is<EPngInvalidIHDR>()},
        {"IHDR of 12 bytes", shortIhdr, is<EPngInvalidIHDR>()},
        {"colour type 1", PngFile({PngIhdr(4, 3, 8, 1), idat, iend}), is<EPngInvalidIHDR>()},
        {"RGB of 4 bits", PngFile({PngIhdr(4, 3, 4, 2), idat, iend}), is<EPngInvalidIHDR>()},
        {"compression 1", PngFile({PngChunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 3, 8, 2, 1, 0, 0}), idat, iend}),
         is<EPNGUnknownCompression>()},
        {"interlace 2", PngFile({PngIhdr(4, 3, 8, 2, 2), idat, iend}), is<EPNGUnknownInterlace>()},
        {"second IHDR", smallRgb({PngIhdr(4, 3, 8, 2)}), is<EPngInvalidIHDR>()},
        {"PLTE of 10 bytes", smallRgb({PngChunk("PLTE", std::vector<uint8_t>(10))}), is<EPNGInvalidPalette>()},
        {"PLTE of 769 bytes", smallRgb({PngChunk("PLTE", std::vector<uint8_t>(769))}), is<EPNGInvalidPalette>()},
        {"tRNS of 257 bytes", smallRgb({PngChunk("tRNS", std::vector<uint8_t>(257))}), is<EPNGInvalidPalette>()},
        {"palette without PLTE", PngFile({PngIhdr(4, 3, 8, 3), PngChunk("IDAT", Zlib(std::vector<uint8_t>(15))), iend}),
         is<EPNGInvalidPalette>()},
        {"no IDAT", PngFile({PngIhdr(4, 3, 8, 2), iend}), is<EPNGNoImageData>()},
        {"filter type 5", PngFile({PngIhdr(4, 3, 8, 2), PngChunk("IDAT", Zlib(rgbRows(4, 3, 5))), iend}),
         is<EPNGZLIBError>()},
        {"damaged zlib", PngFile({PngIhdr(4, 3, 8, 2), PngChunk("IDAT", badZlib), iend}), is<EPNGZLIBError>()},
        {"image parts missing",
         PngFile(
             {PngIhdr(4, 3, 8, 2), PngChunk("IDAT", std::vector<uint8_t>(firstRow.begin(), firstRow.end() - 6)), iend}),
         is<EPNGMissingMultipleIDAT>()},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGPicture png;
        try {
            test::LoadPng(png, c.file);
            // Reached only when the load returns without an exception. The failure is recorded and
            // the loop goes on with the next case.
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.expected(e)) << e.what();
        }
    }
    // A refused signature leaves the object empty; the zlib error names its cause.
    TPNGPicture png;
    EXPECT_THROW(test::LoadPng(png, wrongSig), EPNGInvalidFileHeader);
    // The object is new here, so this shows that nothing is left in it when the load stops at the
    // first bytes.
    EXPECT_TRUE(png.Empty());
    try {
        test::LoadPng(png, PngFile({PngIhdr(4, 3, 8, 2), PngChunk("IDAT", badZlib), iend}));
    } catch (const EPNGZLIBError& e) {
        // -3 is zlib's Z_DATA_ERROR. The text is compared in full, with its line break, so a
        // change of wording shows up here.
        EXPECT_EQ(std::string(e.what()),
                  "Could not decompress the image because it contains invalid compressed data.\r\n Description: "
                  "data error (-3)");
    }
}

TEST(PNGReading, ChunkListKeepsAncillaryChunksAndSkipsChrm) {
    // A zTXt chunk holds the keyword, a zero byte, the compression method (0 for zlib) and then
    // the packed text.
    std::vector<uint8_t> ztxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const auto packed = Zlib(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
    ztxt.insert(ztxt.end(), packed.begin(), packed.end());
    // tIME begins with the year in two bytes, high byte first: 0x07EA is 2026. The second zTXt
    // stops after its keyword, with neither the zero byte nor the method.
    const auto file = smallRgb({PngChunk("cHRM", std::vector<uint8_t>(32)), PngChunk("abCd", {9, 8, 7}),
                                PngChunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'x', 'y'}), PngChunk("zTXt", ztxt),
                                PngChunk("zTXt", {'K', 'e', 'y'}), PngChunk("tIME", {0x07, 0xEA, 12, 16, 4, 5, 6})});
    TPNGPicture png;
    test::LoadPng(png, file);
    std::vector<std::string> names;
    for (int i = 0; i < png.Chunks.Count(); ++i) names.push_back(png.Chunks.Item(i)->Name);
    // The list follows the order of the file, with only cHRM left out. The positions used below
    // depend on it: 2 is tEXt, 3 and 4 are the two zTXt and 5 is tIME.
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "abCd", "tEXt", "zTXt", "zTXt", "tIME", "IDAT", "IEND"}));
    const auto* text = dynamic_cast<TChunktEXt*>(png.Chunks.Item(2));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Keyword, "Title");
    EXPECT_EQ(text->Text, "xy");
    EXPECT_EQ(dynamic_cast<TChunkzTXt*>(png.Chunks.Item(3))->Text, "hello");
    // Without its separator and method byte a zTXt has no text, and the load goes on.
    EXPECT_EQ(dynamic_cast<TChunkzTXt*>(png.Chunks.Item(4))->Text, "");
    EXPECT_EQ(dynamic_cast<TChunktIME*>(png.Chunks.Item(5))->Year, 2026);
    // Row 2, samples 3 to 5 of rgbRows: 3 * 7 + 2 * 13 = 47, then 54 and 61. The chunks before the
    // image data must not disturb it.
    EXPECT_EQ(png.GetPixel(1, 2), RGB(47, 54, 61));
    // The unknown ancillary chunk is written back.
    const auto saved = test::SavePng(png);
    // The small first letter marks abCd as ancillary, so a reader that doesn't know it may go on.
    // Its data must come back byte for byte.
    EXPECT_EQ(test::ChunkData(saved, "abCd"), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(test::ChunkNames(saved).size(), 8u);
}

TEST(PNGReading, CompressedTextIsCappedAtOneMegabyte) {
    std::vector<uint8_t> ztxt = {'K', 0, 0};
    // 1048577 equal letters, one more than the cap, pack into a very small chunk. The size of the
    // chunk therefore says nothing about the size of the text, and the limit has to apply while
    // unpacking.
    const auto packed = Zlib(std::vector<uint8_t>((1u << 20) + 1, 'a'), 9);
    ztxt.insert(ztxt.end(), packed.begin(), packed.end());
    TPNGPicture png;
    test::LoadPng(png, smallRgb({PngChunk("zTXt", ztxt)}));
    // Text over the cap is dropped as a whole, not cut at the limit. The chunk itself stays in the
    // list and the load succeeds.
    EXPECT_EQ(png.Chunks.ItemFromClass<TChunkzTXt>()->Text, "");
}

TEST(PNGReading, ImageDataInAnyChunkingDecodesAlike) {
    // A noise picture large enough for one IDAT over 65535 bytes.
    const int w = 160, h = 150;
    std::vector<uint8_t> raw;
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        // The rows go through all five filter types in turn. Up, Average and Paeth use the row
        // above, so one wrong byte spreads into later rows and can't stay unnoticed.
        raw.push_back(static_cast<uint8_t>(y % 5));
        for (int x = 0; x < w * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            raw.push_back(static_cast<uint8_t>(seed >> 16));
        }
    }
    // Level 0 stores the data without packing it. The 150 rows of 1 + 480 bytes make 72150 bytes,
    // and the stream is a little longer than that.
    const auto z = Zlib(raw, 0);
    ASSERT_GT(z.size(), 65535u);
    const auto whole = PngFile({PngIhdr(w, h, 8, 2), PngChunk("IDAT", z), PngChunk("IEND", {})});
    std::vector<std::vector<uint8_t>> bytes = {PngIhdr(w, h, 8, 2)};
    // One byte in each chunk splits the zlib header and the header of the first deflate block
    // across chunks, so the decoder has to keep its state from one IDAT to the next.
    for (size_t i = 0; i < 300; ++i) bytes.push_back(PngChunk("IDAT", {z[i]}));
    bytes.push_back(PngChunk("IDAT", std::vector<uint8_t>(z.begin() + 300, z.end())));
    // An IDAT without data is allowed, even after the end of the stream.
    bytes.push_back(PngChunk("IDAT", {}));
    bytes.push_back(PngChunk("IEND", {}));
    for (const auto& file : {whole, PngFile(bytes)}) {
        test::RefRgba ref;
        ASSERT_TRUE(test::LibpngDecode(file, ref));
        TPNGPicture png;
        ASSERT_NO_THROW(test::LoadPng(png, file));
        EXPECT_EQ(test::CompareWithLibpng(png, ref), "");
        int idats = 0;
        for (int i = 0; i < png.Chunks.Count(); ++i) idats += png.Chunks.Item(i)->Name == "IDAT";
        // The second file has 302 IDAT chunks, 300 of one byte, one with the rest and an empty
        // one, yet the list shows a single entry.
        EXPECT_EQ(idats, 1);
    }
}

TEST(PNGReading, ShortImageDataLeavesRowsBlackAndGammaTables) {
    // The zlib stream ends after the first row: the other rows stay black.
    TPNGPicture png;
    test::LoadPng(png, PngFile({PngIhdr(4, 3, 8, 2), PngChunk("IDAT", Zlib(rgbRows(4, 1))), PngChunk("IEND", {})}));
    EXPECT_EQ(png.GetPixel(1, 0), RGB(21, 28, 35));
    EXPECT_EQ(png.GetPixel(1, 2), 0u);
    // gAMA 45455 keeps the table the identity; 0 is ignored; 100000 brightens.
    for (uint32_t g : {45455u, 0u, 100000u}) {
        std::vector<uint8_t> d;
        // gAMA holds the gamma times 100000 as a 32-bit number with the high byte first. 45455 is
        // about 1 / 2.2, and 100000 is a gamma of 1.
        test::PutBE32(d, g);
        TPNGPicture p;
        test::LoadPng(p, smallRgb({PngChunk("gAMA", d)}));
        bool identity = true;
        for (int i = 0; i < 256; ++i) identity = identity && p.GammaTable[static_cast<size_t>(i)] == i;
        EXPECT_EQ(identity, g != 100000u) << g;
    }
}

TEST(PNGReading, EveryPrefixLoadsOrRaisesAPngError) {
    // An interlaced palette image with tRNS and text: every cut ends in one of the object's errors.
    const int starts[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                              {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    std::vector<uint8_t> raw;
    // Each entry of starts gives the first row, the row step, the first column and the column step
    // of one Adam7 pass. Pass 2 begins at column 4 and pass 3 at row 4, so 5 x 5 is the smallest
    // image in which none of the seven passes is empty.
    for (const auto& p : starts)
        for (int y = p[0]; y < 5; y += p[1]) {
            raw.push_back(0);
            // The indices run from 0 to 2, matching the three colours in the 9 bytes of PLTE.
            for (int x = p[2]; x < 5; x += p[3]) raw.push_back(static_cast<uint8_t>((x + y) % 3));
        }
    // tRNS covers two of the three colours, with alpha 0 and 128, and the third is opaque. The
    // cuts therefore also fall between palette, alpha and image data.
    const auto file =
        PngFile({PngIhdr(5, 5, 8, 3, 1), PngChunk("PLTE", std::vector<uint8_t>(9, 60)), PngChunk("tRNS", {0, 128}),
                 PngChunk("tEXt", {'a', 0, 'b'}), PngChunk("IDAT", Zlib(raw)), PngChunk("IEND", {})});
    // The lengths run from an empty input to the whole file, so each chunk is cut at every one of
    // its bytes.
    for (size_t n = 0; n <= file.size(); ++n) {
        TPNGPicture png;
        try {
            test::LoadPng(png, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
            // Reached only when the load succeeded, which is right for the full length alone. Even
            // a file that lacks just the last byte of IEND must be refused.
            EXPECT_EQ(n, file.size());
        } catch (const Exception& e) {
            // Only Exception and its subclasses are caught. Anything else that the reader lets out
            // leaves the loop and fails the test.
            EXPECT_LT(n, file.size()) << e.what();
        }
        // Whatever was loaded can be drawn.
        TBitmap target(6, 6);
        // After a failed load the object may hold no header, a header without pixels or some of
        // the rows, and Draw must cope with each. The 6 x 6 target also stretches the 5 x 5 image.
        png.Draw(target.Canvas(), Rect(0, 0, 6, 6));
    }
}

}  // namespace
}  // namespace zv
