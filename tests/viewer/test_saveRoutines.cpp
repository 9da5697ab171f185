// Writing a turned picture back: a JPEG is turned losslessly (checked against jpegtran), the
// question comes once per run, the content decides the format, read-only files and other formats
// are left alone, a PNG keeps its transparency, and a failure (a full disk too) leaves the file as it
// was and says which file and why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/pngpicture.h"
#include "imageio/jpegmarkers.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/bitmap32.h"
#include "platform/system/dialogs.h"
#include "testutil.h"
#include "platform/graphics/RotateBitmap.h"
#include "viewer/SaveRoutines.h"
#include "viewer/fileUtils.h"
#include "viewer/globalUnit.h"

namespace zv {
namespace {

class SaveRotatedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_TOOL("cjpeg");
        ZV_REQUIRE_TOOL("jpegtran");
        ZV_REQUIRE_TOOL("djpeg");
        dialogs_ = &test::InstallRecordingDialogs(mrOk);
        TempPath = temp_.path();
        Viewer().AskBeforeSaveRotated = true;
    }
    void TearDown() override {
        SetDialogService(nullptr);
        TempPath.clear();
        Viewer().AskBeforeSaveRotated = false;
    }
    // A JPEG of w by h noise made by cjpeg.
    std::string jpeg(const std::string& name, int32_t w, int32_t h) {
        const std::string ppm = dir_.file(name + ".ppm");
        test::WritePpm(ppm, test::NoiseBitmap(w, h, TPixelFormat::pf24bit, 7));
        const std::string out = dir_.file(name);
        EXPECT_EQ(test::RunTool({"cjpeg", "-quality", "90", "-outfile", out, ppm}), 0);
        return out;
    }
    // The pixels djpeg decodes from a file.
    TBitmap decoded(const std::string& file) {
        const std::string ppm = file + ".dec.ppm";
        EXPECT_EQ(test::RunTool({"djpeg", "-pnm", "-outfile", ppm, file}), 0);
        TBitmap b;
        EXPECT_TRUE(test::ReadPnm(ppm, b));
        return b;
    }
    static bool samePixels(const TBitmap& a, const TBitmap& b) {
        if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
        const int32_t row = a.Width() * BytesPerPixel(a);
        for (int32_t y = 0; y < a.Height(); ++y)
            if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(row)) != 0) return false;
        return true;
    }
    test::TempDir dir_, temp_;
    test::TRecordingDialogs* dialogs_ = nullptr;
    TBitmap shown_{4, 4};
    TBitmap noiseShown_ = test::NoiseBitmap(48, 64, TPixelFormat::pf24bit, 3);
};

TEST_F(SaveRotatedTest, JpegTurnsLosslesslyByTheQuarterTurnsAndAsksOnce) {
    struct Row {
        int32_t quarters;
        const char* jpegtran;
    } rows[] = {{1, "90"}, {-1, "270"}, {2, "180"}, {5, "90"}};
    bool first = true;
    for (const Row& r : rows) {
        const std::string file = jpeg("q" + std::to_string(r.quarters) + ".jpg", 64, 48);
        const std::string expected = file + ".expected.jpg";
        ASSERT_EQ(
            test::RunTool({"jpegtran", "-rotate", r.jpegtran, "-perfect", "-copy", "all", "-outfile", expected, file}),
            0);
        const size_t asked = dialogs_->Messages.size();
        ASSERT_TRUE(SaveRotatedImage(shown_, file, r.quarters)) << r.quarters;
        EXPECT_EQ(dialogs_->Messages.size(), asked + (first ? 1 : 0)) << r.quarters;
        first = false;
        EXPECT_TRUE(samePixels(decoded(file), decoded(expected))) << r.quarters;
    }
    EXPECT_EQ(dialogs_->Messages.front(), kSaveRotatedQuestion);
    EXPECT_FALSE(Viewer().AskBeforeSaveRotated);
}

TEST_F(SaveRotatedTest, JpegKeepsItsMetadataWithoutTheThumbnail) {
    ZV_REQUIRE_TOOL("exiftool");
    Viewer().AskBeforeSaveRotated = false;
    const std::string thumb = jpeg("thumb.jpg", 32, 24);
    // Stored upright, and stored turned by its orientation (the photo then becomes upright).
    for (const char* orientation : {"1", "6"}) {
        const std::string file = jpeg(std::string("exif") + orientation + ".jpg", 64, 48);
        ASSERT_EQ(test::RunTool({"exiftool", "-q", "-overwrite_original", "-Make=TestCam", "-Model=M1",
                                 "-DateTimeOriginal=2024:05:06 07:08:09", std::string("-Orientation#=") + orientation,
                                 "-ThumbnailImage<=" + thumb, "-XMP-dc:Creator=Ann Lee", "-XMP-dc:Rights=CC BY",
                                 "-IPTC:City=Lisbon", file}),
                  0);
        const auto tagsOf = [&](const std::string& f) {
            const std::string out = dir_.file("tags.txt");
            EXPECT_EQ(test::RunTool({"exiftool", "-s", "-n", "-Make", "-Model", "-DateTimeOriginal", "-Orientation",
                                     "-ThumbnailImage", "-XMP-dc:Creator", "-XMP-dc:Rights", "-IPTC:City",
                                     "-ExifImageWidth", "-ExifImageHeight", f},
                                    out),
                      0);
            const std::vector<uint8_t> got = test::ReadFile(out);
            return std::string(got.begin(), got.end());
        };
        ASSERT_NE(tagsOf(file).find("ThumbnailImage"), std::string::npos);
        const std::string expected = file + ".expected.jpg";
        ASSERT_EQ(test::RunTool({"jpegtran", "-rotate", orientation[0] == '1' ? "90" : "180", "-perfect", "-outfile",
                                 expected, file}),
                  0);
        ASSERT_TRUE(SaveRotatedImage(shown_, file, 1)) << orientation;
        EXPECT_TRUE(samePixels(decoded(file), decoded(expected))) << orientation;
        const std::string tags = tagsOf(file);
        for (const char* kept : {"TestCam", "2024:05:06 07:08:09", "Ann Lee", "CC BY", "Lisbon"})
            EXPECT_NE(tags.find(kept), std::string::npos) << orientation << ": " << kept << "\n" << tags;
        EXPECT_NE(tags.find("Orientation                     : 1\n"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("ThumbnailImage"), std::string::npos) << tags;
        // One of each segment: nothing kept is written twice.
        const std::string out = dir_.file("count.txt");
        ASSERT_EQ(test::RunTool({"exiftool", "-a", "-s", "-G1", "-IPTC:City", "-XMP-dc:Creator", file}, out), 0);
        const std::vector<uint8_t> got = test::ReadFile(out);
        EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 2) << std::string(got.begin(), got.end());
    }
}

// The application and comment markers before the scan: each one's code and payload.
std::vector<std::pair<uint8_t, std::string>> segmentsOf(const std::vector<uint8_t>& jpeg) {
    std::vector<std::pair<uint8_t, std::string>> out;
    TJpegSegmentWalk walk(jpeg);
    for (TJpegSegment s; walk.Next(s) && s.Marker != kJpegSOS;)
        if ((s.Marker >= kJpegAPP0 && s.Marker <= 0xEF) || s.Marker == kJpegCOM)
            out.emplace_back(s.Marker,
                             std::string(jpeg.begin() + ptrdiff_t(s.Payload), jpeg.begin() + ptrdiff_t(s.End())));
    return out;
}

std::string segmentBytes(uint8_t marker, const std::string& payload) {
    const size_t len = payload.size() + 2;
    return std::string{char(0xFF), char(marker), char(len >> 8), char(len & 0xFF)} + payload;
}

bool isExif(const std::pair<uint8_t, std::string>& s) {
    return s.first == 0xE1 && s.second.compare(0, 6, std::string("Exif\0\0", 6)) == 0;
}

// The EXIF block is replaced where it stands, whatever comes before or after it: one block with
// orientation 1 and no thumbnail, and every other segment kept, byte for byte, in its place.
TEST_F(SaveRotatedTest, JpegExifBlockIsReplacedWhereItStandsAndEverySegmentStays) {
    ZV_REQUIRE_TOOL("exiftool");
    Viewer().AskBeforeSaveRotated = false;
    const std::string base = jpeg("base.jpg", 64, 48);
    const std::string thumb = jpeg("thumb.jpg", 32, 24);
    const std::string tagged = dir_.file("tagged.jpg");
    ASSERT_EQ(test::RunTool({"exiftool", "-q", "-o", tagged, "-Make=TestCam", "-Orientation#=6",
                             "-ThumbnailImage<=" + thumb, base}),
              0);
    std::string exif, jfif;
    for (const auto& seg : segmentsOf(test::ReadFile(tagged))) {
        if (isExif(seg)) exif = seg.second;
        if (seg.first == 0xE0) jfif = seg.second;
    }
    ASSERT_FALSE(exif.empty());
    ASSERT_FALSE(jfif.empty());
    const std::vector<uint8_t> plain = test::ReadFile(base);
    const auto own = segmentsOf(plain);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(own.front().first, 0xE0);
    // The base picture from its first marker after APP0.
    const std::string body(plain.begin() + ptrdiff_t(2 + 4 + own.front().second.size()), plain.end());
    const std::string icc = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(40, '\x07');
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:creator>Ann Lee</dc:creator></x:xmpmeta>";
    const std::pair<uint8_t, std::string> J{0xE0, jfif}, I{0xE2, icc}, E{0xE1, exif}, X{0xE1, xmp};
    const struct {
        const char* name;
        std::vector<std::pair<uint8_t, std::string>> order;
    } cases[] = {
        {"jfif-icc-exif", {J, I, E}}, {"jfif-xmp-exif", {J, X, E}}, {"exif", {E}}, {"jfif-exif-xmp", {J, E, X}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "\xFF\xD8";
        for (const auto& seg : c.order) bytes += segmentBytes(seg.first, seg.second);
        const std::string file = dir_.file(std::string(c.name) + ".jpg");
        test::WriteFile(file, bytes + body);
        const std::string expected = file + ".expected.jpg";
        ASSERT_EQ(test::RunTool({"jpegtran", "-rotate", "180", "-perfect", "-outfile", expected, file}), 0);
        ASSERT_TRUE(SaveRotatedImage(shown_, file, 1));
        EXPECT_TRUE(samePixels(decoded(file), decoded(expected)));

        const auto after = segmentsOf(test::ReadFile(file));
        ASSERT_EQ(after.size(), c.order.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].first, c.order[i].first) << i;
            if (!isExif(c.order[i])) {
                EXPECT_EQ(after[i].second, c.order[i].second) << i;
            } else {
                EXPECT_TRUE(isExif(after[i])) << i;
            }
        }
        const std::string out = dir_.file("tags.txt");
        ASSERT_EQ(test::RunTool({"exiftool", "-s", "-n", "-Make", "-Orientation", "-ThumbnailImage", file}, out), 0);
        const std::vector<uint8_t> got = test::ReadFile(out);
        const std::string tags(got.begin(), got.end());
        EXPECT_NE(tags.find("TestCam"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Orientation                     : 1\n"), std::string::npos) << tags;
        EXPECT_EQ(tags.find("ThumbnailImage"), std::string::npos) << tags;
    }
}

// An orientation that cannot be written in place (stored as a LONG) has the EXIF block built anew:
// the XMP blocks, before or after it, stay byte for byte.
TEST_F(SaveRotatedTest, JpegExifBlockBuiltAnewKeepsTheXmpBlocks) {
    ZV_REQUIRE_TOOL("exiftool");
    Viewer().AskBeforeSaveRotated = false;
    const std::vector<uint8_t> plain = test::ReadFile(jpeg("plain.jpg", 64, 48));
    const auto own = segmentsOf(plain);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(own.front().first, 0xE0);
    const std::string jfif = segmentBytes(0xE0, own.front().second);
    const std::string body(plain.begin() + ptrdiff_t(2 + jfif.size()), plain.end());
    // Make ("Cam", in the entry), then Orientation (274) = 6 as a LONG, little-endian.
    const std::string tiff(
        "II*\0\x08\0\0\0\x02\0"
        "\x0F\x01\x02\0\x04\0\0\0Cam\0"
        "\x12\x01\x04\0\x01\0\0\0\x06\0\0\0"
        "\0\0\0\0",
        38);
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    const std::string xmp1 =
        std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const std::string xmp2 = xmp1 + "<!-- second -->";
    const std::pair<uint8_t, std::string> E{0xE1, exif}, X{0xE1, xmp1}, Y{0xE1, xmp2};
    const struct {
        const char* name;
        std::vector<std::pair<uint8_t, std::string>> order;
    } cases[] = {{"exif-xmp", {E, X}}, {"xmp-exif", {X, E}}, {"xmp-xmp-exif", {X, Y, E}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "\xFF\xD8" + jfif;
        for (const auto& seg : c.order) bytes += segmentBytes(seg.first, seg.second);
        const std::string file = dir_.file(std::string(c.name) + ".jpg");
        test::WriteFile(file, bytes + body);
        const std::string expected = file + ".expected.jpg";
        ASSERT_EQ(test::RunTool({"jpegtran", "-rotate", "180", "-perfect", "-outfile", expected, file}), 0);
        ASSERT_TRUE(SaveRotatedImage(shown_, file, 1));
        EXPECT_TRUE(samePixels(decoded(file), decoded(expected)));
        std::vector<std::string> xmps, kept;
        for (const auto& seg : c.order)
            if (!isExif(seg)) xmps.push_back(seg.second);
        int32_t exifBlocks = 0;
        for (const auto& seg : segmentsOf(test::ReadFile(file))) {
            if (isExif(seg))
                ++exifBlocks;
            else if (seg.first == 0xE1)
                kept.push_back(seg.second);
        }
        EXPECT_EQ(exifBlocks, 1);
        EXPECT_EQ(kept, xmps);
        const std::string out = dir_.file("tags.txt");
        ASSERT_EQ(test::RunTool({"exiftool", "-s3", "-n", "-Orientation", "-Make", file}, out), 0);
        const std::vector<uint8_t> got = test::ReadFile(out);
        EXPECT_EQ(std::string(got.begin(), got.end()), "1\nCam\n");
    }
}

TEST(UprightTurn, OneCodeForTheShownOrientationAndTheUsersTurns) {
    // Codes: 0 none, 2 flip left-right, 3 flip top-bottom, 4 transpose, 5 transverse, 6/7/8 turns.
    struct Row {
        int32_t orientation, quarters, code;
    } rows[] = {{1, 1, 6}, {1, -1, 8}, {1, 2, 7}, {6, 1, 7}, {6, 3, 0}, {8, 1, 0}, {3, 2, 0},
                {2, 1, 5}, {5, 1, 2},  {4, 0, 3}, {7, 0, 5}, {0, 1, 6}, {9, 1, 6}};
    for (const Row& r : rows)
        EXPECT_EQ(UprightTurnCode(r.orientation, r.quarters), r.code) << r.orientation << " " << r.quarters;
}

TEST_F(SaveRotatedTest, JpegIsStoredAsTheUserSawItWithOrientationOne) {
    ZV_REQUIRE_TOOL("exiftool");
    Viewer().AskBeforeSaveRotated = false;
    // A landscape photo is shown turned by its orientation, a portrait one as stored.
    struct Row {
        int32_t w, h, orientation, quarters;
        const char* jpegtran;  // what makes the stored pixels look as the user saw them
    } rows[] = {{64, 48, 6, 1, "180"}, {64, 48, 8, 1, nullptr}, {64, 48, 3, 1, "270"}, {48, 64, 6, 1, "90"}};
    for (const Row& r : rows) {
        const std::string file =
            jpeg("o" + std::to_string(r.orientation) + "_" + std::to_string(r.w) + ".jpg", r.w, r.h);
        ASSERT_EQ(test::RunTool({"exiftool", "-q", "-overwrite_original",
                                 "-Orientation#=" + std::to_string(r.orientation), file}),
                  0);
        const std::string expected = file + ".expected.jpg";
        if (r.jpegtran)
            ASSERT_EQ(test::RunTool({"jpegtran", "-rotate", r.jpegtran, "-perfect", "-outfile", expected, file}), 0);
        else
            ASSERT_EQ(test::RunTool({"jpegtran", "-outfile", expected, file}), 0);
        ASSERT_TRUE(SaveRotatedImage(shown_, file, r.quarters)) << file;
        EXPECT_TRUE(samePixels(decoded(file), decoded(expected))) << file;
        const std::string out = dir_.file("orientation.txt");
        ASSERT_EQ(test::RunTool({"exiftool", "-s3", "-n", "-Orientation", file}, out), 0);
        const std::vector<uint8_t> got = test::ReadFile(out);
        EXPECT_EQ(std::string(got.begin(), got.end()), "1\n") << file;
    }
}

TEST_F(SaveRotatedTest, TiffIsWrittenAsOneLzwPageButADocumentOfSeveralPagesIsLeftAlone) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("tiffinfo");
    Viewer().AskBeforeSaveRotated = false;
    TBitmap original = test::NoiseBitmap(7, 5, TPixelFormat::pf24bit, 5);
    const std::string ppm = dir_.file("t.ppm");
    test::WritePpm(ppm, original);
    const std::string tif = dir_.file("t.tif");
    ASSERT_EQ(test::RunTool({"convert", ppm, "-endian", "LSB", "-compress", "none", tif}), 0);
    TBitmap turned;
    turned.Assign(original);
    RotateBitmapCW(turned);
    ASSERT_TRUE(SaveRotatedImage(turned, tif, 1));
    const std::string info = dir_.file("info.txt");
    ASSERT_EQ(test::RunTool({"tiffinfo", tif}, info), 0);
    const std::vector<uint8_t> got = test::ReadFile(info);
    const std::string text(got.begin(), got.end());
    EXPECT_NE(text.find("Image Width: 5 Image Length: 7"), std::string::npos) << text;
    EXPECT_NE(text.find("LZW"), std::string::npos) << text;
    EXPECT_NE(text.find("by ZalStudio"), std::string::npos) << text;
    const std::string back = dir_.file("back.ppm");
    ASSERT_EQ(test::RunTool({"convert", tif, back}), 0);
    TBitmap b;
    ASSERT_TRUE(test::ReadPnm(back, b));
    b.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_TRUE(samePixels(b, turned));

    const std::string multi = dir_.file("multi.tif");
    ASSERT_EQ(test::RunTool({"convert", ppm, ppm, "-endian", "LSB", multi}), 0);
    const std::vector<uint8_t> before = test::ReadFile(multi);
    EXPECT_FALSE(SaveRotatedImage(turned, multi, 1));
    EXPECT_EQ(test::ReadFile(multi), before);
    ASSERT_FALSE(dialogs_->Messages.empty());
    EXPECT_NE(dialogs_->Messages.back().find("多页"), std::string::npos);
}

TEST_F(SaveRotatedTest, RefusedQuestionReadOnlyFilesAndOtherTypesWriteNothing) {
    const std::string file = jpeg("a.jpg", 64, 48);
    const std::vector<uint8_t> before = test::ReadFile(file);
    dialogs_->Answer = mrCancel;
    EXPECT_FALSE(SaveRotatedImage(shown_, file, 1));
    EXPECT_EQ(test::ReadFile(file), before);
    EXPECT_TRUE(Viewer().AskBeforeSaveRotated);  // asked again next time
    ASSERT_EQ(dialogs_->Messages.size(), 1u);

    // A read-only file, a file in a read-only folder, a GIF and a big-endian TIFF keep their turn
    // on the screen only: no question, nothing written, and the user is told why, once per
    // picture. A missing file has nothing to tell.
    dialogs_->Answer = mrOk;
    dialogs_->Messages.clear();
    const std::string readOnly = dir_.file("ro.jpg");
    test::WriteFile(readOnly, before);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    test::TempDir locked;
    const std::string inLocked = locked.file("b.jpg");
    test::WriteFile(inLocked, before);
    ASSERT_EQ(::chmod(locked.path().c_str(), 0555), 0);
    const std::string gif = dir_.file("c.gif");
    test::WriteFile(gif, std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
    const std::string bigTiff = dir_.file("d.tif");
    test::WriteFile(bigTiff, std::string("MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00", 14));
    const struct {
        const std::string& file;
        const char* why;
    } cases[] = {{readOnly, "文件是只读的"}, {inLocked, "文件夹是只读的"}, {gif, "格式"}, {bigTiff, "格式"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> was = test::ReadFile(c.file);
        for (int time = 0; time < 2; ++time) {
            dialogs_->Messages.clear();
            EXPECT_FALSE(SaveRotatedImage(shown_, c.file, 1));
            if (time == 0) {
                ASSERT_EQ(dialogs_->Messages.size(), 1u);
                EXPECT_NE(dialogs_->Messages[0].find("只在屏幕上显示"), std::string::npos) << dialogs_->Messages[0];
                EXPECT_NE(dialogs_->Messages[0].find(c.file), std::string::npos) << dialogs_->Messages[0];
                EXPECT_NE(dialogs_->Messages[0].find(c.why), std::string::npos) << dialogs_->Messages[0];
            } else {
                EXPECT_TRUE(dialogs_->Messages.empty());  // once per picture
            }
        }
        EXPECT_EQ(test::ReadFile(c.file), was);
    }
    ASSERT_EQ(::chmod(locked.path().c_str(), 0755), 0);
    dialogs_->Messages.clear();
    EXPECT_FALSE(SaveRotatedImage(shown_, dir_.file("missing.jpg"), 1));
    EXPECT_TRUE(dialogs_->Messages.empty());
    EXPECT_TRUE(Viewer().AskBeforeSaveRotated);
}

// A folder on a read-only file system or one the user may not write: the turn is only shown, and
// the reason is the user's language, not the system's.
TEST_F(SaveRotatedTest, TurnThatCannotBeWrittenNamesTheCauseInChinese) {
    Viewer().AskBeforeSaveRotated = false;
    const std::vector<uint8_t> bytes = test::ReadFile(jpeg("source.jpg", 64, 48));
    int ran = 0;
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only file system" : "no permission");
        test::TempDir disk;
        const std::string photo = disk.file("turn.jpg");
        test::WriteFile(photo, bytes);
        const std::string report = test::InChild([&]() -> std::string {
            if (readOnly) {
                // The photo is put on the small disk before it becomes read-only.
                if (!test::MountSmallTmpfs(disk.path(), false)) return "skip";
                test::WriteFile(photo, bytes);
                if (::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=256k") != 0)
                    return "skip";
            } else {
                // The photo and its folder belong to someone else and may be written by their owner
                // only; root gives up its right to pass over that.
                if (::chown(disk.path().c_str(), 65534, 65534) != 0 || ::chown(photo.c_str(), 65534, 65534) != 0 ||
                    !test::DropFileOverride())
                    return "skip";
            }
            const bool saved = SaveRotatedImage(noiseShown_, photo, 1);
            return std::string(saved ? "saved " : "refused ") +
                   (dialogs_->Messages.empty() ? "" : dialogs_->Messages.back());
        });
        if (report == "skip") continue;
        ++ran;
        EXPECT_EQ(report.rfind("refused ", 0), 0u) << report;
        EXPECT_NE(report.find(readOnly ? "文件系统是只读的" : "没有权限"), std::string::npos) << report;
    }
    if (ran == 0) GTEST_SKIP() << "no small disk and no way to lose a permission here";
}

TEST_F(SaveRotatedTest, PartialBlocksAreCutOnlyWhenTheUserAgrees) {
    Viewer().AskBeforeSaveRotated = false;
    const std::string file = jpeg("odd.jpg", 70, 45);
    const std::vector<uint8_t> before = test::ReadFile(file);
    dialogs_->Answer = mrCancel;
    EXPECT_FALSE(SaveRotatedImage(shown_, file, 1));
    EXPECT_EQ(test::ReadFile(file), before);
    ASSERT_EQ(dialogs_->Messages.size(), 1u);

    dialogs_->Answer = mrOk;
    const std::string expected = file + ".expected.jpg";
    ASSERT_EQ(test::RunTool({"jpegtran", "-rotate", "90", "-trim", "-copy", "all", "-outfile", expected, file}), 0);
    EXPECT_TRUE(SaveRotatedImage(shown_, file, 1));
    EXPECT_TRUE(samePixels(decoded(file), decoded(expected)));
}

TEST_F(SaveRotatedTest, ContentDecidesAndPngKeepsItsTransparency) {
    Viewer().AskBeforeSaveRotated = false;
    // A BMP named .jpg: written back as a BMP from the turned picture on display.
    TBitmap original = test::NoiseBitmap(6, 4, TPixelFormat::pf24bit, 3);
    const std::string bmp = dir_.file("really-bmp.jpg");
    original.SaveToFile(bmp);
    TBitmap turned;
    turned.Assign(original);
    RotateBitmapCW(turned);
    ASSERT_TRUE(SaveRotatedImage(turned, bmp, 1));
    TBitmap back;
    back.LoadFromFile(bmp);
    back.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_TRUE(samePixels(back, turned));

    // A PNG with alpha: turned from its own pixels, alpha included, whatever the display showed.
    TBitmap rgba = test::NoiseBitmap(5, 3, TPixelFormat::pf32bit, 11);
    const std::string png = dir_.file("alpha.png");
    {
        TPNGPicture p;
        p.Assign(rgba);
        p.SaveToFile(png);
    }
    ASSERT_TRUE(SaveRotatedImage(shown_, png, -1));
    TBitmap32 loaded;
    bool hasAlpha = false;
    LoadBitmap32FromFile(loaded, png, hasAlpha);
    EXPECT_TRUE(hasAlpha);
    TBitmap expected;
    expected.Assign(rgba);
    RotateBitmapCCW(expected);
    EXPECT_TRUE(samePixels(loaded.AsBitmap(), expected));
    if (test::HaveTool("pngtopam")) {
        EXPECT_EQ(test::RunTool({"pngtopam", "-alphapam", png}, dir_.file("x.pam")), 0);
    }
}

// A BMP (version 5 header with an alpha mask) or TIFF (an extra alpha sample) with transparency, as
// ImageMagick writes them: the turn keeps the alpha the viewer shows, in the file's own format.
TEST_F(SaveRotatedTest, TransparentBmpAndTiffKeepTheirAlpha) {
    ZV_REQUIRE_TOOL("convert");
    Viewer().AskBeforeSaveRotated = false;
    for (const char* name : {"alpha.bmp", "alpha.tif"}) {
        SCOPED_TRACE(name);
        const std::string file = dir_.file(name);
        ASSERT_EQ(test::RunTool({"convert", "-size", "6x4", "gradient:yellow-navy", "(", "-size", "6x4",
                                 "gradient:white-black", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite",
                                 "-depth", "8", file}),
                  0);
        TBitmap32 before;
        bool hasAlpha = false;
        LoadBitmap32FromFile(before, file, hasAlpha);
        ASSERT_TRUE(hasAlpha);
        const std::vector<uint8_t> head = test::ReadFile(file);
        ASSERT_TRUE(SaveRotatedImage(shown_, file, 1));
        TBitmap32 after;
        hasAlpha = false;
        LoadBitmap32FromFile(after, file, hasAlpha);
        EXPECT_TRUE(hasAlpha);
        TBitmap expected;
        expected.Assign(before.AsBitmap());
        RotateBitmapCW(expected);
        EXPECT_TRUE(samePixels(after.AsBitmap(), expected));
        // Still the file's own format, read with its alpha by another decoder.
        const std::vector<uint8_t> turned = test::ReadFile(file);
        ASSERT_GE(turned.size(), 4u);
        EXPECT_TRUE(std::equal(head.begin(), head.begin() + 2, turned.begin()));
        ASSERT_EQ(test::RunTool({"identify", "-format", "%[opaque] %w", file}, dir_.file("id.txt")), 0);
        const std::vector<uint8_t> id = test::ReadFile(dir_.file("id.txt"));
        EXPECT_EQ(LowerCase(std::string(id.begin(), id.end())), "false 4");
    }
}

// A turned JPEG, PNG or BMP that no longer fits on its disk: the message names the photo and the
// reason, and the photo stays as it was. The disk is a small tmpfs filled to the last byte where
// this process may mount one, and always a file size limit, which stops the write the same way.
TEST_F(SaveRotatedTest, FullDiskSaysWhichPhotoAndWhyAndKeepsIt) {
    Viewer().AskBeforeSaveRotated = false;
    TBitmap noise = test::NoiseBitmap(64, 48, TPixelFormat::pf24bit, 5);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> photos;
    photos.emplace_back("turn.jpg", test::ReadFile(jpeg("source.jpg", 64, 48)));
    noise.SaveToFile(dir_.file("source.bmp"));
    photos.emplace_back("turn.bmp", test::ReadFile(dir_.file("source.bmp")));
    {
        TPNGPicture p;
        p.Assign(noise);
        p.SaveToFile(dir_.file("source.png"));
    }
    photos.emplace_back("turn.png", test::ReadFile(dir_.file("source.png")));

    for (const bool tmpfs : {true, false}) {
        for (const auto& [name, bytes] : photos) {
            SCOPED_TRACE(name + (tmpfs ? " on a full tmpfs" : " under a file size limit"));
            test::TempDir disk;
            const std::string photo = disk.file(name);
            const std::string report = test::InChild([&, tmpfs = tmpfs, &bytes = bytes]() -> std::string {
                if (tmpfs && !test::MountSmallTmpfs(disk.path(), false)) return "skip";
                test::WriteFile(photo, bytes);
                // Whatever the program keeps in its temporary folder is on the full disk too.
                TempPath = disk.file("temp");
                ::mkdir(TempPath.c_str(), 0700);
                if (tmpfs) {
                    test::FillUp(disk.path());
                } else {
                    ::signal(SIGXFSZ, SIG_IGN);
                    const struct rlimit limit { 1024, 1024 };
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                const bool saved = SaveRotatedImage(noise, photo, 1);
                const bool kept = test::ReadFile(photo) == bytes;
                return std::string(saved ? "saved" : "refused") + (kept ? " kept " : " changed ") +
                       (dialogs_->Messages.empty() ? "" : dialogs_->Messages.back());
            });
            if (report == "skip") continue;
            EXPECT_EQ(report.rfind("refused kept ", 0), 0u) << report;
            EXPECT_NE(report.find(photo), std::string::npos) << report;
            EXPECT_NE(report.find(tmpfs ? "磁盘空间不足" : "文件太大"), std::string::npos) << report;
        }
    }
}

}  // namespace
}  // namespace zv
