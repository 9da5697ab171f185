/*
 * Holds the settings and metadata that go with a picture being read or written, and picks how far
 * a JPEG may be scaled down. ResetToDefaults fills a new object and restores a used one, taking
 * size from the owner's bitmap and resolution and LZW procedures from the globals defined here;
 * Reset drops metadata and leaves the format settings alone. Some values are held under several
 * names, such as image index, orientation and resolution, and their setters write the copies
 * together, so assigning one field directly lets them drift apart.
 */
#include "imageio/ioparams.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "imageio/pictorio.h"
#include "platform/graphics/bitmap.h"

namespace zv {

// jsFull and unknown values alike give 1, so the result can be used as a divisor without a zero
// check.
int32_t JpegScaleDenominator(uint8_t Scale) {
    switch (Scale) {
        case jsHalf:
            return 2;
        case jsQuarter:
            return 4;
        case jsEighth:
            return 8;
        default:
            return 1;
    }
}

// Tries the strongest reduction first and returns the first one whose size still satisfies Cover.
// For a stored 4000 x 3000 and a target of 800 x 600, an eighth gives 500 x 375, which fails all
// four rules, and a quarter gives 1000 x 750, which passes them all, so jsQuarter is returned.
uint8_t ChooseJpegScale(int64_t StoredWidth, int64_t StoredHeight, int64_t TargetWidth, int64_t TargetHeight,
                        TJpegCover Cover) {
    if (StoredWidth <= 0 || StoredHeight <= 0) return jsFull;
    for (const uint8_t scale : {jsEighth, jsQuarter, jsHalf}) {
        const int64_t d = JpegScaleDenominator(scale);
        // The division rounds down, so a side that does not divide evenly is judged by its smaller
        // size: 1001 / 8 counts as 125.
        const int64_t w = StoredWidth / d;
        const int64_t h = StoredHeight / d;
        bool covers = false;
        // The rules differ in whether one side or both must pass, and in whether an exact fit
        // counts. A stored width of 800 at an eighth is 100: for a target width of 100 the Larger
        // rules reject that side and the AtLeast rules accept it.
        switch (Cover) {
            case TJpegCover::AnySideLarger:
                covers = TargetWidth < w || TargetHeight < h;
                break;
            case TJpegCover::AnySideAtLeast:
                covers = TargetWidth <= w || TargetHeight <= h;
                break;
            case TJpegCover::BothSidesLarger:
                covers = TargetWidth < w && TargetHeight < h;
                break;
            case TJpegCover::BothSidesAtLeast:
                covers = TargetWidth <= w && TargetHeight <= h;
                break;
        }
        if (covers) return scale;
    }
    // Even half size is too small for the target, so nothing may be scaled away.
    return jsFull;
}

int32_t DefaultDpiX = 300;
int32_t DefaultDpiY = 300;

// ResetToDefaults copies these pointers into the object's own fields, so changing a hook later
// leaves the fields of existing objects as they were until their next reset.
TGifLzwDecodeProc GifLzwDecoderHook = nullptr;
TGifLzwEncodeProc GifLzwEncoderHook = nullptr;
TTiffLzwDecodeProc TiffLzwDecoderHook = nullptr;
TTiffLzwEncodeProc TiffLzwEncoderHook = nullptr;

namespace {

// Today's date (no time) as the class library's date-time: days since 1899-12-30.
double todayAsDateTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Days from 1899-12-30 to the civil date (proleptic Gregorian), by the days-from-civil rule.
    int y = local.tm_year + 1900;
    const unsigned m = unsigned(local.tm_mon + 1), d = unsigned(local.tm_mday);
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counted year and keeps it out of the month arithmetic.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // Days since 1 March: (153 * n + 2) / 5 is the number of days before the nth month after
    // March, so April (n = 1) gives 31 and May (n = 2) gives 61.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and
    // doe 135080, so 584388 + 135080 - 719468 is 0, and adding 25569 moves the origin to
    // 1899-12-30.
    const long days1970 = long(era) * 146097 + long(doe) - 719468;
    return double(days1970 + 25569);
}

}  // namespace

// ResetToDefaults already calls into the owner, so a non-null owner must be able to answer
// GetAttachedBitmap and AttachedPictor at this point.
TIOParamsVals::TIOParamsVals(TPictorIO* owner) : Owner(owner) {
    ResetToDefaults();
}

TIOParamsVals::~TIOParamsVals() = default;

// Copies the colours, with count in entries rather than bytes; null or a count of zero or less
// empties the map. The source must not lie inside ColorMap itself, which assign does not allow.
void TIOParamsVals::SetColorMap(const TRGB* colors, int32_t count) {
    if (!colors || count <= 0) {
        FreeColorMap();
        return;
    }
    ColorMap.assign(colors, colors + count);
    ColorMapCount = count;
}

void TIOParamsVals::FreeColorMap() {
    ColorMap.clear();
    // clear alone keeps the capacity; this asks for the memory to be given back too.
    ColorMap.shrink_to_fit();
    ColorMapCount = 0;
}

// Without an owner, Width, Height and the resolution keep their values. ClearExif runs near the
// end and undoes the EXIF half of the earlier setters: afterwards TiffOrientation is 1 but
// ExifOrientation is 0, and DpiX keeps its default while ExifXResolution is 0.
void TIOParamsVals::ResetToDefaults() {
    // 1. palette, name, type, depth
    FreeColorMap();
    FileName.clear();
    FileType = 0;
    BitsPerSample = 8;
    SamplesPerPixel = 3;
    IsNativePixelFormat = false;
    // 2. size and resolution from the owner
    if (Owner) {
        if (TBitmap* b = Owner->GetAttachedBitmap()) {
            Width = b->Width();
            Height = b->Height();
        }
        // Through the setters the default resolution also reaches the owner's attached pictor, so
        // a reset is visible outside this object.
        SetDpiX(DefaultDpiX);
        SetDpiY(DefaultDpiY);
    }
    // 3.
    ImageIndex = 0;
    ImageCount = 0;
    GetThumbnail = false;
    // 4. GIF
    GifVersion = "GIF89a";
    SetImageIndex(0);
    GifLeft = GifTop = 0;
    GifDelayTime = 0;
    GifTransparent = false;
    GifTransparentColor = TRGB{};
    GifInterlaced = false;
    GifScreenWidth = GifScreenHeight = 0;
    GifBackground = TRGB{};
    GifAspectRatio = 0;
    GifLzwDecoder = GifLzwDecoderHook;
    GifLzwEncoder = GifLzwEncoderHook;
    GifImageCount = 0;
    GifComments.Clear();
    GifDisposal = 2;
    // 5. TIFF
    TiffCompression = 0;
    TiffPhotometric = 2;
    TiffPlanarConfig = 1;
    TiffSubIndex = -1;
    TiffXPos = TiffYPos = 0;
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TiffPageNumber = -1;
    TiffPageCount = -1;
    SetTiffOrientation(1);
    TiffLzwDecompress = TiffLzwDecoderHook;
    TiffLzwCompress = TiffLzwEncoderHook;
    TiffImageCount = 0;
    TiffAdjustOrientation = false;
    TiffJpegQuality = 80;
    TiffJpegColorSpace = 2;
    TiffFillOrder = 1;
    TiffZipCompression = 1;
    TiffByteOrder = true;
    // 6. JPEG
    JpegColorSpace = 2;
    JpegQuality = 80;
    JpegDctMethod = 0;
    JpegOptimalHuffman = false;
    JpegSmooth = 0;
    JpegProgressive = false;
    JpegScale = jsFull;
    JpegMarkerList.Clear();
    JpegScaleUsed = 1;
    JpegThreads = 1;
    JpegBandsUsed = 1;
    OriginalWidth = OriginalHeight = 0;
    AutoOrientation = false;
    SetUseExifThumbnail(false);
    // 7. BMP, PCX, icons, cursors, PNG, PSD
    BmpVersion = 1;
    BmpCompression = 0;
    BmpHandleTransparency = false;
    PcxVersion = 5;
    PcxCompression = 1;
    IcoBackground = TRGB{255, 255, 255};
    for (auto& s : IcoSizes) s = {0, 0};
    // Sizes and bit counts are paired by index, so entry 0 describes one 64 x 64 image of 8 bits
    // and the zeroed entries describe none.
    IcoSizes[0] = {64, 64};
    IcoBitCount.fill(0);
    IcoBitCount[0] = 8;
    CurXHotSpot = CurYHotSpot = 0;
    CurBackground = TRGB{255, 255, 255};
    PngInterlaced = false;
    PngBackground = TRGB{};
    PngTextKeys.Clear();
    PngTexts.Clear();
    PsdLoadLayers = false;
    PsdReplaceLayers = true;
    // 8. TGA
    TgaXPos = TgaYPos = 0;
    TgaCompressed = true;
    TgaImageId.clear();
    TgaAuthor.clear();
    // The date is fixed at the time of the reset, so an object kept past midnight still holds the
    // earlier day.
    TgaDate = todayAsDateTime();
    TgaJobName.clear();
    TgaKeyColor = TRGB{};
    TgaAspectRatio = 1.0;
    TgaGamma = 2.2;
    TgaGrayLevel = false;
    // 9.
    IptcInfo.Clear();
    PxmComments.Clear();
    ClearExif();
    // 10.
    ImagingAnnot.reset();
    InputICCProfile.reset();
    XmpInfo.clear();
}

// Size, resolution, colour map, image index and compression settings survive this call; only the
// text, profile, annotation and marker data listed here go.
void TIOParamsVals::Reset() {
    IptcInfo.Clear();
    ImagingAnnot.reset();
    JpegMarkerList.Clear();
    ClearExif();
    GifComments.Clear();
    PngTextKeys.Clear();
    PngTexts.Clear();
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TgaImageId.clear();
    TgaAuthor.clear();
    TgaJobName.clear();
    PxmComments.Clear();
    XmpInfo.clear();
    InputICCProfile.reset();
}

// Writes the EXIF fields directly instead of through the shared setters, so DpiX, DpiY and
// TiffOrientation keep their values.
void TIOParamsVals::ClearExif() {
    HasExif = false;
    ExifThumbnail.reset();
    ExifImageDescription.clear();
    ExifMake.clear();
    ExifModel.clear();
    ExifOrientation = 0;
    ExifXResolution = ExifYResolution = 0.0;
    ExifResolutionUnit = 0;
    ExifSoftware.clear();
    ExifArtist.clear();
    ExifDateTime.clear();
    ExifWhitePoint.fill(0.0);
    ExifPrimaryChromaticities.fill(0.0);
    ExifYCbCrCoefficients.fill(0.0);
    ExifYCbCrPositioning = 0;
    ExifReferenceBlackWhite.fill(0.0);
    ExifCopyright.clear();
    ExifExposureTime = 0.0;
    ExifFNumber = 0.0;
    ExifExposureProgram = 0;
    ExifIsoSpeedRatings.fill(0);
    ExifVersion.clear();
    ExifDateTimeOriginal.clear();
    ExifDateTimeDigitized.clear();
    ExifCompressedBitsPerPixel = 0.0;
    ExifShutterSpeedValue = 0.0;
    ExifApertureValue = 0.0;
    ExifBrightnessValue = 0.0;
    ExifExposureBiasValue = 0.0;
    ExifMaxApertureValue = 0.0;
    ExifSubjectDistance = 0.0;
    ExifMeteringMode = 0;
    ExifLightSource = 0;
    ExifFlash = 0;
    ExifFocalLength = 0.0;
    ExifSubsecTime.clear();
    ExifSubsecTimeOriginal.clear();
    ExifSubsecTimeDigitized.clear();
    ExifFlashPixVersion.clear();
    ExifColorSpace = 0;
    ExifImageWidth = ExifImageHeight = 0;
    ExifRelatedSoundFile.clear();
    ExifFocalPlaneXResolution = ExifFocalPlaneYResolution = 0.0;
    ExifFocalPlaneResolutionUnit = 0;
    ExifExposureIndex = 0.0;
    ExifSensingMethod = 0;
    ExifFileSource = 0;
    ExifSceneType = 0;
    ExifUserComment.clear();
    ExifUserCommentCode.clear();
    ExifMakerNote.Data.Clear();
    // Must follow the clearing of Data, since reading the directory first would parse the old
    // bytes again.
    ExifMakerNote.ReadDirectory();
    ExifXPTitle.clear();
    ExifXPComment.clear();
    ExifXPAuthor.clear();
    ExifXPKeywords.clear();
    ExifXPSubject.clear();
    // From here to ExifSubjectDistanceRange the cleared value is -1, because EXIF gives 0 a
    // meaning of its own in these tags.
    ExifExposureMode = -1;
    ExifWhiteBalance = -1;
    ExifDigitalZoomRatio = -1.0;
    ExifFocalLengthIn35mmFilm = -1;
    ExifSceneCaptureType = -1;
    ExifGainControl = -1;
    ExifContrast = -1;
    ExifSaturation = -1;
    ExifSharpness = -1;
    ExifSubjectDistanceRange = -1;
    ExifImageUniqueID.clear();

    GpsVersionID.clear();
    GpsLatitudeRef.clear();
    GpsLatitude.fill(0.0);
    GpsLongitudeRef.clear();
    GpsLongitude.fill(0.0);
    GpsAltitudeRef.clear();
    GpsAltitude = 0.0;
    GpsTimeStamp.fill(0.0);
    GpsSatellites.clear();
    GpsStatus.clear();
    GpsMeasureMode.clear();
    GpsDOP = 0.0;
    GpsSpeedRef.clear();
    GpsSpeed = 0.0;
    GpsTrackRef.clear();
    GpsTrack = 0.0;
    GpsImgDirectionRef.clear();
    GpsImgDirection = 0.0;
    GpsMapDatum.clear();
    GpsDestLatitudeRef.clear();
    GpsDestLatitude.fill(0.0);
    GpsDestLongitudeRef.clear();
    GpsDestLongitude.fill(0.0);
    GpsDestBearingRef.clear();
    GpsDestBearing = 0.0;
    GpsDestDistanceRef.clear();
    GpsDestDistance = 0.0;
    GpsDateStamp.clear();

    // The saved EXIF block goes with the fields.
    const int32_t exif = JpegMarkerList.ExifBlockIndex();
    if (exif >= 0) JpegMarkerList.DeleteMarker(exif);
}

// Sets the EXIF copy as well and passes the value on to the attached pictor, if there is one.
void TIOParamsVals::SetDpiX(int32_t value) {
    DpiX = value;
    ExifXResolution = value;
    if (Owner && Owner->AttachedPictor()) Owner->AttachedPictor()->SetDpiX(value);
}

void TIOParamsVals::SetDpiY(int32_t value) {
    DpiY = value;
    ExifYResolution = value;
    if (Owner && Owner->AttachedPictor()) Owner->AttachedPictor()->SetDpiY(value);
}

// Truncated toward zero, bounded so that a huge value from a file cannot overflow the integer.
static int32_t truncDpi(double v) {
    // NaN is the one value unequal to itself. It would fail both range tests below and reach the
    // cast, whose result is then undefined.
    if (!(v == v)) return 0;  // NaN
    if (v >= 2147483647.0) return 2147483647;
    // Written as a subtraction because 2147483648 does not fit a 32-bit int before the minus sign
    // is applied.
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(std::trunc(v));
}

// The order matters: SetDpiX stores the whole number in ExifXResolution too, and the next line
// puts the fraction back. A value of 72.5 leaves DpiX at 72 and ExifXResolution at 72.5.
void TIOParamsVals::SetXResolution(double value) {
    SetDpiX(truncDpi(value));
    ExifXResolution = value;
}

void TIOParamsVals::SetYResolution(double value) {
    SetDpiY(truncDpi(value));
    ExifYResolution = value;
}

// Readers may look only at their own format's index, as the icon reader does with IcoImageIndex
// and CurImageIndex, so the copies must agree.
void TIOParamsVals::SetImageIndex(int32_t value) {
    ImageIndex = TiffImageIndex = DcxImageIndex = GifImageIndex = IcoImageIndex = CurImageIndex = value;
}

void TIOParamsVals::SetImageCount(int32_t value) {
    ImageCount = TiffImageCount = GifImageCount = value;
}

void TIOParamsVals::SetUseExifThumbnail(bool value) {
    UseExifThumbnail = GetThumbnail = value;
}

// Does the same as SetExifOrientation; whichever is called last decides both fields.
void TIOParamsVals::SetTiffOrientation(int32_t value) {
    TiffOrientation = ExifOrientation = value;
}

void TIOParamsVals::SetExifOrientation(int32_t value) {
    TiffOrientation = ExifOrientation = value;
}

// Creates an empty profile on first use, so to learn whether there is one, test InputICCProfile
// instead of calling this. Reset and ResetToDefaults destroy the object, and with it the validity
// of a reference obtained earlier.
TPXICC& TIOParamsVals::GetEmbeddedICCProfile() {
    if (!InputICCProfile) InputICCProfile = std::make_unique<TPXICC>();
    return *InputICCProfile;
}

TPXImagingAnnot& TIOParamsVals::GetImagingAnnot() {
    if (!ImagingAnnot) ImagingAnnot = std::make_unique<TPXImagingAnnot>(this);
    return *ImagingAnnot;
}

// Without an owner or its bitmap an existing thumbnail is left as it was; with an empty bitmap the
// thumbnail object stays but loses its image.
void TIOParamsVals::UpdateExifThumbnail() {
    if (!Owner || !Owner->PXBitmap()) return;
    if (!ExifThumbnail) ExifThumbnail = std::make_unique<TPXBitmap>();
    const TPXBitmap& src = *Owner->PXBitmap();
    if (src.Empty()) {
        ExifThumbnail->FreeImage();
        return;
    }
    // A 160-pixel-wide copy, height in proportion, by a triangle (bilinear) filter.
    TPXBitmap rgb;
    // The conversion works on a copy, so the owner's picture keeps its pixel format.
    rgb.Assign(src);
    rgb.ConvertTo(px24RGB);
    const int32_t tw = 160;
    // A 4000 x 3000 picture gives 120 rows. One of 4000 x 10 would round from 0.4 to 0, hence the
    // minimum of 1.
    const int32_t th = std::max<int32_t>(1, int32_t(std::lround(double(src.Height()) * tw / src.Width())));
    ExifThumbnail->RemoveAlphaChannel();
    // Within the limits of the owner's picture: a tall, narrow one makes a tall thumbnail.
    ExifThumbnail->Allocate(tw, th, px24RGB, Owner->Context.Limits);
    const double sx = double(rgb.Width()) / tw, sy = double(rgb.Height()) / th;
    for (int32_t y = 0; y < th; ++y) {
        // Maps pixel centre to pixel centre. With 80 source rows and 160 thumbnail rows, sy is
        // 0.5: row 0 maps to -0.25 and is clamped to 0, and row 159 maps to 79.25 and is clamped
        // to 79, where y1 is held at 79 as well so that no row past the end is read.
        const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(rgb.Height() - 1));
        const int32_t y0 = int32_t(fy), y1 = std::min(y0 + 1, rgb.Height() - 1);
        const double wy = fy - y0;
        uint8_t* d = ExifThumbnail->GetScanline(y);
        for (int32_t x = 0; x < tw; ++x) {
            const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(rgb.Width() - 1));
            const int32_t x0 = int32_t(fx), x1 = std::min(x0 + 1, rgb.Width() - 1);
            const double wx = fx - x0;
            for (int c = 0; c < 3; ++c) {
                const double a = rgb.GetScanline(y0)[3 * x0 + c] * (1 - wx) + rgb.GetScanline(y0)[3 * x1 + c] * wx;
                const double b = rgb.GetScanline(y1)[3 * x0 + c] * (1 - wx) + rgb.GetScanline(y1)[3 * x1 + c] * wx;
                // Both weights lie between 0 and 1, so the blend stays within 0 to 255 and the
                // narrowing loses nothing but the fraction.
                d[3 * x + c] = uint8_t(std::lround(a * (1 - wy) + b * wy));
            }
        }
    }
}

}  // namespace zv
