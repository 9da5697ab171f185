// Label placeholders: every EXIF placeholder with and without EXIF, the file-name parts, the
// sequence number and the user text through an injected dialog, the user substitutions of a GBK
// file with a gap, and a label set's round trip through its file.

#include <gtest/gtest.h>

#include <vector>

#include "decor/labelText.h"
#include "decor/textLabel.h"
#include "testutil.h"

namespace zv {
namespace {

// Builds the full record the EXIF tests expand. Month, day, hour, minute and second are all below
// ten, so padded and unpadded forms give different texts, such as 03 and 3.
TMyExifInfo sample() {
    TMyExifInfo i;
    i.HasExif = true;
    i.Make = "Canon";
    i.Model = "EOS 5D";
    i.DateText = "2024:03:05";
    i.TimeText = "07:04:09";
    // The whole part counts days and the fraction is the time of day: 07:04:09 is 25449 seconds,
    // about 0.2946 of a day. It is set apart from DateText and TimeText, which hold the same
    // moment as text.
    i.DateTime = 45356 + (7 * 3600 + 4 * 60 + 9) / 86400.0;  // 2024-03-05, a Tuesday
    i.ISO = 100;
    i.ExposureBias = -0.7;
    i.ExposureTime = 0.004;
    i.FNumber = 2.8;
    i.FocalLength = 50;
    i.Lens = "EF50mm";
    i.ExifText = "summary";
    i.FileName = "/home/u/Photos/IMG_01.JPG";
    return i;
}

// Takes the text by value because ExpandLabelText edits its argument in place, which lets a
// literal be passed and the result be compared directly.
std::string expand(const TMyExifInfo& info, std::string text) {
    ExpandLabelText(info, text);
    return text;
}

class LabelTextTest : public ::testing::Test {
protected:
    // The sequence counter and the last user entry outlive a single expansion, so each test starts
    // from a reset state.
    void SetUp() override { ResetLabelTextState(); }
    void TearDown() override {
        // The dialogs installed by the tests capture their locals by reference, so the query must
        // be removed before another test could call it.
        SetLabelInputQuery(nullptr);
        ResetLabelTextState();
    }
};

// Several names are prefixes of others, so the longer one has to win: replacing %dtM first would
// turn %dtMMM into 3MM instead of Mar.
TEST_F(LabelTextTest, EveryExifPlaceholder) {
    const TMyExifInfo info = sample();
    struct {
        const char* text;
        const char* withExif;
    } const cases[] = {
        {"%exif", "summary"},  {"%make", "Canon"},    {"%model", "EOS 5D"}, {"%date", "2024:03:05"},
        {"%time", "07:04:09"}, {"%dtYYYY", "2024"},   {"%dtYY", "24"},      {"%dtMMM", "Mar"},
        {"%dtMM", "03"},       {"%dtM", "3"},         {"%dtDDD", "Tue"},    {"%dtDD", "05"},
        {"%dtD", "5"},         {"%tmHH", "07"},       {"%tmH", "7"},        {"%tmNN", "04"},
        {"%tmN", "4"},         {"%tmSS", "09"},       {"%tmS", "9"},        {"%tmAMPM", "AM"},
        {"%apt", "F2.8"},      {"%shutter", "1/250"}, {"%iso", "ISO100"},   {"%bias", "-0.7EV"},
        {"%focal", "50"},      {"%lens", "EF50mm"},
    };
    // The copy keeps every field filled and drops only the flag, so empty results show that
    // HasExif decides, not missing values.
    TMyExifInfo none = info;
    none.HasExif = false;
    for (const auto& c : cases) {
        EXPECT_EQ(expand(info, c.text), c.withExif) << c.text;
        // The brackets show that the placeholder itself disappears and that its neighbours stay
        // untouched.
        EXPECT_EQ(expand(none, std::string("<") + c.text + ">"), "<>") << c.text << " without EXIF";
    }
    EXPECT_EQ(expand(info, "%dtYYYY-%dtMM-%dtDD %tmHH:%tmNN"), "2024-03-05 07:04");
    EXPECT_EQ(expand(none, "%dtYYYY-%dtMM-%dtDD %tmHH:%tmNN"), "-- :");
}

// Puts one value in four fields to compare their formats. A third reads F0.3, 1/3, ISO0 and 0.3EV,
// while zero empties aperture, shutter and bias but gives AutoISO.
TEST_F(LabelTextTest, NumberForms) {
    TMyExifInfo i = sample();
    struct {
        double value;
        const char *apt, *shutter, *iso, *bias;
    } const cases[] = {{11, "F11.0", "11", "ISO11", "11.0EV"},
                       {1, "F1.0", "1", "ISO1", "1.0EV"},
                       {1.5, "F1.5", "1.5", "ISO2", "1.5EV"},
                       {1.0 / 3, "F0.3", "1/3", "ISO0", "0.3EV"},
                       {0, "", "", "AutoISO", ""}};
    for (const auto& c : cases) {
        // The value passes through ISO on its way to ExposureTime, so the shutter texts 1.5 and
        // 1/3 also need ISO to hold fractions. Rounding to ISO2 happens only in the text.
        i.FNumber = i.ExposureTime = i.ISO = i.ExposureBias = c.value;
        EXPECT_EQ(expand(i, "%apt"), c.apt) << c.value;
        EXPECT_EQ(expand(i, "%shutter"), c.shutter) << c.value;
        EXPECT_EQ(expand(i, "%iso"), c.iso) << c.value;
        EXPECT_EQ(expand(i, "%bias"), c.bias) << c.value;
    }
    // Unlike aperture and shutter, a zero focal length is still printed.
    i.FocalLength = 0;
    EXPECT_EQ(expand(i, "%focal"), "0");
    // 0.75 of a day is 18:00. TimeText still says 07:04:09, so the %tm forms must come from
    // DateTime.
    i.DateTime = 45356.75;
    EXPECT_EQ(expand(i, "%tmAMPM %tmH"), "PM 18");
}

TEST_F(LabelTextTest, FileNameParts) {
    TMyExifInfo i;
    i.FileName = "/home/u/Photos/IMG_01.JPG";
    struct {
        const char *text, *result;
    } const cases[] = {{"%path", "/home/u/Photos"},
                       {"%fn1", "IMG_01.JPG"},
                       {"%fn2", "IMG_01.JPG"},
                       {"%fn3", "img_01.jpg"},
                       {"%fn4", "/home/u/Photos/IMG_01.JPG"},
                       {"%fn5", "IMG_01"},
                       {"%fn6", "IMG_01"},
                       {"%fn7", "img_01"},
                       {"%ext1", "JPG"},
                       {"%ext2", "JPG"},
                       {"%ext3", "jpg"},
                       {"%make_%fn5", "_IMG_01"}};
    for (const auto& c : cases) EXPECT_EQ(expand(i, c.text), c.result) << c.text;
    // Without a dot the extension is empty and the name without extension is the whole name.
    i.FileName = "/photos/README";
    EXPECT_EQ(expand(i, "[%ext1]"), "[]");
    EXPECT_EQ(expand(i, "%fn5"), expand(i, "%fn1"));
    // A file in the root keeps the slash as its folder, while deeper folders come without a
    // trailing one.
    i.FileName = "/a.png";
    EXPECT_EQ(expand(i, "%path"), "/");
    i.FileName = "";
    EXPECT_EQ(expand(i, "[%fn1%path%ext1]"), "[]") << "an empty path expands to nothing";
}

// The start is asked for once and then counts up by one for each text that holds a sequence
// placeholder, however many it holds: 1234, 1235, 1236 for the bare %sn, then 1237.
TEST_F(LabelTextTest, SequenceNumberAsksOnce) {
    int asked = 0;
    std::string answer = "1234";
    bool ok = true;
    // Captures by reference, so the test can change the answer and the button between calls. The
    // dialog is offered 0 each time it opens, also after a cancel or a reset.
    SetLabelInputQuery([&](const std::string& caption, const std::string&, std::string& value) {
        ++asked;
        EXPECT_EQ(caption, "请输入文件名数字的起始序号");
        EXPECT_EQ(value, "0");
        value = answer;
        return ok;
    });
    const TMyExifInfo i;
    // The dialog still writes 1234 before returning false, so 000 shows that a cancelled entry is
    // ignored.
    ok = false;
    EXPECT_EQ(expand(i, "%sn3"), "000") << "cancelled: counts from 0";
    EXPECT_EQ(asked, 1);
    ok = true;
    EXPECT_EQ(expand(i, "%sn3 %sn1"), "1234 1234") << "asks again after a cancel; wider numbers are not cut";
    EXPECT_EQ(expand(i, "%sn2"), "1235");
    EXPECT_EQ(expand(i, "no number"), "no number");
    EXPECT_EQ(expand(i, "%sn"), "%sn") << "a bare %sn stays, but counts";
    EXPECT_EQ(expand(i, "%sn4"), "1237");
    EXPECT_EQ(asked, 2);
    // Without the reset the count would go on at 1238 and the new answer would not be asked for.
    ResetLabelTextState();
    answer = "seven";
    EXPECT_EQ(expand(i, "%sn2"), "00") << "a start that is no number is 0";
}

TEST_F(LabelTextTest, UserTextAndBlanks) {
    std::vector<std::string> prompts;
    bool ok = true;
    SetLabelInputQuery([&](const std::string& caption, const std::string& prompt, std::string& value) {
        EXPECT_EQ(caption, "请输入自定义文字内容");
        // Records the offered value before overwriting it, so the list shows what the user would
        // have seen.
        prompts.push_back(prompt + "|" + value);
        value = "你好";
        return ok;
    });
    TMyExifInfo i;
    i.FileName = "/p/x.jpg";
    // One answer fills both placeholders; the size check below confirms a single question for this
    // text.
    EXPECT_EQ(expand(i, "%fn5:%?%?"), "x:你好你好");
    ok = false;
    // A cancel removes the placeholder, although the dialog has already written a value.
    EXPECT_EQ(expand(i, "a%?b"), "ab");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0], "x:%?%?|") << "the prompt is the text expanded so far";
    EXPECT_EQ(prompts[1], "a%?b|你好") << "the last entry is offered again";
    // The number before b is the count of blanks, with two or three digits.
    EXPECT_EQ(expand(i, "%20b|%100b"), std::string(20, ' ') + "|" + std::string(100, ' '));
}

TEST_F(LabelTextTest, UserSubstitutionsFromAGbkFile) {
    test::TempDir dir;
    // Pairs 0 and 2 but no 1: only pair 0 applies. The file is GBK.
    test::WriteFile(dir.file("ZAL_USER_STR.INI"),
                    std::string("[ExifString]\r\nSrc0=Canon\r\nDst0=\xBC\xD1\xC4\xDC\r\nSrc2=EOS\r\nDst2=x\r\n"));
    // Holds both source words, so an applied pair 2 would show as a changed EOS. The expected text
    // also proves the conversion from GBK.
    std::string t = "Canon EOS";
    ApplyUserStrings(dir.file("ZAL_USER_STR.INI"), t);
    EXPECT_EQ(t, "佳能 EOS");
    std::string u = "Canon";
    ApplyUserStrings(dir.file("missing.ini"), u);
    EXPECT_EQ(u, "Canon");
}

// Checks the saved text before loading it back, since a writer and reader that shared a wrong
// format would still agree with each other.
TEST(LabelSet, RoundTripsThroughItsFile) {
    test::TempDir dir;
    TLabelSet set;
    set.PageIndex = 3;
    // Index 2 is stored under keys ending in 3, because the file counts labels from 1.
    TLabelSettings& l = set.Labels[2];
    l.Enable = true;
    l.UseBackground = true;
    // The outer blanks are deliberate: the file puts # marks around the text, and the loaded text
    // must still have them.
    l.Text = "  %make 相机  ";
    l.Location = 4;
    l.HorizontalMargin = 30;
    l.VerticalMargin = 12;
    l.BackgroundColor = RGB(1, 2, 3);
    l.Transparency = 40;
    l.Font.Name = "宋体";
    l.Font.Size = 14;
    l.Font.Height = FontHeightOfSize(14);
    l.Font.Bold = l.Font.StrikeOut = true;
    l.Font.Charset = 134;
    l.FontColor = clRed;
    SaveLabelSet(dir.file("a.LBL"), set);
    const auto bytes = test::ReadFile(dir.file("a.LBL"));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Text3=#  %make 相机  #"), std::string::npos) << text;
    // The fields are name, size, styles, pitch, colour and charset. BS stands for bold and
    // strikeout; clBlack is the font's own colour, kept apart from FontColor3.
    EXPECT_NE(text.find("Font3=宋体,14,BS,0,clBlack,134"), std::string::npos) << text;
    // Blue is the high byte and red the low one, so RGB(1, 2, 3) is written as 030201.
    EXPECT_NE(text.find("BackgroundColor3=$00030201"), std::string::npos) << text;
    EXPECT_NE(text.find("FontColor3=clRed"), std::string::npos) << text;

    TLabelSet back;
    LoadLabelSet(dir.file("a.LBL"), back);
    const TLabelSettings& b = back.Labels[2];
    EXPECT_EQ(back.PageIndex, 3);
    EXPECT_TRUE(b.Enable);
    EXPECT_TRUE(b.UseBackground);
    EXPECT_EQ(b.Text, l.Text);
    EXPECT_EQ(b.Location, 4);
    EXPECT_EQ(b.HorizontalMargin, 30);
    EXPECT_EQ(b.VerticalMargin, 12);
    EXPECT_EQ(b.BackgroundColor, RGB(1, 2, 3));
    EXPECT_EQ(b.Transparency, 40);
    EXPECT_EQ(FontToString(b.Font), FontToString(l.Font));
    // The font text carries the size but no height, so loading has to derive it: 14 * 96 / 72 is
    // 18.67, giving -19.
    EXPECT_EQ(b.Font.Height, -19);
    EXPECT_EQ(b.FontColor, clRed);
    EXPECT_TRUE(back.Labels[0].Enable) << "label 1's default";
    EXPECT_FALSE(back.Labels[1].Enable);
}

TEST(LabelSet, ColourAndFontTexts) {
    TColor c = 0;
    EXPECT_TRUE(StringToColor("clNavy", c));
    EXPECT_EQ(c, 0x800000u);
    EXPECT_TRUE(StringToColor("$00FF8000", c));
    EXPECT_EQ(c, 0xFF8000u);
    EXPECT_FALSE(StringToColor("$GG", c));
    EXPECT_EQ(ColorToString(0x123456), "$00123456");
    TLabelFont f;
    EXPECT_FALSE(StringToFont("Arial,10", f));
    EXPECT_EQ(f.Name, "MS Sans Serif") << "a short font text changes nothing";
    // Five fields follow the name, so 12, I, 2, clBlue and 0 are the tail and everything before
    // them is the name, comma included.
    EXPECT_TRUE(StringToFont("Times, Bold,12,I,2,clBlue,0", f));
    EXPECT_EQ(f.Name, "Times, Bold") << "a name holding a comma";
    EXPECT_EQ(f.Size, 12);
    EXPECT_TRUE(f.Italic);
    EXPECT_EQ(f.Pitch, 2);
    EXPECT_EQ(f.Color, clBlue);
    EXPECT_EQ(FontHeightOfSize(8), -11);
}

}  // namespace
}  // namespace zv
