// Reading GIF files: frames against giftopnm, exact descriptors from gifbuild, and a table of
// damaged files built byte by byte that must load what they hold without raising.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "test_gif_support.h"

using namespace zv;
using namespace zv::giftest;

namespace {

// Compares every frame's colours with giftopnm's picture of that frame.
void ExpectFramesMatchGiftopnm(const std::string& path, int expectedFrames) {
    // The ASSERT macros return from this helper only. A failure here is recorded, but the test
    // that called it goes on with its next statement.
    TGIFPicture gif;
    gif.LoadFromFile(path);
    ASSERT_EQ(gif.Images().GetCount(), expectedFrames) << path;
    test::TempDir dir;
    for (int i = 0; i < expectedFrames; ++i) {
        const std::string out = dir.file("f" + std::to_string(i) + ".ppm");
        // giftopnm counts images from 1 while the frame list counts from 0, so frame 0 is asked
        // for as -image=1.
        ASSERT_EQ(test::RunTool({"giftopnm", "-image=" + std::to_string(i + 1), path}, out), 0)
            << path << " frame " << i;
        TBitmap ref;
        ASSERT_TRUE(test::ReadPnm(out, ref));
        const TGIFSubImage& f = gif.Images().GetImage(i);
        // Descriptor values 3 and 4 are the frame's width and height. They are compared before the
        // pixel loops because those run over the reference's size and would ask a smaller frame
        // for pixels it does not have.
        ASSERT_EQ(ref.Width(), f.GetDescriptorValue(3)) << "frame " << i;
        ASSERT_EQ(ref.Height(), f.GetDescriptorValue(4)) << "frame " << i;
        for (int y = 0; y < ref.Height(); ++y)
            for (int x = 0; x < ref.Width(); ++x)
                ASSERT_EQ(FrameColor(f, x, y), ref.GetPixel(x, y)) << path << " frame " << i << " at " << x << "," << y;
        // The frame bitmap shows the same colours.
        TBitmap& bmp = const_cast<TGIFSubImage&>(f).GetBitmap();
        // The frame's bitmap is palettised, so equal colours below need both the right indexes and
        // the right palette.
        ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf8bit);
        for (int y = 0; y < ref.Height(); ++y)
            for (int x = 0; x < ref.Width(); ++x) ASSERT_EQ(bmp.GetPixel(x, y), ref.GetPixel(x, y));
    }
}

// Source text for gifbuild. Each letter in the pixel rows stands for a map entry, numbered from 0
// in map order, so "a" is 0 and "d" is 3. The first image uses the screen map. The second brings
// its own five colours, sits at 2,1 and is interlaced. The checks below rely on these rows, so a
// change here must be carried over to them.
const char* kDescription = R"(screen width 8
screen height 6
screen colors 4
screen background 1

screen map
	rgb 255 000 000 is a
	rgb 000 255 000 is b
	rgb 000 000 255 is c
	rgb 255 255 255 is d
end

netscape loop 3

graphics control
	disposal mode 2
	delay 7
	transparent index 3
end

image # 1
image left 0
image top 0
image bits 8 by 6
abcdabcd
bcdabcda
cdabcdab
dabcdabc
abcdabcd
bbbbbbbb

comment
hello there
end

graphics control
	disposal mode 3
	delay 2
	transparent index -1
end

image # 2
image left 2
image top 1
image interlaced
image map
	rgb 010 020 030 is x
	rgb 040 050 060 is y
	rgb 070 080 090 is z
	rgb 100 110 120 is w
	rgb 130 140 150 is v
end
image bits 5 by 5
xyzwv
vxyzw
wvxyz
zwvxy
yzwvx
)";

}  // namespace

// First checks the parsed structure against the values in the description, then hands the same
// file to the comparison with giftopnm, which looks at the colours only.
TEST(GIFReading, GifbuildFileGivesItsExactStructure) {
    ZV_REQUIRE_TOOL("gifbuild");
    ZV_REQUIRE_TOOL("giftopnm");
    test::TempDir dir;
    test::WriteFile(dir.file("t.txt"), std::string(kDescription));
    ASSERT_EQ(test::RunTool({"gifbuild", dir.file("t.txt")}, dir.file("t.gif")), 0);

    TGIFPicture gif;
    gif.LoadFromFile(dir.file("t.gif"));
    EXPECT_EQ(gif.Width(), 8);
    EXPECT_EQ(gif.Height(), 6);
    EXPECT_EQ(gif.Header().BackgroundColorIndex, 1);
    ASSERT_EQ(gif.GetGlobalColorMap().Count(), 4);
    // Entry 2 is "c", blue. It tells a reader that swaps red and blue from one that does not.
    EXPECT_EQ(gif.GetGlobalColorMap().ColorAt(2), RGB(0, 0, 255));
    ASSERT_EQ(gif.Images().GetCount(), 2);

    TGIFSubImage& f1 = gif.Images().GetImage(0);
    ASSERT_NE(f1.GraphicControlExtension(), nullptr);
    EXPECT_EQ(f1.GraphicControlExtension()->GetDisposal(), dsBackground);
    EXPECT_EQ(f1.GraphicControlExtension()->GetDelay(), 7);
    EXPECT_EQ(f1.GraphicControlExtension()->GetTransparentColorIndex(), 3);
    EXPECT_TRUE(f1.Transparent());
    // Extensions are attached to the frame that follows them: the loop block stands before image 1
    // and is looked for there, the comment stands before image 2. The search goes by type, so it
    // does not depend on the order within the frame.
    const TGIFAppExtNSLoop* loop = nullptr;
    for (int i = 0; i < f1.Extensions().Count(); ++i)
        if (auto* l = dynamic_cast<TGIFAppExtNSLoop*>(&f1.Extensions().Items(i))) loop = l;
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->LoopCount, 3);
    EXPECT_EQ(f1.PixelAt(3, 1), 0);  // "a"
    // Row 5 is all "b", the second map entry, so its last pixel is index 1.
    EXPECT_EQ(f1.PixelAt(7, 5), 1);

    TGIFSubImage& f2 = gif.Images().GetImage(1);
    // Descriptor values 1 and 2 are the left and top offsets, followed by width and height.
    EXPECT_EQ(f2.GetDescriptorValue(1), 2);
    EXPECT_EQ(f2.GetDescriptorValue(2), 1);
    EXPECT_EQ(f2.GetDescriptorValue(3), 5);
    EXPECT_EQ(f2.GetDescriptorValue(4), 5);
    EXPECT_EQ(f2.GetDescriptorValue(5), 0);
    EXPECT_TRUE(f2.GetInterlaced());
    // This frame has a graphic control extension, but with transparent index -1, which means none.
    // Having the extension must not make a frame transparent by itself.
    EXPECT_FALSE(f2.Transparent());
    // A GIF colour table has a power of two of entries, so five colours become 8, or 3 bits. The
    // picture as a whole also reports 3 bits, although its global map of 4 entries needs only 2.
    EXPECT_EQ(f2.ColorMap().Count(), 8);
    EXPECT_EQ(f2.GetBitsPerPixel(), 3);
    EXPECT_EQ(gif.GetBitsPerPixel(), 3);
    const TGIFCommentExtension* comment = nullptr;
    for (int i = 0; i < f2.Extensions().Count(); ++i)
        if (auto* c = dynamic_cast<TGIFCommentExtension*>(&f2.Extensions().Items(i))) comment = c;
    ASSERT_NE(comment, nullptr);
    ASSERT_EQ(comment->Text.Count(), 1);
    EXPECT_EQ(comment->Text[0], "hello there");
    EXPECT_EQ(f2.GraphicControlExtension()->GetDisposal(), dsPrevious);
    // This also shows that interlacing is undone. The five rows are stored in the order 0, 4, 2,
    // 1, 3, so a reader that took them as they come would find row 4, "yzwvx", here and return 1
    // instead of 4.
    EXPECT_EQ(f2.PixelAt(0, 1), 4);  // row "vxyzw"
    // Right and bottom lie just outside the frame: 2 + 5 = 7 and 1 + 5 = 6.
    const TRect bounds = f2.GetBoundsRect();
    EXPECT_EQ(bounds, Rect(2, 1, 7, 6));

    ExpectFramesMatchGiftopnm(dir.file("t.gif"), 2);
}

TEST(GIFReading, ImageMagickAnimationsMatchGiftopnm) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("giftopnm");
    test::TempDir dir;
    // Noise frames of many colours give full 8-bit LZW streams with growing code sizes; offsets,
    // local colour tables, interlace and transparency come from the options.
    for (int i = 0; i < 3; ++i)
        test::WritePpm(dir.file("n" + std::to_string(i) + ".ppm"),
                       test::NoiseBitmap(61 - i * 9, 47 - i * 5, TPixelFormat::pf24bit, uint32_t(11 + i)));
    // The arguments go between "convert" and the output file, whose name is also the case's name.
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // The sources shrink from 61 x 47 to 52 x 42 and 43 x 37, so the shifted frames still fit the
    // first one: 7 + 52 = 59 of 61 across and 5 + 42 = 47 of 47 down.
    const std::vector<Case> cases = {
        {"offsets.gif",
         {"-interlace", "GIF", "-delay", "3", "-dispose", "previous", dir.file("n0.ppm"), "-dispose", "background",
          "-page", "+7+5", dir.file("n1.ppm"), "-page", "+12+6", dir.file("n2.ppm"), "-loop", "0"}},
        {"transparent.gif",
         {dir.file("n0.ppm"), "(", dir.file("n1.ppm"), "-fuzz", "40%", "-transparent", "#808080", ")"}},
    };
    // Expected frame counts, in the same order as the cases. A new case needs its entry here too,
    // as the loop indexes both arrays with c.
    const int frames[] = {3, 2};
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), cases[c].args.begin(), cases[c].args.end());
        argv.push_back(dir.file(cases[c].name));
        ASSERT_EQ(test::RunTool(argv), 0);
        ExpectFramesMatchGiftopnm(dir.file(cases[c].name), frames[c]);
    }
    // The comparison above covers colours only, so the transparent flag of the second frame is
    // checked on its own.
    TGIFPicture gif;
    gif.LoadFromFile(dir.file("transparent.gif"));
    EXPECT_TRUE(gif.Images().GetImage(1).Transparent());
}

TEST(GIFReading, NetpbmWritesWhatWeRead) {
    ZV_REQUIRE_TOOL("pamtogif");
    ZV_REQUIRE_TOOL("ppmtogif");
    test::TempDir dir;
    TBitmap src = test::NoiseBitmap(33, 21, TPixelFormat::pf24bit, 5);
    // Few colours, so that netpbm keeps them exactly.
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x) src.PutPixel(x, y, src.GetPixel(x, y) & 0xC0C0C0);
    // The mask keeps the top two bits of each channel, which leaves at most 4 * 4 * 4 = 64
    // colours, well within the 256 entries of a GIF table.
    test::WritePpm(dir.file("s.ppm"), src);
    for (const char* tool : {"pamtogif", "ppmtogif"}) {
        // Both tools write to the same file name, so each result has to be read before the next
        // tool runs.
        ASSERT_EQ(test::RunTool({tool, dir.file("s.ppm")}, dir.file("s.gif")), 0);
        TGIFPicture gif;
        gif.LoadFromFile(dir.file("s.gif"));
        ASSERT_EQ(gif.Images().GetCount(), 1) << tool;
        TBitmap copy;
        gif.Images().GetImage(0).AssignTo(copy);
        for (int y = 0; y < src.Height(); ++y)
            for (int x = 0; x < src.Width(); ++x) ASSERT_EQ(copy.GetPixel(x, y), src.GetPixel(x, y)) << tool;
    }
}

// Bits of a few hand-chosen codes, least significant first.
static Bytes PackCodes(std::initializer_list<std::pair<int, int>> codes, int codeSize) {
    // Returns a complete image data section: the code size byte, one sub-block and the zero byte
    // that ends it. The length is a single byte, so the packed codes must not exceed 255 bytes.
    // The caller gives the width of each code, since nothing here follows the growth of the
    // decoder's table.
    Bytes packed;
    uint32_t acc = 0;
    int bits = 0;
    for (auto [code, width] : codes) {
        // Each code goes above the bits still waiting, of which there are at most 7. For example,
        // 4, 0 and 7 at 3 bits each give 4 | 0 << 3 | 7 << 6 = 0x1C4: byte 0xC4 is written and one
        // bit stays for the next code.
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            packed.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    }
    // A last incomplete byte is filled up with zero bits at its high end.
    if (bits) packed.push_back(uint8_t(acc));
    Bytes out{uint8_t(codeSize), uint8_t(packed.size())};
    out.insert(out.end(), packed.begin(), packed.end());
    out.push_back(0);
    return out;
}

TEST(GIFReading, DamagedFilesLoadWhatTheyHold) {
    const auto px = Pattern(6 * 4, 4);
    const Bytes good = Frame(0, 0, 6, 4, px);
    const Bytes trailer = {';'};
    // A null notice means that notices are not checked for this case, not that none may come. With
    // lastFrameIntact the last frame must hold exactly px, so it can be set only where at least
    // one frame is expected.
    struct Case {
        const char* name;
        Bytes file;
        int frames;
        const char* notice;  // expected once, or nullptr
        bool lastFrameIntact;
    };
    // Overwrites only the minimum code size and leaves the sub-blocks as they were. The pixels can
    // no longer be decoded as meant, but the end of the data can still be found, so the good frame
    // after it must load.
    const auto withCodeSize = [&](int cs) {
        Bytes b = Descriptor(0, 0, 6, 4);
        Bytes d = LzwEncode(px, 2);
        d[0] = uint8_t(cs);
        b.insert(b.end(), d.begin(), d.end());
        return b;
    };
    // A table entry that is its own prefix: clear, 0, then 7 three times (code 7 gets prefix 7).
    const Bytes cycle = Cat({Descriptor(0, 0, 6, 4), PackCodes({{4, 3}, {0, 3}, {7, 3}, {7, 3}, {7, 4}, {7, 4}}, 2)});
    // The sub-block announces 200 bytes and only 3 follow before the stream ends. The frame still
    // counts, but its pixels are not compared.
    Bytes truncatedBlock = Cat({Header(6, 4), Descriptor(0, 0, 6, 4), Bytes{2, 200, 0x84, 0x10, 0x42}});
    // An unknown byte with data after it stops the reading: after 'X' the second good frame is not
    // loaded. The same kind of byte at the very end, 'Q', is reported as a wrong trailer instead.
    // Extensions with no image after them still make a frame of their own, so one good frame and a
    // lone graphic control extension count as 2. Application blocks whose identifier is not 11
    // bytes long must not disturb the frame behind them.
    const std::vector<Case> cases = {
        {"foreign prefix", Cat({Bytes{'J', 'U', 'N', 'K'}, Header(6, 4), good, trailer}), 1, nullptr, true},
        {"zero bytes between blocks", Cat({Header(6, 4), Bytes{0, 0}, good, Bytes{0, 0, 0}, good, Bytes{0}, trailer}),
         2, nullptr, true},
        {"bad introducer", Cat({Header(6, 4), good, Bytes{'X', 1, 2, 3}, good, trailer}), 1, "Unknown GIF block type",
         true},
        {"code size 0", Cat({Header(6, 4), withCodeSize(0), good, trailer}), 2, nullptr, true},
        {"code size 12", Cat({Header(6, 4), withCodeSize(12), good, trailer}), 2, nullptr, true},
        {"two-code cycle", Cat({Header(6, 4), cycle, good, trailer}), 2, nullptr, true},
        {"truncated sub-block", truncatedBlock, 1, "Premature end of data", false},
        {"no trailer", Cat({Header(6, 4), good}), 1, nullptr, true},
        {"wrong trailer", Cat({Header(6, 4), good, Bytes{'Q'}}), 1, "Invalid Image trailer", true},
        {"unknown label", Cat({Header(6, 4), Bytes{'!', 0x42, 3, 1, 2, 3, 0}, good, trailer}), 1, nullptr, true},
        {"application size 9",
         Cat({Header(6, 4), Bytes{'!', 0xFF, 9, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 2, 7, 7, 0}, good,
              trailer}),
         1, nullptr, true},
        {"application size 10",
         Cat({Header(6, 4), Bytes{'!', 0xFF, 10, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 2, 7, 7, 0}, good,
              trailer}),
         1, nullptr, true},
        {"application size 12",
         Cat({Header(6, 4), Bytes{'!', 0xFF, 12, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 0}, good,
              trailer}),
         1, nullptr, true},
        {"missing label", Cat({Header(6, 4), good, Bytes{'!'}}), 1, nullptr, true},
        {"extensions only before trailer", Cat({Header(6, 4), good, Gce(0, 5), trailer}), 2, nullptr, false},
        {"zero-size frame", Cat({Header(6, 4), Frame(0, 0, 0, 4, {}), good, trailer}), 2, nullptr, true},
        {"no data at all", Bytes{'G', 'I', 'F'}, 0, nullptr, false},
        {"empty stream", Bytes{}, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFPicture gif;
        Notices notices;
        notices.Attach(gif);
        // The exception check comes first, as the counts below mean something only once loading
        // has returned normally.
        ASSERT_NO_THROW(LoadBytes(gif, c.file));
        ASSERT_EQ(gif.Images().GetCount(), c.frames);
        if (c.notice) {
            EXPECT_EQ(notices.Count(c.notice), 1);
        }
        if (c.lastFrameIntact) {
            EXPECT_EQ(FramePixels(gif.Images().GetImage(c.frames - 1)), px);
        }
    }
}

TEST(GIFReading, DamagedFramesKeepTheirShapeAndFill) {
    const auto px = Pattern(6 * 4, 4);
    const Bytes good = Frame(0, 0, 6, 4, px);
    {
        // The data stops after a few codes: the decoded pixels stay, the others are 0.
        Bytes d = LzwEncode(px, 2);
        // Byte 0 is the code size and byte 1 the sub-block length, so five bytes leave three bytes
        // of codes.
        Bytes cut(d.begin(), d.begin() + 5);
        cut[1] = 3;  // one sub-block of 3 bytes, then the end of the stream
        TGIFPicture gif;
        LoadBytes(gif, Cat({Header(6, 4), Descriptor(0, 0, 6, 4), cut}));
        ASSERT_EQ(gif.Images().GetCount(), 1);
        const auto got = FramePixels(gif.Images().GetImage(0));
        ASSERT_EQ(got.size(), px.size());
        // Only the first two pixels and the last one are compared. How many pixels three bytes of
        // codes yield depends on how the encoder chose its codes.
        EXPECT_EQ(got[0], px[0]);
        EXPECT_EQ(got[1], px[1]);
        EXPECT_EQ(got.back(), 0);
    }
    {
        // A transparent frame is filled with its transparent index.
        TGIFPicture gif;
        // The data are a code size and an immediate end marker, without a single code, so every
        // pixel checked here comes from the fill.
        LoadBytes(gif, Cat({Header(6, 4), Gce(0, 0, 3), Descriptor(0, 0, 6, 4), Bytes{2, 0}, Bytes{';'}}));
        ASSERT_EQ(gif.Images().GetCount(), 1);
        for (uint8_t v : FramePixels(gif.Images().GetImage(0))) ASSERT_EQ(v, 3);
    }
    {
        // A frame of zero height has no pixels, whatever its data hold, and draws nothing: the screen
        // stays as it was. So also when its cut local table swallows the trailer.
        TGIFPicture gif;
        LoadBytes(gif, Cat({Header(6, 4), Frame(0, 0, 6, 0, px), Bytes{';'}}));
        EXPECT_TRUE(gif.Images().GetImage(0).GetEmpty());
        // In the second file flag 0x81 announces a local table of 2 to the power 1 + 1 = 4
        // entries, 12 bytes, while only the trailer byte is left to read.
        for (const Bytes& file : {Cat({Header(6, 4), Frame(0, 0, 6, 0, px), Bytes{';'}}),
                                  Cat({Header(1, 1, 1), Descriptor(0, 0, 1, 0, 0x81), Bytes{';'}})}) {
            TGIFPicture still;
            LoadBytes(still, file);
            // The canvas is painted white first, so a frame drawn in any other colour would show
            // up in the pixel check.
            TBitmap canvas(still.Width(), still.Height());
            canvas.Canvas().Brush.Color = clWhite;
            canvas.Canvas().FillRect(Rect(0, 0, canvas.Width(), canvas.Height()));
            still.Draw(canvas.Canvas(), Rect(0, 0, canvas.Width(), canvas.Height()));
            for (int32_t y = 0; y < canvas.Height(); ++y)
                for (int32_t x = 0; x < canvas.Width(); ++x) ASSERT_EQ(canvas.GetPixel(x, y), clWhite) << x << "," << y;
        }
    }
    {
        // A logical screen past the pixel budget could never be drawn, however small its frames:
        // refused with its size, not as a failed allocation.
        TGIFPicture gif;
        // Written out instead of using EXPECT_THROW because the message is compared as well.
        // Reaching ADD_FAILURE means nothing was raised, and an exception of an unrelated type
        // passes this catch and fails the test.
        try {
            LoadBytes(gif, Cat({Header(65535, 65535), Frame(0, 0, 1, 1, {1}), Bytes{';'}}));
            ADD_FAILURE() << "a screen of 65535 x 65535 pixels was taken";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "GIF image's logical screen of 65535 x 65535 pixels is too large");
        }
    }
    {
        // Frames over the pixel limit raise out of memory, leaving the stream where the GIF began.
        const Bytes file = Cat({Bytes{'x'}, Header(6, 4), good, Bytes{';'}});
        // The extra byte in front makes the GIF begin at position 1, so going back to where it
        // began can be told from rewinding to 0.
        TBytesStream s(file.data(), int64_t(file.size()));
        s.SetPosition(1);
        TGIFPicture gif;
        // The good frame has 24 pixels and the limit is 23, so it is over by a single pixel.
        gif.Context.Limits.MaxGifFramePixels = 6 * 4 - 1;
        EXPECT_THROW(gif.LoadFromStream(s), EOutOfMemory);
        EXPECT_EQ(s.GetPosition(), 1);
    }
    {
        // A descriptor claiming more pixels than its data could hold is dropped unread, with the
        // frames after it; the frames before it stay.
        for (uint16_t h : {uint16_t(4096), uint16_t(65535)}) {
            // The two heights give 268,431,360 and 4,294,836,225 pixels. The first fits a signed
            // 32-bit number and the second does not, so the size check has to hold on both sides
            // of that overflow.
            const Bytes file = Cat({Header(6, 4), good, Frame(0, 0, 65535, h, {}), good, Bytes{';'}});
            TGIFPicture gif;
            Notices notices;
            notices.Attach(gif);
            LoadBytes(gif, file);
            ASSERT_EQ(gif.Images().GetCount(), 1);
            EXPECT_EQ(FramePixels(gif.Images().GetImage(0)), px);
            EXPECT_EQ(notices.Count("Image exceeds data"), 1);
        }
    }
}

TEST(GIFReading, InterlacedRowsComeInGifOrder) {
    // Each height is the smallest at which another row joins a pass: 1 has row 0 only, 2 adds row
    // 1 of the last pass, 3 adds row 2 of the third, 5 adds row 4 of the second, and 9 and 17 add
    // rows 8 and 16 of the first.
    for (int h : {1, 2, 3, 5, 9, 17}) {
        SCOPED_TRACE(h);
        const int w = 3;
        std::vector<int> order;
        // The four passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2. For h = 5 the
        // order is 0, 4, 2, 1, 3. A pass that starts beyond the height adds nothing.
        for (int r = 0; r < h; r += 8) order.push_back(r);
        for (int r = 4; r < h; r += 8) order.push_back(r);
        for (int r = 2; r < h; r += 4) order.push_back(r);
        for (int r = 1; r < h; r += 2) order.push_back(r);
        // A pixel's value comes from the row where it is shown, not from its place in the stream,
        // so the check at the end needs no knowledge of the order.
        std::vector<uint8_t> stored;
        for (int r : order)
            for (int x = 0; x < w; ++x) stored.push_back(uint8_t((r + x) % 4));
        TGIFPicture gif;
        // Flag 0x40 marks the frame as interlaced and announces no local table.
        LoadBytes(gif, Cat({Header(w, uint16_t(h)), Descriptor(0, 0, w, uint16_t(h), 0x40), LzwEncode(stored, 2),
                            Bytes{';'}}));
        const TGIFSubImage& f = gif.Images().GetImage(0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(f.PixelAt(x, y), (y + x) % 4) << x << "," << y;
    }
}

TEST(GIFReading, TruncationAtAnyByteNeverRaises) {
    // Mixes the kinds of blocks the reader has to get through: a loop extension, graphic controls,
    // a comment and two frames of different size and position, so that the cuts fall inside each
    // of them.
    const Bytes file = Cat({Header(9, 7, 3),
                            Bytes{'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0},
                            Gce(2, 4, 1), Frame(0, 0, 9, 7, Pattern(63, 8), 3), Bytes{'!', 0xFE, 3, 'a', 'b', 'c', 0},
                            Gce(3, 9), Frame(2, 1, 5, 4, Pattern(20, 8, 3), 3), Bytes{';'}});
    // The uncut file is loaded first to prove that it holds two frames. Without that, the limit of
    // 2 for the cut files would say little.
    TGIFPicture whole;
    LoadBytes(whole, file);
    ASSERT_EQ(whole.Images().GetCount(), 2);
    // Runs from an empty file to one that lacks only its last byte, the trailer.
    for (size_t cut = 0; cut < file.size(); ++cut) {
        SCOPED_TRACE(cut);
        Bytes part(file.begin(), file.begin() + long(cut));
        TGIFPicture gif;
        ASSERT_NO_THROW(LoadBytes(gif, part));
        ASSERT_LE(gif.Images().GetCount(), 2);
        for (int i = 0; i < gif.Images().GetCount(); ++i) {
            TGIFSubImage& f = gif.Images().GetImage(i);
            // A frame without pixels is left out. For the others GetBitmap has to work on whatever
            // data were read, so an exception raised there would fail the test too.
            if (!f.GetEmpty()) {
                EXPECT_EQ(f.GetBitmap().Width(), f.GetDescriptorValue(3));
            }
        }
    }
}

TEST(GIFReading, FramesStayCompressedUntilTheirPixelsAreAsked) {
    // The two patterns have the same size but differ in their last argument, so mixing up the
    // frames would be noticed.
    const auto first = Pattern(40 * 30, 4), second = Pattern(40 * 30, 4, 1);
    const Bytes whole =
        Cat({Header(40, 30), Frame(0, 0, 40, 30, first), Gce(0, 5, 3), Frame(0, 0, 40, 30, second), {';'}});
    TGIFPicture gif;
    LoadBytes(gif, whole);
    ASSERT_EQ(gif.Images().GetCount(), 2);
    const TGIFSubImage& f = gif.Images().GetImage(0);
    EXPECT_TRUE(f.PixelsDeferred());
    // The size queries stand between two checks of PixelsDeferred, so one that decoded the frame
    // would be caught by the second.
    EXPECT_EQ(f.PixelBytes(), 40 * 30);
    EXPECT_FALSE(f.GetEmpty());
    EXPECT_TRUE(f.PixelsDeferred()) << "sizes answer without decoding";
    // A copy of the pixels and the frame's bitmap are made without keeping the pixels expanded.
    std::vector<uint8_t> copied(40 * 30, 0xEE);
    // The target is filled with 0xEE beforehand, so a byte that CopyPixels leaves unwritten does
    // not pass for a pixel.
    f.CopyPixels(copied.data());
    EXPECT_EQ(copied, first);
    TGIFSubImage& second1 = gif.Images().GetImage(1);
    const TBitmap& shown = second1.GetBitmap();
    EXPECT_TRUE(second1.PixelsDeferred());
    ASSERT_EQ(shown.Width(), 40);
    // Rows are compared one by one through ScanLine and for 40 bytes each, so nothing is assumed
    // about the order or padding of rows in the bitmap.
    for (int y = 0; y < 30; ++y)
        ASSERT_TRUE(std::equal(shown.ScanLine(y), shown.ScanLine(y) + 40, second.begin() + y * 40)) << y;
    EXPECT_TRUE(f.PixelsDeferred());
    // Threads that ask at once all get the one decoded buffer.
    std::vector<const uint8_t*> seen(4, nullptr);
    // Each thread writes only its own element of a vector that already has its full size, so the
    // results need no lock. The index is captured by value because the loop goes on changing it,
    // and all threads are joined before the results are read.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&f, &seen, i] { seen[i] = f.Data(); });
    for (std::thread& t : threads) t.join();
    for (const uint8_t* p : seen) EXPECT_EQ(p, seen[0]);
    // Data hands out a pointer into the frame, so after it the pixels stay expanded, unlike after
    // CopyPixels or GetBitmap.
    EXPECT_FALSE(f.PixelsDeferred());
    EXPECT_EQ(FramePixels(f), first);
    EXPECT_EQ(FramePixels(gif.Images().GetImage(1)), second);

    // A copy, a frame written again and a frame whose data the file cuts short: the same pixels,
    // and the cut is reported while the file is read.
    TGIFPicture copy;
    // Loading again replaces the frames expanded above, so the copy and the saved file start from
    // compressed ones.
    LoadBytes(gif, whole);
    copy.Assign(gif);
    EXPECT_EQ(FramePixels(copy.Images().GetImage(1)), second);
    TMemoryStream written;
    gif.SaveToStream(written);
    TGIFPicture again;
    LoadBytes(again, written.Bytes());
    EXPECT_EQ(FramePixels(again.Images().GetImage(0)), first);
    // The trailer is the last byte, so taking 40 bytes off reaches back into the data of the
    // second frame.
    const Bytes cut(whole.begin(), whole.end() - 40);
    TGIFPicture part;
    Notices notices;
    notices.Attach(part);
    LoadBytes(part, cut);
    ASSERT_EQ(part.Images().GetCount(), 2);
    EXPECT_TRUE(part.Images().GetImage(0).PixelsDeferred());
    // The cut frame has already been expanded during loading, while the complete one before it is
    // still compressed. This is why the notice can be counted before any pixels are asked for.
    EXPECT_FALSE(part.Images().GetImage(1).PixelsDeferred());
    EXPECT_EQ(notices.Count("Premature end of data"), 1);
    const std::vector<uint8_t> got = FramePixels(part.Images().GetImage(1));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 40, second.begin())) << "the first row is whole";
}

// Reading frame by frame hands every frame over once with the pixels LoadFromStream gives, frames of
// one size in one buffer, and keeps none; a frame the file cuts short is handed over as far as it
// goes, and reported.
TEST(GIFReading, FramesReadInTurnAreHandedOverAndNotKept) {
    const auto a = Pattern(40 * 30, 4), b = Pattern(40 * 30, 4, 1), c = Pattern(10 * 5, 4, 2);
    const Bytes whole = Cat({Header(40, 30),
                             Frame(0, 0, 40, 30, a),
                             Gce(0, 5, 3),
                             Frame(0, 0, 40, 30, b),
                             Frame(3, 2, 10, 5, c),
                             Frame(0, 0, 40, 30, a),
                             {';'}});
    // An ordinary load of the uncut file gives the reference for both rounds below.
    TGIFPicture kept;
    LoadBytes(kept, whole);
    ASSERT_EQ(kept.Images().GetCount(), 4);
    for (const size_t cut : {size_t(0), size_t(40)}) {
        SCOPED_TRACE(cut);
        const Bytes file(whole.begin(), whole.end() - long(cut));
        TGIFPicture gif;
        Notices notices;
        notices.Attach(gif);
        // The pixels are copied out during the callback because a later frame may overwrite the
        // buffer. The addresses in buffers are only compared with each other and never read
        // through.
        std::vector<std::vector<uint8_t>> seen;
        std::vector<const uint8_t*> buffers;
        TBytesStream in(file.data(), int64_t(file.size()));
        gif.ReadFrames(in, [&](const TGIFSubImage& f) {
            EXPECT_FALSE(f.PixelsDeferred());
            seen.push_back(FramePixels(f));
            buffers.push_back(f.Data());
        });
        // The frames are gone after reading, but the screen size from the header stays with the
        // picture.
        EXPECT_EQ(gif.Images().GetCount(), 0) << "no frame is kept";
        EXPECT_EQ(gif.Width(), 40);
        ASSERT_EQ(seen.size(), 4u);
        // The last frame is left out here since the second round cuts it short; it is checked
        // separately below.
        for (size_t i = 0; i + 1 < seen.size(); ++i)
            EXPECT_EQ(seen[i], FramePixels(kept.Images().GetImage(int(i)))) << i;
        EXPECT_EQ(buffers[1], buffers[0]) << "a frame of the same size reuses the buffer";
        EXPECT_EQ(notices.Count("Premature end of data"), cut ? 1 : 0);
        if (cut == 0) {
            EXPECT_EQ(seen[3], a);
        } else {
            EXPECT_TRUE(std::equal(a.begin(), a.begin() + 40, seen[3].begin())) << "the first row is whole";
        }
    }
}

TEST(GIFReading, LoopExtensionVariants) {
    // The body is what follows the identifier: the sub-blocks and the zero byte that ends them.
    struct Case {
        Bytes body;
        uint16_t loops;
        uint32_t buffer;
    };
    // Sub-block 1 holds a 16-bit loop count and sub-block 2 a 32-bit buffer size, both with the
    // low byte first, so 0x10, 0x20, 0, 0 is 0x2010. A value whose sub-block does not occur is
    // expected to be 0.
    const std::vector<Case> cases = {
        {{3, 1, 0, 0, 0}, 0, 0},
        {{3, 1, 5, 0, 0}, 5, 0},
        {{5, 2, 0x10, 0x20, 0, 0, 3, 1, 2, 0, 0}, 2, 0x2010},
        {{4, 7, 9, 9, 9, 3, 1, 4, 0, 0}, 4, 0},  // another id is skipped
    };
    for (const char* id : {"NETSCAPE2.0", "ANIMEXTS1.0"})
        for (const Case& c : cases) {
            Bytes ext = {'!', 0xFF, 11};
            // Both identifiers are exactly 11 characters long, as the size byte says, and the
            // string's closing zero is not copied.
            ext.insert(ext.end(), id, id + 11);
            ext.insert(ext.end(), c.body.begin(), c.body.end());
            TGIFPicture gif;
            LoadBytes(gif, Cat({Header(6, 4), ext, Frame(0, 0, 6, 4, Pattern(24, 4)), Bytes{';'}}));
            ASSERT_EQ(gif.Images().GetCount(), 1);
            auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(&gif.Images().GetImage(0).Extensions().Items(0));
            ASSERT_NE(loop, nullptr) << id;
            EXPECT_EQ(loop->LoopCount, c.loops);
            EXPECT_EQ(loop->BufferBytes, c.buffer);
        }
}

TEST(GIFReading, ExtensionsSurviveACopy) {
    // Longer than the 255 bytes a sub-block can hold, so it has to be split when written.
    std::string longText(300, 'x');
    longText[5] = 'y';
    Bytes comment = {'!', 0xFE, 4, 'a', 'b', 0, 'c', 0};
    Bytes other = {'!', 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 2, 9, 8, 1, 7, 0};
    Bytes odd = {'!', 0x42, 2, 5, 6, 0};
    TGIFPicture gif;
    LoadBytes(gif,
              Cat({Header(6, 4), comment, other, odd, Gce(1, 20, 2), Frame(0, 0, 6, 4, Pattern(24, 4)), Bytes{';'}}));
    TGIFSubImage& f = gif.Images().GetImage(0);
    // The extensions keep their order in the file: comment, application, unknown label, graphic
    // control. The indexes used below, up to the deletion of number 3, depend on it.
    ASSERT_EQ(f.Extensions().Count(), 4);
    auto* c = dynamic_cast<TGIFCommentExtension*>(&f.Extensions().Items(0));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->Text.Count(), 1);
    EXPECT_EQ(c->Text[0], "ab");  // cut at the zero byte
    c->Text.Add(longText);
    auto* app = dynamic_cast<TGIFUnknownAppExtension*>(&f.Extensions().Items(1));
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(app->Blocks.size(), 2u);
    EXPECT_EQ(app->Blocks[1], (std::vector<uint8_t>{7}));
    ASSERT_NE(dynamic_cast<TGIFUnknownExtension*>(&f.Extensions().Items(2)), nullptr);

    TGIFPicture copy;
    // Set before Assign, to show that copying a picture leaves the target's own encoding settings
    // alone.
    copy.QuantizeBits = 4;
    copy.Encoding = TGIFEncoding::enRLE;
    copy.Assign(gif);
    EXPECT_EQ(copy.QuantizeBits, 4);
    EXPECT_EQ(copy.Encoding, TGIFEncoding::enRLE);
    EXPECT_FALSE(copy.OnNotice);
    ASSERT_EQ(copy.Images().GetCount(), 1);
    TGIFSubImage& g = copy.Images().GetImage(0);
    EXPECT_EQ(FramePixels(g), FramePixels(f));
    ASSERT_EQ(g.Extensions().Count(), 4);
    auto* c2 = dynamic_cast<TGIFCommentExtension*>(&g.Extensions().Items(0));
    ASSERT_NE(c2, nullptr);
    // 300 characters are written as blocks of 255 and 45 and read back as two lines.
    ASSERT_EQ(c2->Text.Count(), 3);
    EXPECT_EQ(c2->Text[1].size(), 255u);
    EXPECT_EQ(c2->Text[2].size(), 45u);
    auto* app2 = dynamic_cast<TGIFUnknownAppExtension*>(&g.Extensions().Items(1));
    ASSERT_NE(app2, nullptr);
    EXPECT_EQ(std::memcmp(app2->Identifier, "XMP DataXMP", 11), 0);
    EXPECT_EQ(app2->Blocks, app->Blocks);
    auto* odd2 = dynamic_cast<TGIFUnknownExtension*>(&g.Extensions().Items(2));
    ASSERT_NE(odd2, nullptr);
    EXPECT_EQ(odd2->BlockLabel(), 0x42);
    EXPECT_EQ(odd2->Blocks, (std::vector<std::vector<uint8_t>>{{5, 6}}));
    // The copied graphic control extension belongs to the copy.
    ASSERT_NE(g.GraphicControlExtension(), nullptr);
    // The extension refers back to its frame. If it still pointed at the source's frame, the copy
    // would depend on an object it does not own.
    EXPECT_EQ(&g.GraphicControlExtension()->Frame(), &g);
    EXPECT_TRUE(g.Transparent());
    EXPECT_EQ(g.GraphicControlExtension()->GetDelay(), 20);
    // Freeing it makes the frame opaque again.
    g.Extensions().Delete(3);
    EXPECT_FALSE(g.Transparent());
    EXPECT_EQ(g.GraphicControlExtension(), nullptr);
}

TEST(GIFPicture, FrameIndexesAndSizes) {
    TGIFPicture gif;
    EXPECT_THROW(gif.Images().GetImage(0), EListError);
    EXPECT_EQ(gif.GetBitmap(), nullptr);
    // The frame just fits the screen: 1 + 5 = 6 across and 1 + 3 = 4 down.
    LoadBytes(gif, Cat({Header(6, 4), Frame(1, 1, 5, 3, Pattern(15, 4)), Bytes{';'}}));
    EXPECT_THROW(gif.Images().GetImage(1), EListError);
    EXPECT_THROW(gif.Images().GetImage(-1), EListError);
    int changes = 0;
    // Attached after loading, so the counter starts with the changes made below.
    gif.OnChange = [&](const void*) { ++changes; };
    gif.SetWidth(3);  // smaller than the frame: the frame stays, the header changes
    EXPECT_EQ(gif.Width(), 3);
    EXPECT_EQ(gif.Images().GetImage(0).GetDescriptorValue(3), 5);
    EXPECT_EQ(changes, 1);
    // Setting the value it already has must not raise another event.
    gif.SetWidth(3);
    EXPECT_EQ(changes, 1);
    // Animate is already on: no reset, no change event.
    gif.SetAnimate(true);
    EXPECT_EQ(changes, 1);
    gif.SetAnimate(false);
    EXPECT_EQ(changes, 2);
    // Growing a frame past the screen widens the screen and warns.
    Notices n;
    n.Attach(gif);
    // The frame begins at column 1, so a width of 9 needs a screen of 1 + 9 = 10 columns. The
    // screen was 3 wide from the step above.
    gif.Images().GetImage(0).SetDescriptorValue(3, 9);
    EXPECT_EQ(gif.Width(), 10);
    EXPECT_EQ(n.Count("Image width too small for contained frames"), 1);
    EXPECT_EQ(n.Count("Image exceeds Logical Screen size"), 1);
    EXPECT_EQ(gif.Images().GetImage(0).PixelBytes(), 9 * 3);
    gif.Clear();
    EXPECT_TRUE(gif.Empty());
    EXPECT_EQ(gif.Width(), 0);
    EXPECT_EQ(gif.GetGlobalColorMap().Count(), 0);
}

TEST(GIFPicture, SingleFrameMovesItsLocalMapToTheImage) {
    // The local map follows its descriptor directly, as four RGB triples whose reds are 0, 60, 120
    // and 180, so each index has a colour of its own.
    Bytes local = Descriptor(0, 0, 4, 2, 0x81);  // local map of 4 entries
    for (int i = 0; i < 4; ++i) local.insert(local.end(), {uint8_t(i * 60), 9, 9});
    Bytes data = LzwEncode(Pattern(8, 4), 2);
    // Header written by hand for a screen of 4 x 2. The flag byte after the sizes is 0, which
    // means no global table, so the colours can come only from the frame.
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0, 0, 0};
    file = Cat({file, local, data, Bytes{';'}});
    TGIFPicture gif;
    LoadBytes(gif, file);
    ASSERT_EQ(gif.GetGlobalColorMap().Count(), 0);
    ASSERT_EQ(gif.Images().GetImage(0).ColorMap().Count(), 4);
    // Taken before the move, since the indexes stay in the frame and must lead to the same colour
    // through the global map afterwards.
    const TColor before = FrameColor(gif.Images().GetImage(0), 1, 0);
    // Changing the paint options is what triggers the move. The frame's own map ends up empty, so
    // its pixels are then looked up in the global one.
    gif.SetPaintOptions(gif.PaintOptions() | poTile);
    EXPECT_EQ(gif.GetGlobalColorMap().Count(), 4);
    EXPECT_EQ(gif.Images().GetImage(0).ColorMap().Count(), 0);
    EXPECT_EQ(FrameColor(gif.Images().GetImage(0), 1, 0), before);
}
