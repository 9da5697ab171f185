// Damaged GIFs on both of zvdecode's roads, the engine's dispatcher and the viewer's: each file gets
// one verdict from both. Data cut short or ending before the last pixel are shown with what they
// hold (the rest colour 0) and say what they lack; codes after the last pixel are passed over; a
// frame of no pixels draws nothing and the animation goes on; a frame without any colour table is
// black. A code the table does not hold among the pixels: the engine refuses the frame, saying so,
// and the viewer decodes on as common decoders do but says where its guess begins.

#include <gtest/gtest.h>

#include "../formats/test_gif_support.h"
#include "imageio/pictorio.h"
#include "testutil.h"

namespace zv {
namespace {

using namespace giftest;

const std::string kZvdecode = std::string(ZV_BINARY_DIR) + "/bench/zvdecode";

std::string readText(const std::string& path) {
    const std::vector<uint8_t> b = test::ReadFile(path);
    return std::string(b.begin(), b.end());
}

// One road's answer: its exit code, its error output and the picture it wrote.
struct RoadResult {
    int code = -1;
    std::string err;
    TBitmap picture;
};

RoadResult runRoad(const test::TempDir& dir, const std::string& gif, const std::string& options) {
    RoadResult r;
    const std::string out = dir.file("out.pam"), err = dir.file("err.txt");
    std::remove(out.c_str());
    r.code =
        test::RunShell("'" + kZvdecode + "' " + options + " '" + gif + "' '" + out + "' >/dev/null 2>'" + err + "'");
    r.err = readText(err);
    if (r.code == 0) test::ReadPnm(out, r.picture);
    return r;
}

// The colour indexes 0..3 of Header(..., 2), as the roads write them.
TColor headerColor(int i) {
    return RGB(uint8_t(i * 40), uint8_t(255 - i * 20), uint8_t(i * 7));
}

Bytes frameData(uint16_t w, uint16_t h, const Bytes& data, uint8_t packed = 0) {
    return Cat({Descriptor(0, 0, w, h, packed), data});
}

TEST(ZvdecodeGif, DamagedFilesGetOneVerdictOnBothRoads) {
    test::TempDir dir;
    const std::vector<uint8_t> px = Pattern(64, 4, 1);
    const Bytes whole = Cat({Header(8, 8), Frame(0, 0, 8, 8, px), Bytes{';'}});
    const Bytes interlaced = Cat({Header(8, 8), frameData(8, 8, LzwEncode(px, 2), 0x40), Bytes{';'}});
    const auto cut = [](const Bytes& b) { return Bytes(b.begin(), b.begin() + std::ptrdiff_t(b.size() * 6 / 10)); };
    // Code size 2: a clear code and the end code at once (3 bits each); a clear code, one pixel,
    // the end code; four pixels, then a code far beyond the table, then the end code.
    const Bytes endFirst = {2, 1, 0x2C, 0};
    const Bytes onePixel = {2, 2, 0x4C, 0x01, 0};
    const Bytes pastEnd = {2, 3, 0x4C, 0x12, 0x5F, 0};  // clear 1 1 1 1 | 15 | end
    struct Case {
        const char* name;
        Bytes file;
        const char* note;  // the note of a picture shown in part on both roads; nullptr: none
        bool cutAtEnd;     // the note names the byte where the file ends
        int code;          // the exit code of both roads
        int last;          // the colour index of the last pixel shown
    };
    const std::vector<Case> cases = {
        {"cut to 60 %", cut(whole), "truncated in the image data after ", true, 0, 0},
        {"interlaced cut to 60 %", cut(interlaced), "truncated in the image data after ", true, 0, 0},
        {"first code the end code", Cat({Header(2, 2), frameData(2, 2, endFirst), Bytes{';'}}),
         "image data end after 0 of 4 pixels at byte 25", false, 0, 0},
        {"1 of 4 pixels", Cat({Header(2, 2), frameData(2, 2, onePixel), Bytes{';'}}),
         "image data end after 1 of 4 pixels at byte 25", false, 0, 0},
        {"a bad code after the last pixel", Cat({Header(2, 2), frameData(2, 2, pastEnd), Bytes{';'}}), nullptr, false,
         0, 1},
        {"a frame of no width", Cat({Header(8, 8), frameData(0, 8, LzwEncode({}, 2)), Bytes{';'}}), nullptr, false, 1,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gif = dir.file("a.gif");
        test::WriteFile(gif, c.file);
        const RoadResult engine = runRoad(dir, gif, ""), viewer = runRoad(dir, gif, "--viewer");
        ASSERT_EQ(engine.code, c.code) << engine.err;
        ASSERT_EQ(viewer.code, c.code) << viewer.err;
        if (c.note) {
            EXPECT_NE(engine.err.find("zvdecode: " + gif + ": shown in part (CompuServe Bitmap): " + c.note),
                      std::string::npos)
                << engine.err;
            EXPECT_NE(viewer.err.find("zalvisoma: shown in part: " + gif + ": " + c.note), std::string::npos)
                << viewer.err;
            if (c.cutAtEnd) {
                const std::string end = " at byte " + std::to_string(c.file.size()) + "\n";
                EXPECT_NE(engine.err.find(end), std::string::npos) << engine.err;
                EXPECT_NE(viewer.err.find(end), std::string::npos) << viewer.err;
            }
        } else {
            EXPECT_EQ(engine.err.find("shown in part"), std::string::npos) << engine.err;
            EXPECT_EQ(viewer.err.find("shown in part"), std::string::npos) << viewer.err;
        }
        if (c.code != 0) continue;
        // Both roads show the same pixels: what the data hold, and colour 0 where they end.
        ASSERT_EQ(engine.picture.Width(), viewer.picture.Width());
        ASSERT_EQ(engine.picture.Height(), viewer.picture.Height());
        for (int32_t y = 0; y < engine.picture.Height(); ++y)
            for (int32_t x = 0; x < engine.picture.Width(); ++x)
                ASSERT_EQ(engine.picture.GetPixel(x, y), viewer.picture.GetPixel(x, y)) << x << "," << y;
        EXPECT_EQ(viewer.picture.GetPixel(viewer.picture.Width() - 1, viewer.picture.Height() - 1),
                  headerColor(c.last));
    }
}

// A looping animation red, 0 x 0, blue: frame 2 is blue on the viewer's road, and on the engine's
// frame road; the empty frame leaves frame 0's picture. A frame without any colour table is black on
// both, not in the colours of the frame before it.
TEST(ZvdecodeGif, EmptyFramesAndFramesWithoutColoursAgreeOnBothRoads) {
    test::TempDir dir;
    const Bytes loop = {'!', 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    const Bytes noTable = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0};
    const Bytes first = Cat({Descriptor(0, 0, 2, 2, 0x80), Bytes{255, 0, 0, 0, 0, 255}, LzwEncode({1, 1, 1, 1}, 2)});
    const Bytes second = Frame(0, 0, 2, 2, {1, 1, 0, 1});
    struct Case {
        const char* name;
        Bytes file;
        std::vector<TColor> frames;  // the picture's colour at (1, 1) after each frame
    };
    const std::vector<Case> cases = {
        {"red, 0 x 0, blue",
         Cat({Header(8, 8), loop, Gce(1, 20), Frame(0, 0, 8, 8, std::vector<uint8_t>(64, 1)), Gce(1, 20),
              frameData(0, 0, LzwEncode({}, 2)), Gce(1, 20), Frame(0, 0, 8, 8, std::vector<uint8_t>(64, 2)),
              Bytes{';'}}),
         {headerColor(1), headerColor(1), headerColor(2)}},
        {"no colour table", Cat({noTable, first, second, Bytes{';'}}), {RGB(0, 0, 255), RGB(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gif = dir.file("a.gif");
        test::WriteFile(gif, c.file);
        for (size_t k = 0; k < c.frames.size(); ++k) {
            SCOPED_TRACE(k);
            const RoadResult viewer = runRoad(dir, gif, "--viewer --frame " + std::to_string(k));
            ASSERT_EQ(viewer.code, 0) << viewer.err;
            EXPECT_EQ(viewer.picture.GetPixel(1, 1) & 0xFFFFFF, c.frames[k]);
            TPictorIO io;
            io.Params.GifImageIndex = int32_t(k);
            io.LoadFromFileGIF(gif);
            ASSERT_FALSE(io.Aborting) << io.Context.Failure.Text();
            // The engine's frame of no pixels is no picture of its own.
            if (c.frames.size() == 3 && k == 1) {
                EXPECT_TRUE(io.PXBitmap()->Empty());
                continue;
            }
            const TRGB got = io.PXBitmap()->GetPixel(1, 1);
            EXPECT_EQ(RGB(got.r, got.g, got.b), c.frames[k]);
        }
    }
}

TEST(ZvdecodeGif, ACodeBeyondTheTableIsNamedOnBothRoads) {
    test::TempDir dir;
    // Code size 2, 4 x 1: a clear code, 1, then 7 where the table's next entry is 6, then 1 and the
    // end code (four bits by then).
    const Bytes badCode = {2, 2, 0xCC, 0x53, 0};
    const std::string gif = dir.file("a.gif");
    test::WriteFile(gif, Cat({Header(4, 1), frameData(4, 1, badCode), Bytes{';'}}));
    const RoadResult engine = runRoad(dir, gif, ""), viewer = runRoad(dir, gif, "--viewer");
    EXPECT_EQ(engine.code, 1);
    EXPECT_NE(engine.err.find("a bad LZW code in the image data from byte 35"), std::string::npos) << engine.err;
    ASSERT_EQ(viewer.code, 0) << viewer.err;
    EXPECT_NE(viewer.err.find("zalvisoma: shown in part: " + gif + ": a code beyond the table after 1 of 4 pixels"),
              std::string::npos)
        << viewer.err;
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(viewer.picture.GetPixel(x, 0), headerColor(1)) << x;
}

}  // namespace
}  // namespace zv
