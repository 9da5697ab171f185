// What the JPEG reader does with a file's EXIF block: resolution when the JFIF header has none,
// auto-orientation, and the EXIF-thumbnail shortcut with its two-minute rule.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "imageio/ioparams.h"
#include "imageio/jpegfilt.h"
#include "test_jpeg_util.h"

using namespace zv;
using namespace zv::jpegtest;

namespace {

bool exiftool(const std::vector<std::string>& args, const std::string& path) {
    std::vector<std::string> argv = {"exiftool", "-q", "-q", "-n", "-overwrite_original"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    return test::RunTool(argv) == 0;
}

// Sets the file's last-write time to the local time 2020-01-02 03:04:05 plus seconds.
void setWriteTime(const std::string& path, int seconds) {
    std::tm tm{};
    tm.tm_year = 120, tm.tm_mon = 0, tm.tm_mday = 2, tm.tm_hour = 3, tm.tm_min = 4, tm.tm_sec = 5;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm) + seconds;
    utimbuf times{t, t};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

}  // namespace

TEST(JpegExif, ResolutionComesFromExifOnlyWithoutARealJfifDensity) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("exiftool");
    test::TempDir dir;
    struct Case {
        const char* name;
        int jfifUnit, jfifX;  // cjpeg writes unit 0, density 1 x 1
        std::vector<std::string> exif;
        int dpi;
    };
    const Case cases[] = {
        {"EXIF 300 per inch", 0, 1, {"-EXIF:XResolution=300", "-EXIF:YResolution=300", "-EXIF:ResolutionUnit=2"}, 300},
        {"EXIF 118 per cm", 0, 1, {"-EXIF:XResolution=118", "-EXIF:YResolution=118", "-EXIF:ResolutionUnit=3"}, 299},
        {"JFIF 72 dpi wins", 1, 72, {"-EXIF:XResolution=300", "-EXIF:YResolution=300", "-EXIF:ResolutionUnit=2"}, 72},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string path = MakeJpeg(dir, "r" + std::to_string(i++) + ".jpg", 16, 16, {});
        ASSERT_TRUE(exiftool(c.exif, path)) << c.name;
        std::vector<uint8_t> j = test::ReadFile(path);
        ASSERT_EQ(j[3], 0xE0);
        j[13] = uint8_t(c.jfifUnit);
        j[14] = 0, j[15] = uint8_t(c.jfifX), j[16] = 0, j[17] = uint8_t(c.jfifX);
        Decoded d;
        DecodeBytes(j, d);
        ASSERT_FALSE(d.aborted) << c.name;
        EXPECT_TRUE(d.params.HasExif) << c.name;
        EXPECT_EQ(d.params.DpiX, c.dpi) << c.name;
        EXPECT_EQ(d.params.DpiY, c.dpi) << c.name;
    }
}

TEST(JpegExif, AutoOrientationTurnsThePicture) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("exiftool");
    test::TempDir dir;
    const std::string path = MakeJpeg(dir, "o.jpg", 40, 30, {"-sample", "1x1", "-quality", "95"});
    Decoded plain;
    DecodeFile(path, plain);
    ASSERT_TRUE(exiftool({"-Orientation=6"}, path));
    Decoded kept, turned;
    DecodeFile(path, kept);
    turned.params.AutoOrientation = true;
    DecodeFile(path, turned);
    ASSERT_FALSE(turned.aborted);
    EXPECT_EQ(kept.params.ExifOrientation, 6);
    EXPECT_EQ(kept.bitmap.Width(), 40);
    ASSERT_EQ(turned.bitmap.Width(), 30);
    ASSERT_EQ(turned.bitmap.Height(), 40);
    // A quarter turn clockwise: new (x, y) is old (y, H - 1 - x).
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{29, 0}, std::pair{5, 33}, std::pair{29, 39}})
        EXPECT_EQ(turned.bitmap.GetPixel(x, y), plain.bitmap.GetPixel(y, 29 - x)) << x << "," << y;
}

// The EXIF block is the first APP1 that carries the EXIF identifier, whatever XMP blocks stand
// before or after it: a 96 x 64 photo with orientation 6 is shown 64 x 96 in every order.
TEST(JpegExif, ExifBlockIsFoundBehindXmpBlocks) {
    ZV_REQUIRE_TOOL("cjpeg");
    test::TempDir dir;
    const std::vector<uint8_t> base = test::ReadFile(MakeJpeg(dir, "x.jpg", 96, 64, {}));
    ASSERT_FALSE(base.empty());
    // A little-endian TIFF structure whose one directory holds Orientation (274) = 6 as a SHORT.
    const std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    const std::vector<uint8_t> exif = Segment(0xE1, std::string("Exif\0\0", 6) + tiff);
    const std::vector<uint8_t> xmp =
        Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> segments;
    } cases[] = {
        {"EXIF", {exif}}, {"EXIF, XMP", {exif, xmp}}, {"XMP, EXIF", {xmp, exif}}, {"XMP, XMP, EXIF", {xmp, xmp, exif}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d;
        d.params.AutoOrientation = true;
        DecodeBytes(InsertAfterApp0(base, c.segments), d);
        ASSERT_FALSE(d.aborted);
        EXPECT_TRUE(d.params.HasExif);
        EXPECT_EQ(d.params.ExifOrientation, 6);
        EXPECT_EQ(d.bitmap.Width(), 64);
        EXPECT_EQ(d.bitmap.Height(), 96);
        if (c.segments.size() > 1) {
            EXPECT_NE(d.params.XmpInfo.find("xmpmeta"), std::string::npos);
        }
        // The block a turn's save rewrites is the same one.
        const std::vector<uint8_t> payload = JpegBuildExifPayload(d.params);
        EXPECT_EQ(std::string(payload.begin(), payload.end()), std::string("Exif\0\0", 6) + tiff);
    }
}

TEST(JpegExif, ThumbnailShortcutFollowsTheTwoMinuteRule) {
    ZV_REQUIRE_TOOL("cjpeg");
    ZV_REQUIRE_TOOL("exiftool");
    test::TempDir dir;
    const std::string thumb = MakeJpeg(dir, "thumb.jpg", 32, 24, {});
    const std::string path = MakeJpeg(dir, "t.jpg", 320, 240, {});
    ASSERT_TRUE(exiftool({"-ModifyDate=2020:01:02 03:04:05", "-ThumbnailImage<=" + thumb}, path));
    struct Case {
        int seconds;
        bool thumbnail;
    };
    const Case cases[] = {{0, true}, {119, true}, {-119, true}, {120, false}, {86400, false}};
    for (const Case& c : cases) {
        setWriteTime(path, c.seconds);
        Decoded d;
        d.params.SetUseExifThumbnail(true);
        d.params.FileName = path;
        DecodeFile(path, d);
        EXPECT_FALSE(d.aborted) << c.seconds;
        EXPECT_EQ(d.bitmap.Width(), c.thumbnail ? 32 : 320) << c.seconds;
        EXPECT_EQ(d.params.Width, 320) << c.seconds;  // the stored size either way
        EXPECT_TRUE(d.params.UseExifThumbnail) << c.seconds;
    }
    // No file under FileName: the picture is decoded.
    Decoded d;
    d.params.SetUseExifThumbnail(true);
    d.params.FileName = dir.file("missing.jpg");
    DecodeFile(path, d);
    EXPECT_EQ(d.bitmap.Width(), 320);
}
