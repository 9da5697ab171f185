// The parameter record: defaults, the per-load Reset, ClearExif and the setters that fan out.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "imageio/ioparams.h"
#include "imageio/pictorio.h"
#include "platform/graphics/bitmap.h"

namespace zv {
namespace {

// The length comes from payload.size(), so zero bytes inside the payload reach the marker list; a
// C-string length would cut an EXIF payload after "Exif".
void addMarker(TIOParamsVals& p, uint8_t type, const std::string& payload) {
    p.JpegMarkerList.AddMarker(type, payload.data(), int32_t(payload.size()));
}

// The explicit length 6 keeps the two zero bytes that belong to the EXIF identifier. With the
// three bytes of "II*" the payload is 9 bytes long, and the length check in the ClearExif test
// builds on that.
const std::string kExif = std::string("Exif\0\0", 6) + "II*";

// Puts a value other than the default into every field the tables below check.
void dirty(TIOParamsVals& p) {
    p.BitsPerSample = 16;
    p.SamplesPerPixel = 1;
    p.FileName = "x";
    p.FileType = 7;
    p.IsNativePixelFormat = true;
    const TRGB map[2] = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
    p.SetColorMap(map, 2);
    // Moves the per-format indexes along with ImageIndex, which is why the Reset test can look for
    // 4 in GifImageIndex.
    p.SetImageIndex(4);
    p.SetImageCount(9);
    p.SetUseExifThumbnail(true);
    p.GifVersion = "GIF87a";
    p.GifDisposal = 1;
    p.GifComments.Add("c");
    p.TiffCompression = 5;
    p.TiffSubIndex = 3;
    p.TiffDocumentName = "d";
    // Also sets ExifOrientation, so both orientation fields leave their defaults here.
    p.SetTiffOrientation(8);
    p.TiffByteOrder = false;
    p.JpegScale = 4;
    p.JpegQuality = 10;
    p.JpegScaleUsed = 8;
    p.AutoOrientation = true;
    p.BmpVersion = 4;
    p.PcxVersion = 0;
    p.IcoSizes[0] = {16, 16};
    p.IcoBitCount[1] = 32;
    p.PngTexts.Add("t");
    p.PsdReplaceLayers = false;
    p.TgaGamma = 1.0;
    p.TgaAuthor = "a";
    p.ExifMake = "m";
    p.GpsLatitude[1] = 5;
    p.ExifContrast = 2;
    p.HasExif = true;
    p.XmpInfo = "<x/>";
    p.IptcInfo.AddRecord(2, 5, 1, "t");
    p.PxmComments.Add("p");
    // This getter and the next are called for the objects they leave behind in the record, so that
    // the nullptr checks after a reset have something to clear.
    p.GetEmbeddedICCProfile();
    p.GetImagingAnnot();
    addMarker(p, 225, kExif);
    p.JpegWarningTotal = 3;
}

// Works by contrast: dirty moves fields off their defaults first, so one that ResetToDefaults
// forgets shows its dirty value. A check on a field that dirty skips cannot tell a restored value
// from one that never changed, so a new field needs a line in both places.
TEST(IOParams, ResetToDefaultsRestoresEveryGroup) {
    TIOParamsVals p;
    dirty(p);
    p.ResetToDefaults();
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.FileName, "");
    EXPECT_EQ(p.FileType, 0);
    EXPECT_FALSE(p.IsNativePixelFormat);
    EXPECT_EQ(p.ColorMapCount, 0);
    EXPECT_TRUE(p.ColorMap.empty());
    for (int32_t v : {p.ImageIndex, p.TiffImageIndex, p.DcxImageIndex, p.GifImageIndex, p.IcoImageIndex,
                      p.CurImageIndex, p.ImageCount})
        EXPECT_EQ(v, 0);
    EXPECT_FALSE(p.GetThumbnail);
    EXPECT_FALSE(p.UseExifThumbnail);
    EXPECT_EQ(p.GifVersion, "GIF89a");
    EXPECT_EQ(p.GifDisposal, 2);
    EXPECT_EQ(p.GifComments.Count(), 0);
    EXPECT_EQ(p.TiffCompression, 0);
    EXPECT_EQ(p.TiffSubIndex, -1);
    EXPECT_EQ(p.TiffPageNumber, -1);
    EXPECT_EQ(p.TiffDocumentName, "");
    EXPECT_EQ(p.TiffOrientation, 1);
    EXPECT_EQ(p.ExifOrientation, 0);  // ClearExif runs after SetTiffOrientation(1)
    EXPECT_TRUE(p.TiffByteOrder);
    EXPECT_EQ(p.TiffJpegQuality, 80);
    EXPECT_EQ(p.JpegScale, 1);
    EXPECT_EQ(p.JpegQuality, 80);
    EXPECT_EQ(p.JpegScaleUsed, 1);
    EXPECT_FALSE(p.AutoOrientation);
    EXPECT_EQ(p.JpegMarkerList.GetCount(), 0);
    EXPECT_EQ(p.JpegWarningTotal, 3);  // the JPEG reader clears it itself
    EXPECT_EQ(p.BmpVersion, 1);
    EXPECT_EQ(p.PcxVersion, 5);
    EXPECT_EQ(p.PcxCompression, 1);
    EXPECT_EQ(p.IcoBackground, CreateRGB(255, 255, 255));
    EXPECT_EQ(p.IcoSizes[0], (std::array<int32_t, 2>{64, 64}));
    EXPECT_EQ(p.IcoBitCount[0], 8);
    // The second slot held 32, so 0 here shows that the reset goes past the first entry of the
    // array.
    EXPECT_EQ(p.IcoBitCount[1], 0);
    EXPECT_EQ(p.PngTexts.Count(), 0);
    EXPECT_TRUE(p.PsdReplaceLayers);
    EXPECT_DOUBLE_EQ(p.TgaGamma, 2.2);
    EXPECT_DOUBLE_EQ(p.TgaAspectRatio, 1.0);
    EXPECT_TRUE(p.TgaCompressed);
    EXPECT_EQ(p.TgaAuthor, "");
    EXPECT_EQ(p.ExifMake, "");
    EXPECT_EQ(p.GpsLatitude[1], 0.0);
    // The default is -1 because 0 is itself a valid EXIF contrast value (normal) and could not
    // stand for an unset field.
    EXPECT_EQ(p.ExifContrast, -1);
    EXPECT_DOUBLE_EQ(p.ExifDigitalZoomRatio, -1.0);
    EXPECT_FALSE(p.HasExif);
    EXPECT_EQ(p.XmpInfo, "");
    EXPECT_EQ(p.IptcInfo.GetCount(), 0);
    EXPECT_EQ(p.PxmComments.Count(), 0);
    EXPECT_EQ(p.InputICCProfile, nullptr);
    EXPECT_EQ(p.ImagingAnnot, nullptr);
    // Today's date as days since 1899-12-30: within a day of the clock.
    const double now = double(std::time(nullptr)) / 86400.0 + 25569.0;
    // The clock value carries the time of day as its fraction, and 25569 is the day number of
    // 1970-01-01. At noon UTC the clock gives N.5 against a TgaDate of N, a difference the
    // tolerance of 1.0 absorbs.
    EXPECT_NEAR(p.TgaDate, now, 1.0);
    // The cast drops any fraction, so the two sides agree only for a date without a time of day.
    EXPECT_EQ(p.TgaDate, double(int64_t(p.TgaDate)));
}

// A record on its own starts with 0 for size and resolution, one owned by a TPictorIO starts with
// 300 dpi, and one whose owner has a bitmap attached takes over that bitmap's size on a reset.
TEST(IOParams, SizeAndResolutionDependOnTheOwner) {
    TIOParamsVals lone;
    EXPECT_EQ(lone.Width, 0);
    EXPECT_EQ(lone.DpiX, 0);
    EXPECT_EQ(lone.DpiY, 0);
    TPictorIO io;  // an owner without an attached bitmap
    EXPECT_EQ(io.Params.DpiX, 300);
    EXPECT_EQ(io.Params.DpiY, 300);
    EXPECT_EQ(io.Params.Width, 0);
    TBitmap target(7, 5);
    io.SetAttachedTImage(&target);
    // Called after the attachment, so that the defaults are worked out with the 7 x 5 bitmap in
    // place.
    io.Params.ResetToDefaults();
    EXPECT_EQ(io.Params.Width, 7);
    EXPECT_EQ(io.Params.Height, 5);
}

// Draws the line between what describes the last picture, which Reset clears, and what the caller
// chose, which it keeps: scale, orientation and thumbnail options, compression, image index, file
// type, colour map and size.
TEST(IOParams, ResetClearsMetadataAndKeepsOptions) {
    TIOParamsVals p;
    dirty(p);
    // The size has to survive Reset because the JPEG reader, when JpegScale is 0, takes Width and
    // Height as the wanted size.
    p.Width = 640;
    p.Height = 480;
    p.Reset();
    EXPECT_EQ(p.JpegScale, 4);
    EXPECT_EQ(p.Width, 640);
    EXPECT_EQ(p.Height, 480);
    EXPECT_TRUE(p.AutoOrientation);
    EXPECT_TRUE(p.UseExifThumbnail);
    EXPECT_EQ(p.TiffCompression, 5);
    EXPECT_EQ(p.GifImageIndex, 4);
    EXPECT_EQ(p.FileType, 7);
    EXPECT_EQ(p.ColorMapCount, 2);
    EXPECT_EQ(p.ExifMake, "");
    EXPECT_EQ(p.GpsLatitude[1], 0.0);
    EXPECT_EQ(p.IptcInfo.GetCount(), 0);
    EXPECT_EQ(p.XmpInfo, "");
    EXPECT_EQ(p.InputICCProfile, nullptr);
    EXPECT_EQ(p.ImagingAnnot, nullptr);
    EXPECT_EQ(p.JpegMarkerList.GetCount(), 0);
    EXPECT_EQ(p.GifComments.Count(), 0);
    EXPECT_EQ(p.PngTexts.Count(), 0);
    EXPECT_EQ(p.PxmComments.Count(), 0);
    EXPECT_EQ(p.TiffDocumentName, "");
    EXPECT_EQ(p.TgaAuthor, "");
}

// ClearExif needs both the APP1 type (225) and the full six-byte identifier to match, and removes
// one marker per call. Of the five markers added, those at index 2 and 3 qualify.
TEST(IOParams, ClearExifDropsOnlyTheFirstExifMarker) {
    TIOParamsVals p;
    addMarker(p, 225, "http://ns.adobe.com/xap/1.0/\0<x/>");
    addMarker(p, 224, kExif);  // APP0 with an EXIF-like payload stays
    addMarker(p, 225, kExif);
    addMarker(p, 225, kExif + "second");
    addMarker(p, 225, "Exif");  // too short for the identifier
    // Writes TiffOrientation as well. ClearExif then zeroes only the EXIF field, so the 6 stays
    // available in TiffOrientation.
    p.SetExifOrientation(6);
    EXPECT_EQ(p.TiffOrientation, 6);
    p.ExifThumbnail = std::make_unique<TPXBitmap>();
    p.ClearExif();
    EXPECT_EQ(p.ExifOrientation, 0);
    EXPECT_EQ(p.TiffOrientation, 6);
    EXPECT_EQ(p.ExifThumbnail, nullptr);
    ASSERT_EQ(p.JpegMarkerList.GetCount(), 4);
    EXPECT_EQ(p.JpegMarkerList.GetMarkerType(0), 225);
    EXPECT_EQ(p.JpegMarkerList.GetMarkerType(1), 224);
    // The marker with "second" has moved from index 3 to 2. Its length of 9 + 6 = 15 proves that
    // the earlier EXIF marker was the one removed.
    EXPECT_EQ(p.JpegMarkerList.GetMarkerLength(2), int32_t(kExif.size() + 6));
    // The second call takes the remaining EXIF marker, leaving 3. The third finds none and must
    // leave the XMP, APP0 and short "Exif" markers alone.
    p.ClearExif();
    EXPECT_EQ(p.JpegMarkerList.GetCount(), 3);
    p.ClearExif();
    EXPECT_EQ(p.JpegMarkerList.GetCount(), 3);
}

// One setter call has to keep several fields and the owning view in step. The record therefore
// comes from a view's own TPictorIO, so that the effect on the view can be read back.
TEST(IOParams, SettersFanOut) {
    TPictorView view;
    TPictorIO& io = GetPictorIO(view);
    TIOParamsVals& p = io.Params;
    // The whole-number resolution is truncated, 72.9 to 72, while the EXIF field keeps the exact
    // value.
    p.SetXResolution(72.9);
    EXPECT_EQ(p.DpiX, 72);
    EXPECT_DOUBLE_EQ(p.ExifXResolution, 72.9);
    EXPECT_EQ(view.DpiX(), 72);
    p.SetYResolution(1e12);  // a huge value from a file saturates instead of overflowing
    EXPECT_EQ(p.DpiY, 2147483647);
    // The link works in both directions: setting the whole-number field overwrites the EXIF
    // resolution too.
    p.SetDpiX(96);
    EXPECT_DOUBLE_EQ(p.ExifXResolution, 96.0);
    p.SetDpiX(0);  // the view ignores 0
    EXPECT_EQ(view.DpiX(), 96);
    p.SetImageIndex(2);
    for (int32_t v :
         {p.ImageIndex, p.TiffImageIndex, p.DcxImageIndex, p.GifImageIndex, p.IcoImageIndex, p.CurImageIndex})
        EXPECT_EQ(v, 2);
    p.SetImageCount(5);
    for (int32_t v : {p.ImageCount, p.TiffImageCount, p.GifImageCount}) EXPECT_EQ(v, 5);
    p.SetUseExifThumbnail(true);
    EXPECT_TRUE(p.GetThumbnail);
    p.SetTiffOrientation(3);
    EXPECT_EQ(p.ExifOrientation, 3);
    // The indexes here are the last elements of the TIFF and EXIF tags (2, 6, 3, 6 and 2 values),
    // so an array one element short would show up.
    p.SetWhitePoint(1, 0.5);
    p.SetPrimaryChromaticities(5, 0.25);
    p.SetYCbCrCoefficients(2, 0.125);
    p.SetReferenceBlackWhite(5, 255);
    p.SetExifIsoSpeedRatings(1, 400);
    EXPECT_EQ(p.GetWhitePoint(1), 0.5);
    EXPECT_EQ(p.GetPrimaryChromaticities(5), 0.25);
    EXPECT_EQ(p.GetYCbCrCoefficients(2), 0.125);
    EXPECT_EQ(p.GetReferenceBlackWhite(5), 255);
    EXPECT_EQ(p.GetExifIsoSpeedRatings(1), 400);
    TPXICC& icc = p.GetEmbeddedICCProfile();
    // The getter creates at most one profile: the same address must come back, or data put in
    // through the first reference would be lost.
    EXPECT_EQ(&icc, &p.GetEmbeddedICCProfile());
    EXPECT_EQ(p.GetImagingAnnot().Owner, &p);
}

// The height follows from the aspect ratio: 200 * 160 / 320 = 100. The single grey fill lets the
// pixel check hold without depending on how neighbouring pixels are blended.
TEST(IOParams, UpdateExifThumbnailIs160Wide) {
    TPictorIO io;
    io.PXBitmap()->Allocate(320, 200, px8Gray, kDefaultDecodeLimits);
    io.PXBitmap()->Fill(CreateRGB(100, 100, 100));
    io.Params.UpdateExifThumbnail();
    ASSERT_NE(io.Params.ExifThumbnail, nullptr);
    EXPECT_EQ(io.Params.ExifThumbnail->Width(), 160);
    EXPECT_EQ(io.Params.ExifThumbnail->Height(), 100);
    EXPECT_EQ(io.Params.ExifThumbnail->GetPixel(80, 50), CreateRGB(100, 100, 100));
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

// Every chooser's cover at the edges: exactly a denominator's multiple of the target, one pixel
// more, and a side that alone decides.
TEST(ChooseJpegScale, CoversAtTheEdges) {
    // ChooseJpegScale picks the smallest scale whose picture still covers the target. The cover
    // says whether one side is enough or both are needed, and whether equality counts. For 8000 x
    // 6000 an eighth is 1000 x 750: enough for AtLeast, but Larger falls back to a quarter.
    struct Case {
        int64_t sw, sh, tw, th;
        TJpegCover cover;
        uint8_t scale;
    };
    // The 100 x 100000 rows separate the two kinds of cover. An eighth is still 12500 high, above
    // 1080, so the tall side alone allows it; the width of 100 never reaches 1920, so asking for
    // both sides ends at full size.
    const Case cases[] = {
        {8000, 6000, 1000, 750, TJpegCover::AnySideLarger, jsQuarter},  // an eighth is exactly the target
        {8000, 6000, 1000, 750, TJpegCover::AnySideAtLeast, jsEighth},
        {8000, 6000, 1000, 750, TJpegCover::BothSidesLarger, jsQuarter},
        {8000, 6000, 1000, 750, TJpegCover::BothSidesAtLeast, jsEighth},
        {8008, 6000, 1000, 750, TJpegCover::AnySideLarger, jsEighth},  // one side is larger by a pixel
        {8008, 6000, 1000, 750, TJpegCover::BothSidesLarger, jsQuarter},
        {100, 100000, 1920, 1080, TJpegCover::AnySideLarger, jsEighth},  // the tall side alone
        {100, 100000, 1920, 1080, TJpegCover::BothSidesAtLeast, jsFull},
        {1600, 1200, 1920, 1080, TJpegCover::AnySideLarger, jsFull},
        {0, 0, 10, 10, TJpegCover::AnySideAtLeast, jsFull},  // no stored size: full size
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseJpegScale(c.sw, c.sh, c.tw, c.th, c.cover), c.scale)
            << c.sw << "x" << c.sh << " for " << c.tw << "x" << c.th << " cover " << int(c.cover);
    // Converts a scale code to its divisor. The automatic code and an unknown one such as 9 both
    // give 1, so a caller can divide by the result without a check.
    EXPECT_EQ(JpegScaleDenominator(jsEighth), 8);
    EXPECT_EQ(JpegScaleDenominator(jsAuto), 1);
    EXPECT_EQ(JpegScaleDenominator(9), 1);
}

}  // namespace
}  // namespace zv
