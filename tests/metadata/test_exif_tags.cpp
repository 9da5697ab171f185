// Value texts of the tag tables: the generic formatter, the special formatters and the lookups.

#include <gtest/gtest.h>

#include <cstring>

#include "metadata/exifTags.h"
#include "metadata/makerNotes.h"
#include "platform/classes/exceptions.h"

namespace zv {
namespace {

// The least significant byte comes first; each char() cast keeps the low 8 bits of the shifted
// value, so le32(250) gives FA 00 00 00.
std::string le32(uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string le16(uint16_t v) {
    return std::string{char(v), char(v >> 8)};
}

TEST(ExifTags, FormatTagValue) {
    const std::string orientation = "1:Normal,3:Rotated 180,6:CounterClockwise 90,8:Clockwise 90";
    float f = 1.5f;
    std::string floatRaw(4, '\0');
    std::memcpy(floatRaw.data(), &f, 4);
    std::string tenLongs;
    for (uint32_t i = 1; i <= 10; ++i) tenLongs += le32(i);
    struct Case {
        const char* what;
        std::string raw;
        int type;
        const char* format;
        std::string codes;
        const char* want;
    };
    // Codes are compared with the finished text of the value, so 6 finds "6:CounterClockwise 90"
    // but not the tail of "16:sixteen". A numeric format gets the quotient, 58/10 filling five
    // columns as " 5.80", while %s keeps the fraction 1/250. Lists stop after eight elements, and
    // two bytes of a four-byte type hold no whole element, hence the empty text.
    const Case cases[] = {
        {"coded SHORT", le16(6), 3, "", orientation, "CounterClockwise 90"},
        {"code missing from the list", le16(2), 3, "", orientation, ""},
        {"codes match as text", le16(6), 3, "", "16:sixteen", ""},
        {"rational into %s", le32(1) + le32(250), 5, "%s sec", "", "1/250 sec"},
        {"rational as number", le32(28) + le32(10), 5, "F%0.1f", "", "F2.8"},
        {"padded number", le32(58) + le32(10), 5, "%5.2f mm", "", " 5.80 mm"},
        {"first 8 of 10 elements", tenLongs, 4, "", "", "1, 2, 3, 4, 5, 6, 7, 8"},
        {"BYTE is not sign-extended", "\xFF", 1, "", "", "255"},
        {"SSHORT is not sign-extended", le16(0xFFFF), 8, "", "", "65535"},
        {"SLONG is signed", le32(0xFFFFFFFF), 9, "", "", "-1"},
        {"signed rational", le32(0xFFFFFFFF) + le32(3), 10, "", "", "-1/3"},
        {"FLOAT", floatRaw, 11, "", "", "-9999.99"},
        {"type 0", "abc", 0, "", "", "0"},
        {"undefined type number", "abcd", 77, "", "", "0"},
        {"short value of a long type", "ab", 4, "", "", ""},
    };
    tEndInd ii;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ii.FormatTagValue(c.raw, c.type, c.format, c.codes), c.want);
    }
    // RawToFloat decodes the same four bytes that the table above expects as the text -9999.99, so
    // the text of a FLOAT cannot stand in for its number. A zero denominator and a text type both
    // give 0, which a caller cannot tell from a real zero.
    EXPECT_DOUBLE_EQ(ii.RawToFloat(floatRaw, 11), 1.5);
    EXPECT_EQ(ii.RawToFloat(le32(5) + le32(0), 5), 0);
    EXPECT_EQ(ii.RawToFloat("ASCII", 2), 0);
}

TEST(ExifTags, ByteOrderAccessStaysInsideTheData) {
    tEndInd mm, ii;
    mm.MotorolaOrder = true;
    mm.Data = ii.Data = std::string("\x12\x34\x56\x78\x9A", 5);
    // Positions count from 1. With five bytes of data a 32-bit read fits at positions 1 and 2;
    // position 3 would need a sixth byte and gives 0, as do positions below 1.
    EXPECT_EQ(mm.Get16u(1), 0x1234);
    EXPECT_EQ(ii.Get16u(1), 0x3412);
    EXPECT_EQ(mm.Get32u(2), 0x3456789Au);
    EXPECT_EQ(ii.Get32u(2), 0x9A785634u);
    EXPECT_EQ(mm.Get32s(2), 0x3456789A);
    for (const int64_t pos : {-1, 0, 3, 5, 1000}) EXPECT_EQ(mm.Get32u(pos), 0u) << pos;
    EXPECT_EQ(mm.Get16u(5), 0);
    // With more than four bytes the last four decide the result, here 02 to 05; a shorter string
    // is read at its own length.
    EXPECT_EQ(mm.BytesToInt("\x01\x02\x03\x04\x05"), 0x02030405);
    EXPECT_EQ(ii.BytesToInt("\x01\x02"), 0x0201);
    std::string d(6, '\0');
    // Position 2 is the second byte, so indices 1 to 4 change and both ends stay zero. The 16-bit
    // write at position 5 below just fits, ending on the sixth and last byte.
    mm.Put32u(d, 0x01020304, 2);
    EXPECT_EQ(d, std::string("\0\x01\x02\x03\x04\0", 6));
    ii.Put16u(d, 0x0A0B, 5);
    EXPECT_EQ(d, std::string("\0\x01\x02\x03\x0B\x0A", 6));
    mm.Put32u(d, -1, 4);  // would run past the end: nothing is written
    ii.Put16u(d, -1, 0);
    EXPECT_EQ(d, std::string("\0\x01\x02\x03\x0B\x0A", 6));
}

TEST(ExifTags, Formatters) {
    struct Case {
        TTagFormatter f;
        std::string value;
        const char* want;
    };
    // Shutter speeds are exponents: 7/1 means 2 to the power -7, or 1/128, and -1/1 gives 2
    // seconds. Flash values are bit sets: 25 is 16+8+1, fired in auto mode, and 95 adds 64 for
    // red-eye and 4+2 for the strobe return. In the first position 3890/100 minutes become 38
    // minutes, and the remaining 0.9 becomes 54 seconds. XP texts list UTF-16 bytes low half
    // first, so 72, 0 is "H".
    const Case cases[] = {
        {FormatShutterSpeed, "7/1", "0.0078 sec (1/128)"},
        {FormatShutterSpeed, "-1/1", "2.0000 sec"},
        {FormatFlash, "25", "On, auto mode"},
        {FormatFlash, "0", "Off"},
        {FormatFlash, "95", "On, strobe return, auto mode, red-eye reduction"},
        {FormatFlash, "48", "Off, surpressed, no flash function"},
        {FormatGpsPosition, "35/1, 3890/100, 0/1", "35 Degrees 38 Minutes 54 Seconds"},
        {FormatGpsPosition, "51/1, 30/1, 26/1", "51 Degrees 30 Minutes 26 Seconds"},
        {FormatGpsTime, "12/1, 30/1, 15/1", "12:30:15"},
        {FormatComponents, std::string("\"\x01\x02\x03\"", 5), "YCbCr"},
        {FormatComponents, std::string("\"\x04\x05\x06\"", 5), "RGB"},
        {FormatUserComment, "ASCII...hello", "hello"},
        {FormatXPText, "72, 0, 105, 0", "Hi"},
        {FormatXPText, "72, 0, 105, 0, 33, 0, 33, 0", "Hi!!"},
        {FormatXPText, "72, 0, 105", "H"},  // the last field is not examined
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.f(c.value), c.want);
    }
    // A value text a formatter cannot read ends the directory at hand: it raises.
    EXPECT_THROW(FormatFlash("1/1"), EConvertError);
    EXPECT_THROW(FormatXPText("a, b"), EConvertError);
}

TEST(ExifTags, TextHelpers) {
    EXPECT_DOUBLE_EQ(FractionStrToFloat("1 1/2"), 1.5);
    EXPECT_DOUBLE_EQ(FractionStrToFloat(" 7/2 "), 3.5);
    EXPECT_DOUBLE_EQ(FractionStrToFloat("-3/4"), -0.75);
    // Unreadable text gives 0 here, whereas the formatters above raise. A plain "5" counts as
    // unreadable too, because the slash is required.
    for (const char* bad : {"5", "3/0", "a/2", "", "1 x/2"}) EXPECT_EQ(FractionStrToFloat(bad), 0) << bad;

    // A space goes in where a capital follows a small letter or a digit. A run of capitals stays
    // whole, which is why "ISOSpeed" is not split while "YCb Cr" is.
    const std::pair<const char*, const char*> splits[] = {{"ExposureTime", "Exposure Time"},
                                                          {"ISOSpeedRatings", "ISOSpeed Ratings"},
                                                          {"YCbCrPositioning", "YCb Cr Positioning"},
                                                          {"T4Options", "T4 Options"},
                                                          {"Unknown", "Unknown"}};
    for (const auto& [name, want] : splits) EXPECT_EQ(SplitCamelName(name), want);

    std::string t;
    LookupCodeText("1:a,16:b", " 16 ", t);
    EXPECT_EQ(t, "b");
    // A miss must clear t, which still holds "b" from the lookup before; "6" does not match inside
    // "16".
    LookupCodeText("1:a,16:b", "6", t);
    EXPECT_EQ(t, "");
    EXPECT_EQ(MakePrintable(std::string("a\0b\tc", 5)), "a.b.c");
    EXPECT_EQ(MakePrintable(std::string(60, 'x')).size(), 50u);

    EXPECT_EQ(StrBefore("a,b,c", ","), "a");
    EXPECT_EQ(StrBefore("abc", ","), "abc");
    EXPECT_EQ(StrAfter("a,b,c", ","), "b,c");
    EXPECT_EQ(StrAfter("abc", ","), "");
    EXPECT_EQ(StrAfter("abc", ""), "abc");
    EXPECT_EQ(StrField("a,b,c", ",", 3), "c");
    EXPECT_EQ(StrField("a,b,c", ",", 1), "a");
    EXPECT_EQ(CountSeparators("a, b, c", ", "), 2);
}

TEST(ExifTags, TableLookups) {
    // One entry is reused for all lookups, so a miss has to overwrite what the last hit left: tag
    // 274 at level 2 returns "Unknown" and Tag 0, not the GPS tag fetched before it. The second
    // argument picks the table, since a tag number means something only within its own directory.
    TTagEntry e;
    FetchTagDef(30, 2, e);
    EXPECT_EQ(e.Name, "GPSDifferential");
    FetchTagDef(5, 2, e);
    EXPECT_EQ(e.CodeList, "0:Sealevel");
    FetchTagDef(274, 2, e);  // not a GPS tag
    EXPECT_EQ(e.Name, "Unknown");
    EXPECT_EQ(e.Tag, 0);
    FetchTagDef(274, 4, e);
    EXPECT_EQ(e.Name, "Orientation");
    FetchTagDef(274, 3, e);  // maker-note and other levels know no tags here
    EXPECT_EQ(e.Name, "Unknown");
    FetchTagDef(33434, 1, e);
    EXPECT_EQ(e.Description, "Exposure Time");
    EXPECT_EQ(e.FormatText, "%s sec");
    FetchTagDef(41989, 1, e);
    EXPECT_EQ(e.Description, "Focal Length in 35mm Film");
    FetchTagDef(33723, 1, e);
    EXPECT_EQ(e.Description, "IPTC/NAA");
    FetchTagDef(37385, 1, e);
    EXPECT_EQ(e.Formatter, &FormatFlash);
    EXPECT_EQ(FindMainTagRow("focallengthIN35mmfilm"), FindMainTagRow("FocalLengthin35mmFilm"));
    EXPECT_GE(FindMainTagRow("ImageUniqueID"), 0);
    EXPECT_EQ(FindMainTagRow("Unknown"), -1);  // the "Unknown" row is not searched
    EXPECT_EQ(MainTagTable()[kUnknownTagRow].Name, "Unknown");
}

}  // namespace
}  // namespace zv
