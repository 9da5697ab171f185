// Text labels drawn through Qt: the box of each of the nine places found by its colour, margins and
// their scaling, opacity 0 and 100, Chinese text in the fallback font, and a frame's label set
// drawing the photo's EXIF.

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>

#include "decor/decorComposer.h"
#include "decor/textLabel.h"
#include "platform/graphics/textout.h"
#include "platform/qt/bitmaptext.h"
#include "qtestapp.h"
#include "support_decor.h"

namespace zv {
namespace {

// Inclusive pixel bounds. Starting at INT32_MAX and -1 lets the first pixel found set all four
// through min and max, so testing right alone is enough to tell an empty box. The width is right -
// left + 1.
struct Box {
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    bool empty() const { return right < 0; }
};

// The bounding box of the pixels that are not the background colour.
Box boxOf(const TBitmap& b, TColor background) {
    Box r;
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x)
            if (b.GetPixel(x, y) != background) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                r.right = std::max(r.right, x);
                r.bottom = std::max(r.bottom, y);
            }
    return r;
}

class TextLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The Qt application has to exist before fonts are measured or drawn, so it comes before
        // the renderer is installed.
        test::OffscreenApp();
        InstallQtBitmapText();
    }
    // The renderer is shared by the whole program, so it is taken out again and later tests start
    // without it.
    void TearDown() override { SetTextRenderer(nullptr); }
    // A red label on a blue box, drawn over white pictures: three colours that a plain pixel
    // comparison tells apart. The margins keep their defaults, which the nine-places test expects
    // to put the box right at the picture's edge.
    static TLabelSettings boxed(int32_t location) {
        TLabelSettings l;
        l.Enable = true;
        l.UseBackground = true;
        l.Text = "Label 标签";
        l.Location = location;
        l.BackgroundColor = clBlue;
        l.FontColor = clRed;
        l.Font.Height = -16;
        return l;
    }
};

TEST_F(TextLabelTest, NinePlacesByTheBoxColour) {
    int32_t tw = 0, th = 0;
    TTextFont f;
    f.Name = "MS Sans Serif";
    f.Height = -16;
    // The same text and height as in boxed(), so tw is the expected box width; the box is a tenth
    // taller than the text.
    TextRenderer()->Measure(f, "Label 标签", tw, th);
    ASSERT_GT(tw, 0);
    const int32_t boxH = int32_t(std::lround(1.1 * th));
    for (int32_t loc = 0; loc < 9; ++loc) {
        TBitmap b = test::Solid(300, 200, clWhite);
        DrawTextLabel(b, boxed(loc), TMyExifInfo{}, -1, -1);
        const Box r = boxOf(b, clWhite);
        ASSERT_FALSE(r.empty()) << loc;
        EXPECT_EQ(r.right - r.left + 1, tw) << loc;
        EXPECT_EQ(r.bottom - r.top + 1, boxH) << loc;
        // Places run down the columns: 5 is column 1, row 2, so the middle of the bottom edge at x
        // = (300 - tw) / 2 and y = 200 - boxH.
        const int col = loc / 3, row = loc % 3;
        const int32_t x = col == 0 ? 0 : col == 1 ? (300 - tw) / 2 : 300 - tw;
        const int32_t y = row == 0 ? 0 : row == 1 ? (200 - boxH) / 2 : 200 - boxH;
        EXPECT_EQ(r.left, x) << loc;
        EXPECT_EQ(r.top, y) << loc;
    }
}

TEST_F(TextLabelTest, MarginsScaleWithThePicture) {
    TLabelSettings l = boxed(0);
    l.HorizontalMargin = 20;
    l.VerticalMargin = 10;
    TBitmap b = test::Solid(300, 200, clWhite);
    DrawTextLabel(b, l, TMyExifInfo{}, 600, -1);
    Box r = boxOf(b, clWhite);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 10) << "a small picture keeps the set size";
    TBitmap big = test::Solid(1800, 1200, clWhite);
    l.Location = 8;
    DrawTextLabel(big, l, TMyExifInfo{}, 600, -1);
    r = boxOf(big, clWhite);
    // The shorter side over the reference gives 1200 / 600 = 2, so the right margin grows from 20
    // to 40 and the last box column is 1759. For the first picture 200 / 600 is below 1 and does
    // not shrink anything.
    EXPECT_EQ(r.right, 1800 - 40 - 1) << "factor 2: the margin doubles";
    EXPECT_EQ(1200 - 1 - r.bottom, 20);
    EXPECT_GT(r.bottom - r.top, 30) << "the font doubles too";
}

// A label longer than the picture between its margins is drawn smaller, whole, never cut at the
// edges: on a small preview and beside a frame's border alike.
TEST_F(TextLabelTest, ALongLabelIsShrunkToTheRoomBetweenItsMargins) {
    for (const int32_t location : {2, 4, 8}) {
        TLabelSettings l = boxed(location);
        l.Text = "A label much longer than the small picture it is drawn on 标签";
        l.Font.Height = -24;
        l.HorizontalMargin = 10;
        TBitmap b = test::Solid(200, 150, clWhite);
        DrawTextLabel(b, l, TMyExifInfo{}, 600, -1);
        const Box r = boxOf(b, clWhite);
        ASSERT_FALSE(r.empty()) << location;
        // The box is the measured width; a glyph may reach a pixel or two past it.
        EXPECT_GE(r.left, location == 4 ? 0 : 10 - 2) << location;
        // Margins of 10 leave columns 10 to 189 of the 200.
        EXPECT_LE(r.right, location == 4 ? 199 : 189 + 2) << location;
        EXPECT_GT(r.right - r.left, 150) << location << ": as wide as the room allows, not tiny";
    }
}

TEST_F(TextLabelTest, OpacityZeroAndFull) {
    TLabelSettings l = boxed(4);
    // The value works as the opacity of the box: 0 hides it and 100 covers the picture fully. The
    // text is drawn either way.
    l.Transparency = 0;
    TBitmap b = test::Solid(300, 200, clWhite);
    DrawTextLabel(b, l, TMyExifInfo{}, -1, -1);
    int blue = 0, red = 0;
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x) {
            blue += b.GetPixel(x, y) == clBlue;
            // Smoothed glyph edges mix red with white, so only nearly pure red is counted.
            red += GetRValue(b.GetPixel(x, y)) > 200 && GetGValue(b.GetPixel(x, y)) < 60;
        }
    EXPECT_EQ(blue, 0) << "opacity 0 leaves the picture";
    EXPECT_GT(red, 20) << "the text is still drawn";
    l.Transparency = 100;
    TBitmap c = test::Solid(300, 200, clWhite);
    DrawTextLabel(c, l, TMyExifInfo{}, -1, -1);
    const Box r = boxOf(c, clWhite);
    EXPECT_EQ(c.GetPixel(r.left, r.top), clBlue) << "an opaque box";
}

TEST_F(TextLabelTest, NothingForBlankTextWithoutBox) {
    TLabelSettings l = boxed(0);
    l.UseBackground = false;
    // The EXIF record is empty, so the field leaves only blanks to draw.
    l.Text = "%make ";
    TBitmap b = test::Solid(100, 60, clWhite);
    DrawTextLabel(b, l, TMyExifInfo{}, -1, -1);
    EXPECT_TRUE(boxOf(b, clWhite).empty());
    l.UseBackground = true;
    DrawTextLabel(b, l, TMyExifInfo{}, -1, -1);
    EXPECT_FALSE(boxOf(b, clWhite).empty()) << "blanks with a box still draw the box";
}

TEST_F(TextLabelTest, ChineseTextHasGlyphs) {
    const QFont cjk(QString::fromStdString(SubstituteFontName("宋体")));
    EXPECT_TRUE(QFontMetrics(cjk).inFontUcs4(U'相')) << "the substitute holds Chinese glyphs";
    // "MS Sans Serif" stands for a Latin font; Chinese falls back to Noto CJK.
    TTextFont f;
    f.Name = "MS Sans Serif";
    f.Height = -20;
    int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    TextRenderer()->Measure(f, "相框", w1, h1);
    TextRenderer()->Measure(f, "一一", w2, h2);
    // Each glyph is about as wide as the 20-pixel height; 36 rather than 40 leaves some room for
    // the font's own measure.
    EXPECT_GE(w1, 36) << "two full-width glyphs";
    TBitmap a = test::Solid(60, 30, clWhite), b = test::Solid(60, 30, clWhite);
    TextRenderer()->Draw(a, 0, 0, f, clBlack, "相框");
    TextRenderer()->Draw(b, 0, 0, f, clBlack, "回口");
    EXPECT_FALSE(a.SameContent(b)) << "different characters draw differently (no missing-glyph boxes)";
}

TEST_F(TextLabelTest, FrameLabelSetShowsTheExif) {
    test::TempDir dir;
    // Only the label file is written. It is found through the frame's name with the ending
    // changed, though f.png itself does not exist.
    test::WriteFile(dir.file("f.LBL"), std::string("[TextLable1]\nLableEnable1=1\nText1=#%dtYYYY %model#\n"
                                                   "Location1=0\nFont1=宋体,12,,0,clBlack,134\nFontColor1=clRed\n"));
    TMyExifInfo info;
    info.HasExif = true;
    info.Model = "EOS";
    // A day count that falls in 2024, the year the expected text shows.
    info.DateTime = 45356;
    TBitmap b = test::Solid(400, 300, clWhite);
    TFrame2Setting s;
    s.FrameName = dir.file("f.png");
    ApplyDecoration(b, s, false, info);
    const Box r = boxOf(b, clWhite);
    ASSERT_FALSE(r.empty()) << "no frame files, but the labels are drawn";
    EXPECT_EQ(r.left, 0);
    int32_t tw = 0, th = 0;
    TTextFont f;
    f.Name = "宋体";
    f.Height = FontHeightOfSize(12);
    TextRenderer()->Measure(f, "2024 EOS", tw, th);
    // Compares drawn pixels with the measured advance, which may include empty space beside the
    // glyphs, hence the 3 pixels of play.
    EXPECT_NEAR(r.right - r.left + 1, tw, 3);
}

}  // namespace
}  // namespace zv
