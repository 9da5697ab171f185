// Lossless transformation against jpegtran (the same libjpeg-turbo): every code, trimming only when
// allowed, cropping, gray, marker copying, EXIF refresh, and bad sources.

#include <gtest/gtest.h>

#include <algorithm>

#include "imageio/jpegtrans.h"
#include "test_jpeg_util.h"

using namespace zv;
using namespace zv::jpegtest;

namespace {

// Indexed by the Transform code: option first, then its argument, "" where there is none. The loop
// that reads this table skips code 1, because a crop needs a rectangle.
const char* const kJpegtranOp[9][2] = {{"-copy", "all"},      {"-crop", ""},      {"-flip", "horizontal"},
                                       {"-flip", "vertical"}, {"-transpose", ""}, {"-transverse", ""},
                                       {"-rotate", "90"},     {"-rotate", "180"}, {"-rotate", "270"}};

struct TransformRun {
    bool aborted = false;
    TJpegTransformResult outcome;
    std::vector<uint8_t> out;
};

// Runs one transformation from memory to memory. The progress record is built on r.aborted, so a
// failure shows up there, and r.out receives whatever reached the destination, even after an
// abort.
TransformRun transform(const std::vector<uint8_t>& src, const TJpegTransformOptions& options) {
    TransformRun r;
    TBytesStream s(src.data(), static_cast<int64_t>(src.size()));
    TMemoryStream d;
    TPXProgressRecord progress(r.aborted);
    JpegTransformStreams(s, d, progress, options, &r.outcome);
    r.out = d.Bytes();
    return r;
}

// Decodes ours and jpegtran's result with djpeg and compares them pixel for pixel.
void expectSameAsJpegtran(const test::TempDir& dir, const std::string& src, const std::vector<uint8_t>& ours,
                          std::vector<std::string> jpegtranArgs, const std::string& what) {
    const std::string theirs = dir.file("theirs.jpg");
    // -trim makes jpegtran drop partial edge MCUs just as AllowTrim does; without it the pictures
    // would differ whenever an edge has to move.
    std::vector<std::string> argv = {"jpegtran", "-copy", "all", "-trim"};
    for (auto& a : jpegtranArgs)
        if (!a.empty()) argv.push_back(a);
    argv.push_back("-outfile");
    argv.push_back(theirs);
    argv.push_back(src);
    // An ASSERT in this helper leaves only the helper, so a calling loop carries on with its next
    // code.
    ASSERT_EQ(test::RunTool(argv), 0) << what;
    test::WriteFile(dir.file("ours.jpg"), ours);
    // Both decodes go through the same djpeg.pnm, so each must be loaded into its bitmap before
    // the next one runs.
    const TBitmap a = Djpeg(dir, dir.file("ours.jpg"), 1);
    const TBitmap b = Djpeg(dir, theirs, 1);
    // Djpeg returns an empty bitmap on failure, and two empty ones would have equal sizes, so a
    // real picture is required first.
    ASSERT_GT(a.Width(), 0) << what;
    EXPECT_EQ(a.Width(), b.Width()) << what;
    EXPECT_EQ(a.Height(), b.Height()) << what;
    EXPECT_TRUE(a.SameContent(b)) << what;
}

}  // namespace

TEST(JpegTransform, EveryCodeMatchesJpegtran) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("jpegtran");
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    // Each sampling with whole MCUs, with partial ones along both edges or along one only.
    struct Case {
        // mcuW and mcuH are the MCU size in pixels that the sampling in args gives: 16x16 for
        // cjpeg's default, 8x8 for 1x1 and gray. They must agree with args, since the expected
        // trimming is worked out from them.
        int w, h, mcuW, mcuH;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {160, 96, 16, 16, {}},
        {203, 117, 16, 16, {}},
        {203, 117, 16, 16, {"-progressive"}},
        {208, 117, 16, 8, {"-sample", "2x1"}},
        {203, 120, 16, 8, {"-sample", "2x1"}},
        {203, 117, 8, 16, {"-sample", "1x2"}},
        {203, 117, 8, 8, {"-sample", "1x1"}},
        {203, 120, 8, 8, {"-grayscale"}},
    };
    for (const Case& c : cases) {
        // The arguments become part of the name, as in 203x117-sample1x2, so cases of equal size
        // get separate files and separate failure labels.
        std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
        for (const std::string& a : c.args) name += a;
        const std::string path = MakeJpeg(dir, name + ".jpg", c.w, c.h, c.args);
        ASSERT_FALSE(path.empty()) << name;
        const std::vector<uint8_t> src = test::ReadFile(path);
        const bool partialW = c.w % c.mcuW != 0, partialH = c.h % c.mcuH != 0;
        for (uint8_t code : {0, 2, 3, 4, 5, 6, 7, 8}) {
            const std::string what = name + " code " + std::to_string(code);
            // A JPEG can hold partial MCUs only at its right and bottom edges. Codes 2, 5, 7 and 8
            // move the source's right edge to the left or top, codes 3, 5, 6 and 7 its bottom
            // edge, so that side must be whole. For 208x117 with 16x8 MCUs, 208 % 16 = 0 but 117 %
            // 8 = 5: code 2 is perfect, code 6 is not. Codes 0 and 4 keep both edges in legal
            // places.
            const bool trims = ((code == 2 || code == 8 || code == 5 || code == 7) && partialW) ||
                               ((code == 3 || code == 6 || code == 5 || code == 7) && partialH);
            TransformRun strict = transform(src, {.Transform = code});
            EXPECT_EQ(strict.aborted, trims) << what;
            EXPECT_EQ(strict.outcome.NotPerfect, trims) << what;
            if (trims) {
                EXPECT_TRUE(strict.out.empty()) << what;  // nothing is cropped silently
            }
            // With trimming allowed each code must succeed, and Trimmed may be set only when
            // something was really cut off.
            TransformRun loose = transform(src, {.Transform = code, .AllowTrim = true});
            ASSERT_FALSE(loose.aborted) << what;
            EXPECT_EQ(loose.outcome.Trimmed, trims) << what;
            expectSameAsJpegtran(dir, path, loose.out, {kJpegtranOp[code][0], kJpegtranOp[code][1]}, what);
        }
    }
}

TEST(JpegTransform, CropGrayAndMarkerModes) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("jpegtran");
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    const std::string path = MakeJpeg(dir, "c.jpg", 203, 117, {});
    // The comment goes in ahead of the two APP segments, which fixes the order expected from
    // kept(2). The Exif payload needs its explicit length of 16, as the string would otherwise end
    // at its first NUL.
    std::vector<uint8_t> src = InsertAfterApp0(
        test::ReadFile(path), {Segment(0xFE, "keep me"), Segment(0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)),
                               Segment(0xED, "Photoshop 3.0")});
    test::WriteFile(dir.file("m.jpg"), src);

    // The left and top edges move out to whole MCUs, as jpegtran does.
    TransformRun crop = transform(src, {.Transform = 1, .CropRect = TRect{21, 19, 21 + 50 - 1, 19 + 40 - 1}});
    ASSERT_FALSE(crop.aborted);
    expectSameAsJpegtran(dir, dir.file("m.jpg"), crop.out, {"-crop", "50x40+21+19"}, "crop");
    // The rectangle starts at column 500 of a picture 203 wide, so there is nothing to crop and
    // the run must fail.
    EXPECT_TRUE(transform(src, {.Transform = 1, .CropRect = TRect{500, 0, 600, 10}}).aborted);

    TransformRun gray = transform(src, {.Transform = 6, .GrayScale = true, .AllowTrim = true});
    ASSERT_FALSE(gray.aborted);
    expectSameAsJpegtran(dir, dir.file("m.jpg"), gray.out, {"-grayscale", "-rotate", "90"}, "gray");
    Decoded g;
    DecodeBytes(gray.out, g);
    // The comparison above works on 32-bit bitmaps, where gray stored in three components would
    // look the same; this proves that a single component is left.
    EXPECT_EQ(g.params.SamplesPerPixel, 1);

    auto kept = [&](int mode) {
        std::vector<int> codes =
            HeaderMarkers(transform(src, {.Transform = 7, .CopyMarkers = mode, .AllowTrim = true}).out);
        // Keeps APP1 up to COM. Tables, frame headers and the JFIF APP0 fall below 0xE1 and would
        // only blur the comparison.
        codes.erase(std::remove_if(codes.begin(), codes.end(), [](int c) { return c < 0xE1 || c > 0xFE; }),
                    codes.end());
        return codes;
    };
    // Mode 0 copies none of the inserted segments, mode 1 the comment only, mode 2 all three in
    // source order.
    EXPECT_EQ(kept(0), (std::vector<int>{}));
    EXPECT_EQ(kept(1), (std::vector<int>{0xFE}));
    EXPECT_EQ(kept(2), (std::vector<int>{0xFE, 0xE1, 0xED}));
}

TEST(JpegTransform, JunkBeforeTheImageAndBrokenSources) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    // Progressive, so that the search for the 0xC2 frame header below finds one; 64x48 is whole in
    // 16x16 MCUs, so code 6 needs no trimming.
    const std::vector<uint8_t> src = test::ReadFile(MakeJpeg(dir, "b.jpg", 64, 48, {"-progressive"}));
    // The filler 0x55 cannot be taken for the 0xFF that starts a marker. The output must begin
    // with SOI, without the 20 leading bytes.
    std::vector<uint8_t> junk(20 + src.size(), 0x55);
    std::copy(src.begin(), src.end(), junk.begin() + 20);
    TransformRun j = transform(junk, {.Transform = 6});
    ASSERT_FALSE(j.aborted);
    ASSERT_GE(j.out.size(), 3u);
    EXPECT_EQ(j.out[0], 0xFF);
    EXPECT_EQ(j.out[1], 0xD8);

    // A frame header that claims 32767 by 32767 pixels, past the pixel budget.
    std::vector<uint8_t> huge = src;
    // After FF C2 come two length bytes and the precision, so height lies at offsets 5 and 6 and
    // width at 7 and 8. Odd offsets get 0x7F and even ones 0xFF, making both 0x7FFF = 32767. The
    // loop bound keeps offset 8 inside the buffer.
    for (size_t i = 2; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC2) {
            for (size_t k = 5; k < 9; ++k) huge[i + k] = k % 2 != 0 ? 0x7F : 0xFF;
            break;
        }
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"over the pixel budget", huge},
        {"truncated", std::vector<uint8_t>(src.begin(), src.begin() + static_cast<long>(src.size() / 2))},
        {"not a JPEG", std::vector<uint8_t>(500, 0x42)},
        {"header only", std::vector<uint8_t>(src.begin(), src.begin() + 40)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        TransformRun r = transform(c.bytes, {.Transform = 6, .AllowTrim = true});
        EXPECT_TRUE(r.aborted) << c.name;
        EXPECT_FALSE(r.outcome.Ok) << c.name;
        EXPECT_FALSE(r.outcome.Message.empty()) << c.name;
    }
    // The exact text shows that the size check stopped this source, not some later decoding error.
    EXPECT_EQ(transform(huge, {.Transform = 6, .AllowTrim = true}).outcome.Message, "Picture too large");
}

TEST(JpegTransform, UpdateExifResetsTheOrientation) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("exiftool");
    test::TempDir dir;
    const std::string path = MakeJpeg(dir, "e.jpg", 160, 96, {});
    // Orientation 6 asks for the same quarter turn that code 6 performs, so afterwards the tag
    // must read 1 while Artist survives. -n makes exiftool take and print plain numbers.
    ASSERT_EQ(test::RunTool({"exiftool", "-q", "-n", "-Orientation=6", "-Artist=someone", "-overwrite_original", path}),
              0);
    TransformRun r = transform(test::ReadFile(path), {.Transform = 6, .UpdateExif = true});
    ASSERT_FALSE(r.aborted) << r.outcome.Message;
    test::WriteFile(dir.file("out.jpg"), r.out);
    ASSERT_EQ(
        test::RunTool({"exiftool", "-s3", "-n", "-Orientation", "-Artist", dir.file("out.jpg")}, dir.file("tags.txt")),
        0);
    const std::vector<uint8_t> tags = test::ReadFile(dir.file("tags.txt"));
    EXPECT_EQ(std::string(tags.begin(), tags.end()), "1\nsomeone\n");
    Decoded d;
    DecodeBytes(r.out, d);
    EXPECT_EQ(d.bitmap.Width(), 96);
    EXPECT_EQ(d.bitmap.Height(), 160);
}

TEST(JpegTransform, AnExifBlockThatComesFirstStaysFirstWithTheNewSize) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("exiftool");
    test::TempDir dir;
    const std::string path = MakeJpeg(dir, "x.jpg", 203, 117, {});
    ASSERT_EQ(test::RunTool({"exiftool", "-q", "-n", "-JFIF:all=", "-ExifImageWidth=203", "-ExifImageHeight=117",
                             "-overwrite_original", path}),
              0);
    // Checks the fixture itself: with JFIF removed, Exif must lead the source, or the same check
    // on the output would prove nothing.
    ASSERT_EQ(HeaderMarkers(test::ReadFile(path)).at(0), 0xE1);
    const TransformRun r = transform(test::ReadFile(path), {.Transform = 6, .AllowTrim = true});
    ASSERT_FALSE(r.aborted) << r.outcome.Message;
    EXPECT_EQ(HeaderMarkers(r.out).at(0), 0xE1);
    test::WriteFile(dir.file("out.jpg"), r.out);
    ASSERT_EQ(test::RunTool({"exiftool", "-s3", "-n", "-ExifImageWidth", "-ExifImageHeight", dir.file("out.jpg")},
                            dir.file("size.txt")),
              0);
    const std::vector<uint8_t> size = test::ReadFile(dir.file("size.txt"));
    // The 117 rows lose 117 % 16 = 5 and become the width, 112. The 203 columns become the height
    // untrimmed, since their partial MCU ends up at the bottom.
    EXPECT_EQ(std::string(size.begin(), size.end()), "112\n203\n");  // the partial MCU row is trimmed
}

TEST(JpegTransform, ScanModeOfTheSourceIsKept) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("jpegtran");
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    for (const bool progressive : {false, true}) {
        const std::vector<std::string> args =
            progressive ? std::vector<std::string>{"-progressive"} : std::vector<std::string>{};
        const std::string path = MakeJpeg(dir, progressive ? "p.jpg" : "b.jpg", 160, 96, args);
        const TransformRun r = transform(test::ReadFile(path), {.Transform = 6});
        ASSERT_FALSE(r.aborted) << progressive;
        const std::vector<int> markers = HeaderMarkers(r.out);
        // 0xC2 marks a progressive frame and 0xC0 a baseline one; exactly one of them must appear,
        // matching the source.
        EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC2), progressive ? 1 : 0) << progressive;
        EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC0), progressive ? 0 : 1) << progressive;
        expectSameAsJpegtran(dir, path, r.out, {"-rotate", "90"}, progressive ? "progressive" : "baseline");
        // Huffman tables made for the data: no larger than jpegtran's own optimised output.
        const std::string optimised = dir.file("optimised.jpg");
        ASSERT_EQ(
            test::RunTool({"jpegtran", "-rotate", "90", "-optimize", "-copy", "all", "-outfile", optimised, path}), 0);
        // Without -progressive jpegtran writes a sequential file even from a progressive source,
        // so sizes are comparable only for the baseline case.
        if (!progressive) {
            EXPECT_LE(r.out.size(), test::ReadFile(optimised).size() + 16);
        }
    }
}

namespace {

// Takes room bytes, then writes nothing more (or raises, with raise set).
class FillingStream : public TMemoryStream {
public:
    FillingStream(int64_t room, bool raise) : room_(room), raise_(raise) {}
    // With room 100 and two writes of 60, the first is stored whole. The second stores 40 and
    // returns 40, or with raise set throws before storing anything. Later non-empty writes return
    // 0 or throw, as room_ stays at what is left.
    int64_t Write(const void* buffer, int64_t count) override {
        if (count > room_ && raise_) throw EWriteError("disk full");
        const int64_t n = std::min(count, room_);
        room_ -= n;
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }

private:
    int64_t room_;
    bool raise_;
};

}  // namespace

TEST(JpegTransform, ADestinationThatFillsUpFailsTheTransformation) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> src = test::ReadFile(MakeJpeg(dir, "f.jpg", 160, 96, {}));
    // A turn goes through the coefficient pass, a crop through TurboJPEG.
    for (const uint8_t code : {6, 1}) {
        for (const bool raise : {false, true}) {
            const std::string what = "code " + std::to_string(code) + (raise ? " raising" : " short");
            // Set up by hand because transform() writes to a plain memory stream that does not
            // fill up.
            TBytesStream s(src.data(), static_cast<int64_t>(src.size()));
            // 100 bytes do not even hold the JPEG's tables, so both codes run out early.
            FillingStream d(100, raise);
            bool aborted = false;
            TPXProgressRecord progress(aborted);
            TJpegTransformResult outcome;
            JpegTransformStreams(s, d, progress, {.Transform = code, .CropRect = TRect{0, 0, 63, 63}}, &outcome);
            EXPECT_TRUE(aborted) << what;
            EXPECT_FALSE(outcome.Ok) << what;
            // Short writes and exceptions must end in the same message; the stream's own "disk
            // full" neither escapes nor replaces it.
            EXPECT_EQ(outcome.Message, "Cannot write the transformed JPEG") << what;
        }
    }
}
