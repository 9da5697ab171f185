// Every road that reads or writes a JPEG's EXIF block reaches the same block wherever it stands
// among the APPn segments: the picture's display, the metadata reader, the lossless turn's size
// update and the metadata rewrite. The fixtures are one exiftool-tagged JPEG whose segments are
// laid out anew.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/jpegmarkers.h"
#include "imageio/jpegtranscoef.h"
#include "imageio/pictorio.h"
#include "metadata/exifReader.h"
#include "support_exif.h"

namespace zv {
namespace {

// A JPEG taken apart: its APPn and COM segments (marker bytes included) and everything from its
// first other segment on.
struct SplitJpeg {
    std::string jfif, exif, xmp;
    std::string rest;
};

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

SplitJpeg split(const std::vector<uint8_t>& j) {
    SplitJpeg out;
    TJpegSegmentWalk walk(j);
    for (TJpegSegment s; walk.Next(s);) {
        const bool meta = (s.Marker >= kJpegAPP0 && s.Marker <= 0xEF) || s.Marker == kJpegCOM;
        if (!meta) {
            out.rest.assign(j.begin() + (s.Start - s.FillBytes), j.end());
            break;
        }
        const std::string whole(j.begin() + s.Start, j.begin() + s.End());
        const std::string payload = whole.substr(4);
        if (s.Marker == kJpegAPP0 && startsWith(payload, std::string("JFIF\0", 5))) out.jfif = whole;
        if (s.Marker == kJpegAPP1 && startsWith(payload, std::string("Exif\0", 5))) out.exif = whole;
        if (s.Marker == kJpegAPP1 && startsWith(payload, "http://ns.adobe.com/xap/1.0/")) out.xmp = whole;
    }
    return out;
}

// Chunk n of 3 of an ICC profile (ICC.1, annex B.4): a display profile's 128-byte header and a
// tag table with a media white point, 164 bytes cut in three.
std::string iccChunk(int n) {
    std::string profile(164, '\0');
    profile[3] = char(164);
    profile.replace(8, 4, std::string("\x02\x10\x00\x00", 4));
    profile.replace(12, 12, "mntrRGB XYZ ");
    profile.replace(36, 4, "acsp");
    profile[131] = 1;  // one tag: 'wtpt' at 144, 20 bytes
    profile.replace(132, 4, "wtpt");
    profile[139] = char(144);
    profile[143] = 20;
    profile.replace(144, 4, "XYZ ");
    const size_t cut = 55 * size_t(n - 1);
    return test::Segment(0xE2, std::string("ICC_PROFILE\0", 12) + char(n) + char(3) + profile.substr(cut, 55));
}

struct Layout {
    const char* what;
    std::string file;
};

// A 64 x 96 JPEG whose EXIF block says orientation 6 and 64 x 96 pixels, with an XMP block, in the
// segment orders that broke one road or another.
std::vector<Layout> layouts(const test::TempDir& dir) {
    const std::string base = dir.file("base.jpg");
    if (test::RunTool({"convert", "-size", "64x96", "-seed", "5", "plasma:fractal", "-sampling-factor", "2x2",
                       "-quality", "90", base}) != 0 ||
        test::RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-Orientation#=6", "-ExifImageWidth=64",
                       "-ExifImageHeight=96", "-XMP-dc:Title=roads", base}) != 0)
        return {};
    const SplitJpeg s = split(test::ReadFile(base));
    if (s.jfif.empty() || s.exif.empty() || s.xmp.empty() || s.rest.empty()) return {};
    const std::string soi = "\xFF\xD8";
    std::string manyApp15;
    for (int i = 0; i < 20; ++i) manyApp15 += test::Segment(0xEF, "zv test segment " + std::to_string(i));
    const std::vector<std::pair<const char*, std::string>> orders = {
        {"EXIF first", soi + s.exif + s.xmp + s.rest},
        {"JFIF, three ICC chunks, EXIF",
         soi + s.jfif + iccChunk(1) + iccChunk(2) + iccChunk(3) + s.exif + s.xmp + s.rest},
        {"XMP before EXIF", soi + s.xmp + s.exif + s.rest},
        {"JFIF, twenty APP15 segments, EXIF", soi + s.jfif + manyApp15 + s.exif + s.xmp + s.rest},
    };
    std::vector<Layout> out;
    int n = 0;
    for (const auto& [what, bytes] : orders) {
        const std::string file = dir.file("layout" + std::to_string(n++) + ".jpg");
        test::WriteFile(file, bytes);
        out.push_back({what, file});
    }
    return out;
}

// How many APP1 segments of the file carry the EXIF identifier, and how many carry XMP.
std::pair<int, int> app1Counts(const std::vector<uint8_t>& j) {
    int exif = 0, xmp = 0;
    TJpegSegmentWalk walk(j);
    for (TJpegSegment s; walk.Next(s) && s.Marker != kJpegSOS;) {
        if (s.Marker != kJpegAPP1) continue;
        const std::string payload(j.begin() + s.Payload, j.begin() + s.End());
        exif += startsWith(payload, std::string("Exif\0", 5));
        xmp += startsWith(payload, "http://ns.adobe.com/xap/1.0/");
    }
    return {exif, xmp};
}

class ExifBlockRoads : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::RunTool({"exiftool", "-ver"}) != 0 || test::RunTool({"convert", "-version"}) != 0)
            GTEST_SKIP() << "exiftool or ImageMagick is missing";
        all = layouts(dir);
        ASSERT_FALSE(all.empty()) << "the fixture could not be made";
    }
    test::TempDir dir;
    std::vector<Layout> all;
};

TEST_F(ExifBlockRoads, TheDisplayAndTheMetadataReaderFindTheSameBlock) {
    for (const Layout& l : all) {
        SCOPED_TRACE(l.what);
        TPictorIO io;
        io.Params.AutoOrientation = true;
        io.LoadFromFile(l.file);
        ASSERT_FALSE(io.Aborting) << io.Context.Failure.Text();
        EXPECT_EQ(io.Params.ExifOrientation, 6);
        EXPECT_EQ(io.PXBitmap()->Width(), 96);  // shown turned
        EXPECT_EQ(io.PXBitmap()->Height(), 64);
        const TPXMarkerList& list = io.Params.JpegMarkerList;
        const int32_t shown = list.ExifBlockIndex();
        ASSERT_GE(shown, 0);

        TimgData d(255);
        ASSERT_TRUE(d.ReadMetadata(l.file)) << d.ErrorText;
        ASSERT_TRUE(d.HasExifSegment());
        EXPECT_EQ(d.ExifInfo->Orientation, 6);
        EXPECT_EQ(d.ExifInfo->Width, 64);
        const std::string& kept = d.ExifSegment->Data;
        const std::vector<uint8_t>& payload = list.GetMarkerBytes(shown);
        EXPECT_EQ(kept.substr(2), std::string(payload.begin(), payload.end()));
    }
}

TEST_F(ExifBlockRoads, ALosslessTurnGivesTheBlockTheNewSize) {
    for (const Layout& l : all) {
        SCOPED_TRACE(l.what);
        const std::vector<uint8_t> src = test::ReadFile(l.file);
        TBytesStream in(src.data(), int64_t(src.size()));
        TMemoryStream out;
        const jpegcoef::TCoefResult r = jpegcoef::TransformCoefficients(in, &out, 6, 2, false, 0, kDefaultDecodeLimits);
        ASSERT_EQ(r.Outcome, jpegcoef::TCoefOutcome::Done) << r.Message;
        const std::string turned = dir.file("turned.jpg");
        test::WriteFile(turned, out.Bytes());
        EXPECT_EQ(test::ExifToolValue(turned, "ExifImageWidth", true), "96");
        EXPECT_EQ(test::ExifToolValue(turned, "ExifImageHeight", true), "64");
        EXPECT_EQ(app1Counts(out.Bytes()), std::make_pair(1, 1));
    }
}

TEST_F(ExifBlockRoads, TheRewriteReplacesTheBlockAndKeepsTheOtherSegments) {
    for (const Layout& l : all) {
        SCOPED_TRACE(l.what);
        const std::vector<uint8_t> before = test::ReadFile(l.file);
        TimgData d(255);
        ASSERT_TRUE(d.ReadMetadata(l.file)) << d.ErrorText;
        ASSERT_TRUE(d.ExifInfo->SetOrientation(1));
        d.RewriteJpegWithMetadata(l.file);
        const std::vector<uint8_t> after = test::ReadFile(l.file);
        EXPECT_EQ(app1Counts(after), std::make_pair(1, 1));
        EXPECT_EQ(test::ExifToolValue(l.file, "Orientation", true), "1");
        EXPECT_EQ(test::ExifToolValue(l.file, "XMP-dc:Title"), "roads");
        EXPECT_EQ(test::ExifToolValue(l.file, "Warning"), "");
        EXPECT_EQ(test::ImageData(after), test::ImageData(before));
    }
}

}  // namespace
}  // namespace zv
