// The frame composers: frame scale and rounding, the pair reader, the aspect crop, skin frames
// (both compositions) from a skin of eight coloured regions, Luxus and crystal files with their
// header and size checks, torn-edge masks, the composer's choice of frame kind, and the theme-frame
// applier's fitting.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "decor/crystalFrame.h"
#include "decor/decorComposer.h"
#include "decor/frameCommon.h"
#include "decor/frameSet.h"
#include "decor/luxusFrame.h"
#include "decor/maskFrame.h"
#include "decor/skinFrame.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/sysutils.h"
#include "resources/framegen/framedraw.h"
#include "support_decor.h"

namespace zv {
namespace {

using test::RegionColor;
using test::Solid;

// The scale is the shorter side over the reference size, held between 1 and 10: 1440 / 960 = 1.5,
// 7000 / 600 = 11.7 becomes 10, and 200 / 600 becomes 1. A reference of -1 turns scaling off.
TEST(FrameScale, ReferenceSizeTable) {
    struct {
        int32_t w, h, ref;
        float s;
    } const cases[] = {{1800, 1200, 600, 2.0f}, {300, 200, 600, 1.0f},    {9000, 7000, 600, 10.0f},
                       {1800, 1200, -1, 1.0f},  {1280, 2560, 1280, 1.0f}, {1920, 1440, 960, 1.5f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(FrameScale(c.w, c.h, c.ref), c.s) << c.w << "x" << c.h << "/" << c.ref;
    EXPECT_EQ(ScaleLength(15, 1.5f), 22) << "22.5 goes to the even neighbour";
    EXPECT_EQ(ScaleLength(13, 1.5f), 20) << "19.5 goes to the even neighbour";
    EXPECT_EQ(ScaleLengthTrunc(13, 1.5f), 19);
    // The largest 32-bit length times the largest scale. The exact result also shows that the
    // length is not first rounded to a float, which would turn 2147483647 into 2147483648.
    EXPECT_EQ(ScaleLength(2147483647, 10.0f), 21474836470LL) << "no wrap in 64 bits";
}

TEST(ParseIntPair, Table) {
    // Blanks around the pair are dropped, and so are those inside the second number, which makes
    // "10 2 3" the pair 10 and 203. A first number that reads well is kept even when the second
    // fails, as in "5 a". A number too large for 32 bits counts as unreadable.
    struct {
        const char* text;
        int32_t x, y;
        bool ok;
    } const cases[] = {{"12", 0, 0, false},     {" 7 8\t", 7, 8, true},   {"a 5", 0, 0, false},
                       {"5 a", 5, 0, false},    {"10  20", 10, 20, true}, {"10 2 3", 10, 203, true},
                       {"-4 -6", -4, -6, true}, {"", 0, 0, false},        {"99999999999 1", 0, 0, false}};
    for (const auto& c : cases) {
        // Start values that no row expects, so a row passes only if both outputs are written, on
        // failure too.
        int32_t x = 77, y = 77;
        EXPECT_EQ(ParseIntPair(c.text, x, y), c.ok) << c.text;
        EXPECT_EQ(x, c.x) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
    }
}

TEST(AdjustExtraSpace, KeepsThePictureAspect) {
    // The crop is chosen so that photo plus frame has the photo's old aspect. With 100 by 60
    // added, 380 + 100 by 300 + 60 is 480 by 360, again 4:3. With 60 by 100 added, 460 by 345 is
    // 4:3 too. For 0 by 5000 the height would have to be negative, so nothing is cut.
    struct {
        int32_t w, h, a, b, nw, nh;
    } const cases[] = {{400, 300, 100, 60, 380, 300},   // the frame is relatively wider: narrower photo
                       {400, 300, 60, 100, 400, 245},   // relatively taller: lower photo
                       {400, 300, 40, 30, 400, 300},    // already the aspect
                       {400, 300, 0, 5000, 400, 300}};  // a crop to nothing leaves it
    for (const auto& c : cases) {
        TBitmap p = Solid(c.w, c.h, clRed);
        p.PutPixel(c.w / 2, c.h / 2, clBlue);
        AdjustExtraSpace(p, c.a, c.b);
        EXPECT_EQ(p.Width(), c.nw) << c.a << "," << c.b;
        EXPECT_EQ(p.Height(), c.nh) << c.a << "," << c.b;
        // The marked pixel moves by half the cut, rounded down. Cutting 55 rows takes 27 from the
        // top, so the mark goes from row 150 to row 123, and the odd row comes off the bottom.
        EXPECT_EQ(p.GetPixel((c.w - (c.w - c.nw) / 2 * 2) / 2, (c.h - (c.h - c.nh) / 2 * 2) / 2), clBlue)
            << "the crop is centred";
    }
}

// A folder with a skin frame of 10-pixel pieces cut from a 30 by 30 skin of nine regions.
class SkinFrameTest : public ::testing::Test {
protected:
    // Declared before frame_, whose initializer asks it for a path; members are initialized in the
    // order of their declaration.
    test::TempDir dir_;
    test::RecordingDialogs dialogs_;
    // Only a name: the tests never write skin.png. The ini and the skin picture are looked for
    // beside it under the same base name.
    std::string frame_ = dir_.file("skin.png");
    // Puts make under [Make] and the piece sizes under [Skin]. An empty skin text selects eight
    // pieces of 10 by 10, so a test that wants no pieces has to pass a size of zero instead. The
    // make text may itself open a [Skin] section, which is how a test names another picture file.
    void writeIni(const std::string& make, const std::string& skin = "") {
        std::string pieces = skin;
        if (pieces.empty())
            pieces =
                "upleft=10 10\nupmid=10 10\nupright=10 10\nctleft=10 10\nctright=10 10\n"
                "btleft=10 10\nbtmid=10 10\nbtright=10 10\n";
        test::WriteFile(dir_.file("skin.ini"), "[Make]\n" + make + "\n[Skin]\n" + pieces);
    }
    // The ninth region, in the middle of the skin, belongs to none of the eight pieces and should
    // not show up in a result.
    void writeSkin() { framegen::WriteBmp(dir_.file("skin.bmp"), test::SkinOfRegions(10)); }
};

TEST_F(SkinFrameTest, OpaqueCompositionPlacesCornersRunsAndPhoto) {
    writeIni("extraspace=20 20\npic_drawpt=10 10");
    writeSkin();
    TBitmap photo = Solid(25, 17, clWhite);
    // A colour that no skin region has, so a photo pixel can't be mistaken for a frame pixel.
    photo.Canvas().Brush.Color = RGB(1, 2, 3);
    photo.Canvas().FillRect(Rect(0, 0, 25, 17));
    TBitmap dest;
    ASSERT_TRUE(DrawSkinFrame(photo, dest, frame_, -1, false, kDefaultDecodeLimits));
    // The extra space is the total for both sides: 25 + 20 = 45 wide and 17 + 20 = 37 high.
    ASSERT_EQ(dest.Width(), 45);
    ASSERT_EQ(dest.Height(), 37);
    EXPECT_EQ(dest.GetPixel(0, 0), RegionColor(0, 0));
    EXPECT_EQ(dest.GetPixel(44, 0), RegionColor(2, 0));
    EXPECT_EQ(dest.GetPixel(0, 36), RegionColor(0, 2));
    EXPECT_EQ(dest.GetPixel(44, 36), RegionColor(2, 2));
    // The top run covers x = 10 .. 34, its third tile cut by the top-right corner at 35.
    EXPECT_EQ(dest.GetPixel(10, 5), RegionColor(1, 0));
    EXPECT_EQ(dest.GetPixel(34, 5), RegionColor(1, 0));
    EXPECT_EQ(dest.GetPixel(35, 5), RegionColor(2, 0));
    EXPECT_EQ(dest.GetPixel(5, 20), RegionColor(0, 1));
    EXPECT_EQ(dest.GetPixel(40, 20), RegionColor(2, 1));
    EXPECT_EQ(dest.GetPixel(20, 33), RegionColor(1, 2));
    EXPECT_EQ(dest.GetPixel(10, 10), RGB(1, 2, 3)) << "the photo at its drawing point";
    // The photo's last pixel: it starts at 10, 10 and is 25 by 17, so it ends at 34, 26.
    EXPECT_EQ(dest.GetPixel(34, 26), RGB(1, 2, 3));
    EXPECT_TRUE(dialogs_.Texts().empty());
}

TEST_F(SkinFrameTest, AlphaCompositionBlendsPiecesOverThePhoto) {
    writeIni("trans=1\nextraspace=0 0\npic_drawpt=0 0");
    // A 32-bit skin whose pieces are half transparent white.
    TBitmap32 skin = test::Solid32(30, 30, Color32(255, 255, 255, 128));
    framegen::WriteBmp(dir_.file("skin.bmp"), skin, true);
    TBitmap photo = Solid(40, 30, RGB(0, 0, 0));
    TBitmap dest;
    dest.Assign(photo);
    ASSERT_TRUE(DrawSkinFrame(photo, dest, frame_, -1, false, kDefaultDecodeLimits));
    ASSERT_EQ(dest.Width(), 40);
    const uint8_t v = GetRValue(dest.GetPixel(2, 2));
    // White at alpha 128 over black gives 128. A second blend of the same pixel would lift it to
    // about 192, well outside the tolerance, so overlapping tiles would be noticed here and in the
    // top run.
    EXPECT_NEAR(v, 128, 1) << "the corner is blended once over the photo";
    EXPECT_NEAR(GetRValue(dest.GetPixel(25, 2)), 128, 1) << "the cut last tile is blended once too";
    EXPECT_EQ(dest.GetPixel(20, 15), RGB(0, 0, 0)) << "the middle keeps the photo";
}

// GIF skins read through the frame-skin GIF codec: the transparent colour keyed out with its colour
// bits kept, every other pixel opaque; an opaque GIF stays opaque throughout.
TEST(LoadBitmap32FromGIF, KeysOutTheTransparentColour) {
    // The GIF files are made by an outside tool, so without it there is nothing to read and the
    // test is skipped rather than failed.
    if (!test::HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    test::TempDir dir;
    const std::string keyed = dir.file("keyed.gif"), opaque = dir.file("opaque.gif");
    ASSERT_EQ(test::RunTool({"convert", "-size", "3x2", "xc:red", "-fill", "lime", "-draw", "point 1,0", "-transparent",
                             "lime", keyed}),
              0);
    ASSERT_EQ(test::RunTool({"convert", "-size", "3x2", "xc:blue", "-fill", "lime", "-draw", "point 1,0", opaque}), 0);
    TBitmap32 b;
    bool transparent = false;
    LoadBitmap32FromGIF(b, keyed, transparent);
    EXPECT_TRUE(transparent);
    ASSERT_EQ(b.Width(), 3);
    ASSERT_EQ(b.Height(), 2);
    EXPECT_EQ(AlphaComponent(b.GetPixel(1, 0)), 0);
    // Compares the colour without its alpha, which the next check tests by itself.
    EXPECT_EQ(WinColor(b.GetPixel(0, 0)), RGB(255, 0, 0));
    EXPECT_EQ(AlphaComponent(b.GetPixel(0, 0)), 255);
    EXPECT_EQ(AlphaComponent(b.GetPixel(2, 1)), 255);
    // The flag is still true from the keyed file, so this call has to clear it and not merely
    // leave it alone. The bitmap is reused as well.
    LoadBitmap32FromGIF(b, opaque, transparent);
    EXPECT_FALSE(transparent);
    EXPECT_EQ(b.GetPixel(1, 0), Color32(0, 255, 0));
    EXPECT_EQ(b.GetPixel(0, 1), Color32(0, 0, 255));
    // Six bytes with a signature that is neither GIF87a nor GIF89a. The failure is raised as an
    // exception, not reported through the flag.
    test::WriteFile(dir.file("bad.gif"), std::string("GIF88a"));
    EXPECT_THROW(LoadBitmap32FromGIF(b, dir.file("bad.gif"), transparent), EInvalidGraphicOperation);
}

// At scale 1.5 a drawing point of 15 becomes 22.5, which is 22 both truncated and rounded to even.
// A point of 13 becomes 19.5, and there the two compositions part: the opaque one truncates to 19,
// the alpha one rounds to 20. Changing either rounding shifts the photo by a pixel inside its
// frame.
TEST_F(SkinFrameTest, DrawingPointRoundsAndTruncates) {
    for (const bool alpha : {false, true}) {
        for (const int32_t pt : {15, 13}) {
            writeIni(std::string(alpha ? "trans=1\n" : "") + "extraspace=100 100\npic_drawpt=" + std::to_string(pt) +
                         " " + std::to_string(pt),
                     "upleft=0 0\n");
            writeSkin();
            TBitmap photo = Solid(900, 900, clRed);
            TBitmap dest;
            ASSERT_TRUE(DrawSkinFrame(photo, dest, frame_, 600, false, kDefaultDecodeLimits)) << "scale 1.5";
            const int32_t at = pt == 15 ? 22 : (alpha ? 20 : 19);
            EXPECT_EQ(dest.GetPixel(at, at), clRed) << alpha << " " << pt;
            // With no pieces drawn, the space around the photo is white, so a white pixel just
            // left of a red one pins down the photo's exact edge.
            EXPECT_EQ(dest.GetPixel(at - 1, at), clWhite) << alpha << " " << pt;
        }
    }
}

TEST_F(SkinFrameTest, MissingFilesAndBadSizesLeaveDestUnchanged) {
    TBitmap photo = Solid(20, 20, clRed);
    TBitmap dest = Solid(5, 5, clBlue);
    // No ini has been written yet, so the data file is the first thing missed. Messages add up
    // through this test, one for each refusal, and the later checks count on that order.
    EXPECT_FALSE(DrawSkinFrame(photo, dest, frame_, -1, false, kDefaultDecodeLimits));
    ASSERT_EQ(dialogs_.Texts().size(), 1u);
    EXPECT_EQ(dialogs_.Texts()[0], "错误：边框数据文件\n" + dir_.file("skin.ini") + "\n不存在。 此边框已经损坏。");

    // The [Skin] header inside the make text lets file= name a picture other than the default
    // skin.bmp.
    writeIni("extraspace=20 20\n[Skin]\nfile=gone.bmp");
    EXPECT_FALSE(DrawSkinFrame(photo, dest, frame_, -1, false, kDefaultDecodeLimits));
    ASSERT_EQ(dialogs_.Texts().size(), 2u);
    EXPECT_EQ(dialogs_.Texts()[1], "错误：边框图像文件\n" + dir_.file("gone.bmp") + "\n不存在。 此边框已经损坏。");

    writeSkin();
    writeIni("extraspace=20000 20");
    EXPECT_FALSE(DrawSkinFrame(photo, dest, frame_, -1, false, kDefaultDecodeLimits)) << "a side over 12000 pixels";
    // 20 - 40 leaves a width of -20. Like the oversized case it is refused before dest is touched,
    // which the last two checks confirm.
    writeIni("extraspace=-40 0");
    EXPECT_FALSE(DrawSkinFrame(photo, dest, frame_, -1, false, kDefaultDecodeLimits)) << "nothing left";
    EXPECT_EQ(dialogs_.Texts().size(), 4u);
    EXPECT_EQ(dest.Width(), 5);
    EXPECT_EQ(dest.GetPixel(0, 0), clBlue);
}

TEST_F(SkinFrameTest, NegativeAndEmptyPiecesAreSkipped) {
    // Negative piece sizes and an empty top edge end at once instead of looping.
    writeIni("extraspace=20 20\npic_drawpt=10 10",
             "upleft=10 10\nupmid=0 10\nupright=-10 -10\nctleft=-3 40\nctright=10 -1\nbtleft=10 10\nbtmid=-10 "
             "10\nbtright=99999 99999\n");
    writeSkin();
    TBitmap photo = Solid(200, 100, clRed);
    TBitmap dest;
    ASSERT_TRUE(DrawSkinFrame(photo, dest, frame_, -1, false, kDefaultDecodeLimits));
    // One bad piece doesn't stop the others: the pieces with usable sizes are still placed.
    EXPECT_EQ(dest.GetPixel(0, 0), RegionColor(0, 0)) << "the corner is still drawn";
    EXPECT_EQ(dest.GetPixel(100, 5), clWhite) << "no top edge";
    // The photo of 200 by 100 grows to 220 by 120, so this is the very last pixel. A piece of
    // 99999 is cut down to the 30 by 30 skin, whose last pixel belongs to region 2, 2.
    EXPECT_EQ(dest.GetPixel(219, 119), RegionColor(2, 2)) << "an oversized corner is clipped to the skin";
}

TEST_F(SkinFrameTest, KeepAspectCropsBeforeFraming) {
    writeIni("extraspace=100 60\npic_drawpt=50 30");
    writeSkin();
    TBitmap photo = Solid(400, 300, clRed);
    TBitmap dest;
    ASSERT_TRUE(DrawSkinFrame(photo, dest, frame_, -1, true, kDefaultDecodeLimits));
    // The photo is first cropped to 380 by 300, as in the AdjustExtraSpace table; adding 100 by 60
    // then gives 480 by 360, the old 4:3.
    EXPECT_EQ(dest.Width(), 480);
    EXPECT_EQ(dest.Height(), 360);
}

// A Luxus file of a 30 by 30 skin of nine regions.
std::vector<uint8_t> luxusBytes(const framegen::TSkinGeometry& g, uint8_t lengthByte = 21) {
    // The file is built in reading order: a 36-byte header, the geometry record, then the skin as
    // a 32-bit BMP. The header is a Pascal short string, with its length in byte 0 and 21
    // characters in bytes 1 to 21. The lengthByte argument can contradict the text to produce a
    // header that must be refused.
    std::vector<uint8_t> f(36, 0);
    f[0] = lengthByte;
    const std::string text = "ZalStudio Luxus Frame";
    std::copy(text.begin(), text.end(), f.begin() + 1);
    // Nonzero filler behind the string, so a reader that compared the whole header instead of the
    // stated length would fail.
    for (int i = 22; i < 36; ++i) f[size_t(i)] = uint8_t(0xA0 + i);  // any 14 bytes
    const auto rec = framegen::LuxusRecord(g);
    f.insert(f.end(), rec.begin(), rec.end());
    TBitmap32 skin;
    skin.Assign(test::SkinOfRegions(10));
    const auto bmp = framegen::BmpBytes(skin, true);
    f.insert(f.end(), bmp.begin(), bmp.end());
    return f;
}

TEST(LuxusFrame, HeaderRecordAndPhotoOrder) {
    test::TempDir dir;
    test::RecordingDialogs dialogs;
    // Pieces of 10 pixels, with a record that each test changes before writing it.
    framegen::TSkinGeometry g = framegen::NineSliceGeometry(10, 10, 0, 1);
    g.DrawX = g.DrawY = 5;  // the photo overlaps the frame by 5 pixels
    const std::string name = dir.file("lux.jpg");
    // The flag decides which is drawn last: with 0 the photo covers the frame, otherwise the frame
    // covers the photo. Using 7 shows that values other than 1 also count as set.
    for (const uint8_t trans : {uint8_t(0), uint8_t(7)}) {
        g.Trans = trans;
        test::WriteFile(dir.file("lux.NLF"), luxusBytes(g));
        TBitmap photo = Solid(30, 30, clRed);
        TBitmap dest;
        ASSERT_TRUE(DrawLuxusFrame(photo, dest, name, -1, false, kDefaultDecodeLimits));
        EXPECT_EQ(dest.Width(), 50);
        // The photo begins at 5 and the corner piece ends at 9, so pixel 7, 7 lies in both and
        // shows which one is on top.
        EXPECT_EQ(dest.GetPixel(7, 7), trans == 0 ? clRed : RegionColor(0, 0)) << "where photo and frame overlap";
        EXPECT_EQ(dest.GetPixel(25, 25), clRed);
    }
    EXPECT_TRUE(dialogs.Texts().empty());

    test::WriteFile(dir.file("lux.NLF"), luxusBytes(g, 20));
    TBitmap photo = Solid(30, 30, clRed), dest;
    EXPECT_FALSE(DrawLuxusFrame(photo, dest, name, -1, false, kDefaultDecodeLimits)) << "a length byte other than 21";
    auto shortFile = luxusBytes(g);
    // Keeps the 36-byte header and only 24 bytes after it, so the header passes and the record is
    // what fails.
    shortFile.resize(60);
    test::WriteFile(dir.file("lux.NLF"), shortFile);
    EXPECT_FALSE(DrawLuxusFrame(photo, dest, name, -1, false, kDefaultDecodeLimits)) << "a record cut short";
    ASSERT_EQ(dialogs.Texts().size(), 2u);
    EXPECT_EQ(dialogs.Texts()[1], "错误：边框数据文件\n" + dir.file("lux.NLF") + "\n格式错误，无法完成边框。");
}

TEST(LuxusFrame, OversizedCornerLeavesNoTopRun) {
    test::TempDir dir;
    framegen::TSkinGeometry g = framegen::NineSliceGeometry(10, 10, 0, 1);
    // Only the width of the top-left piece is changed. The drawn corner is cut to the 30 pixels of
    // the skin, but the top run begins after the full 500, beyond the 80-pixel result, so nothing
    // follows the corner.
    g.Pieces[0][0] = 500;
    test::WriteFile(dir.file("lux.NLF"), luxusBytes(g));
    TBitmap photo = Solid(60, 30, clRed), dest;
    // The name has no ending here; the .NLF file is found all the same.
    ASSERT_TRUE(DrawLuxusFrame(photo, dest, dir.file("lux"), -1, false, kDefaultDecodeLimits));
    EXPECT_EQ(dest.GetPixel(29, 2), RegionColor(2, 0)) << "the corner is the whole skin width";
    EXPECT_EQ(dest.GetPixel(40, 2), clWhite) << "no top run after it";
}

// A crystal file with a 32-bit BMP frame of fw by fh whose window is transparent.
void writeCrystal(const std::string& path, int32_t fw, int32_t fh, const TRect& window, int32_t kind, int32_t rotate,
                  int32_t recLeft, int32_t recTop, int32_t recW, int32_t recH) {
    TBitmap32 frame = test::Solid32(fw, fh, Color32(0, 0, 255));
    // Colour 0 has alpha 0, so the photo shows through the window. An empty window leaves the
    // whole frame opaque blue.
    frame.FillRect(window, 0);
    // The record stores the turn flag last, while this function takes it before the four window
    // values. The window cut into the picture and the one in the record are separate arguments, so
    // a test can make them differ.
    const int32_t rec[6] = {kind, recLeft, recTop, recW, recH, rotate};
    framegen::WriteCrystalFile(path, rec, framegen::BmpBytes(frame, true));
}

TEST(CrystalFrame, WindowMatchesThePhoto) {
    test::TempDir dir;
    test::RecordingDialogs dialogs;
    const std::string name = dir.file("c.png");
    writeCrystal(dir.file("c.NLF2"), 50, 40, Rect(5, 5, 45, 35), 2, 1, 5, 5, 40, 30);
    TBitmap photo = Solid(80, 60, clRed), dest;
    ASSERT_TRUE(DrawCrystalFrame(photo, dest, name, TRect{}, kDefaultDecodeLimits));
    // The frame is stretched until its window is as large as the photo. A photo of 80 by 60 on a
    // window of 40 by 30 doubles everything, so the 5-pixel border becomes 10.
    EXPECT_EQ(dest.Width(), 100);  // 80 * 50 / 40
    EXPECT_EQ(dest.Height(), 80);  // 60 * 40 / 30
    EXPECT_EQ(dest.GetPixel(50, 40), clRed) << "the photo in the window";
    EXPECT_EQ(dest.GetPixel(2, 2), clBlue) << "the frame around it";

    // A portrait photo on a landscape window with turning: cropped to 3:4, turned, framed and
    // turned back, so the result is portrait.
    TBitmap portrait = Solid(60, 100, clRed);
    portrait.Canvas().Brush.Color = clLime;
    // The crop takes 10 rows from the top, moving the band to rows 10 to 19, and the 10-pixel
    // border moves it back to rows 20 to 29. Turning back the wrong way would put it near the
    // bottom instead.
    portrait.Canvas().FillRect(Rect(0, 20, 60, 30));  // a band near the top stays near the top
    ASSERT_TRUE(DrawCrystalFrame(portrait, dest, name, TRect{}, kDefaultDecodeLimits));
    // 60 by 80 turned to 80 by 60, framed to 100 by 80, turned back.
    EXPECT_EQ(dest.Width(), 80);
    EXPECT_EQ(dest.Height(), 100);
    EXPECT_EQ(dest.GetPixel(40, 25), clLime) << "the photo stays upright";
    EXPECT_EQ(dest.GetPixel(40, 50), clRed);
    EXPECT_EQ(dest.GetPixel(3, 50), clBlue);
    EXPECT_TRUE(dialogs.Texts().empty());
}

TEST(CrystalFrame, WholeFrameWindowAndRefusals) {
    test::TempDir dir;
    test::RecordingDialogs dialogs;
    const std::string name = dir.file("c.png");
    // A window of zero size stands for the whole frame picture. The photo of 80 by 80 is cropped
    // to its 4:3 shape, giving 80 by 60.
    writeCrystal(dir.file("c.NLF2"), 40, 30, Rect(0, 0, 0, 0), 2, 0, 0, 0, 0, 0);
    TBitmap photo = Solid(80, 80, clRed), dest;
    ASSERT_TRUE(DrawCrystalFrame(photo, dest, name, TRect{}, kDefaultDecodeLimits));
    EXPECT_EQ(dest.Width(), 80) << "cropped to the frame picture's shape";
    EXPECT_EQ(dest.Height(), 60);

    // The values just outside a 40 by 30 frame: left equal to the width, top equal to the height,
    // and a negative left. Each is refused with a message and leaves the destination alone.
    for (const auto& [left, top] : {std::pair{40, 0}, std::pair{0, 30}, std::pair{-1, 0}}) {
        writeCrystal(dir.file("c.NLF2"), 40, 30, Rect(0, 0, 0, 0), 2, 0, left, top, 10, 10);
        TBitmap keep = Solid(3, 3, clBlue);
        EXPECT_FALSE(DrawCrystalFrame(photo, keep, name, TRect{}, kDefaultDecodeLimits)) << left << "," << top;
        EXPECT_EQ(keep.Width(), 3);
    }
    ASSERT_EQ(dialogs.Texts().size(), 3u);
    EXPECT_EQ(dialogs.Texts()[0], "错误：边框数据文件\n" + dir.file("c.NLF2") + "\n格式错误，无法完成边框。");

    // Window 2 by 2 of a 1000 by 1000 frame: a 25-pixel photo would become 12500 pixels a side.
    writeCrystal(dir.file("c.NLF2"), 1000, 1000, Rect(0, 0, 2, 2), 2, 0, 0, 0, 2, 2);
    // 25 * 1000 / 2 = 12500, over the side limit. The message gives the size that would have
    // resulted.
    TBitmap small = Solid(25, 25, clRed);
    EXPECT_FALSE(DrawCrystalFrame(small, dest, name, TRect{}, kDefaultDecodeLimits));
    EXPECT_EQ(dialogs.Texts().back(), "错误：该照片加边框以后的文件尺寸为\n12500 x 12500\n尺寸过大，无法完成边框。");

    std::vector<uint8_t> bad(264, 0);
    bad[0] = 22;
    test::WriteFile(dir.file("c.NLF2"), bad);
    EXPECT_FALSE(DrawCrystalFrame(small, dest, name, TRect{}, kDefaultDecodeLimits)) << "a length byte other than 23";
    std::remove(dir.file("c.NLF2").c_str());
    EXPECT_FALSE(DrawCrystalFrame(small, dest, name, TRect{}, kDefaultDecodeLimits));
    // Taken from the end of the list because the earlier refusals have left their messages in it.
    EXPECT_EQ(dialogs.Texts().back(), "错误：边框文件\n" + dir.file("c.NLF2") + "\n不存在。 此边框已经损坏。");
}

TEST(MaskFrame, MaskValuesBlendPhotoAndLayer) {
    test::TempDir dir;
    // The mask is the photo's share: 255 keeps the photo and 0 shows the layer. For 128 that is
    // 100 * 128 / 255 + 255 * 127 / 255, about 177. The opacity scales the photo's share too, so
    // 255 at 50 is halfway between 100 and 255, about 178, and at 0 only the layer is left.
    struct {
        uint8_t mask;
        int32_t opacity;
        uint8_t expected;  // photo 100, layer white
    } const cases[] = {{255, 100, 100}, {0, 100, 255}, {128, 100, 177}, {255, 50, 178}, {255, 0, 255}};
    for (const auto& c : cases) {
        // Half the photo's size, so the mask also has to be stretched to fit. The tolerance of 1
        // allows for rounding.
        framegen::WriteBmp(dir.file("m.bmp"), Solid(16, 12, RGB(c.mask, c.mask, c.mask)));
        TBitmap photo = Solid(32, 24, RGB(100, 100, 100));
        ASSERT_TRUE(DrawMaskFrame(photo, dir.file("m.bmp"), {.Opacity = c.opacity}));
        EXPECT_NEAR(GetRValue(photo.GetPixel(10, 10)), c.expected, 1) << int(c.mask) << " at " << c.opacity;
    }
}

TEST(MaskFrame, TurnsALandscapeMaskForAPortraitPhoto) {
    test::TempDir dir;
    // Left half black, right half white; turned clockwise the black half is on top.
    TBitmap mask = Solid(40, 20, clWhite);
    mask.Canvas().Brush.Color = clBlack;
    mask.Canvas().FillRect(Rect(0, 0, 20, 20));
    framegen::WriteBmp(dir.file("m.bmp"), mask);
    TBitmap photo = Solid(20, 40, clRed);
    // Black mask areas take the layer colour, so blue marks where the black half ended up.
    ASSERT_TRUE(DrawMaskFrame(photo, dir.file("m.bmp"), {.Color = clBlue}));
    EXPECT_EQ(photo.GetPixel(10, 3), clBlue);
    EXPECT_EQ(photo.GetPixel(10, 36), clRed);

    framegen::WriteBmp(dir.file("sq.bmp"), mask);  // a square photo is never turned against
    TBitmap square = Solid(30, 30, clRed);
    ASSERT_TRUE(DrawMaskFrame(square, dir.file("m.bmp"), {.Color = clBlue}));
    // The mask is stretched to the square without being turned, so its black half stays on the
    // left.
    EXPECT_EQ(square.GetPixel(3, 15), clBlue);
    EXPECT_EQ(square.GetPixel(27, 15), clRed);
}

TEST(MaskFrame, TextureAndAlphaOverlay) {
    test::TempDir dir;
    framegen::WriteBmp(dir.file("black.bmp"), Solid(8, 8, clBlack));
    framegen::WriteBmp(dir.file("tex.bmp"), Solid(4, 4, clLime));
    TBitmap photo = Solid(10, 10, clRed);
    // A black mask hides the photo completely, which leaves only the layer to judge. The blue
    // would show wherever the texture did not cover it.
    ASSERT_TRUE(
        DrawMaskFrame(photo, dir.file("black.bmp"), {.Mode = 1, .Color = clBlue, .TextureFile = dir.file("tex.bmp")}));
    EXPECT_EQ(photo.GetPixel(5, 5), clLime) << "the texture is tiled over the colour";

    test::RecordingDialogs dialogs;
    TBitmap p2 = Solid(10, 10, clRed);
    // A missing picture gives a message and false, and p2 stays red, so it can be used again
    // below.
    EXPECT_FALSE(DrawMaskFrame(p2, dir.file("none.png"), {.Mode = 11, .Color = clBlue}));
    ASSERT_EQ(dialogs.Texts().size(), 1u);
    EXPECT_EQ(dialogs.Texts()[0], "错误：图像文件不存在\r\n" + dir.file("none.png"));
    // Mode 11 without alpha: the centre colour (white) becomes transparent, the rest lies over.
    TBitmap overlay = Solid(10, 10, clWhite);
    // One pixel differs from the centre, so the overlay is not a single colour. The centre pixel,
    // here white, supplies the colour to key out.
    overlay.PutPixel(0, 0, clBlue);
    framegen::WriteBmp(dir.file("o.bmp"), overlay);
    ASSERT_TRUE(DrawMaskFrame(p2, dir.file("o.bmp"), {.Mode = 11, .Color = clBlue}));
    EXPECT_EQ(p2.GetPixel(5, 5), clRed);
}

// A folder holding every kind of frame, drawn by the frame generator.
class ComposerTest : public ::testing::Test {
protected:
    // The generator draws the set once; every test works on its own copy.
    static void SetUpTestSuite() {
        // Owned by the suite: made before its first test and deleted after its last, which also
        // ends the folder's life. Tests must not write into it, since the following ones copy from
        // it.
        drawn_ = new test::TempDir;
        // The path ends with a separator, which is cut off for the generator.
        framegen::WriteShippedFrames(drawn_->path().substr(0, drawn_->path().size() - 1));
    }
    static void TearDownTestSuite() {
        delete drawn_;
        drawn_ = nullptr;
    }
    static inline test::TempDir* drawn_ = nullptr;
    test::TempDir dir_;
    test::RecordingDialogs dialogs_;
    void SetUp() override {
        // A fresh copy for each test lets one of them remove or overwrite frame files without
        // spoiling the next.
        std::filesystem::copy(drawn_->path(), dir_.path(), std::filesystem::copy_options::recursive);
        folder_ = dir_.path() + "Frame/主题相框/";
        FrameResult = 0;
        // Program-wide state: a preview size other than 0 would change how later frames are
        // fitted. It is cleared here and again in TearDown, so a test that stops halfway leaves
        // nothing behind.
        FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 0;
    }
    void TearDown() override { FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 0; }
    std::string folder_;
    TFrame2Setting setting(const std::string& name) {
        TFrame2Setting s;
        s.FrameName = folder_ + name;
        // Turns on scaling by the reference size, so the thickness of a frame may depend on the
        // photo's size.
        s.UseRefSize = true;
        return s;
    }
};

TEST_F(ComposerTest, EveryShippedFrameComposes) {
    for (const char* name : {"胡桃木.png", "银框白卡.png", "鎏金.png", "画廊白卡.png", "拍立得.png"}) {
        TBitmap b = Solid(640, 480, clRed);
        ASSERT_TRUE(ApplyDecoration(b, setting(name), false, TMyExifInfo{})) << name;
        EXPECT_GT(int64_t(b.Width()) * b.Height(), 640 * 480) << name << " adds a frame";
        // The photo is plain red, so a pixel near the corner that is not red must come from the
        // frame, and a red centre shows that the opening was not covered.
        EXPECT_NE(b.GetPixel(2, 2), clRed) << name;
        EXPECT_EQ(b.GetPixel(b.Width() / 2, b.Height() / 2), clRed) << name << " shows the photo";
    }
    EXPECT_TRUE(dialogs_.Texts().empty());
}

// The framed picture's longest side is the caller's limit: a frame that composes under the
// defaults, and under a limit of its own longest side, is refused one pixel below, and the picture
// stays as it was.
TEST_F(ComposerTest, FramesKeepToTheCallersLimits) {
    // A skin frame of either composition, a Luxus frame and a crystal frame.
    for (const char* name : {"胡桃木.png", "银框白卡.png", "鎏金.png", "画廊白卡.png"}) {
        TBitmap framed = Solid(640, 480, clRed);
        ASSERT_TRUE(ApplyDecoration(framed, setting(name), false, TMyExifInfo{})) << name;
        // Measured from a real result, so the limits below follow the generated frames and need no
        // fixed numbers.
        const int64_t side = std::max(framed.Width(), framed.Height());
        ASSERT_GT(side, 640) << name;
        struct {
            int64_t maxSide;
            bool composed;
        } const rows[] = {{kDefaultDecodeLimits.MaxFramedSide, true}, {side, true}, {side - 1, false}};
        for (const auto& r : rows) {
            TDecodeLimits limits;
            limits.MaxFramedSide = r.maxSide;
            TFrame2Setting s = setting(name);
            // Only the address is handed over, so limits has to live until ApplyDecoration
            // returns.
            s.Limits = &limits;
            TBitmap b = Solid(640, 480, clRed);
            EXPECT_EQ(ApplyDecoration(b, s, false, TMyExifInfo{}), r.composed) << name << " within " << r.maxSide;
            EXPECT_EQ(b.Width(), r.composed ? framed.Width() : 640) << name << " within " << r.maxSide;
        }
    }
    EXPECT_EQ(dialogs_.Texts().size(), 4u) << "each refusal is told once";
}

TEST_F(ComposerTest, FrameKindChoice) {
    // A skin ini beside a .NLF wins; a .NLF2 wins over both.
    test::WriteFile(folder_ + "鎏金.ini", "[Make]\nextraspace=2 2\npic_drawpt=1 1\n[Skin]\nfile=skin/胡桃木.bmp\n");
    TBitmap b = Solid(100, 100, clRed);
    ASSERT_TRUE(ApplyDecoration(b, setting("鎏金.png"), false, TMyExifInfo{}));
    // The ini adds 2 pixels at scale 1: 100 + 2 = 102. The Luxus frame of the same name would have
    // added far more.
    EXPECT_EQ(b.Width(), 102) << "composed as the skin frame";
    const auto nlf2 = test::ReadFile(folder_ + "画廊白卡.NLF2");
    test::WriteFile(folder_ + "鎏金.nlf2", nlf2);
    TBitmap c = Solid(400, 300, clRed);
    ASSERT_TRUE(ApplyDecoration(c, setting("鎏金.png"), false, TMyExifInfo{}));
    // The window is 560 of the frame's 800 pixels wide, so a 400-pixel photo grows to 400 * 800 /
    // 560 = 571, rounded down.
    EXPECT_EQ(c.Width(), 400 * 800 / 560) << "composed as the crystal frame, found whatever the case";

    TBitmap d = Solid(100, 100, clRed);
    // A frame that can't be found still returns true with the picture untouched; FrameResult is
    // what tells the caller that nothing was drawn.
    EXPECT_TRUE(ApplyDecoration(d, setting("none.png"), false, TMyExifInfo{}));
    EXPECT_EQ(FrameResult, -1);
    EXPECT_EQ(d.Width(), 100) << "no frame: the picture as it was";
}

TEST_F(ComposerTest, ThemeFrameFitsTheViewAndThePreview) {
    TBitmap b = Solid(400, 300, clRed);
    // The framed picture is larger than 400 by 300 and is reduced until it fits 200 by 200. Being
    // wider than high, it meets the width first.
    ApplyThemeFrame(folder_ + "胡桃木.png", b, 200, 200);
    EXPECT_EQ(b.Width(), 200);
    EXPECT_LE(b.Height(), 200);
    EXPECT_NE(b.GetPixel(1, 1), clRed) << "framed";

    FrameState().FramePreviewWidth = 120;
    FrameState().FramePreviewHeight = 90;
    TBitmap p = Solid(400, 300, clRed);
    ApplyThemeFrame(folder_ + "画廊白卡.png", p, 1000, 1000);
    EXPECT_EQ(p.Width(), 120) << "fitted into the preview box, not the view";
    EXPECT_LE(p.Height(), 90);
    // With the preview size back at 0, the view size given in the call counts again.
    FrameState().FramePreviewWidth = FrameState().FramePreviewHeight = 0;

    TBitmap s = Solid(50, 40, clRed);
    ApplyThemeFrame(folder_ + "鎏金.png", s, 1000, 1000);
    // A border of 38 on both sides gives 126, well within the view of 1000. Fitting only reduces
    // and never enlarges.
    EXPECT_EQ(s.Width(), 50 + 2 * 38) << "a small result keeps its size";
}

TEST_F(ComposerTest, ABrokenFrameIsReportedOnceForAPhoto) {
    std::remove((folder_ + "skin/银框白卡.png").c_str());
    for (int i = 0; i < 3; ++i) {
        TBitmap b = Solid(300, 200, clRed);
        // The photo's path tells repeated draws of one photo from a new one. The failure is
        // remembered for that path, so redrawing does not bring up the message again.
        ApplyThemeFrame(folder_ + "银框白卡.png", b, 1000, 1000, "/photos/one.jpg");
        EXPECT_EQ(b.Width(), 300) << "the photo shows without the frame";
    }
    EXPECT_EQ(dialogs_.Texts().size(), 1u);
    TBitmap b = Solid(300, 200, clRed);
    ApplyThemeFrame(folder_ + "银框白卡.png", b, 1000, 1000, "/photos/two.jpg");
    EXPECT_EQ(dialogs_.Texts().size(), 2u) << "the next photo tries it again";
}

TEST_F(ComposerTest, BrokenFramePicturesRaise) {
    // The file is there but can't be decoded. Unlike a missing file, which gives a message and
    // false, this reaches the caller as an exception.
    test::WriteFile(folder_ + "skin/胡桃木.bmp", std::string("not a bitmap"));
    TBitmap b = Solid(100, 100, clRed);
    EXPECT_THROW(ApplyDecoration(b, setting("胡桃木.png"), false, TMyExifInfo{}), Exception);
}

}  // namespace
}  // namespace zv
