#pragma once
// TIOParamsVals: the load and save parameter record of one I/O component. Callers set options in
// it before a load (JPEG scale, auto-orientation, page index ...), readers fill it with what they
// found (size, depth, resolution, palette, per-format facts, metadata), writers read their options
// and the metadata a load left there. Fields keep the names the whole engine uses; new fields are
// added, never renamed.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/giflzw.h"
#include "imageio/iptc.h"
#include "imageio/markerlist.h"
#include "imageio/pxicc.h"
#include "imageio/pxmeta.h"
#include "imageio/pxtags.h"
#include "imageio/tiflzw.h"
#include "platform/classes/streams.h"
#include "platform/classes/stringlist.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

class TPictorIO;

// The JPEG DCT scale: the codes of TIOParamsVals::JpegScale, and the denominators that the JPEG
// library takes and TIOParamsVals::JpegScaleUsed reports. The two convert only here.
enum : uint8_t { jsAuto = 0, jsFull = 1, jsHalf = 2, jsQuarter = 3, jsEighth = 4 };
// 2, 4 or 8 for a reduced scale; 1 for full size, automatic or an unknown code.
int32_t JpegScaleDenominator(uint8_t Scale);
// How a reduced picture must still cover its target.
enum class TJpegCover {
    AnySideLarger,     // larger than the target in at least one side
    AnySideAtLeast,    // at least as large in one side
    BothSidesLarger,   // larger in both sides
    BothSidesAtLeast,  // at least as large in both sides
};
// The one rule of every JPEG scale chooser: the strongest reduction (an eighth, a quarter, a half)
// under which the stored picture, divided by the denominator, still covers the target; else full
// size. A stored size of 0 decodes at full size.
uint8_t ChooseJpegScale(int64_t StoredWidth, int64_t StoredHeight, int64_t TargetWidth, int64_t TargetHeight,
                        TJpegCover Cover);

// Engine-wide default resolution, given to a load whose file carries none.
extern int32_t DefaultDpiX;
extern int32_t DefaultDpiY;

// LZW codec routines (the GIF and TIFF codecs install themselves into the hooks at start-up).
// GIF: reads one frame's image data (code size byte and sub-blocks) and writes width x height index
// bytes; answers the pixels the data gave (fewer when they end early). On failure it leaves the
// stream position where it found it.
using TGifLzwDecodeProc = int64_t (*)(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Buffer);
using TGifLzwEncodeProc = void (*)(TStream& Stream, int32_t Width, int32_t Height, int32_t BitsPerPixel,
                                   const uint8_t* Buffer);
// TIFF: the decoder and encoder of imageio/tiflzw.h.
using TTiffLzwDecodeProc = TTiffLzwDecoder;
using TTiffLzwEncodeProc = TTiffLzwEncoder;

extern TGifLzwDecodeProc GifLzwDecoderHook;
extern TGifLzwEncodeProc GifLzwEncoderHook;
extern TTiffLzwDecodeProc TiffLzwDecoderHook;
extern TTiffLzwEncodeProc TiffLzwEncoderHook;

class TIOParamsVals {
public:
    explicit TIOParamsVals(TPictorIO* owner = nullptr);
    ~TIOParamsVals();
    TIOParamsVals(const TIOParamsVals&) = delete;
    TIOParamsVals& operator=(const TIOParamsVals&) = delete;

    // Every field to its default.
    void ResetToDefaults();
    // Clears the metadata of the previous image (every load calls it before reading); options and
    // the other results keep their values.
    void Reset();
    // Clears the EXIF and GPS fields and drops the first saved "Exif" APP1 marker.
    void ClearExif();

    void SetDpiX(int32_t value);
    void SetDpiY(int32_t value);
    void SetXResolution(double value);
    void SetYResolution(double value);
    void SetImageIndex(int32_t value);
    void SetImageCount(int32_t value);
    void SetUseExifThumbnail(bool value);
    void SetTiffOrientation(int32_t value);
    void SetExifOrientation(int32_t value);

    int32_t GetExifIsoSpeedRatings(int32_t i) const { return ExifIsoSpeedRatings[size_t(i)]; }
    void SetExifIsoSpeedRatings(int32_t i, int32_t v) { ExifIsoSpeedRatings[size_t(i)] = v; }
    double GetWhitePoint(int32_t i) const { return ExifWhitePoint[size_t(i)]; }
    void SetWhitePoint(int32_t i, double v) { ExifWhitePoint[size_t(i)] = v; }
    double GetPrimaryChromaticities(int32_t i) const { return ExifPrimaryChromaticities[size_t(i)]; }
    void SetPrimaryChromaticities(int32_t i, double v) { ExifPrimaryChromaticities[size_t(i)] = v; }
    double GetYCbCrCoefficients(int32_t i) const { return ExifYCbCrCoefficients[size_t(i)]; }
    void SetYCbCrCoefficients(int32_t i, double v) { ExifYCbCrCoefficients[size_t(i)] = v; }
    double GetReferenceBlackWhite(int32_t i) const { return ExifReferenceBlackWhite[size_t(i)]; }
    void SetReferenceBlackWhite(int32_t i, double v) { ExifReferenceBlackWhite[size_t(i)] = v; }

    // The embedded ICC profile and the TIFF annotations, created on first use.
    TPXICC& GetEmbeddedICCProfile();
    TPXImagingAnnot& GetImagingAnnot();
    // ExifThumbnail := a 160-pixel-wide copy of the owner's current picture (triangle filter).
    void UpdateExifThumbnail();

    // Sets the palette (ColorMap and ColorMapCount together); count 0 frees it.
    void SetColorMap(const TRGB* colors, int32_t count);
    void FreeColorMap();

    // ---- common ----
    TPictorIO* Owner = nullptr;
    int32_t BitsPerSample = 8;
    std::string FileName;
    int32_t SamplesPerPixel = 3;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t DpiX = 0;
    int32_t DpiY = 0;
    int32_t FileType = 0;
    int32_t ImageIndex = 0;
    int32_t ImageCount = 0;
    bool GetThumbnail = false;

    // ---- TIFF ----
    uint8_t TiffCompression = 0;
    int32_t TiffImageIndex = 0;
    int32_t TiffSubIndex = -1;
    uint8_t TiffPhotometric = 2;
    int32_t TiffPlanarConfig = 1;
    int32_t TiffXPos = 0;
    int32_t TiffYPos = 0;
    std::string TiffDocumentName;
    std::string TiffImageDescription;
    std::string TiffPageName;
    int32_t TiffPageNumber = -1;
    int32_t TiffPageCount = -1;
    int32_t TiffOrientation = 1;
    TTiffLzwDecodeProc TiffLzwDecompress = nullptr;
    TTiffLzwEncodeProc TiffLzwCompress = nullptr;
    bool TiffAdjustOrientation = false;
    int32_t TiffJpegQuality = 80;
    uint8_t TiffJpegColorSpace = 2;
    int32_t TiffZipCompression = 1;
    int32_t TiffImageCount = 0;
    int32_t TiffFillOrder = 1;
    bool TiffByteOrder = true;

    // ---- DCX and GIF ----
    int32_t DcxImageIndex = 0;
    std::string GifVersion = "GIF89a";
    int32_t GifImageIndex = 0;
    int32_t GifLeft = 0;
    int32_t GifTop = 0;
    int32_t GifDelayTime = 0;
    bool GifTransparent = false;
    TRGB GifTransparentColor{};
    bool GifInterlaced = false;
    int32_t GifScreenWidth = 0;
    int32_t GifScreenHeight = 0;
    TRGB GifBackground{};
    int32_t GifAspectRatio = 0;
    TStringList GifComments;
    uint8_t GifDisposal = 2;
    TGifLzwDecodeProc GifLzwDecoder = nullptr;
    TGifLzwEncodeProc GifLzwEncoder = nullptr;
    int32_t GifImageCount = 0;

    // ---- JPEG ----
    uint8_t JpegColorSpace = 2;  // 0 RGB, 1 gray, 2 YCbCr, 3 CMYK, 4 YCCK
    int32_t JpegQuality = 80;
    uint8_t JpegDctMethod = 0;
    bool JpegOptimalHuffman = false;
    int32_t JpegSmooth = 0;
    bool JpegProgressive = false;
    uint8_t JpegScale = jsFull;  // a code of the JPEG scale (jsAuto .. jsEighth)
    TPXMarkerList JpegMarkerList;
    int32_t JpegScaleUsed = 1;  // the denominator used: 1, 2, 4 or 8
    // Threads a large single-scan picture may be decoded on, a band of rows each; 1: in order.
    int32_t JpegThreads = 1;
    int32_t JpegBandsUsed = 1;  // the bands the last read decoded side by side; 1: in order
    int32_t JpegWarningTotal = 0;
    int32_t JpegWarningCode = 0;
    int32_t OriginalWidth = 0;
    int32_t OriginalHeight = 0;
    bool AutoOrientation = false;
    bool UseExifThumbnail = false;

    // ---- PCX, BMP, ICO, CUR, PNG ----
    int32_t PcxVersion = 5;
    uint8_t PcxCompression = 1;
    uint8_t BmpVersion = 1;
    uint8_t BmpCompression = 0;
    bool BmpHandleTransparency = false;
    int32_t IcoImageIndex = 0;
    TRGB IcoBackground{255, 255, 255};
    int32_t CurImageIndex = 0;
    int32_t CurXHotSpot = 0;
    int32_t CurYHotSpot = 0;
    TRGB CurBackground{255, 255, 255};
    bool PngInterlaced = false;
    TRGB PngBackground{};
    TStringList PngTextKeys;
    TStringList PngTexts;

    // ---- TGA ----
    int32_t TgaXPos = 0;
    int32_t TgaYPos = 0;
    bool TgaCompressed = true;
    std::string TgaImageId;
    std::string TgaAuthor;
    double TgaDate = 0.0;  // days since 1899-12-30, the class library's date-time
    std::string TgaJobName;
    TRGB TgaKeyColor{};
    double TgaAspectRatio = 1.0;
    double TgaGamma = 2.2;
    bool TgaGrayLevel = false;

    // ---- metadata containers ----
    TPXIPTCInfoList IptcInfo;
    std::unique_ptr<TPXImagingAnnot> ImagingAnnot;
    TStringList PxmComments;
    bool HasExif = false;
    std::unique_ptr<TPXBitmap> ExifThumbnail;

    // ---- EXIF ----
    std::string ExifImageDescription;
    std::string ExifMake;
    std::string ExifModel;
    int32_t ExifOrientation = 0;
    double ExifXResolution = 0.0;
    double ExifYResolution = 0.0;
    int32_t ExifResolutionUnit = 0;
    std::string ExifSoftware;
    std::string ExifArtist;
    std::string ExifDateTime;
    std::array<double, 2> ExifWhitePoint{};
    std::array<double, 6> ExifPrimaryChromaticities{};
    std::array<double, 3> ExifYCbCrCoefficients{};
    int32_t ExifYCbCrPositioning = 0;
    std::array<double, 6> ExifReferenceBlackWhite{};
    std::string ExifCopyright;
    double ExifExposureTime = 0.0;
    double ExifFNumber = 0.0;
    int32_t ExifExposureProgram = 0;
    std::array<int32_t, 2> ExifIsoSpeedRatings{};
    std::string ExifVersion;
    std::string ExifDateTimeOriginal;
    std::string ExifDateTimeDigitized;
    double ExifCompressedBitsPerPixel = 0.0;
    double ExifShutterSpeedValue = 0.0;
    double ExifApertureValue = 0.0;
    double ExifBrightnessValue = 0.0;
    double ExifExposureBiasValue = 0.0;
    double ExifMaxApertureValue = 0.0;
    double ExifSubjectDistance = 0.0;
    int32_t ExifMeteringMode = 0;
    int32_t ExifLightSource = 0;
    int32_t ExifFlash = 0;
    double ExifFocalLength = 0.0;
    std::string ExifSubsecTime;
    std::string ExifSubsecTimeOriginal;
    std::string ExifSubsecTimeDigitized;
    std::string ExifFlashPixVersion;
    int32_t ExifColorSpace = 0;
    int32_t ExifImageWidth = 0;
    int32_t ExifImageHeight = 0;
    std::string ExifRelatedSoundFile;
    double ExifFocalPlaneXResolution = 0.0;
    double ExifFocalPlaneYResolution = 0.0;
    int32_t ExifFocalPlaneResolutionUnit = 0;
    double ExifExposureIndex = 0.0;
    int32_t ExifSensingMethod = 0;
    int32_t ExifFileSource = 0;
    int32_t ExifSceneType = 0;
    std::string ExifUserComment;
    std::string ExifUserCommentCode;
    TPXTagsHandler ExifMakerNote;
    std::u16string ExifXPTitle;
    std::u16string ExifXPComment;
    std::u16string ExifXPAuthor;
    std::u16string ExifXPKeywords;
    std::u16string ExifXPSubject;
    int32_t ExifExposureMode = -1;
    int32_t ExifWhiteBalance = -1;
    double ExifDigitalZoomRatio = -1.0;
    int32_t ExifFocalLengthIn35mmFilm = -1;
    int32_t ExifSceneCaptureType = -1;
    int32_t ExifGainControl = -1;
    int32_t ExifContrast = -1;
    int32_t ExifSaturation = -1;
    int32_t ExifSharpness = -1;
    int32_t ExifSubjectDistanceRange = -1;
    std::string ExifImageUniqueID;

    // ---- GPS ----
    std::string GpsVersionID;
    std::string GpsLatitudeRef;
    std::array<double, 3> GpsLatitude{};
    std::string GpsLongitudeRef;
    std::array<double, 3> GpsLongitude{};
    std::string GpsAltitudeRef;
    double GpsAltitude = 0.0;
    std::array<double, 3> GpsTimeStamp{};
    std::string GpsSatellites;
    std::string GpsStatus;
    std::string GpsMeasureMode;
    double GpsDOP = 0.0;
    std::string GpsSpeedRef;
    double GpsSpeed = 0.0;
    std::string GpsTrackRef;
    double GpsTrack = 0.0;
    std::string GpsImgDirectionRef;
    double GpsImgDirection = 0.0;
    std::string GpsMapDatum;
    std::string GpsDestLatitudeRef;
    std::array<double, 3> GpsDestLatitude{};
    std::string GpsDestLongitudeRef;
    std::array<double, 3> GpsDestLongitude{};
    std::string GpsDestBearingRef;
    double GpsDestBearing = 0.0;
    std::string GpsDestDistanceRef;
    double GpsDestDistance = 0.0;
    std::string GpsDateStamp;

    // ---- remaining ----
    bool PsdLoadLayers = false;
    bool PsdReplaceLayers = true;
    std::string XmpInfo;
    bool IsNativePixelFormat = false;
    // Palette of the paletted image read; empty exactly when ColorMapCount is 0.
    std::vector<TRGB> ColorMap;
    int32_t ColorMapCount = 0;
    std::array<std::array<int32_t, 2>, 16> IcoSizes{};
    std::array<int32_t, 16> IcoBitCount{};
    std::unique_ptr<TPXICC> InputICCProfile;
};

}  // namespace zv
