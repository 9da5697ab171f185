// The public EXIF samples (../shared/testdata/exif): every JPEG's EXIF block against exiftool, the
// orientation samples turned upright, XMP-only APP1 segments refused, and the sample TIFFs against
// tiff2rgba.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>

#include "imageio/exifblock.h"
#include "imageio/jpegfilt.h"
#include "imageio/pictorio.h"
#include "platform/pictor/pximageproc.h"
#include "test_exif_support.h"
#include "test_tiff_support.h"
#include "testutil.h"

namespace zv {
namespace {

// Holds the EXIF reader and the orientation step against outside references: exiftool for the
// fields, tiff2rgba for the TIFFs, and the first sample of each kind for the turned JPEGs. A
// file's first APP1 segment goes through LoadExifFromJpegApp1 into a TIOParamsVals, whose
// orientation ApplyExifOrientation then uses to turn the decoded bitmap in place. The last test
// takes the same samples through TPictorIO instead, to show that a full load does this by itself.
// Tests skip when the samples or a tool they need are absent.
std::vector<std::string> listFiles(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            // The strict > drops a file named by the bare extension, and the match is
            // case-sensitive, so A.JPG is not listed for .jpg.
            if (n.size() > ext.size() && n.compare(n.size() - ext.size(), ext.size(), ext) == 0)
                out.push_back(dir + "/" + n);
        }
        ::closedir(d);
    }
    // readdir promises no order; sorting makes every run go through the files alike.
    std::sort(out.begin(), out.end());
    return out;
}

std::string exifDir() {
    const std::string root = test::TestDataDir();
    return root.empty() ? "" : root + "/exif";
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body itself. It looks only at the test data root, not for the exif folder in it.
#define ZV_REQUIRE_EXIF_SUITE()                                                    \
    do {                                                                           \
        if (exifDir().empty()) GTEST_SKIP() << "the EXIF samples are not present"; \
    } while (0)

// Decodes a JPEG file and turns it upright by its EXIF block, as the JPEG load does with
// AutoOrientation set.
bool decodeUpright(const std::string& path, TPXBitmap& bmp, TIOParamsVals& params) {
    const auto bytes = test::ReadFile(path);
    TBytesStream s(bytes.data(), int64_t(bytes.size()));
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    JPEGReadStream(s, nullptr, bmp, params, progress, TJpegReadOptions{});
    const auto app1 = test::FirstApp1(bytes);
    // The turn works on decoded pixels, so it comes after the read; a file with no EXIF block
    // stays as stored.
    if (LoadExifFromJpegApp1(app1.data(), int64_t(app1.size()), params))
        ApplyExifOrientation(bmp, params.ExifOrientation);
    return !aborted;
}

// Mean absolute difference of the 16 x 16 block averages of two pictures of the same size.
double blockDifference(const TPXBitmap& a, const TPXBitmap& b) {
    double sum = 0;
    int blocks = 0;
    // Only whole blocks count: of 450 rows, 28 blocks cover 448 and the last 2 are left out. b is
    // read at a's coordinates, so it must not be smaller.
    for (int32_t by = 0; by + 16 <= a.Height(); by += 16)
        for (int32_t bx = 0; bx + 16 <= a.Width(); bx += 16) {
            int ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
            for (int32_t y = by; y < by + 16; ++y)
                for (int32_t x = bx; x < bx + 16; ++x) {
                    const TRGB p = a.GetPixel(x, y), q = b.GetPixel(x, y);
                    ca[0] += p.r, ca[1] += p.g, ca[2] += p.b;
                    cb[0] += q.r, cb[1] += q.g, cb[2] += q.b;
                }
            // Sums are compared, not pixels, so fine noise cancels out within a block: sums of
            // 25600 and 12800 are means of 100 and 50 and add 50.
            for (int k = 0; k < 3; ++k) sum += std::abs(ca[k] - cb[k]) / 256.0;
            ++blocks;
        }
    return blocks ? sum / (3.0 * blocks) : 0.0;
}

// The orientation that undoes ApplyExifOrientation(o): the quarter turns swap, the rest undo themselves.
int inverseOrientation(int o) {
    // 6 and 8 are quarter turns in opposite directions; 5 and 7 also swap the sides but are
    // mirrorings, which undo themselves.
    return o == 6 ? 8 : o == 8 ? 6 : o;
}

// Camera texts are stored padded with blanks or zeros, which exiftool drops.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

TEST(ExifSuite, EveryJpegAgainstExiftool) {
    ZV_REQUIRE_EXIF_SUITE();
    ZV_REQUIRE_TOOL("exiftool");
    InitPictorIO();
    std::vector<std::string> files;
    for (const char* sub : {"/jpg", "/jpg/exif-org", "/jpg/gps", "/jpg/orientation", "/jpg/invalid"}) {
        auto f = listFiles(exifDir() + sub, ".jpg");
        files.insert(files.end(), f.begin(), f.end());
    }
    ASSERT_FALSE(files.empty());
    const bool haveJpeg = test::JpegReaderWorks();
    for (const std::string& f : files) {
        const auto app1 = test::FirstApp1(test::ReadFile(f));
        // A fresh record per file keeps one file's values from passing for the next one's.
        TIOParamsVals p(nullptr);
        const bool isExif = LoadExifFromJpegApp1(app1.data(), int64_t(app1.size()), p);
        // Limited to the EXIF group, so an XMP tag of the same name is not taken for an EXIF one.
        const test::ExifToolJson x(f, {"-EXIF:all"});
        const bool exiftoolSees = x.Has("ExifByteOrder") || x.Has("Make") || x.Has("Orientation");
        if (f.find("/invalid/") != std::string::npos) {
            EXPECT_FALSE(isExif) << f;  // XMP in APP1 is not EXIF
            continue;
        }
        EXPECT_EQ(isExif, exiftoolSees) << f;
        if (!isExif) continue;
        // Each field is compared only where exiftool reports it, as cameras write different sets
        // of tags.
        if (x.Has("Make")) {
            EXPECT_EQ(trimmed(p.ExifMake), x.Raw("Make")) << f;
        }
        if (x.Has("Model")) {
            EXPECT_EQ(trimmed(p.ExifModel), x.Raw("Model")) << f;
        }
        if (x.Has("Orientation")) {
            EXPECT_EQ(p.ExifOrientation, int32_t(x.Num("Orientation"))) << f;
        }
        // ModifyDate is exiftool's name for the EXIF tag DateTime.
        if (x.Has("ModifyDate")) {
            EXPECT_EQ(trimmed(p.ExifDateTime), x.Raw("ModifyDate")) << f;
        }
        if (x.Has("DateTimeOriginal")) {
            EXPECT_EQ(trimmed(p.ExifDateTimeOriginal), x.Raw("DateTimeOriginal")) << f;
        }
        if (x.Has("ExposureTime")) {
            EXPECT_NEAR(p.ExifExposureTime, x.Num("ExposureTime"), 1e-6) << f;
        }
        if (x.Has("FNumber")) {
            EXPECT_NEAR(p.ExifFNumber, x.Num("FNumber"), 1e-6) << f;
        }
        if (x.Has("FocalLength")) {
            EXPECT_NEAR(p.ExifFocalLength, x.Num("FocalLength"), 1e-6) << f;
        }
        if (x.Has("ISO")) {
            EXPECT_EQ(p.GetExifIsoSpeedRatings(0), int32_t(x.Num("ISO"))) << f;
        }
        if (x.Has("GPSLatitude")) {
            // Degrees, minutes and seconds become one number: 51, 30, 36 give 51 + 0.5 + 0.01 =
            // 51.51. The hemisphere plays no part in it.
            const double lat = p.GpsLatitude[0] + p.GpsLatitude[1] / 60 + p.GpsLatitude[2] / 3600;
            EXPECT_NEAR(lat, x.Num("GPSLatitude"), 1e-6) << f;
        }
        // A thumbnail that exiftool finds is decoded (JPEG ones need the JPEG reader).
        const bool jpegThumb = x.Has("ThumbnailLength") && x.Num("ThumbnailLength") > 0;
        // An uncompressed thumbnail is stored as TIFF strips, so strip offsets without a JPEG
        // length mark one; it needs no JPEG reader.
        const bool tiffThumb = x.Has("StripOffsets") && !jpegThumb;
        if ((jpegThumb && haveJpeg) || tiffThumb) {
            ASSERT_TRUE(p.ExifThumbnail) << f;
            EXPECT_FALSE(p.ExifThumbnail->Empty()) << f;
        }
    }
}

TEST(ExifSuite, OrientationSamplesOpenUpright) {
    ZV_REQUIRE_EXIF_SUITE();
    InitPictorIO();
    if (!test::JpegReaderWorks()) GTEST_SKIP() << "the JPEG reader is not built yet";
    for (const char* kind : {"landscape", "portrait"}) {
        TPXBitmap ref;
        TIOParamsVals rp(nullptr);
        const std::string dir = exifDir() + "/jpg/orientation/";
        ASSERT_TRUE(decodeUpright(dir + kind + "_1.jpg", ref, rp));
        for (int o = 1; o <= 8; ++o) {
            const std::string f = dir + kind + "_" + std::to_string(o) + ".jpg";
            TPXBitmap b;
            TIOParamsVals p(nullptr);
            ASSERT_TRUE(decodeUpright(f, b, p)) << f;
            EXPECT_EQ(p.ExifOrientation, o) << f;
            ASSERT_EQ(b.Width(), ref.Width()) << f;
            ASSERT_EQ(b.Height(), ref.Height()) << f;
            // The samples show the same scene with the digit of their orientation drawn in, stored
            // turned. Of the eight ways to turn the stored picture, the one the tag names must come
            // closest to the upright reference (compared on 16 x 16 block means).
            TPXBitmap stored;
            ASSERT_TRUE(decodeUpright(f, stored, p));
            // decodeUpright has already turned the picture, so the inverse brings back the stored
            // one: for o = 6 it applied 6, and 8 undoes that. Without this step the closest turn
            // would be 1 for every sample.
            ApplyExifOrientation(stored, inverseOrientation(o));
            // 0 is no orientation, so the check after the loop fails if no candidate had the right
            // size.
            int best = 0;
            double bestDiff = 1e9;
            for (int t = 1; t <= 8; ++t) {
                TPXBitmap c;
                c.Assign(stored);
                ApplyExifOrientation(c, t);
                // Four of the eight turns swap the sides, making 450 x 600 of a 600 x 450 picture.
                // Those of the wrong shape cannot be the answer, and blockDifference needs equal
                // sizes.
                if (c.Width() != ref.Width() || c.Height() != ref.Height()) continue;
                const double diff = blockDifference(c, ref);
                if (diff < bestDiff) {
                    bestDiff = diff;
                    best = t;
                }
            }
            EXPECT_EQ(best, o) << f;
        }
    }
}

TEST(ExifSuite, SampleTiffsAgainstTiff2rgba) {
    ZV_REQUIRE_EXIF_SUITE();
    ZV_REQUIRE_TOOL("tiff2rgba");
    test::TempDir tmp;
    const auto files = listFiles(exifDir() + "/tiff", ".tiff");
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) {
        auto d = test::DecodeTiffFile(f);
        EXPECT_FALSE(d->aborted) << f;
        test::Rgba want;
        ASSERT_TRUE(test::Tiff2Rgba(f, tmp.file("o.tif"), want)) << f;
        // These files store associated (premultiplied) alpha: their colours are compared as stored.
        const test::Diff diff = test::CompareRgba(*d, want, false);
        EXPECT_LE(diff.maxDiff, 1) << f << " at " << diff.x << "," << diff.y;
    }
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

TEST(ExifSuite, QuarterTurnSamplesLoadUprightThroughTheEngine) {
    ZV_REQUIRE_EXIF_SUITE();
    if (!test::JpegReaderWorks()) GTEST_SKIP() << "the JPEG reader is not built yet";
    // Only the quarter turns are tried, since they swap width and height: the size alone then
    // tells whether the load turned the picture.
    for (int o : {6, 8}) {
        for (const char* kind : {"landscape", "portrait"}) {
            const std::string f = exifDir() + "/jpg/orientation/" + kind + "_" + std::to_string(o) + ".jpg";
            TPictorIO io;
            // Has to be set before the load, which is where the turn takes place.
            io.Params.AutoOrientation = true;
            io.LoadFromFile(f);
            ASSERT_FALSE(io.Aborting) << f;
            ASSERT_TRUE(io.PXBitmap()) << f;
            const bool landscape = kind[0] == 'l';
            EXPECT_EQ(io.PXBitmap()->Width(), landscape ? 600 : 450) << f;
            EXPECT_EQ(io.PXBitmap()->Height(), landscape ? 450 : 600) << f;
            // The parameters still give the orientation the file was stored with, not 1, although
            // the picture is now upright.
            EXPECT_EQ(io.Params.ExifOrientation, o) << f;
        }
    }
}

}  // namespace
}  // namespace zv
