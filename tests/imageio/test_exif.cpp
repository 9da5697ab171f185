// EXIF block reading and orientation: exiftool-tagged JPEGs against exiftool's own reading,
// orientation against ImageMagick's -auto-orient, payloads that are not EXIF, the maker-note copy
// and the TIFF header scan.

#include <gtest/gtest.h>

#include <cmath>

#include "imageio/exifblock.h"
#include "imageio/ioparams.h"
#include "imageio/tiffilt.h"
#include "platform/pictor/pximageproc.h"
#include "test_exif_support.h"
#include "test_tiff_build.h"
#include "test_tiff_support.h"
#include "testutil.h"

namespace zv {
namespace {

using test::RunTool;
using test::TempDir;

// A w x h picture of distinct colours, as binary PPM.
std::string ppm(int32_t w, int32_t h, int32_t block) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Blocks are numbered row by row. At 48 x 32 with block 16 there are three to a row,
            // so pixel (20, 17) lies in block 1 * 3 + 1 = 4.
            const int32_t i = (y / block) * (w / block) + x / block;
            // Both pictures built here have six blocks, and the formulas fit a byte for those:
            // block 5 gives 220, 70 and 485 % 256 = 229. From block 6 on the red value 260 would
            // wrap.
            s.push_back(char(40 * i + 20));
            s.push_back(char(255 - 37 * i));
            s.push_back(char((i * 97) % 256));
        }
    return s;
}

// ImageMagick both tags the file and turns it upright, so the expected pixels come from a second
// implementation and not from a table in the test.
TEST(Exif, OrientationOfATiffAgainstAutoOrient) {
    ZV_REQUIRE_TOOL("convert");
    TempDir dir;
    // Three by two pixels of different colours: the unequal sides expose a missing swap of width
    // and height, and each pixel can be told from the others.
    test::WriteFile(dir.file("src.ppm"), ppm(3, 2, 1));
    // The names are indexed by the orientation value itself, so slot 0 is a filler and the loop
    // starts at 1.
    const char* names[] = {"",        "TopLeft",  "TopRight",    "BottomRight", "BottomLeft",
                           "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    for (int o = 1; o <= 8; ++o) {
        const std::string tif = dir.file("o" + std::to_string(o) + ".tif");
        const std::string ref = dir.file("o" + std::to_string(o) + ".ppm");
        // -orient only writes the tag and leaves the stored pixels as they are; the -auto-orient
        // call after it is what moves them for the reference.
        ASSERT_EQ(RunTool({"convert", dir.file("src.ppm"), "-orient", names[o], "-compress", "none", tif}), 0);
        ASSERT_EQ(RunTool({"convert", tif, "-auto-orient", ref}), 0);
        TBitmap want;
        ASSERT_TRUE(test::ReadPnm(ref, want));
        auto d = test::DecodeTiffFile(tif, [](TIOParamsVals& p) { p.TiffAdjustOrientation = true; });
        // Turning the pixels does not reset the fields: both still report the value the file was
        // tagged with.
        EXPECT_EQ(d->params->TiffOrientation, o);
        EXPECT_EQ(d->params->ExifOrientation, o);
        // The sizes are asserted because the loop below indexes both bitmaps by the reference
        // size. For orientations 5 to 8 that is 2 x 3.
        ASSERT_EQ(d->bitmap.Width(), want.Width()) << o;
        ASSERT_EQ(d->bitmap.Height(), want.Height()) << o;
        for (int32_t y = 0; y < want.Height(); ++y)
            for (int32_t x = 0; x < want.Width(); ++x) {
                const uint8_t* px = want.ScanLine(y) + x * 4;  // BGRA
                const TRGB c = d->bitmap.GetPixel(x, y);
                // Blue alone already identifies the pixel, as the six values are 0, 97, 194, 35,
                // 132 and 229. Red, from 20 to 220 in steps of 40, confirms it and shows up
                // swapped channels.
                EXPECT_EQ(c.b, px[0]) << "orientation " << o << " at " << x << "," << y;
                EXPECT_EQ(c.r, px[2]) << "orientation " << o << " at " << x << "," << y;
            }
    }
}

TEST(Exif, JpegApp1AgainstExiftool) {
    ZV_REQUIRE_TOOL("convert");
    ZV_REQUIRE_TOOL("exiftool");
    TempDir dir;
    test::WriteFile(dir.file("src.ppm"), ppm(48, 32, 16));
    ASSERT_EQ(RunTool({"convert", dir.file("src.ppm"), "-quality", "95", dir.file("a.jpg")}), 0);
    ASSERT_EQ(RunTool({"convert", "-size", "16x12", "xc:rgb(200,30,40)", dir.file("thumb.jpg")}), 0);
    // "#=" hands exiftool the raw number in place of the printed name, and "<=" takes the value
    // from a file, here the thumbnail's JPEG bytes.
    ASSERT_EQ(RunTool({"exiftool",
                       "-q",
                       "-overwrite_original",
                       "-Orientation#=6",
                       "-Make=TestMaker",
                       "-Model=Model X",
                       "-DateTimeOriginal=2024:05:06 07:08:09",
                       "-ModifyDate=2024:05:06 07:08:10",
                       "-ExposureTime=0.004",
                       "-FNumber=2.8",
                       "-ISO=400",
                       "-FocalLength=35",
                       "-ExposureProgram#=3",
                       "-Flash#=16",
                       "-XResolution=300",
                       "-YResolution=300",
                       "-ResolutionUnit=inches",
                       "-UserComment=Hello there",
                       "-XPTitle=Title text",
                       "-GPSLatitude=43.5",
                       "-GPSLatitudeRef=N",
                       "-GPSLongitude=11.25",
                       "-GPSLongitudeRef=W",
                       "-GPSAltitude=120.5",
                       "-GPSAltitudeRef#=0",
                       "-GPSDestLatitudeRef=S",
                       "-GPSDestLongitudeRef=E",
                       "-GPSVersionID=2.2.0.0",
                       "-GPSMapDatum=WGS-84",
                       "-ExposureMode#=1",
                       "-ThumbnailImage<=" + dir.file("thumb.jpg"),
                       dir.file("a.jpg")}),
              0);
    const auto app1 = test::FirstApp1(test::ReadFile(dir.file("a.jpg")));
    // Six bytes of "Exif" signature and eight of TIFF header make 14, so a payload with any
    // directory in it must be longer.
    ASSERT_GT(app1.size(), 14u);
    InitPictorIO();
    TIOParamsVals p(nullptr);
    ASSERT_TRUE(LoadExifFromJpegApp1(app1.data(), int64_t(app1.size()), p));
    // -EXIF:all keeps out exiftool's composite GPS values, which carry a sign. West would come out
    // as -11.25 there, while the stored parts compared below are unsigned.
    const test::ExifToolJson x(dir.file("a.jpg"), {"-EXIF:all"});
    EXPECT_TRUE(p.HasExif);
    EXPECT_EQ(p.ExifOrientation, int32_t(x.Num("Orientation")));
    // The one orientation tag fills both fields, as it does for a TIFF file.
    EXPECT_EQ(p.TiffOrientation, 6);
    EXPECT_EQ(p.ExifMake, x.Raw("Make"));
    EXPECT_EQ(p.ExifModel, x.Raw("Model"));
    EXPECT_EQ(p.ExifDateTime, x.Raw("ModifyDate"));
    EXPECT_EQ(p.ExifDateTimeOriginal, x.Raw("DateTimeOriginal"));
    EXPECT_NEAR(p.ExifExposureTime, x.Num("ExposureTime"), 1e-9);
    EXPECT_NEAR(p.ExifFNumber, x.Num("FNumber"), 1e-9);
    EXPECT_EQ(p.GetExifIsoSpeedRatings(0), int32_t(x.Num("ISO")));
    EXPECT_NEAR(p.ExifFocalLength, x.Num("FocalLength"), 1e-9);
    EXPECT_EQ(p.ExifExposureProgram, int32_t(x.Num("ExposureProgram")));
    EXPECT_EQ(p.ExifFlash, int32_t(x.Num("Flash")));
    EXPECT_EQ(p.ExifExposureMode, 1);
    EXPECT_EQ(p.ExifWhiteBalance, -1);  // absent: the cleared value stays
    EXPECT_EQ(p.DpiX, 300);
    EXPECT_EQ(p.ExifUserComment, x.Raw("UserComment"));
    // The length 8 is needed because the literal contains NULs; without it the string would end
    // after "ASCII". The code is kept apart from the comment's text, which the line before
    // compares.
    EXPECT_EQ(p.ExifUserCommentCode, std::string("ASCII\0\0\0", 8));
    // Only the ten characters of the title are compared, which leaves open whether a terminator
    // follows them.
    EXPECT_EQ(p.ExifXPTitle.substr(0, 10), u"Title text");
    EXPECT_EQ(p.GpsLatitudeRef, std::string("N\0", 2));  // inline texts keep their NUL
    EXPECT_EQ(p.GpsLongitudeRef, std::string("W\0", 2));
    EXPECT_EQ(p.GpsDestLatitudeRef, std::string("S\0", 2));
    EXPECT_EQ(p.GpsDestLongitudeRef, std::string("E\0", 2));
    // The three parts are degrees, minutes and seconds: 43.5 is 43 + 30 / 60 + 0 / 3600. The
    // tolerance covers rounding in the stored rationals.
    EXPECT_NEAR(p.GpsLatitude[0] + p.GpsLatitude[1] / 60 + p.GpsLatitude[2] / 3600, x.Num("GPSLatitude"), 1e-6);
    EXPECT_NEAR(p.GpsLongitude[0] + p.GpsLongitude[1] / 60 + p.GpsLongitude[2] / 3600, x.Num("GPSLongitude"), 1e-6);
    EXPECT_NEAR(p.GpsAltitude, x.Num("GPSAltitude"), 1e-9);
    EXPECT_EQ(p.GpsAltitudeRef, "0");
    EXPECT_EQ(p.GpsVersionID, "2.2.0.0");
    EXPECT_EQ(p.GpsMapDatum, x.Raw("GPSMapDatum"));
    // The 16 x 12 thumbnail is turned upright by orientation 6.
    if (test::JpegReaderWorks()) {
        ASSERT_TRUE(p.ExifThumbnail);
        EXPECT_EQ(p.ExifThumbnail->Width(), 12);
        EXPECT_EQ(p.ExifThumbnail->Height(), 16);
        // The thumbnail has a single colour, so one pixel stands for the rest; the margin of 6
        // allows for JPEG loss.
        const TRGB c = p.ExifThumbnail->GetPixel(5, 5);
        EXPECT_NEAR(c.r, 200, 6);
        EXPECT_NEAR(c.g, 30, 6);
    }
}

TEST(Exif, PayloadsThatAreNotExifLeaveTheRecordAlone) {
    // One record goes through all the refused payloads, so the checks of ExifMake and HasExif
    // after them cover each refusal at once.
    TIOParamsVals p(nullptr);
    p.ExifMake = "kept";
    const std::string xmp = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
    EXPECT_FALSE(LoadExifFromJpegApp1(reinterpret_cast<const uint8_t*>(xmp.data()), int64_t(xmp.size()), p));
    // The signature is right, but only four of the eight TIFF header bytes follow: the offset of
    // the first directory is absent.
    const uint8_t shortExif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    EXPECT_FALSE(LoadExifFromJpegApp1(shortExif, sizeof shortExif, p));
    // Here the TIFF header is complete and the fifth byte is wrong, so the refusal can only come
    // from the signature.
    const uint8_t noNul[] = {'E', 'x', 'i', 'f', 'X', 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    EXPECT_FALSE(LoadExifFromJpegApp1(noNul, sizeof noNul, p));
    // The marker test needs five bytes, "Exif" and its NUL. The same buffer fails with length 4
    // and passes with 5.
    EXPECT_FALSE(IsExifMarker(shortExif, 4));
    EXPECT_TRUE(IsExifMarker(shortExif, 5));
    EXPECT_EQ(p.ExifMake, "kept");
    EXPECT_FALSE(p.HasExif);
    // A recognised block whose TIFF structure is garbage still counts as EXIF and fills nothing.
    std::vector<uint8_t> junk = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3};
    // The header is well formed, but its first directory offset is 0xFFFFFFF0 in a TIFF part of 11
    // bytes. Read as a signed 32-bit number it would be -16, so a plain upper bound check would
    // not catch it.
    EXPECT_TRUE(LoadExifFromJpegApp1(junk.data(), int64_t(junk.size()), p));
    EXPECT_TRUE(p.HasExif);
}

TEST(Exif, ApplyExifOrientationMovesTheRightPixelToTheTopLeft) {
    // Pixel (x, y) of a 3 x 2 picture holds 10 * (y * 3 + x).
    auto make = [](TPXBitmap& b) {
        b.Allocate(3, 2, px24RGB, kDefaultDecodeLimits);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) b.SetPixel(x, y, TRGB{uint8_t(10 * (y * 3 + x)), 0, 0});
    };
    // Which source pixel lands at the top left, and the turned size.
    const struct {
        // The corner and the size together tell the eight orientations apart. The values 9 and 0
        // lie outside the range 1 to 8 and must leave the picture as it is, like 1.
        int orientation, srcX, srcY, w, h;
    } cases[] = {{1, 0, 0, 3, 2}, {2, 2, 0, 3, 2}, {3, 2, 1, 3, 2}, {4, 0, 1, 3, 2}, {5, 0, 0, 2, 3},
                 {6, 0, 1, 2, 3}, {7, 2, 1, 2, 3}, {8, 2, 0, 2, 3}, {9, 0, 0, 3, 2}, {0, 0, 0, 3, 2}};
    for (const auto& c : cases) {
        TPXBitmap b;
        // The bitmap is turned in place, so each case needs a fresh one.
        make(b);
        ApplyExifOrientation(b, c.orientation);
        EXPECT_EQ(b.Width(), c.w) << c.orientation;
        EXPECT_EQ(b.Height(), c.h) << c.orientation;
        // For orientation 6 the source pixel is (0, 1), so the corner must hold 10 * (1 * 3 + 0) =
        // 30.
        EXPECT_EQ(b.GetPixel(0, 0).b, 10 * (c.srcY * 3 + c.srcX)) << c.orientation;
    }
}

TEST(Exif, FindTiffHeaderScansOnlyWholeHeaders) {
    // The filler byte is neither 'I' nor 'M', so no header can begin before position 100.
    std::vector<uint8_t> data(100, 0x55);
    const uint8_t head[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    data.insert(data.end(), head, head + 8);
    data.resize(200, 0);
    TBytesStream s(data.data(), int64_t(data.size()));
    EXPECT_EQ(FindTiffHeader(s), 100);
    // The scan puts the stream back where it was, so a caller can go on from its own position.
    EXPECT_EQ(s.GetPosition(), 0);
    // A header cut by the end of the stream is not one; the scan never reads past the data.
    std::vector<uint8_t> cut(head, head + 7);
    TBytesStream c(cut.data(), int64_t(cut.size()));
    EXPECT_EQ(FindTiffHeader(c), -1);
    // "MM" with the ORF version and a first offset beyond the stream is refused.
    const uint8_t mm[] = {'M', 'M', 0x4F, 0x52, 0xFF, 0, 0, 0, 'M', 'M', 0x4F, 0x52, 0, 0, 0, 8};
    TBytesStream m(mm, sizeof mm);
    // The refused candidate at 0 does not end the scan: the next one, at 8 with a first offset of
    // 8, is still found.
    EXPECT_EQ(FindTiffHeader(m), 8);
}

TEST(Exif, MakerNoteIsCopiedAsALittleEndianDirectory) {
    // The source is built in both byte orders, yet the checks on the copied bytes are the same for
    // both: the copy must not depend on the file's order.
    for (bool le : {true, false}) {
        test::TiffBuilder b(le);
        // The maker note: an IFD of three entries, one of them an 8-byte rational out of line.
        const uint32_t dataAt = b.AddBlob(b.enc32({7, 2}));
        std::vector<uint8_t> note;
        // Each entry is added as two 16-bit values (tag, type) and two 32-bit ones (count, value
        // or offset), 12 bytes in all.
        auto add = [&](const std::vector<uint8_t>& v) { note.insert(note.end(), v.begin(), v.end()); };
        add(b.enc16({3}));
        add(b.enc16({1, 3}));
        add(b.enc32({1, 0}));  // tag 1 SHORT count 1 value 0 (skipped: value field 0)
        add(b.enc16({2, 5}));
        add(b.enc32({1, dataAt}));  // tag 2 RATIONAL at dataAt
        add(b.enc16({3, 4}));
        add(b.enc32({1, 99}));  // tag 3 LONG 99
        const uint32_t noteAt = b.AddBlob(note);
        // The directories are built from the inside out, because each one stores the offset of
        // what it points to: the rational, the note, the EXIF directory, then the first directory.
        const uint32_t exif = b.AddDirectory({{37500, 7, uint32_t(note.size()), b.enc32({noteAt})}});
        const uint32_t ifd0 = b.AddDirectory({b.Short(256, {1}), b.Short(257, {1}), b.Long(34665, {exif})});
        b.SetFirst(ifd0);
        test::DecodedTiff d;
        d.params->TiffImageIndex = 0;
        test::DecodeTiffBytes(d, b.Bytes(), {}, true);
        const auto& copy = d.params->ExifMakerNote.Data.Bytes();
        // 38 is the table as declared, 2 + 3 * 12 bytes, although one entry is skipped and its
        // slot not used; the 8 bytes of the rational follow it.
        ASSERT_EQ(copy.size(), 38u + 8u) << le;
        EXPECT_EQ(copy[0], 3);
        EXPECT_EQ(copy[1], 0);
        // Slot 0: the rational, relocated to 38; slot 1: the LONG with its value in LE order.
        EXPECT_EQ(copy[2], 2);
        // Slot 0 starts at 2, with its type at 4 and its value at 10. Slot 1 starts 12 bytes
        // later, which puts its tag at 14 and its value at 22.
        EXPECT_EQ(copy[4], 5);
        EXPECT_EQ(copy[10], 38);
        EXPECT_EQ(copy[14], 3);
        EXPECT_EQ(copy[22], 99);
        EXPECT_EQ(copy[38], 7);  // numerator 7, little-endian
        EXPECT_EQ(copy[42], 2);
        // The handler lists the copied directory and its values read back through the getters.
        TPXTagsHandler& handler = d.params->ExifMakerNote;
        // The count is the declared one, so it includes the slot left over by the skipped entry.
        EXPECT_EQ(handler.EntryCount(), 3);
        TTIFFDirReader nr = handler.Reader();
        EXPECT_DOUBLE_EQ(TiffGetTagRational(nr, 2), 3.5);
        EXPECT_EQ(TiffGetTagInt(nr, 3, 0), 99);
        // A declared entry count above 256 is not copied.
        test::TiffBuilder big(le);
        std::vector<uint8_t> hugeNote = big.enc16({257});
        // The 257 entries are present in full, as zeros, so the note is refused for its count and
        // not for being cut short.
        hugeNote.resize(2 + 257 * 12, 0);
        const uint32_t hn = big.AddBlob(hugeNote);
        const uint32_t ex2 = big.AddDirectory({{37500, 7, uint32_t(hugeNote.size()), big.enc32({hn})}});
        big.SetFirst(big.AddDirectory({b.Short(256, {1}), b.Short(257, {1}), big.Long(34665, {ex2})}));
        test::DecodedTiff d2;
        test::DecodeTiffBytes(d2, big.Bytes(), {}, true);
        EXPECT_EQ(d2.params->ExifMakerNote.Data.GetSize(), 0);
    }
}

}  // namespace
}  // namespace zv
