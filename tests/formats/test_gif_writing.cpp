// Writing GIF files: LZW and run-length data, interlaced and plain rows, 87a and 89a, read back by
// our reader, by giflib (gif2rgb) and by netpbm (giftopnm) to the same pixels; the exact bytes of
// the smallest cases; sub-block framing; pixels beyond their colour table.

#include <gtest/gtest.h>

#include <cstring>

#include "formats/GIFWriter.h"
#include "imageio/giflzw.h"
#include "test_gif_support.h"

using namespace zv;
using namespace zv::giftest;

namespace {

// A frame of the given size and pixels; a local map of `local` colours when above 0.
TGIFSubImage& AddFrame(TGIFPicture& gif, int l, int t, int w, int h, const std::vector<uint8_t>& px, int local = 0,
                       bool interlaced = false) {
    auto f = std::make_unique<TGIFSubImage>(gif);
    TGIFSubImage& frame = *f;
    gif.Images().Add(std::move(f));
    frame.SetDescriptorValue(1, uint16_t(l));
    frame.SetDescriptorValue(2, uint16_t(t));
    frame.SetDescriptorValue(3, uint16_t(w));
    frame.SetDescriptorValue(4, uint16_t(h));
    for (int y = 0; y < h; ++y) std::memcpy(frame.GetScanline(y), px.data() + size_t(y) * size_t(w), size_t(w));
    for (int i = 0; i < local; ++i) frame.ColorMap().Add(RGB(uint8_t(255 - i), uint8_t(i * 3), uint8_t(i * 11)));
    if (interlaced) const_cast<TImageDescriptor&>(frame.Descriptor()).PackedFields |= 0x40;
    return frame;
}

void FillGlobal(TGIFPicture& gif, int n) {
    for (int i = 0; i < n; ++i) gif.GetGlobalColorMap().Add(RGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 5)));
}

Bytes Save(const TGIFPicture& gif) {
    TMemoryStream ms;
    gif.SaveToStream(ms);
    const auto* p = static_cast<const uint8_t*>(ms.Memory());
    return Bytes(p, p + ms.GetSize());
}

// The data sub-blocks after the code size byte at `at`: their lengths up to the terminator.
std::vector<int> SubBlocks(const Bytes& b, size_t at) {
    std::vector<int> lens;
    for (size_t i = at + 1; i < b.size();) {
        lens.push_back(b[i]);
        if (b[i] == 0) break;
        i += size_t(b[i]) + 1;
    }
    return lens;
}

// Every frame of the file through giftopnm, colour by colour against our own frames.
void ExpectGiftopnmAgrees(const std::string& path, const TGIFPicture& gif) {
    test::TempDir dir;
    for (int i = 0; i < gif.Images().GetCount(); ++i) {
        const std::string out = dir.file("f.ppm");
        ASSERT_EQ(test::RunTool({"giftopnm", "-image=" + std::to_string(i + 1), path}, out), 0) << path;
        TBitmap ref;
        ASSERT_TRUE(test::ReadPnm(out, ref));
        const TGIFSubImage& f = gif.Images().GetImage(i);
        ASSERT_EQ(ref.Width(), f.GetDescriptorValue(3));
        ASSERT_EQ(ref.Height(), f.GetDescriptorValue(4));
        for (int y = 0; y < ref.Height(); ++y)
            for (int x = 0; x < ref.Width(); ++x)
                ASSERT_EQ(ref.GetPixel(x, y) & 0xFFFFFF, FrameColor(f, x, y))
                    << path << " frame " << i << " " << x << "," << y;
    }
}

// The single full-screen frame through giflib's gif2rgb (red, green and blue planes).
void ExpectGif2rgbAgrees(const std::string& path, const TGIFPicture& gif) {
    test::TempDir dir;
    const std::string out = dir.file("o");
    ASSERT_EQ(test::RunTool({"gif2rgb", "-o", out, path}), 0) << path;
    const TGIFSubImage& f = gif.Images().GetImage(0);
    const int w = gif.Width(), h = gif.Height();
    const Bytes r = test::ReadFile(out + ".R"), g = test::ReadFile(out + ".G"), b = test::ReadFile(out + ".B");
    ASSERT_EQ(r.size(), size_t(w) * size_t(h));
    ASSERT_EQ(g.size(), r.size());
    ASSERT_EQ(b.size(), r.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            ASSERT_EQ(RGB(r[i], g[i], b[i]), FrameColor(f, x, y)) << path << " " << x << "," << y;
        }
}

}  // namespace

TEST(GIFWriting, EncodedFramesDecodeToTheSamePixels) {
    ZV_REQUIRE_TOOL("giftopnm");
    ZV_REQUIRE_TOOL("gif2rgb");
    struct Case {
        const char* name;
        TGIFEncoding encoding;
        int w, h, colours;
        bool interlaced, local, extension, noise;
    };
    const Case cases[] = {
        {"lzw plain", TGIFEncoding::enLZW, 97, 61, 256, false, false, false, false},
        {"lzw noise (table clears)", TGIFEncoding::enLZW, 300, 200, 256, false, true, false, true},
        {"lzw interlaced", TGIFEncoding::enLZW, 33, 21, 16, true, false, true, false},
        {"lzw two colours", TGIFEncoding::enLZW, 64, 9, 2, false, true, false, true},
        {"rle runs", TGIFEncoding::enRLE, 97, 61, 256, false, false, false, false},
        {"rle noise", TGIFEncoding::enRLE, 120, 80, 256, false, true, true, true},
        {"rle interlaced", TGIFEncoding::enRLE, 40, 13, 8, true, false, false, false},
        {"rle four colours", TGIFEncoding::enRLE, 50, 50, 4, false, false, false, false},
        {"rle one colour", TGIFEncoding::enRLE, 300, 300, 1, false, false, false, false},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFPicture gif;
        gif.Encoding = c.encoding;
        std::vector<uint8_t> px(size_t(c.w) * size_t(c.h));
        uint32_t seed = 1;
        for (size_t i = 0; i < px.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Runs of growing and shrinking length, or noise.
            px[i] = c.noise ? uint8_t((seed >> 24) % unsigned(c.colours))
                            : uint8_t((i / (1 + (i / 7) % 23)) % unsigned(c.colours));
        }
        if (!c.local) FillGlobal(gif, c.colours);
        TGIFSubImage& f = AddFrame(gif, 0, 0, c.w, c.h, px, c.local ? c.colours : 0, c.interlaced);
        if (c.extension) {
            auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
            gce->Delay = 9;
            f.Extensions().Add(std::move(gce));
        }
        const Bytes bytes = Save(gif);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), c.extension ? "GIF89a" : "GIF87a");
        const std::string path = dir.file("w.gif");
        test::WriteFile(path, bytes);
        // Our reader, strictly: every code the writer sent is one the table holds.
        {
            TBytesStream s(bytes.data(), int64_t(bytes.size()));
            TGIFPicture back;
            back.LoadFromStream(s);
            ASSERT_EQ(back.Images().GetCount(), 1);
            EXPECT_EQ(back.Images().GetImage(0).GetInterlaced(), c.interlaced && !c.local);
            EXPECT_EQ(FramePixels(back.Images().GetImage(0)), px);
        }
        ExpectGiftopnmAgrees(path, gif);
        ExpectGif2rgbAgrees(path, gif);
    }
}

TEST(GIFWriting, StrictDecoderAcceptsEveryCode) {
    // A strict decoder refuses a code the table does not hold yet: both encoders stay inside it,
    // at every code size, across table clears.
    for (int bits = 1; bits <= 8; ++bits)
        for (TGIFEncoding enc : {TGIFEncoding::enLZW, TGIFEncoding::enRLE}) {
            const int w = 173, h = 151, colours = 1 << bits;
            std::vector<uint8_t> px(size_t(w) * size_t(h));
            uint32_t seed = uint32_t(bits);
            for (size_t i = 0; i < px.size(); ++i) {
                seed = seed * 1103515245u + 12345u;
                const bool run = (i / 300) % 2 == 0;
                px[i] = uint8_t(run ? (i / 40) % unsigned(colours) : (seed >> 16) % unsigned(colours));
            }
            std::vector<uint8_t> data;
            GifCompressFrame(data, enc, bits, colours, px.data(), false, h, w);
            TBytesStream s(data.data(), int64_t(data.size()));
            TGifLzwDecoder dec(s, true);
            ASSERT_TRUE(dec.Start(2, 8));
            std::vector<uint8_t> out(px.size());
            ASSERT_EQ(dec.ReadPixels(out.data(), int64_t(out.size())), int64_t(out.size())) << bits << int(enc);
            dec.Drain();
            EXPECT_FALSE(dec.Refused()) << bits << " " << int(enc);
            EXPECT_EQ(out, px) << bits << " " << int(enc);
        }
}

TEST(GIFWriting, SmallestFramesAndHeaderFields) {
    // 1 x 1 with LZW: code size 2, one sub-block of clear (4), the pixel (3) and end (5) in 3-bit
    // codes, then the terminator.
    TGIFPicture one;
    FillGlobal(one, 4);
    AddFrame(one, 0, 0, 1, 1, {3});
    const Bytes b = Save(one);
    const Bytes expected = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x91, 0, 0};
    ASSERT_GE(b.size(), 13u + 12 + 10);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 13), expected);  // table size field 1: 4 entries, resolution 1
    const size_t data = 13 + 12 + 10;
    EXPECT_EQ(Bytes(b.begin() + long(data), b.end()), (Bytes{2, 2, 0x5C, 0x01, 0, ';'}));

    // A global map of 2 colours beside a frame with a 256-colour local map: size field 0 and colour
    // resolution 7; the sorted local map makes it 89a.
    TGIFPicture two;
    FillGlobal(two, 2);
    TGIFSubImage& f = AddFrame(two, 0, 0, 2, 1, {0, 255}, 256);
    f.ColorMap().Sorted = true;
    const Bytes c = Save(two);
    EXPECT_EQ(std::string(c.begin(), c.begin() + 6), "GIF89a");
    EXPECT_EQ(c[10], 0x80 | 0x70 | 0);
    EXPECT_EQ(c[13 + 6 + 9], 0x80 | 0x20 | 7);

    // No frames: the 87a signature, a header and the trailer.
    TGIFPicture none;
    const Bytes d = Save(none);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 6), "GIF87a");
    EXPECT_EQ(d.back(), ';');
}

TEST(GIFWriting, SubBlocksAreFullUpToTheLastAndNeverEmpty) {
    // Find noise rows whose data fill whole 255-byte blocks, and check every frame's framing.
    bool exact = false;
    for (int w = 200; w < 2000 && !exact; w += 1) {
        std::vector<uint8_t> px(static_cast<size_t>(w));
        uint32_t seed = uint32_t(w);
        for (auto& p : px) p = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        std::vector<uint8_t> data;
        GifCompressFrame(data, TGIFEncoding::enLZW, 8, 256, px.data(), false, 1, w);
        const std::vector<int> lens = SubBlocks(data, 0);
        ASSERT_EQ(lens.back(), 0);
        for (size_t i = 0; i + 2 < lens.size(); ++i) ASSERT_EQ(lens[i], 255) << w;
        ASSERT_GT(lens[lens.size() - 2], 0) << w;
        exact = lens.size() >= 2 && lens[lens.size() - 2] == 255;
        if (exact) {
            EXPECT_EQ(data.size(), 1 + (lens.size() - 1) * 256 + 1);
        }
    }
    EXPECT_TRUE(exact);
}

TEST(GIFWriting, PixelsBeyondTheirTableGetAWiderCodeAndAPaddedTable) {
    ZV_REQUIRE_TOOL("giftopnm");
    // A local map of 3 colours (2 bits) and a pixel of 9, a global map of 2 and a frame using it
    // with pixels up to 5: both tables grow (black padding) so decoders find every index.
    TGIFPicture gif;
    FillGlobal(gif, 2);
    Notices notices;
    notices.Attach(gif);
    AddFrame(gif, 0, 0, 4, 2, {0, 1, 2, 9, 2, 1, 0, 9}, 3);
    AddFrame(gif, 0, 0, 4, 2, {0, 1, 5, 1, 0, 5, 4, 1});
    const Bytes b = Save(gif);
    EXPECT_EQ(notices.Count("Color not in color table"), 1);
    EXPECT_EQ(b[10] & 7, 2);  // the global table holds 8 entries
    test::TempDir dir;
    test::WriteFile(dir.file("p.gif"), b);
    TGIFPicture back;
    back.LoadFromFile(dir.file("p.gif"));
    ASSERT_EQ(back.Images().GetCount(), 2);
    EXPECT_EQ(back.Images().GetImage(0).ColorMap().Count(), 16);
    EXPECT_EQ(back.GetGlobalColorMap().Count(), 8);
    EXPECT_EQ(FramePixels(back.Images().GetImage(0)), (std::vector<uint8_t>{0, 1, 2, 9, 2, 1, 0, 9}));
    EXPECT_EQ(back.Images().GetImage(0).GetActiveColorMap().ColorAt(9), clBlack);
    ExpectGiftopnmAgrees(dir.file("p.gif"), back);
}

TEST(GIFWriting, LoadedAnimationWritesBackFrameForFrame) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("giftopnm");
    test::TempDir dir;
    // An ImageMagick animation with local maps, transparency, offsets and a loop extension.
    ASSERT_EQ(test::RunTool({"convert",        "-size",   "60x40",  "-delay", "7",     "-dispose",
                             "previous",       "xc:red",  "(",      "-size",  "20x10", "gradient:blue-yellow",
                             "-repage",        "+13+7",   ")",      "(",      "rose:", "-resize",
                             "30x20!",         "-repage", "+30+20", ")",      "-loop", "2",
                             dir.file("a.gif")}),
              0);
    TGIFPicture gif;
    gif.LoadFromFile(dir.file("a.gif"));
    ASSERT_EQ(gif.Images().GetCount(), 3);
    for (TGIFEncoding enc : {TGIFEncoding::enLZW, TGIFEncoding::enRLE}) {
        gif.Encoding = enc;
        gif.SaveToFile(dir.file("b.gif"));
        TGIFPicture back;
        back.LoadFromFile(dir.file("b.gif"));
        ASSERT_EQ(back.Images().GetCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const TGIFSubImage& f = gif.Images().GetImage(i);
            const TGIFSubImage& g = back.Images().GetImage(i);
            EXPECT_EQ(g.GetBoundsRect(), f.GetBoundsRect());
            EXPECT_EQ(FramePixels(g), FramePixels(f));
            ASSERT_EQ(g.Extensions().Count(), f.Extensions().Count());
            ASSERT_NE(g.GraphicControlExtension(), nullptr);
            EXPECT_EQ(g.GraphicControlExtension()->PackedFields, f.GraphicControlExtension()->PackedFields);
            EXPECT_EQ(g.GraphicControlExtension()->Delay, 7);
        }
        ExpectGiftopnmAgrees(dir.file("b.gif"), back);
    }
}
