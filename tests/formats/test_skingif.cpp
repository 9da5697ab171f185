// The frame-skin GIF codec: frames read against giftopnm, damaged files, frames kept compressed until
// drawn, files written back byte for byte, written GIFs read by giflib, and every prefix of a file.

#include <gtest/gtest.h>

#include <cmath>

#include "formats/GraphicKitFormats.h"
#include "formats/SkinGIF.h"
#include "platform/classes/exceptions.h"
#include "platform/graphics/picture.h"
#include "test_gif_support.h"
#include "testutil.h"
#include "platform/classes/bytereader.h"

namespace zv {
namespace {

using namespace giftest;

// Tests the skin GIF image class by loading, drawing and saving files and comparing the results
// with giftopnm, with the source bitmaps or with expected errors. LoadSkin and SaveSkin move whole
// files between byte vectors and the class. Loading decodes the first frame and leaves later ones
// compressed until their bitmap or size is asked for, so several tests must draw a frame before
// they can judge it. Small files are assembled from byte blocks, and larger ones come from
// ImageMagick or from the class's own writer.
void LoadSkin(TSkinGIFImage& gif, const Bytes& bytes) {
    TBytesStream s(bytes.data(), int64_t(bytes.size()));
    gif.LoadFromStream(s);
}

Bytes SaveSkin(const TSkinGIFImage& gif) {
    TMemoryStream s;
    gif.SaveToStream(s);
    return s.Bytes();
}

// Every frame's pixels against giftopnm's reading of the same file (frames at their own size).
void ExpectFramesMatchGiftopnm(const std::string& file, int frames) {
    TSkinGIFImage gif;
    const Bytes bytes = test::ReadFile(file);
    LoadSkin(gif, bytes);
    ASSERT_EQ(gif.Count(), frames);
    test::TempDir dir;
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        const std::string out = dir.file("f" + std::to_string(i) + ".ppm");
        // giftopnm numbers images from 1 and Frames from 0, hence i + 1.
        ASSERT_EQ(test::RunTool({"giftopnm", "-image=" + std::to_string(i + 1), file}, out), 0);
        TBitmap want;
        ASSERT_TRUE(test::ReadPnm(out, want));
        TBitmap& got = gif.Frames(i).GetBitmap();
        // The sizes are asserted before the pixels, so the loops below, bounded by the reference
        // picture, stay inside the decoded frame as well.
        ASSERT_EQ(got.Width(), want.Width());
        ASSERT_EQ(got.Height(), want.Height());
        for (int y = 0; y < want.Height(); ++y)
            for (int x = 0; x < want.Width(); ++x) ASSERT_EQ(got.GetPixel(x, y), want.GetPixel(x, y)) << x << "," << y;
    }
}

TEST(SkinGIF, ImageMagickFramesMatchGiftopnmAndWriteBackUnchanged) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("giftopnm");
    test::TempDir dir;
    // The frames shrink from 41 x 29 to 34 x 26 and 27 x 23, so with the offsets given below they
    // stay inside the first one. Different sizes also make a mixed-up frame order show at the size
    // check.
    for (int i = 0; i < 3; ++i)
        test::WritePpm(dir.file("n" + std::to_string(i) + ".ppm"),
                       test::NoiseBitmap(41 - i * 7, 29 - i * 3, TPixelFormat::pf24bit, uint32_t(3 + i)));
    ASSERT_EQ(test::RunTool({"convert",
                             "-delay",
                             "7",
                             dir.file("n0.ppm"),
                             "(",
                             dir.file("n1.ppm"),
                             "-repage",
                             "+3+2",
                             ")",
                             "(",
                             dir.file("n2.ppm"),
                             "-colors",
                             "16",
                             "-repage",
                             "+5+4",
                             ")",
                             "-interlace",
                             "GIF",
                             "-loop",
                             "0",
                             dir.file("a.gif")}),
              0);
    ExpectFramesMatchGiftopnm(dir.file("a.gif"), 3);

    TSkinGIFImage gif;
    const Bytes original = test::ReadFile(dir.file("a.gif"));
    LoadSkin(gif, original);
    EXPECT_TRUE(gif.Looping);
    EXPECT_EQ(gif.RepeatCount, 0);
    // GIF counts delays in hundredths of a second and AnimateInterval in milliseconds, so the
    // delay of 7 given to convert becomes 70.
    EXPECT_EQ(gif.Frames(0).AnimateInterval, 70);
    EXPECT_EQ(gif.Frames(2).Left, 5);
    EXPECT_TRUE(gif.Frames(1).Interlaced);
    // Frames read from a file keep their compressed data byte for byte.
    const Bytes written = SaveSkin(gif);
    TSkinGIFImage back;
    LoadSkin(back, written);
    ASSERT_EQ(back.Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back.Frames(i).Item->CompressedData, gif.Frames(i).Item->CompressedData);
    // Equal compressed data says nothing about the headers, offsets and colour tables around it,
    // so the rewritten file also goes through the full comparison with giftopnm.
    test::WriteFile(dir.file("w.gif"), written);
    ExpectFramesMatchGiftopnm(dir.file("w.gif"), 3);
}

TEST(SkinGIF, OnlyTheFirstFrameIsDecodedOnLoading) {
    const auto px = Pattern(6 * 4, 4);
    TSkinGIFImage gif;
    LoadSkin(gif, Cat({Header(6, 4), Frame(0, 0, 6, 4, px), Frame(1, 1, 5, 3, Pattern(15, 4, 2)), Bytes{';'}}));
    ASSERT_EQ(gif.Count(), 2);
    EXPECT_EQ(gif.FrameIndex, 0);
    EXPECT_TRUE(gif.Frames(0).Decoded());
    // This check has to come before GetWidth on the same frame: asking for the width decodes the
    // frame, as the later Decoded check shows.
    EXPECT_FALSE(gif.Frames(1).Decoded());
    EXPECT_EQ(gif.Width(), 6);
    EXPECT_EQ(gif.Frames(1).GetWidth(), 5);
    EXPECT_TRUE(gif.Frames(1).Decoded());
    TBitmap& b = gif.Frames(0).GetBitmap();
    EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf4bit);
    EXPECT_EQ(b.GetPixel(1, 0), RGB(120, 195, 21));  // index 3
}

TEST(SkinGIF, DamagedFiles) {
    const auto px = Pattern(6 * 4, 4);
    const Bytes good = Frame(0, 0, 6, 4, px);
    auto withCodeSize = [&](int cs) {
        Bytes b = Frame(0, 0, 6, 4, px);
        // An image descriptor without a local colour table takes 10 bytes, so byte 10 is the
        // minimum code size that opens the compressed data.
        b[10] = uint8_t(cs);
        return b;
    };
    Bytes truncated = Cat({Header(6, 4), good});
    truncated.resize(truncated.size() - 4);
    Bytes mixedCase = Cat({Header(6, 4), good, Bytes{';'}});
    // The signature becomes a mix of small and capital letters, which the loader must accept. The
    // version 88a case below starts from the same bytes and changes just the digit, so its refusal
    // is due to the version and not to the letter case.
    mixedCase[0] = 'g';
    mixedCase[4] = '9';
    mixedCase[5] = 'A';
    struct Case {
        const char* name;
        Bytes file;
        int frames;      // -1: raises EInvalidGraphicOperation
        bool corrupted;  // of the last frame
    };
    // Damage inside a frame's data keeps the frame and marks it corrupted, while a wrong version
    // or an unknown extension label refuses the whole file. A missing trailer is tolerated: both
    // frames count and the last is not marked. The frame of 65535 x 4096 claims about 268 million
    // pixels with no pixel data behind it.
    const std::vector<Case> cases = {
        {"mixed-case signature", mixedCase, 1, false},
        {"version 88a",
         [&] {
             Bytes b = mixedCase;
             b[4] = '8';
             return b;
         }(),
         -1, false},
        {"truncated frame", truncated, 1, true},
        {"code size 12", Cat({Header(6, 4), withCodeSize(12), Bytes{';'}}), 1, true},
        {"no trailer", Cat({Header(6, 4), good, good}), 2, false},
        {"unknown label", Cat({Header(6, 4), Bytes{'!', 0x42, 3, 1, 2, 3, 0}, good, Bytes{';'}}), -1, false},
        {"lying frame size", Cat({Header(6, 4), Frame(0, 0, 65535, 4096, {}), Bytes{';'}}), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSkinGIFImage gif;
        if (c.frames < 0) {
            EXPECT_THROW(LoadSkin(gif, c.file), EInvalidGraphicOperation);
            continue;
        }
        if (std::string(c.name) == "lying frame size") {
            // Its first frame is decoded at once: a frame that its data could never fill is refused.
            EXPECT_THROW(LoadSkin(gif, c.file), EOutOfMemory);
            continue;
        }
        ASSERT_NO_THROW(LoadSkin(gif, c.file));
        ASSERT_EQ(gif.Count(), c.frames);
        TGIFFrame& last = gif.Frames(c.frames - 1);
        // Draws the frame first, because Corrupted reflects what decoding found and a frame after
        // the first is not decoded by loading. In the file without a trailer the last frame is the
        // second one.
        last.GetBitmap();
        EXPECT_EQ(last.Corrupted, c.corrupted);
    }
    {
        // A loop count above 30000 is taken as 30000.
        TSkinGIFImage gif;
        // The count is stored low byte first: 0x40, 0x9C is 0x9C40, or 40000, which is above the
        // limit.
        const Bytes loop = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0x40, 0x9C, 0};
        LoadSkin(gif, Cat({Header(6, 4), loop, good, good, Bytes{';'}}));
        EXPECT_TRUE(gif.Looping);
        EXPECT_EQ(gif.RepeatCount, 30000);
    }
    {
        // Transparency by index: inside the table it names the colour; outside it names none.
        TSkinGIFImage a, b;
        LoadSkin(a, Cat({Header(6, 4), Gce(0, 7, 3), good, Bytes{';'}}));
        EXPECT_EQ(a.GetTransparentColor(), RGB(120, 195, 21));
        EXPECT_TRUE(a.Transparent());
        EXPECT_EQ(a.Frames(0).AnimateInterval, 70);
        // Index 20 lies beyond the table, so no colour can be named and the image counts as
        // opaque, although the control block does give a transparent index.
        LoadSkin(b, Cat({Header(6, 4), Gce(0, 0, 20), good, Bytes{';'}}));
        EXPECT_EQ(b.GetTransparentColor(), clNone);
        EXPECT_FALSE(b.Transparent());
        EXPECT_THROW(b.SetWidth(3), EInvalidGraphicOperation);
    }
}

TEST(SkinGIF, EveryPrefixLoadsOrRaises) {
    const Bytes file = Cat({Header(6, 4), Gce(2, 5, 1), Frame(0, 0, 6, 4, Pattern(24, 4)),
                            Bytes{'!', 0xFE, 3, 'a', 'b', 'c', 0}, Frame(1, 1, 4, 2, Pattern(8, 4, 1)), Bytes{';'}});
    TSkinGIFImage whole;
    LoadSkin(whole, file);
    ASSERT_EQ(whole.Count(), 2);
    // The loop stops one byte short of the full length, since the complete file was already loaded
    // above as the reference.
    for (size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        TSkinGIFImage gif;
        const Bytes prefix(file.begin(), file.begin() + long(n));
        try {
            LoadSkin(gif, prefix);
        } catch (const Exception&) {
            // Raising is an allowed outcome for a cut file; crashing is not.
            continue;
        }
        // What a cut file gives is the whole file's frames it reached, each of its own size.
        EXPECT_LE(gif.Count(), whole.Count());
        // The second bound is needed because EXPECT_LE reports a surplus frame but does not stop
        // the test, and whole has no frame to compare it with.
        for (int i = 0; i < gif.Count() && i < whole.Count(); ++i) {
            // Loading may succeed while a later frame is still compressed, so the cut can surface
            // as an exception only when that frame is drawn. This is as acceptable as a failed
            // load.
            try {
                const TBitmap& b = gif.Frames(i).GetBitmap();
                EXPECT_EQ(b.Width(), whole.Frames(i).GetBitmap().Width()) << i;
                EXPECT_EQ(b.Height(), whole.Frames(i).GetBitmap().Height()) << i;
            } catch (const Exception&) {
            }
        }
    }
}

TEST(SkinGIF, WrittenBitmapsReadBackThroughGiflib) {
    test::TempDir dir;
    struct Case {
        TPixelFormat pf;
        int minCodeSize;
    };
    // The expected minimum code size follows the bits per pixel, except that GIF allows nothing
    // below 2, so a 1-bit bitmap is written with 2. True colour is reduced to a table and written
    // with 8.
    for (const Case c : {Case{TPixelFormat::pf1bit, 2}, Case{TPixelFormat::pf4bit, 4}, Case{TPixelFormat::pf8bit, 8},
                         Case{TPixelFormat::pf24bit, 8}}) {
        SCOPED_TRACE(int(c.pf));
        TBitmap src = test::NoiseBitmap(37, 23, c.pf, 9);
        // The mask leaves 3 bits of red, 2 of green and 3 of blue, at most 8 * 4 * 8 = 256
        // colours. They all fit in one colour table, so the round trip can be compared exactly.
        if (c.pf == TPixelFormat::pf24bit)
            for (int y = 0; y < src.Height(); ++y)
                for (int x = 0; x < src.Width(); ++x) src.PutPixel(x, y, src.GetPixel(x, y) & 0xE0C0E0);
        TSkinGIFImage gif;
        gif.Assign(src);
        const Bytes out = SaveSkin(gif);
        // 13 bytes are the signature and the logical screen descriptor alone, so a longer file has
        // something after them.
        ASSERT_GT(out.size(), 13u);
        EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "GIF87a");
        TSkinGIFImage back;
        LoadSkin(back, out);
        ASSERT_EQ(back.Count(), 1);
        EXPECT_EQ(back.Frames(0).Item->CompressedData[0], c.minCodeSize);
        TBitmap& got = back.Frames(0).GetBitmap();
        for (int y = 0; y < src.Height(); ++y)
            for (int x = 0; x < src.Width(); ++x) ASSERT_EQ(got.GetPixel(x, y), src.GetPixel(x, y));
        if (test::HaveTool("giftopnm")) {
            test::WriteFile(dir.file("w.gif"), out);
            // giftopnm may choose a bitmap or graymap when the colours allow it; ppmtoppm turns
            // whatever arrives into a pixmap.
            ASSERT_EQ(test::RunShell("giftopnm '" + dir.file("w.gif") + "' | ppmtoppm > '" + dir.file("w.ppm") + "'"),
                      0);
            TBitmap want;
            ASSERT_TRUE(test::ReadPnm(dir.file("w.ppm"), want));
            for (int y = 0; y < src.Height(); ++y)
                for (int x = 0; x < src.Width(); ++x) ASSERT_EQ(want.GetPixel(x, y), src.GetPixel(x, y));
        }
        if (test::HaveTool("gif2rgb")) {
            test::WriteFile(dir.file("w.gif"), out);
            EXPECT_EQ(test::RunTool({"gif2rgb", "-1", "-o", dir.file("w.rgb"), dir.file("w.gif")}), 0);
        }
    }
    {
        // A frame with a delay gets a graphic control extension and makes the file 89a; a looping
        // image of two frames carries the loop block; the size prefix comes first.
        TSkinGIFImage gif;
        TBitmap a = test::NoiseBitmap(5, 4, TPixelFormat::pf8bit, 1);
        gif.AddFrame(a);
        gif.AddFrame(a);
        gif.Frames(0).AnimateInterval = 100;
        gif.Looping = true;
        gif.RepeatCount = 0;
        TMemoryStream s;
        gif.WriteData(s);
        const Bytes out = s.Bytes();
        const uint32_t size = LoadLE32(out.data());
        // WriteData puts a 32-bit little-endian length in front, which does not count its own 4
        // bytes; the GIF itself therefore starts at byte 4.
        EXPECT_EQ(size, out.size() - 4);
        const std::string text(out.begin() + 4, out.end());
        EXPECT_EQ(text.substr(0, 6), "GIF89a");
        // Both patterns hold zero bytes, so their lengths are given explicitly: 11 characters plus
        // 5 bytes make 16. In the second pattern the interval of 100 ms appears as a delay of
        // 0x0A, ten hundredths of a second.
        EXPECT_NE(text.find(std::string("NETSCAPE2.0\x03\x01\x00\x00\x00", 16)), std::string::npos);
        EXPECT_NE(text.find(std::string("\x21\xF9\x04\x00\x0A\x00", 6)), std::string::npos);
    }
    // An image without frames has nothing to write, and saving it must raise instead of producing
    // an empty file.
    TSkinGIFImage none;
    TMemoryStream s;
    EXPECT_THROW(none.SaveToStream(s), EInvalidGraphicOperation);
}

// A true-colour bitmap of thousands of colours is reduced to a 256-colour table close to the
// original; its transparent colour keeps an exact entry and stays the frame's transparent index.
TEST(SkinGIF, ManyColoursAreReducedCloseToTheOriginal) {
    TBitmap src;
    src.SetPixelFormat(TPixelFormat::pf24bit);
    src.SetSize(64, 64);
    // Each of the 4096 positions gets its own colour, far more than a table can hold. The channels
    // are even and reach 252 at most, so the key colour with its 255s cannot occur in the gradient
    // by chance.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) src.PutPixel(x, y, RGB(uint8_t(x * 4), uint8_t(y * 4), uint8_t((x + y) * 2)));
    const TColor key = RGB(255, 0, 255);
    for (int x = 0; x < 8; ++x) src.PutPixel(x, 0, key);
    // The transparency is set before Assign, since the frame takes its transparent colour from the
    // bitmap at that point.
    src.SetTransparent(true);
    src.TransparentColor = key;
    TSkinGIFImage gif;
    gif.Assign(src);
    TSkinGIFImage back;
    LoadSkin(back, SaveSkin(gif));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Frames(0).TransparentColor, key);
    TBitmap& got = back.Frames(0).GetBitmap();
    ASSERT_EQ(got.BitsPerPixel(), 8);
    double error = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const TColor a = src.GetPixel(x, y), b = got.GetPixel(x, y);
            // Key pixels must survive exactly and are left out of the error sum. The check after
            // this branch covers the other direction: an opaque pixel mapped to the key entry
            // would vanish when the frame is drawn transparently.
            if (a == key) {
                ASSERT_EQ(b, key) << x << "," << y;
                continue;
            }
            ASSERT_NE(b, key) << "only the transparent pixels take the transparent entry";
            error += std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                     std::abs(GetBValue(a) - GetBValue(b));
        }
    // The sum is divided by all 64 * 64 pixels and three channels; the 8 key pixels add nothing to
    // it and hardly lower the mean.
    EXPECT_LT(error / (64.0 * 64 * 3), 8.0) << "mean error per channel (a 6 x 6 x 6 cube gives about 12)";
}

TEST(SkinGIF, ThePictureRegistryReadsGifFilesHere) {
    StartGraphicKit();
    std::unique_ptr<TGraphic> g = CreateGraphicForExtension(".gif");
    // Without this assertion a failed lookup would lead to a null pointer being dereferenced on
    // the next line. The extension is passed with its dot here and without it to
    // FileFormatDescription, so both spellings are covered.
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->ClassName(), "TSkinGIFImage");
    EXPECT_EQ(FileFormatDescription("gif"), "CompuServe GIF Image");
}

}  // namespace
}  // namespace zv
