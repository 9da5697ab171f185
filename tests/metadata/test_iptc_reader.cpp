// IPTC datasets of the APP13 segment: parsing what exiftool wrote, editing the list by name, and
// damaged segments.

#include <gtest/gtest.h>

#include "metadata/exifReader.h"
#include "metadata/iptcReader.h"
#include "support_exif.h"

namespace zv {
namespace {

std::string value(const TIPTCdata& d, const std::string& name) {
    std::string v;
    d.GetTagValue(name, "<none>", v);
    return v;
}

TEST(IptcReader, DatasetsWrittenByExiftoolAndKeptByTheRewrite) {
    ZV_REQUIRE_TOOL("exiftool");
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const std::string file = test::MakeTaggedJpeg(
        dir, "i.jpg",
        {"-Make=IptcCam", "-IPTC:Keywords=alpha", "-IPTC:Keywords=beta", "-IPTC:City=Paris", "-IPTC:ObjectName=A title",
         "-IPTC:Caption-Abstract=A caption", "-IPTC:SupplementalCategories=one", "-IPTC:SupplementalCategories=two"},
        true);
    ASSERT_FALSE(file.empty());

    TimgData d(255);
    ASSERT_TRUE(d.ReadMetadata(file));
    ASSERT_TRUE(d.IptcSegment != nullptr);
    ASSERT_TRUE(d.IptcInfo);
    EXPECT_FALSE(d.IptcInfo->HasData());  // the walk keeps the segment; parsing is on request

    // This second object parses the datasets itself, with d as the parent it reads through;
    // without a parent ReadFile returns false, as EditingByName checks.
    TIPTCdata iptc(&d);
    ASSERT_TRUE(iptc.ReadFile(file));
    // Repeated datasets come back as one text, joined by commas in file order.
    EXPECT_EQ(value(iptc, "keywords"), "alpha,beta");
    EXPECT_EQ(value(iptc, "SuppCategory"), "one,two");
    EXPECT_EQ(value(iptc, "City"), "Paris");
    EXPECT_EQ(value(iptc, "ObjectName"), "A title");
    EXPECT_EQ(value(iptc, "ImageCaption"), "A caption");
    EXPECT_EQ(value(iptc, "ByLine"), "<none>");
    EXPECT_EQ(iptc.FindTag("SKIP"), -1);  // the record version is not listed
    TTagEntry e;
    iptc.GetTag(iptc.FindTag("City"), e);
    EXPECT_EQ(e.IptcRecord, 2);
    EXPECT_EQ(e.Tag, 90);
    EXPECT_EQ(e.MaxSize, 32);

    test::RewriteAsViewer(file);
    // The rewrite must leave two separate keywords in the file; the comma and space are how
    // exiftool prints a list, not stored text.
    EXPECT_EQ(test::ExifToolValue(file, "IPTC:Keywords"), "alpha, beta");
    EXPECT_EQ(test::ExifToolValue(file, "IPTC:City"), "Paris");
    EXPECT_EQ(test::ExifToolValue(file, "Make"), "IptcCam");
}

TEST(IptcReader, EditingByName) {
    TIPTCdata d(nullptr);
    struct Step {
        enum { Add, Append, AddOrAppend, Remove } op;
        const char* name;
        const char* value;
        int32_t result;
    };
    // The steps build on one another, and each result is the index of the entry in the list, or -1
    // for an unknown name. City takes 0, Keywords 1 and ObjectName 2, the last created by Append
    // because it was not there yet. The result given for Remove is not compared.
    const Step steps[] = {
        {Step::Add, "City", "Paris", 0},         {Step::Add, "city", "", 0},  // known: an empty value changes nothing
        {Step::Add, "NoSuchField", "x", -1},     {Step::AddOrAppend, "Keywords", "a", 1},
        {Step::AddOrAppend, "Keywords", "b", 1},  // repeatable: gathered
        {Step::AddOrAppend, "City", "Rome", 0},   // not repeatable: replaced
        {Step::AddOrAppend, "Nothing", "x", -1}, {Step::Append, "ObjectName", "t", 2},
        {Step::Append, "ObjectName", "u", 2},    {Step::Remove, "City", "", -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        switch (s.op) {
            case Step::Add:
                EXPECT_EQ(d.AddTag(s.name, s.value), s.result);
                break;
            case Step::Append:
                EXPECT_EQ(d.AppendToTag(s.name, s.value), s.result);
                break;
            case Step::AddOrAppend:
                EXPECT_EQ(d.AddOrAppend(s.name, s.value), s.result);
                break;
            case Step::Remove:
                d.RemoveTag(s.name);
                break;
        }
    }
    // Three names were added and City was removed, which leaves two; the gathered values "a,b" and
    // "t,u" do not count as extra entries.
    EXPECT_EQ(d.GetCount(), 2);
    EXPECT_EQ(value(d, "Keywords"), "a,b");
    EXPECT_EQ(value(d, "ObjectName"), "t,u");
    EXPECT_EQ(value(d, "City"), "<none>");
    EXPECT_FALSE(d.ReadFile("/nonexistent"));  // no parent to read with
}

TEST(IptcReader, DamagedSegmentsParseWithinTheirBounds) {
    // The length is given because the literal holds NUL bytes: 14 bytes of signature with its NUL,
    // 4 of "8BIM", the resource id 0x0404, a 2-byte empty name and the big-endian size 32 make 26.
    const std::string ps = std::string("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x20", 26);
    // A dataset is the marker 1C, the record 2, the dataset number 5A (90, City), a big-endian
    // length of 5 and then the text.
    const std::string city = std::string("\x1C\x02\x5A\x00\x05", 5) + "Paris";
    struct Case {
        const char* what;
        std::string data;
        int32_t count;
    };
    // A length of 0xFFFF with three bytes behind it still yields an entry, which the size check
    // below holds to the data at hand. Two City datasets give two entries, so parsing does not
    // merge equal names. In the last row one of the two datasets survives.
    const Case cases[] = {
        {"one dataset", ps + city + std::string(4, '\0'), 1},
        {"length past the end", ps + std::string("\x1C\x02\x5A\xFF\xFF", 5) + "Par", 1},
        {"no dataset marker", ps + std::string(40, 'x'), 0},
        {"bare datasets without a resource header", std::string(14, 'y') + city + city + "   ", 2},
        {"empty", std::string(), 0},
        {"unknown datasets are dropped", ps + std::string("\x1C\x02\x07\x00\x01x\x1C\x08\x0A\x00\x01y", 12) + "  ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TIPTCdata d(nullptr);
        d.ParseIptcSegment(c.data);
        EXPECT_EQ(d.GetCount(), c.count);
        for (const TTagEntry& e : d.Datasets) EXPECT_LE(e.Value.size(), c.data.size());
    }
}

}  // namespace
}  // namespace zv
