// The GIF reader on streams built in the test: frame choice and the frame fields, graphic control
// and transparency, storage by table and mode, interlacing, comments, header-only reads, odd
// block structure; code streams the LZW decoder must take or refuse, against giftopnm.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "imageio/giffilter.h"
#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "support_readers.h"
#include "testutil.h"

namespace zv {
namespace {

using test::GifBuilder;

struct Read {
    TPXBitmap bitmap;
    TIOParamsVals params;
    std::unique_ptr<TPXMask> mask;
    // Starts at -1 so that a count of 0 set by the reader can be told from one it never wrote.
    int32_t frames = -1;
    bool aborted = false;
};

// Runs the reader over a file in memory and leaves its results in r. Values a test puts into r
// beforehand go in with it, which is how tests check what the reader keeps.
void ReadGif(const std::vector<uint8_t>& file, Read& r, int32_t index = 0, bool headerOnly = false,
             bool native = false) {
    TBytesStream s(file.data(), int64_t(file.size()));
    // The reader takes its LZW decoder from the parameters, so it has to be set before the call.
    r.params.GifLzwDecoder = GifLzwDecode;
    r.params.GifImageIndex = index;
    r.params.IsNativePixelFormat = native;
    // The outcome comes back through r.aborted, which the tests check in place of a return value.
    TPXProgressRecord prog(r.aborted);
    GIFReadStream(s, r.bitmap, r.frames, r.params, prog, r.mask,
                  TPXReadOptions{.HeaderOnly = headerOnly, .IgnoreAlpha = headerOnly});
}

// The position in this table is what the tests rely on: 0 black, 1 red, 2 green, 3 blue.
const std::vector<TRGB> kFour = {CreateRGB(0, 0, 0), CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255)};

std::vector<uint8_t> Ramp(int32_t w, int32_t h, int32_t mod) {
    std::vector<uint8_t> px(size_t(w) * h);
    // The indexes run on across row ends, so pixel (x, y) holds (y * w + x) % mod. The cast to a
    // byte keeps them intact for mod up to 256.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % size_t(mod));
    return px;
}

TEST(GifReader, ReadsTheWantedFrameAtItsOwnSize) {
    // The last argument is the background index: entry 2 is green, the colour expected of
    // GifBackground below.
    GifBuilder g(20, 10, kFour, 2);
    g.Frame(0, 0, 20, 10, Ramp(20, 10, 4));
    g.Control(1, false, 0, 50);
    // The wanted frame differs from its neighbours in place, size and colour, so taking frame 0 or
    // 2 by mistake would fail the checks.
    g.Frame(3, 4, 5, 2, std::vector<uint8_t>(10, 3));
    g.Frame(0, 0, 1, 1, {1});
    Read r;
    ReadGif(g.Finish(), r, 1);
    ASSERT_FALSE(r.aborted);
    // The count covers the whole stream, including the frame after the wanted one.
    EXPECT_EQ(r.frames, 3);
    EXPECT_EQ(r.params.GifImageCount, 3);
    EXPECT_EQ(r.bitmap.Width(), 5);
    EXPECT_EQ(r.bitmap.Height(), 2);
    EXPECT_EQ(r.params.Width, 5);
    EXPECT_EQ(r.params.GifLeft, 3);
    EXPECT_EQ(r.params.GifTop, 4);
    EXPECT_EQ(r.params.GifScreenWidth, 20);
    EXPECT_EQ(r.params.GifDelayTime, 50);
    EXPECT_EQ(r.params.GifDisposal, 1);
    EXPECT_EQ(r.params.GifBackground, CreateRGB(0, 255, 0));
    EXPECT_EQ(r.params.GifVersion, "GIF89a");
    EXPECT_EQ(r.params.BitsPerSample, 2);
    EXPECT_EQ(r.params.ColorMapCount, 4);
    EXPECT_EQ(r.params.DpiX, DefaultDpiX);
    // Pixels are addressed within the frame: (4, 1) is its last pixel, although the frame sits at
    // (3, 4) on the screen.
    EXPECT_EQ(r.bitmap.GetPixel(4, 1), CreateRGB(0, 0, 255));
    EXPECT_FALSE(r.mask);

    // A frame index past the last frame walks the stream and keeps the previous results.
    Read past;
    // None of the frames has a left edge of 77, so the value can only survive if the reader does
    // not write the field.
    past.params.GifLeft = 77;
    ReadGif(g.Finish(), past, 9);
    EXPECT_FALSE(past.aborted);
    EXPECT_EQ(past.frames, 3);
    EXPECT_EQ(past.params.GifLeft, 77);
    EXPECT_TRUE(past.bitmap.Empty());
}

TEST(GifReader, GraphicControlBeforeItsFrame) {
    std::vector<uint8_t> px = Ramp(8, 8, 7);
    // The eight entries share one colour, so a mask made by comparing colours would cover the
    // whole picture. Only the pixel index can give the expected result.
    GifBuilder g(8, 8, std::vector<TRGB>(8, CreateRGB(9, 9, 9)));
    g.Control(2, true, 5, 10);
    g.Frame(0, 0, 8, 8, px);
    Read r;
    ReadGif(g.Finish(), r);
    ASSERT_TRUE(r.mask);
    // The ramp repeats after 7, so index 5 falls on pixels 5, 12, 19 and so on; pixel 12 is (4,
    // 1). Those are 0 in the mask and the others 255.
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(r.mask->GetPixel(i % 8, i / 8), px[size_t(i)] == 5 ? 0 : 255) << i;
    EXPECT_TRUE(r.params.GifTransparent);
    EXPECT_EQ(r.params.GifTransparentColor, CreateRGB(9, 9, 9));

    GifBuilder none(8, 8, kFour);
    none.Control(2, true, 5, 10);  // index 5 lies beyond the table: no pixel has it
    none.Frame(0, 0, 8, 8, Ramp(8, 8, 4));
    Read n;
    ReadGif(none.Finish(), n);
    EXPECT_FALSE(n.mask);
    EXPECT_EQ(n.params.GifTransparentColor, CreateRGB(0, 0, 0));  // a defined colour

    GifBuilder later(8, 8, kFour);
    later.Frame(0, 0, 8, 8, Ramp(8, 8, 4));
    // A graphic control applies to the frame that follows it. Frame 0 is read here, so none of
    // these values may reach the results.
    later.Control(3, true, 1, 99);
    later.Frame(0, 0, 8, 8, Ramp(8, 8, 4));
    Read l;
    ReadGif(later.Finish(), l);
    EXPECT_FALSE(l.params.GifTransparent);
    EXPECT_EQ(l.params.GifDelayTime, 0);
    EXPECT_EQ(l.params.GifDisposal, 0);
    EXPECT_FALSE(l.mask);
}

TEST(GifReader, StorageByTableAndMode) {
    const std::vector<TRGB> bw = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
    const std::vector<TRGB> wb = {CreateRGB(255, 255, 255), CreateRGB(0, 0, 0)};
    // Nine pixels to a row do not fill whole bytes at one bit each, so the last pixel of a row
    // tests the step into a second byte.
    std::vector<uint8_t> px = Ramp(9, 3, 2);
    GifBuilder a(9, 3, bw);
    a.Frame(0, 0, 9, 3, px);
    Read r;
    ReadGif(a.Finish(), r);
    EXPECT_EQ(r.bitmap.PixelFormat(), px1Bit);
    for (int32_t i = 0; i < 27; ++i) EXPECT_EQ(r.bitmap.GetPixel(i % 9, i / 9), bw[px[size_t(i)]]) << i;
    // The same pixels with white first in the table: one-bit storage is kept for black then white,
    // and this order comes out as 24-bit colour.
    GifBuilder b(9, 3, wb);
    b.Frame(0, 0, 9, 3, px);
    Read r2;
    ReadGif(b.Finish(), r2);
    EXPECT_EQ(r2.bitmap.PixelFormat(), px24RGB);
    EXPECT_EQ(r2.bitmap.GetPixel(0, 0), CreateRGB(255, 255, 255));

    std::vector<TRGB> table;
    for (int i = 0; i < 256; ++i) table.push_back(CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
    // There is no global table here; the colours come from the frame's own table.
    GifBuilder c(16, 16);
    c.Frame(0, 0, 16, 16, Ramp(16, 16, 256), table, true);
    Read n;
    ReadGif(c.Finish(), n, 0, false, true);
    EXPECT_EQ(n.bitmap.PixelFormat(), px8Palette);
    EXPECT_TRUE(n.params.GifInterlaced);
    EXPECT_EQ(n.bitmap.GetPaletteColor(200), table[200]);
    EXPECT_EQ(n.params.ColorMap[200], table[200]);
    for (int32_t y = 0; y < 16; ++y) EXPECT_EQ(n.bitmap.GetScanline(y)[3], y * 16 + 3) << y;  // natural row order

    // Without a table the pixels still decode, and the colour must be a defined one: black.
    GifBuilder bare(2, 1);  // no colour table at all
    bare.Frame(0, 0, 2, 1, {1, 0});
    Read d;
    ReadGif(bare.Finish(), d);
    EXPECT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap.GetPixel(0, 0), CreateRGB(0, 0, 0));
}

TEST(GifReader, CommentsHeaderOnlyAndBlockStructure) {
    GifBuilder g(4, 4, kFour);
    // The sub-blocks come back as separate comments. The one holding a single NUL yields none, and
    // the entry already in the list stays in front.
    g.Comment({"abc", std::string(1, '\0'), "x"});
    g.Control(2, true, 1, 7);
    g.Frame(1, 1, 2, 2, {0, 1, 2, 3});
    g.Bytes({0x00, 0x99});  // stray bytes between blocks
    g.Frame(0, 0, 4, 4, Ramp(4, 4, 4));
    Read h;
    h.params.GifComments.Add("old");
    h.bitmap.Allocate(3, 3, px24RGB, kDefaultDecodeLimits);
    ReadGif(g.Finish(false), h, 0, true);  // no trailer
    ASSERT_FALSE(h.aborted);
    EXPECT_EQ(h.params.GifComments.Items(), (std::vector<std::string>{"old", "abc", "x"}));
    EXPECT_EQ(h.frames, 2);
    EXPECT_EQ(h.bitmap.Width(), 3);  // header only: the buffer is untouched
    // Index 1 is marked transparent and does occur in the frame, but a mask needs decoded pixels,
    // which a header-only read does not have.
    EXPECT_FALSE(h.mask);
    // The fields describe the wanted frame, which is 2 x 2, even though its pixels are skipped.
    EXPECT_EQ(h.params.Width, 2);
    EXPECT_EQ(h.params.GifDelayTime, 7);
    EXPECT_EQ(h.params.ColorMapCount, 4);

    // A header with no frame after it, a file shorter than the signature, and a wrong signature
    // before an otherwise complete header.
    for (const std::vector<uint8_t>& bad :
         {GifBuilder(1, 1).Finish(false), std::vector<uint8_t>{'G', 'I', 'F'},
          std::vector<uint8_t>{'P', 'N', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}}) {
        Read r;
        ASSERT_NO_THROW(ReadGif(bad, r));
        // Failure is reported through the flag and not by an exception, and the count is set to 0,
        // not left at -1.
        EXPECT_TRUE(r.aborted);
        EXPECT_EQ(r.frames, 0);
    }
}

// Frames of noise code to many sub-blocks each: the frames before and after the wanted one are
// walked by their sub-block lengths, also when the file ends inside one.
TEST(GifReader, LongAnimationsAreWalkedToTheirEnd) {
    std::vector<TRGB> table(256);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = CreateRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
    GifBuilder g(300, 200, table);
    // The fixed seed gives the same noise in each run, so the frame sizes and the cut positions do
    // not vary.
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> frames;
    std::vector<size_t> frameEnds;
    for (int f = 0; f < 5; ++f) {
        std::vector<uint8_t> px(300 * 200);
        for (uint8_t& p : px) p = uint8_t(rng() % 256);
        // The delay carries the frame number, which later shows which frame's control block was
        // used.
        g.Control(0, false, 0, uint16_t(f));
        g.Frame(0, 0, 300, 200, px);
        frames.push_back(px);
        // Finish(false) gives the bytes so far without a trailer, so its size is the offset just
        // past frame f.
        frameEnds.push_back(g.Finish(false).size());
    }
    const std::vector<uint8_t> file = g.Finish();
    // Checks the premise of the test: a frame must take more than 64 KiB of file, or the walk over
    // long data would not be exercised.
    ASSERT_GT(frameEnds[0], size_t(64 * 1024));
    // Frame 0 leaves four frames to walk after decoding, frame 4 has four to walk before it.
    for (int32_t wanted : {0, 4}) {
        Read r;
        // The native format keeps the palette indexes in the scan lines, so they can be compared
        // with the noise directly.
        ReadGif(file, r, wanted, false, true);
        ASSERT_FALSE(r.aborted) << wanted;
        EXPECT_EQ(r.frames, 5) << wanted;
        EXPECT_EQ(r.params.GifDelayTime, wanted) << wanted;
        ASSERT_EQ(r.bitmap.Width(), 300);
        bool same = true;
        for (int y = 0; y < 200; ++y)
            same = same && std::equal(frames[size_t(wanted)].begin() + y * 300,
                                      frames[size_t(wanted)].begin() + (y + 1) * 300, r.bitmap.GetScanline(y));
        EXPECT_TRUE(same) << wanted;
    }
    // Cut after frame 1, inside frame 2's data, and one byte before the trailer.
    const std::pair<size_t, int32_t> cuts[] = {
        {frameEnds[1], 2}, {(frameEnds[1] + frameEnds[2]) / 2, 3}, {file.size() - 2, 5}};
    // A frame whose data are cut off still counts: the cut inside frame 2 gives 3, the cut right
    // before it gives 2.
    for (const auto& [at, count] : cuts) {
        Read r;
        ReadGif(std::vector<uint8_t>(file.begin(), file.begin() + long(at)), r, 0, true);
        EXPECT_FALSE(r.aborted) << at;
        EXPECT_EQ(r.frames, count) << at;
    }
}

// Hand-built code streams in a one-frame GIF, decoded by us and by giftopnm.
TEST(GifReader, CodeStreamsAgainstGiftopnm) {
    ZV_REQUIRE_TOOL("giftopnm");
    test::TempDir dir;
    // A gray ramp makes the red value of a pixel equal to its index, so decoded pixels can be
    // compared with the codes.
    std::vector<TRGB> gray;
    for (int i = 0; i < 256; ++i) gray.push_back(CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
    // A table that fills and is cleared only later (deferred clear), at code size 8.
    std::vector<std::pair<int32_t, int32_t>> codes = {{256, 9}};
    // The codes passed below are under 256 and stand for one pixel each, so the list of codes is
    // also the expected picture.
    std::vector<uint8_t> deferredPixels;
    int32_t width = 9, next = 258;
    bool first = true;
    auto code = [&](int32_t c) {
        codes.push_back({c, width});
        deferredPixels.push_back(uint8_t(c));
        if (first) {
            first = false;
            return;
        }
        // The first code after a clear adds no entry, each later one does. From 258 it takes 254
        // entries to reach 512, so the 255th code is the last of 9 bits and the next has 10.
        // Growth stops at 12 bits.
        if (next < 4096 && ++next == (1 << width) && width < 12) ++width;
    };
    // The table is full after 3839 codes: the first, then 3838 that add entries. The other 161 are
    // written at 12 bits and add nothing.
    for (int i = 0; i < 4000; ++i) code((i * 13) % 256);
    // The clear code itself still has the old width; the return to 9 bits applies from the code
    // after it.
    codes.push_back({256, width});
    width = 9;
    next = 258;
    first = true;
    // These 96 codes bring the total to 4096 pixels, exactly 64 rows of 64.
    for (int i = 0; i < 96; ++i) code(i);
    codes.push_back({257, width});
    const int32_t w = 64, h = int32_t(deferredPixels.size()) / 64;
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int32_t w, h;
        bool ours;
    };
    const Case cases[] = {
        {"deferred clear", test::PackGifCodes(8, codes), w, h, true},
        // GIF89a puts the least code size at 2; giftopnm takes 1 as well, this reader refuses it.
        {"code size 1", {1, 1, 0x44, 0}, 2, 1, false},
        {"code size 10", {10, 2, 0x00, 0x04, 0}, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifBuilder g(c.w, c.h, gray);
        g.RawFrame(c.w, c.h, c.data);
        const std::vector<uint8_t> file = g.Finish();
        test::WriteFile(dir.file("t.gif"), file);
        test::PamImage ref;
        const bool theirs = test::ToolPam({"giftopnm", dir.file("t.gif")}, ref);
        Read r;
        ReadGif(file, r);
        // giftopnm's verdict counts only where this reader must accept the stream, as the two may
        // differ on what they refuse.
        EXPECT_EQ(!r.aborted, c.ours);
        if (c.ours) {
            ASSERT_TRUE(theirs);
            EXPECT_EQ(test::CompareToRef(r.bitmap, ref, false), "");
            // The expected pixels belong to the deferred clear case, the one case marked as
            // accepted. Another accepted case would need its own list.
            for (size_t i = 0; i < deferredPixels.size(); ++i) {
                ASSERT_EQ(r.bitmap.GetPixel(int32_t(i % 64), int32_t(i / 64)).r, deferredPixels[i]) << i;
            }
        }
    }

    // Data that end early keep the rows decoded: ours match giftopnm's rows that it delivered.
    GifBuilder g(32, 32, gray);
    std::vector<uint8_t> px = Ramp(32, 32, 251);
    TMemoryStream enc;
    GifLzwEncode(enc, 32, 32, 8, px.data());
    // The code bytes without their sub-block framing, cut in half and framed again.
    const std::vector<uint8_t>& full = enc.Bytes();
    std::vector<uint8_t> payload;
    // Byte 0 is the code size, so the walk starts at 1. Each length byte is followed by that many
    // code bytes, and a length of 0 ends the data.
    for (size_t i = 1; i < full.size() && full[i] != 0; i += full[i] + 1u) {
        payload.insert(payload.end(), full.begin() + long(i) + 1, full.begin() + long(i) + 1 + full[i]);
    }
    payload.resize(payload.size() / 2);
    std::vector<uint8_t> data = {8};
    // A sub-block holds at most 255 bytes, as its length is a single byte.
    for (size_t i = 0; i < payload.size(); i += 255) {
        const size_t n = std::min<size_t>(255, payload.size() - i);
        data.push_back(uint8_t(n));
        data.insert(data.end(), payload.begin() + long(i), payload.begin() + long(i + n));
    }
    // The terminator keeps the block structure whole: only the code stream stops early, without an
    // end code.
    data.push_back(0);
    g.RawFrame(32, 32, data);
    Read r;
    ReadGif(g.Finish(), r);
    EXPECT_FALSE(r.aborted);
    // Row 2 starts at pixel 64 and lies well inside the half that was kept.
    for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(r.bitmap.GetPixel(x, 2).r, px[size_t(64 + x)]);
}

}  // namespace
}  // namespace zv
