// The EXIF reader against files that exiftool tagged, and against hand-made blocks for the rules
// of the segment walk and the directory walker.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "metadata/exifReader.h"
#include "platform/classes/streams.h"
#include "support_exif.h"

namespace zv {
namespace {

using test::TiffBuilder;

// Arguments for exiftool, and the source of the values that TaggedJpeg expects. The "#" after
// Orientation makes exiftool take 6 as the stored number instead of its printed text. A changed
// value here needs the matching field and text checks changed too.
const std::vector<std::string> kTags = {"-Make=TestMake",
                                        "-Model=Test Model 1",
                                        "-DateTimeOriginal=2020:01:02 03:04:05",
                                        "-Orientation#=6",
                                        "-ExposureTime=1/250",
                                        "-FNumber=2.8",
                                        "-FocalLength=5.8",
                                        "-ISO=200",
                                        "-UserComment=hello there",
                                        "-ExifImageWidth=320",
                                        "-ExifImageHeight=240",
                                        "-GPSLatitude=35.648",
                                        "-GPSLatitudeRef=N"};

// True asks for big-endian (MM) EXIF data and false for little-endian (II), so the same tags go
// through both byte orders.
std::vector<std::string> withOrder(bool motorola) {
    std::vector<std::string> a = {motorola ? "-ExifByteOrder=Big-endian" : "-ExifByteOrder=Little-endian"};
    a.insert(a.end(), kTags.begin(), kTags.end());
    return a;
}

// The return value of GetTagValue is dropped on purpose: v starts empty, so a test can compare
// against "" to say that no value was given.
std::string tagValue(const TImageInfo& info, const std::string& name) {
    std::string v;
    info.GetTagValue(name, v);
    return v;
}

// Reads a JPEG held in memory through the segment walk.
bool readJpegBytes(TimgData& d, const std::string& bytes) {
    // The stream gets pointer and length, so NUL bytes inside the string count as data. The string
    // outlives the stream, since both are used only within this call.
    TBytesStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    return d.ReadJpegSegments(s);
}

// The parameter is the byte order of the EXIF block: true for Motorola (MM), false for Intel (II).
// Each TEST_P below runs once for each order.
class TaggedJpeg : public ::testing::TestWithParam<bool> {};

// Checks one read from three sides: the fields filled directly, the value texts looked up by tag
// name, and the positions that point back into the segment.
TEST_P(TaggedJpeg, ReadsFieldsTagListAndThumbnail) {
    ZV_REQUIRE_TOOL("exiftool");
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const std::string file = test::MakeTaggedJpeg(dir, "a.jpg", withOrder(GetParam()), true);
    ASSERT_FALSE(file.empty());

    TimgData d(255);
    ASSERT_TRUE(d.ReadMetadata(file)) << d.ErrorText;
    EXPECT_EQ(d.ErrorText, "<none>");
    ASSERT_TRUE(d.HasExifSegment());
    EXPECT_TRUE(d.JfifSegment != nullptr);
    EXPECT_EQ(d.FileName, file);
    EXPECT_EQ(d.FileSize, static_cast<int64_t>(test::ReadFile(file).size()));
    // Only a lower bound can be checked, because the file has just been made and its time differs
    // from run to run.
    EXPECT_GT(d.FileDateTime, 40000.0);
    const TImageInfo& x = *d.ExifInfo;
    EXPECT_EQ(x.MotorolaOrder, GetParam());
    EXPECT_FALSE(x.IsTiff);
    EXPECT_EQ(x.CameraMake, "TestMake");
    EXPECT_EQ(x.CameraModel, "Test Model 1");
    EXPECT_EQ(x.DateTime, "2020:01:02 03:04:05");
    EXPECT_EQ(x.Orientation, 6);
    EXPECT_DOUBLE_EQ(x.ExposureTime, 1.0 / 250);
    EXPECT_DOUBLE_EQ(x.FNumber, 2.8);
    EXPECT_DOUBLE_EQ(x.FocalLength, 5.8);
    EXPECT_EQ(x.ISOSpeed, 200);
    EXPECT_EQ(x.Width, 320);
    EXPECT_EQ(x.Height, 240);
    EXPECT_EQ(x.Comments, "hello there");
    // kTags does not set this version. Only the first four characters are compared, so whatever
    // may follow them in the field does not matter.
    EXPECT_EQ(x.ExifVersion.substr(0, 4), "0232");
    // Value texts through the tables' code lists and formats.
    EXPECT_EQ(tagValue(x, "Orientation"), "CounterClockwise 90");
    // The lower-case name is deliberate: the lookup has to find ExposureTime whatever the case of
    // the letters.
    EXPECT_EQ(tagValue(x, "exposuretime"), "1/250 sec");
    EXPECT_EQ(tagValue(x, "FNumber"), "F2.8");
    // The number is padded to five characters, so 5.8 becomes " 5.80" with a leading blank.
    EXPECT_EQ(tagValue(x, "FocalLength"), " 5.80 mm");
    EXPECT_EQ(tagValue(x, "Make"), "TestMake");
    EXPECT_EQ(tagValue(x, "GPSLatitudeRef"), "N");
    // 35.648 degrees leave 0.648 * 60 = 38.88 minutes, and 0.88 * 60 = 52.8 seconds, which the
    // text rounds to 53.
    EXPECT_EQ(tagValue(x, "GPSLatitude"), "35 Degrees 38 Minutes 53 Seconds");
    EXPECT_EQ(x.FindTag("GPSVersionID"), -1);  // GPS tag 0 shares the number of "no tag"
    // -1 is the answer for an unknown name, so GPSVersionID above cannot be told apart from a tag
    // that does not exist.
    EXPECT_EQ(x.FindTag("NoSuchTag"), -1);
    EXPECT_NE(x.TraceText.find("\r\nModel = Test Model 1"), std::string::npos) << x.TraceText;
    // The date's position points at its text in the segment.
    EXPECT_EQ(d.ExifSegment->Data.substr(x.DateTimeOriginalPos - 1, 19), "2020:01:02 03:04:05");
    EXPECT_TRUE(x.HasThumbnail());
}

// Compares the file before and after the rewrite, with exiftool as the independent judge of what
// the new EXIF block holds.
TEST_P(TaggedJpeg, RewriteDropsThumbnailKeepsTagsAndImageData) {
    ZV_REQUIRE_TOOL("exiftool");
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    const std::string file = test::MakeTaggedJpeg(dir, "a.jpg", withOrder(GetParam()), true);
    ASSERT_FALSE(file.empty());
    // The thumbnail has to be there at the start. Otherwise the check for an empty ThumbnailImage
    // after the rewrite would pass without proving anything.
    ASSERT_FALSE(test::ExifToolValue(file, "ThumbnailImage").empty());
    const std::vector<uint8_t> before = test::ReadFile(file);

    test::RewriteAsViewer(file);

    const std::vector<uint8_t> after = test::ReadFile(file);
    EXPECT_LT(after.size(), before.size());
    // The file gets shorter, yet the image data must be the same byte for byte: the rewrite may
    // touch metadata and nothing else.
    EXPECT_EQ(test::ImageData(after), test::ImageData(before));
    EXPECT_TRUE(test::Decodes(file));
    EXPECT_EQ(test::ExifToolValue(file, "ThumbnailImage"), "");
    EXPECT_EQ(test::ExifToolValue(file, "Make"), "TestMake");
    EXPECT_EQ(test::ExifToolValue(file, "Model"), "Test Model 1");
    EXPECT_EQ(test::ExifToolValue(file, "DateTimeOriginal"), "2020:01:02 03:04:05");
    // The last argument asks for the stored value, 6, where exiftool would otherwise print a
    // description of the orientation.
    EXPECT_EQ(test::ExifToolValue(file, "Orientation", true), "6");
    EXPECT_EQ(test::ExifToolValue(file, "GPSLatitudeRef", true), "N");
    // An offset left pointing past the shortened block would show up here, since exiftool reports
    // damaged directories as a warning.
    EXPECT_EQ(test::ExifToolValue(file, "Warning"), "");
    // The kept EXIF block follows the start of image directly; the JFIF header is given up.
    ASSERT_GT(after.size(), 10u);
    // Bytes 0 and 1 are the start of image, so bytes 2 and 3 are the first marker. FF E1 is APP1,
    // the segment that carries EXIF.
    EXPECT_EQ(after[2], 0xFF);
    EXPECT_EQ(after[3], 0xE1);
    EXPECT_EQ(test::ExifToolValue(file, "JFIFVersion"), "");

    // A second read of the rewritten file finds no thumbnail and the same fields.
    TimgData again(255);
    ASSERT_TRUE(again.ReadMetadata(file));
    EXPECT_FALSE(again.ExifInfo->HasThumbnail());
    EXPECT_EQ(again.ExifInfo->CameraMake, "TestMake");
}

// Here the metadata is read before the image changes, so the block in memory still says 320 x 240
// when the file already holds the turned picture.
TEST_P(TaggedJpeg, TurnedImageGetsItsNewSizeInTheExifBlock) {
    ZV_REQUIRE_TOOL("exiftool");
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("jpegtran");
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    const std::string file = test::MakeTaggedJpeg(dir, "a.jpg", withOrder(GetParam()), true);
    ASSERT_FALSE(file.empty());

    // The viewer reads the metadata, turns the file losslessly, then rewrites it.
    TimgData d(255);
    ASSERT_TRUE(d.ReadMetadata(file));
    const std::string turned = dir.file("turned.jpg");
    // "-copy all" carries the old metadata into the turned file, so the rewrite below has old
    // segments to replace, as well as a new image to keep.
    ASSERT_EQ(test::RunTool({"jpegtran", "-rotate", "90", "-copy", "all", "-outfile", turned, file}), 0);
    // The turned image goes back under the original name, because the rewrite takes the image data
    // from the file it is given and the metadata from d.
    test::WriteFile(file, test::ReadFile(turned));
    ASSERT_TRUE(d.ExifInfo->HasThumbnail());
    // The thumbnail must go before the rewrite, which writes the segment as it stands in memory.
    // ReadThumbnailIfd then runs on a block that has already been cut.
    d.ExifInfo->RemoveThumbnail();
    d.ExifInfo->ReadThumbnailIfd();
    d.RewriteJpegWithMetadata(file);

    EXPECT_EQ(test::ImageData(test::ReadFile(file)), test::ImageData(test::ReadFile(turned)));
    EXPECT_TRUE(test::Decodes(file));
    // The tags were written as 320 x 240. The test never calls AdjustImageSize itself, so the
    // swapped numbers have to come out of RewriteJpegWithMetadata.
    EXPECT_EQ(test::ExifToolValue(file, "ExifImageWidth"), "240");
    EXPECT_EQ(test::ExifToolValue(file, "ExifImageHeight"), "320");
    EXPECT_EQ(test::ExifToolValue(file, "ImageWidth"), "240");
    EXPECT_EQ(test::ExifToolValue(file, "Make"), "TestMake");
    EXPECT_EQ(test::ExifToolValue(file, "ThumbnailImage"), "");
}

// The generator names the runs after the TIFF byte order marks, MM for true and II for false.
// GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(ByteOrders, TaggedJpeg, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("MM") : std::string("II"); });

TEST(ExifReader, JpegWithoutExif) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("djpeg");
    test::TempDir dir;
    const std::string plain = dir.file("plain.jpg");
    ASSERT_EQ(test::RunTool({"convert", "-size", "64x48", "gradient:red-blue", plain}), 0);
    TimgData d(255);
    // An ordinary JPEG without EXIF or a comment counts as a failed read, and the error text says
    // why.
    EXPECT_FALSE(d.ReadMetadata(plain));
    EXPECT_FALSE(d.HasExifSegment());
    EXPECT_EQ(d.ErrorText, "Not an EXIF file");

    // A comment alone is metadata worth keeping; the rewrite keeps the JFIF header and the comment.
    const std::string commented = dir.file("commented.jpg");
    ASSERT_EQ(test::RunTool({"convert", "-size", "64x48", "gradient:red-blue", commented}), 0);
    ASSERT_EQ(test::RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-Comment=just a note", commented}), 0);
    const std::vector<uint8_t> before = test::ReadFile(commented);
    TimgData c(255);
    ASSERT_TRUE(c.ReadMetadata(commented));
    EXPECT_FALSE(c.HasExifSegment());
    ASSERT_TRUE(c.CommentSegment != nullptr);
    // Data begins with the two length bytes of the segment, so the text of the comment starts at
    // index 2.
    EXPECT_EQ(c.CommentSegment->Data.substr(2), "just a note");
    c.RewriteJpegWithMetadata(commented);
    const std::vector<uint8_t> after = test::ReadFile(commented);
    EXPECT_EQ(test::ImageData(after), test::ImageData(before));
    EXPECT_TRUE(test::Decodes(commented));
    TimgData again(255);
    ASSERT_TRUE(again.ReadMetadata(commented));
    // Both segments are needed: the comment that was kept, and the JFIF header that a file without
    // EXIF must not lose.
    ASSERT_TRUE(again.JfifSegment != nullptr && again.CommentSegment != nullptr);
    EXPECT_EQ(again.CommentSegment->Data.substr(2), "just a note");

    TimgData missing(255);
    EXPECT_FALSE(missing.ReadMetadata(dir.file("nothing-here.jpg")));
    // A missing file leaves the text empty, so a caller can tell it from a file that was read but
    // holds no EXIF.
    EXPECT_EQ(missing.ErrorText, "");
}

// Gives the same bytes different names to show when the content decides, when the name does, and
// when a neighbouring .thm file is read instead. The two makes, JpegMake and TiffMake, reveal
// which data the reader took.
TEST(ExifReader, FileKindsFollowContentAndCompanionFiles) {
    ZV_REQUIRE_TOOL("exiftool");
    ZV_REQUIRE_TOOL("convert");
    test::TempDir dir;
    const std::string jpeg = test::MakeTaggedJpeg(dir, "a.jpg", {"-Make=JpegMake"}, false);
    ASSERT_FALSE(jpeg.empty());
    const std::string tiffLE = dir.file("le.tif");
    const std::string tiffBE = dir.file("be.tif");
    ASSERT_EQ(test::RunTool({"convert", "-size", "40x30", "gradient:", "-define", "tiff:endian=lsb", tiffLE}), 0);
    ASSERT_EQ(test::RunTool({"convert", "-size", "40x30", "gradient:", "-define", "tiff:endian=msb", tiffBE}), 0);
    // As written, the first directory lies behind the image data.
    const std::string plainTiff = dir.file("plain.tif");
    // This copy must be made before exiftool runs on tiffLE in the next step, because exiftool
    // changes that file in place and may move its directory.
    test::WriteFile(plainTiff, test::ReadFile(tiffLE));
    ASSERT_EQ(test::RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-Make=TiffMake", tiffLE, tiffBE}), 0);

    // Writes the bytes of one file under another name and returns the new path, so that a case can
    // differ from its source by the name alone.
    const auto copy = [&](const std::string& from, const std::string& name) {
        test::WriteFile(dir.file(name), test::ReadFile(from));
        return dir.file(name);
    };
    struct Case {
        std::string file;
        bool ok;
        const char* make;
        bool isTiff;
    };
    const std::string raw = copy(tiffLE, "photo.cr2");
    // Byte 4 is the low byte of the little-endian IFD0 offset. If it were 8, the directory could
    // sit right behind the header and the last case would not test that the offset is followed.
    ASSERT_NE(test::ReadFile(plainTiff)[4], 8);
    // The .thm file must exist before the cases run, since the reader looks for it when it is
    // given photo.cr2. It holds the tagged JPEG, so that case expects JpegMake and not TiffMake.
    copy(jpeg, "photo.thm");
    const Case cases[] = {
        {copy(jpeg, "a.dat"), true, "JpegMake", false},        // a JPEG by its content
        {copy(tiffLE, "t.jpg"), true, "TiffMake", true},       // TIFF data under a JPEG name
        {tiffBE, false, "", false},                            // big-endian TIFF is not taken
        {copy(tiffBE, "camera.NEF"), true, "TiffMake", true},  // NEF by its name, either order
        {raw, true, "JpegMake", false},                        // the companion .thm is read
        {copy(tiffLE, "camera.dng"), false, "", false},        // other RAW kinds are not read
        {plainTiff, true, "", true},                           // IFD0 where the header says
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TimgData d(255);
        EXPECT_EQ(d.ReadMetadata(c.file), c.ok) << d.ErrorText;
        // A refused file need not have an ExifInfo, so the checks below, which dereference it, are
        // left out.
        if (!c.ok) continue;
        ASSERT_TRUE(d.ExifInfo);
        EXPECT_EQ(d.ExifInfo->CameraMake, c.make);
        EXPECT_EQ(d.ExifInfo->IsTiff, c.isTiff);
        // The flag of TimgData stays false even for TIFF data. It is the one in ExifInfo that
        // tells the two kinds apart.
        EXPECT_FALSE(d.IsTiff);
        if (c.isTiff) {
            // 40 x 30 is the size given to convert, so it must come from the image's own TIFF
            // directory; no tag was added for it.
            EXPECT_EQ(d.ExifInfo->Width, 40);
            EXPECT_EQ(d.ExifInfo->Height, 30);
            EXPECT_FALSE(d.ExifInfo->HasThumbnail());
        }
    }
}

// ---- the segment walk on hand-made files --------------------------------------------------------

std::string soi() {
    return std::string("\xFF\xD8", 2);
}
// The explicit length 6 keeps the two NUL bytes of the EXIF signature, which a plain C string
// would lose. The block is taken as it is at the call, so t must be complete by then.
std::string exifApp1(const TiffBuilder& t) {
    return test::Segment(0xE1, std::string("Exif\0\0", 6) + t.Bytes());
}
// The start of scan with a six-byte header for one component, two bytes standing for image data,
// and the end of image marker. It gives the segment walk its normal end and is not meant to be
// decoded.
const std::string kScan = test::Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "\x12\x34\xFF\xD9";

TEST(ExifReader, SegmentWalkRules) {
    TiffBuilder t(false);
    // The offset just behind the directory that is added next: 8 bytes of header, 2 for the count,
    // 12 for one entry and 4 for the link make 26. Five characters do not fit the four-byte value
    // field, so the text goes there.
    const uint32_t make = t.Size() + 2 + 12 + 4;
    t.AddIfd({{271, 2, 5, make}});
    t.AddBytes(std::string("Cam1\0", 5));
    const std::string app0 = test::Segment(0xE0, std::string("JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00", 14));
    const std::string app2 = test::Segment(0xE2, "ICC_PROFILE");
    const std::string xmp = test::Segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>");

    auto many = [](const std::string& segment, int n) {
        std::string all;
        for (int i = 0; i < n; ++i) all += segment;
        return all;
    };
    struct Case {
        const char* what;
        std::string file;
        bool ok;
        bool exif;
        // The expected SectionCount, in which the scan has a slot of its own: JFIF, EXIF and scan
        // make 3.
        int32_t sections;
    };
    // XMP shares the APP1 marker with EXIF but takes no slot, whether it comes first or second. A
    // segment that cannot be read still counts, which is why the truncated file gives 3 and the
    // overlong segment 2. When the slots run out, the count stops at kMaxSections but the EXIF
    // block is still found.
    const Case cases[] = {
        {"EXIF after JFIF", soi() + app0 + exifApp1(t) + kScan, true, true, 3},
        {"EXIF then XMP: the second APP1 takes no slot", soi() + exifApp1(t) + xmp + app2 + kScan, true, true, 3},
        {"XMP alone is no EXIF", soi() + app0 + xmp + kScan, false, false, 2},
        {"XMP before EXIF", soi() + xmp + exifApp1(t) + kScan, true, true, 2},
        {"EXIF as fifth segment with nothing before", soi() + app0 + app2 + app2 + app2 + exifApp1(t) + kScan, true,
         true, 6},
        {"EXIF behind more segments than there are slots", soi() + app0 + many(app2, 25) + exifApp1(t) + kScan, true,
         true, TimgData::kMaxSections},
        {"EXIF as fourth segment", soi() + app0 + app2 + app2 + exifApp1(t) + kScan, true, true, 5},
        {"truncated before the scan", soi() + app0 + exifApp1(t), false, true, 3},
        {"not a JPEG", std::string("\x89PNG"), false, false, 0},
        {"segment longer than the file",
         soi() + app0 +
             "\xFF\xE1\xFF\xF0"
             "Exif\0\0II",
         false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimgData d(255);
        EXPECT_EQ(readJpegBytes(d, c.file), c.ok);
        EXPECT_EQ(d.HasExifSegment(), c.exif);
        EXPECT_EQ(d.SectionCount, c.sections);
        // This looks at the segment and not at ok: the file that ends before its scan is reported
        // as failed, yet its EXIF fields have been read.
        if (c.exif) {
            EXPECT_EQ(d.ExifInfo->CameraMake, "Cam1");
        }
    }
}

TEST(ExifReader, WriteMetadataSegmentsAndTheDefaultJfifHeader) {
    TiffBuilder t(true);
    // A 16-bit value sits in the first two bytes of the four-byte field. Short places it there for
    // the builder's byte order, which matters for this big-endian block.
    t.AddIfd({{274, 3, 1, t.Short(3)}});
    const std::string com = test::Segment(0xFE, "note");
    const std::string iptc = test::Segment(0xED, std::string("Photoshop 3.0\0", 14));
    const std::string app0 = test::Segment(0xE0, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
    struct Case {
        const char* what;
        std::string file;
        std::string block;  // what WriteMetadataSegments writes after the start of image
    };
    // 18 bytes are a whole APP0 segment: 2 for the marker, 2 for the length and 14 of content, as
    // in app0 above.
    const std::string jfif(reinterpret_cast<const char*>(kDefaultJfifHeader), 18);
    // The order of writing is fixed and does not follow the file: in the second case the comment
    // comes before the IPTC data, but is written after it. The default JFIF header steps in when
    // the file has neither JFIF nor EXIF.
    const Case cases[] = {
        {"comment only", soi() + com + kScan, jfif + com},
        {"JFIF, IPTC, comment", soi() + app0 + com + iptc + kScan, app0 + iptc + com},
        {"EXIF replaces JFIF", soi() + app0 + exifApp1(t) + com + kScan, exifApp1(t) + com},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimgData d(255);
        ASSERT_TRUE(readJpegBytes(d, c.file));
        TMemoryStream out;
        // The result counts the bytes of the segments without the two of the start of image,
        // although the stream holds those as well.
        EXPECT_EQ(d.WriteMetadataSegments(out), static_cast<int32_t>(c.block.size()));
        EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), soi() + c.block);
    }
}

// Each case reads one file, then puts another in its place before the rewrite, so the metadata and
// the image data can come from different files.
TEST(ExifReader, RewriteSkipsOnlyLeadingMetadataInOrder) {
    test::TempDir dir;
    TiffBuilder t(false);
    // The block holds an orientation and no image size, so the rewrite has no size to adjust and
    // the expected bytes can be those of the original block.
    t.AddIfd({{274, 3, 1, t.Short(1)}});
    const std::string app0 = test::Segment(0xE0, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
    // A baseline frame header: 8 bits per sample, height 8, width 16 and one component.
    const std::string frame = test::Segment(0xC0, std::string("\x08\x00\x08\x00\x10\x01\x01\x11\x00", 9));
    struct Case {
        const char* what;
        std::string original;  // the file as it was read
        std::string image;     // the file as the transformation left it
        std::string expected;
    };
    // Old metadata is skipped only at the front and only as APP0 followed by APP1. In the first
    // case the APP1 is replaced, and the APP0 behind it is already counted as part of the image.
    const Case cases[] = {
        {"APP1 then APP0: the APP0 stays", soi() + exifApp1(t) + app0 + frame + kScan,
         soi() + exifApp1(t) + app0 + frame + kScan, soi() + exifApp1(t) + app0 + frame + kScan},
        {"APP0 then APP1: both replaced", soi() + app0 + exifApp1(t) + frame + kScan,
         soi() + app0 + exifApp1(t) + frame + kScan, soi() + exifApp1(t) + frame + kScan},
        {"image without metadata", soi() + app0 + exifApp1(t) + frame + kScan, soi() + frame + kScan,
         soi() + exifApp1(t) + frame + kScan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("r.jpg");
        test::WriteFile(file, c.original);
        TimgData d(255);
        ASSERT_TRUE(d.ReadMetadata(file));
        // From here on the file no longer holds what d has read, as after a lossless
        // transformation.
        test::WriteFile(file, c.image);
        d.RewriteJpegWithMetadata(file);
        const std::vector<uint8_t> got = test::ReadFile(file);
        EXPECT_EQ(std::string(got.begin(), got.end()), c.expected);
    }

    // A file that is not a JPEG, or cannot be written, raises and stays as it was.
    const std::string bad = dir.file("bad.jpg");
    test::WriteFile(bad, std::string("not a jpeg at all"));
    TimgData d(255);
    EXPECT_THROW(d.RewriteJpegWithMetadata(bad), Exception);
    // 17 is the length of the text written above. A file emptied before the error was raised would
    // show up here.
    EXPECT_EQ(test::ReadFile(bad).size(), 17u);
    // The directory "missing" does not exist, so the file cannot be opened, and that has to raise
    // as well.
    EXPECT_THROW(d.RewriteJpegWithMetadata(dir.file("missing/x.jpg")), Exception);
}

// ---- the directory walker -----------------------------------------------------------------------

TEST(ExifReader, ApexValuesFillExposureFields) {
    // ShutterSpeedValue 7 and ApertureValue 5 alone give 1/128 s and F5.657; with ExposureTime the
    // stored time wins in either order. IFD0 offset 0 means "right after the header".
    struct Case {
        const char* what;
        std::vector<TiffBuilder::Entry> entries;  // value fields are offsets of rationals
        double exposure, fnumber;
    };
    for (const bool mm : {false, true}) {
        // IFD0 at offset 8 with three entries, then the values: 7/1, 5/1, 1/60.
        const uint32_t v = 8 + 2 + 3 * 12 + 4;
        // v is 50, so the rationals of 8 bytes each lie at 50, 58 and 66. A shutter value of 7
        // gives 2^-7 = 1/128 s, and an aperture value of 5 gives 2^(5/2) = 5.657. The cases with a
        // stored time have no aperture entry, so their F-number stays 0.
        const Case cases[] = {
            {"apex alone", {{37377, 10, 1, v}, {37378, 5, 1, v + 8}}, 1.0 / 128, std::pow(2.0, 2.5)},
            {"time first", {{33434, 5, 1, v + 16}, {37377, 10, 1, v}}, 1.0 / 60, 0},
            {"time last", {{37377, 10, 1, v}, {33434, 5, 1, v + 16}}, 1.0 / 60, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mm ? " MM" : " II"));
            TiffBuilder b(mm);
            // Bytes 4 to 7 of the header hold the offset of IFD0. The directory itself still lands
            // at 8.
            b.Put32At(4, 0);
            // Each directory is filled up to three entries with a meaningless tag. With fewer, the
            // values would start before v and the offsets in the cases would miss them.
            std::vector<TiffBuilder::Entry> e = c.entries;
            while (e.size() < 3) e.push_back({0x9999, 3, 1, 0});
            b.AddIfd(e);
            b.AddBytes(b.Rational(7, 1) + b.Rational(5, 1) + b.Rational(1, 60));
            TimgData d(255);
            ASSERT_TRUE(readJpegBytes(d, b.Jpeg()));
            EXPECT_NEAR(d.ExifInfo->ExposureTime, c.exposure, 1e-12);
            EXPECT_NEAR(d.ExifInfo->FNumber, c.fnumber, 1e-12);
            // The exact comparison is sound because 1/128 has an exact binary form; it picks out
            // the case without a stored time. The text rounds 0.0078125 to 0.0078.
            if (c.exposure == 1.0 / 128) {
                EXPECT_EQ(tagValue(*d.ExifInfo, "ShutterSpeedValue"), "0.0078 sec (1/128)");
            }
        }
    }
}

TEST(ExifReader, RemoveThumbnailCutsOnlyWhatNothingElseUses) {
    // IFD0 (Make, ExifOffset) at 8, the EXIF directory (UserComment) at 38, then the comment's
    // bytes and IFD1 with its 300-byte thumbnail in either order.
    const std::string comment = std::string("ASCII\0\0\0", 8) + "a comment that is kept";
    // 38 is the end of IFD0: 8 + 2 + 2 * 12 + 4.
    const uint32_t ifd0 = 8, exif = 38;
    for (const bool commentFirst : {true, false}) {
        SCOPED_TRACE(commentFirst ? "comment before IFD1" : "comment behind the thumbnail");
        TiffBuilder t(false);
        // The EXIF directory has one entry and takes 2 + 12 + 4 = 18 bytes, so the next part
        // starts at 56. With the 30-byte comment first, IFD1 is at 86 and the thumbnail at 128;
        // otherwise they are at 56 and 98, and the comment is at 398.
        const uint32_t afterExif = exif + 18;
        const uint32_t ifd1 = commentFirst ? afterExif + static_cast<uint32_t>(comment.size()) : afterExif;
        const uint32_t thumb = ifd1 + 42;
        const uint32_t commentAt = commentFirst ? afterExif : thumb + 300;
        // 0x006D6143 in little-endian order is the text "Cam" with its NUL, stored in the value
        // field itself. The returned offset confirms the layout that the constants assume.
        EXPECT_EQ(t.AddIfd({{271, 2, 4, 0x006D6143}, {34665, 4, 1, exif}}, ifd1), ifd0);
        t.AddIfd({{37510, 7, static_cast<uint32_t>(comment.size()), commentAt}});
        if (commentFirst) t.AddBytes(comment);
        t.AddIfd({{259, 3, 1, 6}, {513, 4, 1, thumb}, {514, 4, 1, 300}});
        t.AddBytes(std::string(300, '\xD8'));
        if (!commentFirst) t.AddBytes(comment);

        TimgData d(255);
        ASSERT_TRUE(readJpegBytes(d, t.Jpeg()));
        TImageInfo& x = *d.ExifInfo;
        EXPECT_EQ(x.Comments, "a comment that is kept");
        EXPECT_EQ(x.ThumbStart, ifd1);
        ASSERT_TRUE(x.HasThumbnail());
        const size_t whole = d.ExifSegment->Data.size();
        x.RemoveThumbnail();
        // Cut in front of IFD1 (data position ThumbStart + 9), or kept whole when the comment
        // lies behind it; the link to IFD1 is cleared either way.
        EXPECT_EQ(d.ExifSegment->Data.size(), commentFirst ? size_t(ifd1 + 8) : whole);
        // Size is kept beside Data, and the cut has to bring both down together.
        EXPECT_EQ(d.ExifSegment->Size, static_cast<int32_t>(d.ExifSegment->Data.size()));
        tEndInd segment;
        segment.Data = d.ExifSegment->Data;
        // Positions in tEndInd count from 1, and the TIFF header follows 8 bytes of length and
        // signature, so TIFF offset 0 is position 9. The link of IFD0 stands behind its count and
        // two entries: 9 + 8 + 2 + 24 = 43.
        EXPECT_EQ(segment.Get32u(9 + ifd0 + 2 + 2 * 12), 0u);
        // The thumbnail directory is still read from the reader's whole copy, its values from the
        // segment: those behind the cut come out empty.
        x.ReadThumbnailIfd();
        EXPECT_EQ(x.ThumbType, commentFirst ? 0 : 6);

        TMemoryStream out;
        d.WriteMetadataSegments(out);
        const std::string again(out.Bytes().begin(), out.Bytes().end());
        TimgData r(255);
        // The written block starts with the start of image, so adding the scan is enough to make a
        // file that the segment walk accepts.
        ASSERT_TRUE(readJpegBytes(r, again + kScan));
        EXPECT_EQ(r.ExifInfo->Comments, "a comment that is kept");
        EXPECT_EQ(r.ExifInfo->CameraMake, "Cam");
        // This also holds when nothing was cut: the bytes of the thumbnail are still there, but
        // the cleared link no longer leads to them.
        EXPECT_FALSE(r.ExifInfo->HasThumbnail());
    }
}

TEST(ExifReader, HasThumbnailRule) {
    struct Case {
        int64_t start, length;
        bool want;
    };
    // The start must be above 21 and the length above 256, and each limit is tested with the other
    // value well inside. The negative start shows that the comparison is signed.
    const Case cases[] = {{22, 257, true}, {21, 5000, false}, {5000, 256, false}, {0, 0, false}, {-40, 9000, false}};
    TimgData d(255);
    for (const Case& c : cases) {
        TImageInfo x(&d, 255);
        x.ThumbStart = c.start;
        x.ThumbLength = c.length;
        EXPECT_EQ(x.HasThumbnail(), c.want) << c.start << " " << c.length;
        x.RemoveThumbnail();  // no EXIF segment: nothing to cut
    }
}

// A 50 mm lens on a sensor of full 35 mm size must give 50 again, so the expected value needs no
// further arithmetic.
TEST(ExifReader, FocalLengthIn35mmFilmIsComputedOnlyWhenMissing) {
    // A 36 x 24 mm sensor: 3600 x 2400 pixels at 1000 pixels per centimetre.
    struct Case {
        const char* what;
        bool withFocalPlane;
        bool with35mmTag;
        const char* want;  // value text of the entry, or "" for none
    };
    // The computed entry has no unit, while the stored tag goes through its format and gets " mm".
    // A stored value wins even when the focal-plane data would give a different one.
    const Case cases[] = {
        {"computed", true, false, "50.00"},
        {"stored", true, true, "75.00 mm"},
        {"no focal-plane resolution", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffBuilder t(true);
        // The offset of the focal length is left at 0 for now, as it depends on how many entries
        // follow.
        std::vector<TiffBuilder::Entry> e = {{37386, 5, 1, 0}, {40962, 4, 1, 3600}, {40963, 4, 1, 2400}};
        if (c.withFocalPlane) {
            e.push_back({41486, 5, 1, 0});
            e.push_back({41487, 5, 1, 0});
            e.push_back({41488, 3, 1, t.Short(3)});
        }
        if (c.with35mmTag) e.push_back({41989, 3, 1, t.Short(75)});
        // With six entries this gives 8 + 2 + 72 + 4 = 86. The focal length is at 86 and the
        // resolution at 94.
        const uint32_t values = 8 + 2 + 12 * static_cast<uint32_t>(e.size()) + 4;
        e[0].value = values;
        // Indexes 3 and 4 are the two focal-plane resolutions pushed right after the fixed
        // entries; both axes share one rational. Changing the order of the entries breaks this.
        if (c.withFocalPlane) e[3].value = e[4].value = values + 8;
        t.AddIfd(e);
        t.AddBytes(t.Rational(50, 1) + t.Rational(1000, 1));
        TimgData d(255);
        ASSERT_TRUE(readJpegBytes(d, t.Jpeg()));
        std::string v;
        d.ExifInfo->GetTagValue("FocalLengthIn35mmFilm", v);
        EXPECT_EQ(v, c.want);
        // The trace gets the line only when the value was computed, so it must be absent both for
        // the stored tag and for missing data.
        EXPECT_EQ(d.ExifInfo->TraceText.find("Focal Length in 35mm Film = 50.00") != std::string::npos,
                  std::string(c.want) == "50.00");
    }
}

TEST(ExifReader, HostileBlocksEndCleanly) {
    // Each block is damaged in one way; reading must end, keep its bounds, and leave an object
    // that the rewrite operations can work on.
    struct Case {
        const char* what;
        std::string (*make)();
    };
    const Case cases[] = {
        {"IFD0 whose EXIF pointer is IFD0 itself",
         [] {
             // Both the EXIF pointer and the link to the next directory lead back to offset 8, so
             // following either without a limit would not end.
             TiffBuilder t(false);
             t.AddIfd({{34665, 4, 1, 8}, {271, 2, 4, t.Short(0) | 0x00414141}}, 8);
             return t.Jpeg();
         }},
        {"two sub-directories pointing at each other",
         [] {
             TiffBuilder t(true);
             t.AddIfd({{34665, 4, 1, 26}}, 0);                     // IFD0 at 8, 18 bytes
             t.AddIfd({{40965, 4, 1, 44}}, 0);                     // at 26
             t.AddIfd({{34665, 4, 1, 26}, {34853, 4, 1, 44}}, 0);  // at 44
             return t.Jpeg();
         }},
        {"a long chain of distinct sub-directories",
         [] {
             TiffBuilder t(false);
             // Each directory takes 18 bytes and points at the one behind it: the first, at 8,
             // points to 26. No offset repeats, so remembering visited directories is not enough
             // to bound the depth. The last one points to 7208, the end of the block.
             for (uint32_t i = 0; i < 400; ++i) t.AddIfd({{34665, 4, 1, 8 + 18 * (i + 1)}});
             return t.Jpeg();
         }},
        {"directory count past the end",
         [] {
             TiffBuilder t(false);
             t.AddIfd({{271, 2, 4, 0x00414141}});
             // Offset 8 holds the entry count of IFD0. It now claims 65535 entries of 12 bytes
             // where one is present.
             t.Put16At(8, 0xFFFF);
             return t.Jpeg();
         }},
        {"offsets and counts far out of range",
         [] {
             TiffBuilder t(true);
             // The numbers are chosen so that offset plus count leaves the 32-bit range, signed or
             // unsigned. Type 99 does not exist in TIFF, so it has no element size to calculate
             // with.
             t.AddIfd({{271, 2, 0x7FFFFFFF, 0x7FFFFFF0},
                       {37500, 7, 0xFFFFFFFF, 0xFFFFFFF0},
                       {34665, 4, 1, 0xFFFFFFF0},
                       {330, 4, 3, 0x80000000},
                       {256, 5, 1, 0xFFFFFF00},
                       {257, 99, 1, 5},
                       {37385, 5, 1, 0}},
                      0xFFFFFF00);
             t.Put32At(4, 0x7FFFFFFF);
             return t.Jpeg();
         }},
        {"thumbnail link into IFD0",
         [] {
             TiffBuilder t(false);
             // The link 22 is the start of the second entry (8 + 2 + 12), so IFD1 would be read
             // out of the middle of IFD0. The comment's 300 bytes also begin at 8 and overlap the
             // directory.
             t.AddIfd({{256, 4, 1, 640}, {257, 3, 1, 480}, {37510, 7, 300, 8}}, 22);
             t.AddBytes(std::string(400, 'x'));
             return t.Jpeg();
         }},
        {"truncated TIFF header", [] { return soi() + test::Segment(0xE1, std::string("Exif\0\0MM\0", 9)) + kScan; }},
        {"bad byte order mark",
         [] { return soi() + test::Segment(0xE1, std::string("Exif\0\0XX\0\x2A", 10)) + kScan; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimgData d(255);
        const std::string file = c.make();
        // A damaged block does not make the walk fail: the segments of the file are intact, and
        // the EXIF segment is kept even if its directories cannot be read.
        EXPECT_TRUE(readJpegBytes(d, file));
        ASSERT_TRUE(d.HasExifSegment());
        TImageInfo& x = *d.ExifInfo;
        // Directories that share or repeat entries must not make the tag list grow without limit.
        EXPECT_LE(x.TagCount(), 50000);
        // The calls from here on are those of a rewrite, run on whatever positions and sizes the
        // damaged block left behind.
        x.Calc35mmFocalLength();
        if (x.HasThumbnail()) x.RemoveThumbnail();
        x.ReadThumbnailIfd();
        x.AdjustImageSize(123, 456);
        TMemoryStream out;
        EXPECT_GT(d.WriteMetadataSegments(out), 0);
        // Removing the thumbnail and adjusting the size may shorten the segment or change it in
        // place, but must not make it larger than the file it came from.
        EXPECT_LE(d.ExifSegment->Data.size(), file.size());
    }
}

TEST(ExifReader, AsciiValuesKeepEveryCharacterUpToTheirFirstNul) {
    // Make (an out-of-line or inline ASCII value) as cameras store it: most end the text with a
    // NUL that the count includes, some count only the characters.
    struct Case {
        const char* what;
        std::string stored;  // the value's bytes in the block
        uint32_t count;
        std::string text;  // what the reader gives
    };
    // 21 characters, so a count of 22 includes the NUL and a count of 21 does not.
    const std::string kodak = "EASTMAN KODAK COMPANY";
    const Case cases[] = {
        {"with its NUL", kodak + std::string(1, '\0'), 22, kodak},
        {"without a NUL", kodak, 21, kodak},
        {"with a NUL inside", std::string("KODAK\0junk\0", 11), 11, "KODAK"},
        {"empty, a lone NUL", std::string(1, '\0'), 1, ""},
        {"count 1 without a NUL", "K", 1, "K"},
        {"inline, four characters", "Kdak", 4, "Kdak"},
        {"inline, three characters and a NUL", std::string("Kod\0", 4), 4, "Kod"},
        {"a count running past the block", "Kodak", 4000, "Kodak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool motorola : {false, true}) {
            TiffBuilder t(motorola);
            // The offset behind a directory with one entry, 8 + 2 + 12 + 4 = 26, where an
            // out-of-line value will start.
            const uint32_t data = t.Size() + 2 + 12 + 4;
            uint32_t field = data;
            if (c.count <= 4) {
                // An inline value: its bytes in text order in the 4-byte field, whatever the order.
                std::string b = c.stored;
                // Padding to four bytes fills the rest of the field with NULs, as for "K" with a
                // count of 1.
                b.resize(4, '\0');
                field = 0;
                for (int i = 0; i < 4; ++i) {
                    const uint32_t v = uint8_t(b[size_t(i)]);
                    // Undoes the byte order with which the builder will write the field. "Kdak"
                    // becomes 0x4B64616B for MM and 0x6B61644B for II, and both are stored as K,
                    // d, a, k.
                    field |= motorola ? v << (24 - 8 * i) : v << (8 * i);
                }
            }
            t.AddIfd({{271, 2, c.count, field}});
            // TIFF stores values of up to four bytes in the entry, so only longer ones are added
            // behind the directory. In the case with count 4000 just five bytes follow, and the
            // text must stop at the end of the block.
            if (c.count > 4) t.AddBytes(c.stored);
            TimgData d(255);
            ASSERT_TRUE(readJpegBytes(d, soi() + exifApp1(t) + kScan));
            ASSERT_TRUE(d.HasExifSegment());
            // CameraMake is compared up to 32 characters, while the value text from the tag list
            // is compared in full.
            EXPECT_EQ(d.ExifInfo->CameraMake, c.text.substr(0, 32));
            EXPECT_EQ(tagValue(*d.ExifInfo, "Make"), c.text);
        }
    }
}

TEST(ExifReader, MutatedBlocksNeverBreakTheReader) {
    // Byte flips over a complete camera-like block, with a fixed seed.
    TiffBuilder t(false);
    const uint32_t exif = 8 + 2 + 4 * 12 + 4;
    const uint32_t ifd1 = exif + 2 + 3 * 12 + 4;
    t.AddIfd({{271, 2, 4, 0x00414141}, {274, 3, 1, 6}, {34665, 4, 1, exif}, {34853, 4, 1, exif}}, ifd1);
    t.AddIfd({{33434, 5, 1, 8}, {37510, 7, 12, 20}, {40962, 4, 1, 320}});
    t.AddIfd({{259, 3, 1, 6}, {513, 4, 1, ifd1 + 30}, {514, 4, 1, 300}});
    t.AddBytes(std::string(300, '\xAB'));
    const std::string base = t.Jpeg();
    {
        TimgData d(255);
        // The undamaged block has to be readable first, or the mutants would say little about the
        // directory walker.
        ASSERT_TRUE(readJpegBytes(d, base));
        ASSERT_TRUE(d.ExifInfo);
        EXPECT_EQ(d.ExifInfo->CameraMake, "AAA");
    }
    // The standard fixes the output of mt19937 for a given seed. Taking it with % instead of a
    // library distribution keeps the mutants the same on every platform.
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string f = base;
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < flips; ++k) {
            // Mostly inside the TIFF structure, whose offsets matter most.
            const size_t at = 12 + rng() % std::min<size_t>(f.size() - 12, 140);
            // Replaces the whole byte. The position starts at 12, behind the start of image, the
            // marker, the length and the EXIF signature, so these stay intact and the damage
            // reaches the TIFF data.
            f[at] = static_cast<char>(rng());
        }
        TimgData d(255);
        (void)readJpegBytes(d, f);
        if (!d.ExifInfo) continue;
        // The same steps as before a rewrite, now with offsets and lengths that the mutation may
        // have made meaningless.
        if (d.ExifInfo->HasThumbnail()) d.ExifInfo->RemoveThumbnail();
        d.ExifInfo->ReadThumbnailIfd();
        d.ExifInfo->AdjustImageSize(10, 20);
        TMemoryStream out;
        d.WriteMetadataSegments(out);
        // What the reader kept of a mutant is written as segments that read back as an EXIF block.
        if (!d.HasExifSegment()) continue;
        const std::string again(out.Bytes().begin(), out.Bytes().end());
        TimgData r(255);
        // The round number in the message identifies the failing mutant, which the fixed seed
        // produces again in the next run.
        ASSERT_TRUE(readJpegBytes(r, again + kScan)) << round;
        EXPECT_TRUE(r.HasExifSegment()) << round;
        EXPECT_TRUE(r.ExifInfo) << round;
    }
}

}  // namespace
}  // namespace zv
