/*
 * Moves EXIF data between parameter records and the TIFF structure that carries it, both inside a
 * JPEG APP1 payload and in a plain TIFF stream. Reading goes through a scratch record: one header
 * pass fills it, its fields are copied to the caller's record, and further passes on the same
 * scratch decode the thumbnail. Writing runs the TIFF writer into memory and puts the six-byte
 * EXIF prefix in front. The last functions skip that round trip and patch orientation or pixel
 * size directly in payload bytes, so the payload keeps its length and layout.
 */
#include "imageio/exifblock.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imageio/markerlist.h"
#include "imageio/tiffdir.h"
#include "imageio/tiffilt.h"
#include "imageio/tiffwrite.h"
#include "platform/classes/bytereader.h"
#include "platform/pictor/pximageproc.h"

namespace zv {

namespace {

// "Exif", two zero bytes, then at least a TIFF header.
constexpr int64_t kMinExifPayload = 14;
// Upper bound on the bytes FindTiffHeader loads and searches, 128 KiB from the current position; a
// header starting further on is not found.
constexpr int64_t kHeaderScanBytes = 131072;

// An empty bitmap counts as all zero, so LoadExifFromTiffStream treats a page that gave no pixels
// like a blank one. The test covers whole rows of RowLen bytes, any padding included.
bool allZero(const TPXBitmap& b) {
    if (b.Empty()) return true;
    const uint8_t* p = b.Bits();
    const size_t n = size_t(b.RowLen()) * size_t(b.Height());
    return std::all_of(p, p + n, [](uint8_t v) { return v == 0; });
}

// Hands out the record's own thumbnail bitmap, created on first use and emptied otherwise, so a
// picture from an earlier load cannot remain when the new data has none. The record keeps
// ownership; the reference is good as long as ExifThumbnail is not replaced.
TPXBitmap& emptyThumbnail(TIOParamsVals& params) {
    if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TPXBitmap>();
    params.ExifThumbnail->FreeImage();
    return *params.ExifThumbnail;
}

// A TIFF read whose failures stay local: whatever it filled in is kept. It runs under the caller's
// limits, on a context of its own.
void readQuietly(TPXBitmap& bitmap, TStream& stream, TIOParamsVals& params, bool headerOnly,
                 const TDecodeLimits& limits) {
    // The flag, the context, the mask and the page count are all local and dropped on return;
    // callers learn the outcome from the bitmap and the parameters alone.
    bool aborted = false;
    TDecodeContext context(limits);
    TPXProgressRecord progress(aborted, context);
    std::unique_ptr<TPXMask> mask;
    int32_t pages = 0;
    // ThumbnailMode is the opposite of headerOnly: the first pass of a load gathers tags, the
    // later ones fetch pixels. Alpha is ignored, so the mask is just there to satisfy the
    // signature.
    TIFFReadStream(bitmap, stream, pages, &params, progress, mask,
                   TTiffReadOptions{
                       .HeaderOnly = headerOnly, .Relative = true, .IgnoreAlpha = true, .ThumbnailMode = !headerOnly});
}

}  // namespace

bool IsExifMarker(const uint8_t* Data, int64_t Length) {
    return IsExifPayload(Data, Length);
}

// Writes the tags with no bitmap first, then, if there is a thumbnail, a second image at index 1
// of the same stream. LoadExifFromJpegApp1 looks for it at that index, so the two functions must
// agree on it.
void BuildExifBlock(TIOParamsVals& Params, std::vector<uint8_t>& Buffer) {
    TMemoryStream tiff;
    bool aborted = false;
    TPXProgressRecord progress(aborted);
    TIFFWriteStream(tiff, false, nullptr, Params, progress);
    if (Params.ExifThumbnail && !Params.ExifThumbnail->Empty()) {
        tiff.Seek(0, soBeginning);
        // A fresh record keeps the main image's tags out of the thumbnail's directory; it carries
        // just the image index and the compression.
        TIOParamsVals scratch(nullptr);
        scratch.SetImageIndex(1);
        scratch.TiffCompression = 6;
        TIFFWriteStream(tiff, true, Params.ExifThumbnail.get(), scratch, progress);
    }
    // assign discards whatever the caller had in Buffer. The six bytes are the ones
    // LoadExifFromJpegApp1 skips again.
    Buffer.assign({'E', 'x', 'i', 'f', 0, 0});
    Buffer.insert(Buffer.end(), tiff.Bytes().begin(), tiff.Bytes().end());
}

// Returns false before touching Params when the payload is too short or lacks the EXIF prefix, so
// an existing thumbnail survives a rejected block. Past that check the result is true, even if the
// directories yield little or no thumbnail is found.
bool LoadExifFromJpegApp1(const uint8_t* Data, int64_t Length, TIOParamsVals& Params, const TDecodeLimits& Limits) {
    if (Length < kMinExifPayload || !IsExifMarker(Data, Length)) return false;
    // The scratch record has no owner: nothing it does reaches the view of the caller's component.
    TIOParamsVals scratch(nullptr);
    // TIFF offsets count from the byte-order mark, so the stream has to begin behind the six
    // prefix bytes; a 14-byte payload leaves exactly the 8-byte TIFF header.
    TBytesStream tiff(Data + 6, Length - 6);
    TPXBitmap& thumb = emptyThumbnail(Params);
    TPXBitmap unused;
    readQuietly(unused, tiff, scratch, true, Limits);
    // The copy has to come before the second read, which reuses scratch: tags of the thumbnail's
    // directory would otherwise end up as those of the main image.
    CopyExifParams(scratch, Params);
    Params.HasExif = true;
    scratch.SetImageIndex(1);
    tiff.Seek(0, soBeginning);
    readQuietly(thumb, tiff, scratch, false, Limits);
    // The thumbnail is always turned upright, whatever the main image's option says.
    ApplyExifOrientation(thumb, Params.TiffOrientation, Limits);
    return true;
}

// Copies tag by tag; a field added to the record is lost on loading unless it is added here too.
// HasExif and the thumbnail are left out, and the loaders set them themselves. The two arguments
// must be different records, because the maker note of the target is cleared before the source's
// is read.
void CopyExifParams(const TIOParamsVals& s, TIOParamsVals& d) {
    d.ExifImageDescription = s.ExifImageDescription;
    d.ExifMake = s.ExifMake;
    d.ExifModel = s.ExifModel;
    // Orientation, resolution and the indexed arrays go through setters rather than plain
    // assignment.
    d.SetExifOrientation(s.ExifOrientation);
    d.SetXResolution(s.ExifXResolution);
    d.SetYResolution(s.ExifYResolution);
    d.ExifResolutionUnit = s.ExifResolutionUnit;
    d.ExifSoftware = s.ExifSoftware;
    d.ExifArtist = s.ExifArtist;
    d.ExifDateTime = s.ExifDateTime;
    for (int i = 0; i < 2; ++i) d.SetWhitePoint(i, s.GetWhitePoint(i));
    for (int i = 0; i < 6; ++i) d.SetPrimaryChromaticities(i, s.GetPrimaryChromaticities(i));
    for (int i = 0; i < 3; ++i) d.SetYCbCrCoefficients(i, s.GetYCbCrCoefficients(i));
    d.ExifYCbCrPositioning = s.ExifYCbCrPositioning;
    for (int i = 0; i < 6; ++i) d.SetReferenceBlackWhite(i, s.GetReferenceBlackWhite(i));
    d.ExifCopyright = s.ExifCopyright;
    d.ExifExposureTime = s.ExifExposureTime;
    d.ExifFNumber = s.ExifFNumber;
    d.ExifExposureProgram = s.ExifExposureProgram;
    for (int i = 0; i < 2; ++i) d.SetExifIsoSpeedRatings(i, s.GetExifIsoSpeedRatings(i));
    d.ExifVersion = s.ExifVersion;
    d.ExifDateTimeOriginal = s.ExifDateTimeOriginal;
    d.ExifDateTimeDigitized = s.ExifDateTimeDigitized;
    d.ExifCompressedBitsPerPixel = s.ExifCompressedBitsPerPixel;
    d.ExifShutterSpeedValue = s.ExifShutterSpeedValue;
    d.ExifApertureValue = s.ExifApertureValue;
    d.ExifBrightnessValue = s.ExifBrightnessValue;
    d.ExifExposureBiasValue = s.ExifExposureBiasValue;
    d.ExifMaxApertureValue = s.ExifMaxApertureValue;
    d.ExifSubjectDistance = s.ExifSubjectDistance;
    d.ExifMeteringMode = s.ExifMeteringMode;
    d.ExifLightSource = s.ExifLightSource;
    d.ExifFlash = s.ExifFlash;
    d.ExifFocalLength = s.ExifFocalLength;
    d.ExifSubsecTime = s.ExifSubsecTime;
    d.ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
    d.ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
    d.ExifFlashPixVersion = s.ExifFlashPixVersion;
    d.ExifColorSpace = s.ExifColorSpace;
    d.ExifImageWidth = s.ExifImageWidth;
    d.ExifImageHeight = s.ExifImageHeight;
    d.ExifRelatedSoundFile = s.ExifRelatedSoundFile;
    d.ExifFocalPlaneXResolution = s.ExifFocalPlaneXResolution;
    d.ExifFocalPlaneYResolution = s.ExifFocalPlaneYResolution;
    d.ExifFocalPlaneResolutionUnit = s.ExifFocalPlaneResolutionUnit;
    d.ExifExposureIndex = s.ExifExposureIndex;
    d.ExifSensingMethod = s.ExifSensingMethod;
    d.ExifFileSource = s.ExifFileSource;
    d.ExifSceneType = s.ExifSceneType;
    d.ExifUserComment = s.ExifUserComment;
    d.ExifUserCommentCode = s.ExifUserCommentCode;
    // The old note is cleared first so that a shorter or empty one leaves no stale bytes behind.
    // ReadDirectory follows once the new bytes are in place, and also runs for an empty note, so
    // the parsed view matches the data.
    d.ExifMakerNote.Data.Clear();
    const auto& note = s.ExifMakerNote.Data.Bytes();
    if (!note.empty()) d.ExifMakerNote.Data.WriteBuffer(note.data(), int64_t(note.size()));
    d.ExifMakerNote.ReadDirectory();
    d.ExifXPTitle = s.ExifXPTitle;
    d.ExifXPComment = s.ExifXPComment;
    d.ExifXPAuthor = s.ExifXPAuthor;
    d.ExifXPKeywords = s.ExifXPKeywords;
    d.ExifXPSubject = s.ExifXPSubject;
    d.ExifExposureMode = s.ExifExposureMode;
    d.ExifWhiteBalance = s.ExifWhiteBalance;
    d.ExifDigitalZoomRatio = s.ExifDigitalZoomRatio;
    d.ExifFocalLengthIn35mmFilm = s.ExifFocalLengthIn35mmFilm;
    d.ExifSceneCaptureType = s.ExifSceneCaptureType;
    d.ExifGainControl = s.ExifGainControl;
    d.ExifContrast = s.ExifContrast;
    d.ExifSaturation = s.ExifSaturation;
    d.ExifSharpness = s.ExifSharpness;
    d.ExifSubjectDistanceRange = s.ExifSubjectDistanceRange;
    d.ExifImageUniqueID = s.ExifImageUniqueID;
    d.GpsVersionID = s.GpsVersionID;
    d.GpsLatitudeRef = s.GpsLatitudeRef;
    d.GpsLatitude = s.GpsLatitude;
    d.GpsLongitudeRef = s.GpsLongitudeRef;
    d.GpsLongitude = s.GpsLongitude;
    d.GpsAltitudeRef = s.GpsAltitudeRef;
    d.GpsAltitude = s.GpsAltitude;
    d.GpsTimeStamp = s.GpsTimeStamp;
    d.GpsSatellites = s.GpsSatellites;
    d.GpsStatus = s.GpsStatus;
    d.GpsMeasureMode = s.GpsMeasureMode;
    d.GpsDOP = s.GpsDOP;
    d.GpsSpeedRef = s.GpsSpeedRef;
    d.GpsSpeed = s.GpsSpeed;
    d.GpsTrackRef = s.GpsTrackRef;
    d.GpsTrack = s.GpsTrack;
    d.GpsImgDirectionRef = s.GpsImgDirectionRef;
    d.GpsImgDirection = s.GpsImgDirection;
    d.GpsMapDatum = s.GpsMapDatum;
    d.GpsDestLatitudeRef = s.GpsDestLatitudeRef;
    d.GpsDestLatitude = s.GpsDestLatitude;
    d.GpsDestLongitudeRef = s.GpsDestLongitudeRef;
    d.GpsDestLongitude = s.GpsDestLongitude;
    d.GpsDestBearingRef = s.GpsDestBearingRef;
    d.GpsDestBearing = s.GpsDestBearing;
    d.GpsDestDistanceRef = s.GpsDestDistanceRef;
    d.GpsDestDistance = s.GpsDestDistance;
    d.GpsDateStamp = s.GpsDateStamp;
}

// Turns the stored pixels upright for EXIF orientations 2 to 8; 1 and values out of range leave
// the bitmap as it is. Values 5 to 8 include a quarter turn, so width and height change places and
// callers must read the dimensions again afterwards.
void ApplyExifOrientation(TPXBitmap& Bitmap, int32_t Orientation, const TDecodeLimits& Limits) {
    if (Bitmap.Empty()) return;
    switch (Orientation) {
        case 2:
            PXFlipHorizontal(Bitmap);
            break;
        // Two mirrorings in turn equal a half turn, with no change of dimensions.
        case 3:
            PXFlipVertical(Bitmap);
            PXFlipHorizontal(Bitmap);
            break;
        case 4:
            PXFlipVertical(Bitmap);
            break;
        // A clockwise quarter turn followed by a mirroring swaps the coordinates. In a 3 by 2
        // image the pixel at x 2, y 0 goes to x 1, y 2 and then to x 0, y 2. The order matters:
        // mirroring first would give the transverse case.
        case 5:  // transpose
            PXRotateQuarter(Bitmap, 1, Limits);
            PXFlipHorizontal(Bitmap);
            break;
        case 6:
            PXRotateQuarter(Bitmap, 1, Limits);
            break;
        case 7:  // transverse
            PXRotateQuarter(Bitmap, 3, Limits);
            PXFlipHorizontal(Bitmap);
            break;
        case 8:
            PXRotateQuarter(Bitmap, 3, Limits);
            break;
        default:
            break;
    }
}

// Searches forward from the current position for a plausible TIFF header and returns its absolute
// stream position, or -1. With the stream at 100 and the header 12 bytes further on, the result is
// 112. The position is put back before the search begins, so it is unchanged either way.
int64_t FindTiffHeader(TStream& Stream) {
    const int64_t pos = Stream.GetPosition();
    const int64_t size = Stream.GetSize();
    // The clamp gives an empty buffer when the position is at or past the end, and the loop then
    // does not run.
    std::vector<uint8_t> buf(size_t(std::clamp<int64_t>(size - pos, 0, kHeaderScanBytes)));
    const int64_t got = buf.empty() ? 0 : Stream.Read(buf.data(), int64_t(buf.size()));
    Stream.Seek(pos, soBeginning);
    // A candidate needs all 8 header bytes within what was really read, so a short read narrows
    // the search instead of exposing unread buffer bytes.
    for (int64_t i = 0; i + 8 <= got; ++i) {
        const uint8_t* h = buf.data() + i;
        bool le;
        if (h[0] == 'I' && h[1] == 'I')
            le = true;
        else if (h[0] == 'M' && h[1] == 'M')
            le = false;
        else
            continue;
        // The version is read in the byte order the mark announces: 2A 00 after II and 00 2A after
        // MM both give 42. Two further version values are accepted here, while visitExifEntries
        // takes 42 alone.
        const uint16_t version = Load16(h + 2, le);
        if (version != 42 && version != 0x4F52 && version != 0x5352) continue;
        // Two equal letters are common in arbitrary data, so the first directory's offset must
        // also lie below the stream size. Widening to 64 bits keeps offsets of 2 GiB and more from
        // turning negative. A failed candidate just moves the search on by one byte.
        if (int64_t(Load32(h + 4, le)) < size) return pos + i;
    }
    return -1;
}

// Expects the stream at the start of the TIFF structure and leaves it there. The result is true
// whatever the reads found.
bool LoadExifFromTiffStream(TStream& Stream, TIOParamsVals& Params, const TDecodeLimits& Limits) {
    const int64_t pos = Stream.GetPosition();
    TIOParamsVals scratch(nullptr);
    TPXBitmap& thumb = emptyThumbnail(Params);
    TPXBitmap unused;
    readQuietly(unused, Stream, scratch, true, Limits);
    CopyExifParams(scratch, Params);
    Params.HasExif = true;
    // Tries page 0 and then page 1 for a thumbnail and keeps the first with a nonzero byte. A
    // blank page is freed, so two blank pages leave the thumbnail empty. The seek is needed in
    // each round because the previous read moved the stream.
    for (int32_t page = 0; page < 2; ++page) {
        scratch.SetImageIndex(page);
        Stream.Seek(pos, soBeginning);
        readQuietly(thumb, Stream, scratch, false, Limits);
        if (!allZero(thumb)) break;
        thumb.FreeImage();
    }
    Stream.Seek(pos, soBeginning);
    return true;
}

namespace {

// The TIFF structure of an APP1 payload starts behind "Exif" and its two zero bytes.
constexpr size_t kExifTiffStart = 6;
// The EXIF directory tag sits in the first directory and its value is the offset of the directory
// holding the two pixel dimensions; orientation is in the first directory itself.
constexpr uint16_t kTagOrientation = 274, kTagExifIfd = 0x8769, kTagPixelXDimension = 0xA002,
                   kTagPixelYDimension = 0xA003;

// Calls visit(entry, value field, little-endian) for each entry of the first directory of an APP1
// payload, or of the EXIF directory it points to.
template <class Visit>
void visitExifEntries(std::span<uint8_t> payload, bool exifDirectory, Visit visit) {
    if (payload.size() < kExifTiffStart + 8) return;
    uint8_t* tiff = payload.data() + kExifTiffStart;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return;
    const TTiffByteReader bytes(tiff, payload.size() - kExifTiffStart, little);
    if (bytes.U16(2) != 42) return;
    TTiffDirWalker walker;
    std::vector<TTiffWalkEntry> entries;
    if (!walker.ReadDirectory(bytes, bytes.U32(4), 0, entries)) return;
    if (exifDirectory) {
        // Zero means no EXIF directory was found; if the tag occurs more than once, the last entry
        // with a count of 1 decides.
        uint32_t sub = 0;
        for (const TTiffWalkEntry& e : entries)
            if (e.Entry.Tag == kTagExifIfd && e.Entry.Count == 1) sub = e.Entry.Value;
        if (sub == 0 || !walker.ReadDirectory(bytes, sub, 0, entries)) return;
    }
    // A TIFF entry is 12 bytes: tag, type, count, then the value field at offset 8. An entry at
    // TIFF offset 10 thus has its value at 18, which is payload byte 24.
    for (const TTiffWalkEntry& e : entries) visit(e, tiff + e.EntryPos + 8, little);
}

// A SHORT fills the first two bytes of the four-byte value field in either byte order; the other
// two stay as they were.
void store16(uint8_t* p, uint16_t v, bool little) {
    little ? StoreLE16(p, v) : StoreBE16(p, v);
}

void store32(uint8_t* p, uint32_t v, bool little) {
    little ? StoreLE32(p, v) : StoreBE32(p, v);
}

}  // namespace

// Overwrites the first orientation entry of a supported type; an entry of another type is passed
// over and the search goes on.
void SetExifPayloadOrientation(std::span<uint8_t> Payload, uint16_t Orientation) {
    bool done = false;
    visitExifEntries(Payload, false, [&](const TTiffWalkEntry& e, uint8_t* value, bool little) {
        if (done || e.Entry.Tag != kTagOrientation) return;
        // Writers store the value as a SHORT, as EXIF says, or now and then as a LONG.
        if (e.Entry.DataType == ttShort)
            store16(value, Orientation, little);
        else if (e.Entry.DataType == ttLong && e.Entry.Count == 1)
            store32(value, Orientation, little);
        else
            return;
        done = true;
    });
}

// Updates the pixel dimensions in the EXIF directory, each in the type it already has. Missing
// entries are not added, since that would shift the data behind them.
void SetExifPayloadSize(std::span<uint8_t> Payload, uint32_t Width, uint32_t Height) {
    visitExifEntries(Payload, true, [&](const TTiffWalkEntry& e, uint8_t* value, bool little) {
        const uint16_t tag = e.Entry.Tag;
        if ((tag != kTagPixelXDimension && tag != kTagPixelYDimension) || e.Entry.Count != 1) return;
        const uint32_t size = tag == kTagPixelXDimension ? Width : Height;
        // A size above 65535 does not fit a SHORT, so with 70000 such an entry keeps its old value
        // rather than a truncated one.
        if (e.Entry.DataType == ttShort && size <= 0xFFFF)
            store16(value, uint16_t(size), little);
        else if (e.Entry.DataType == ttLong)
            store32(value, size, little);
    });
}

}  // namespace zv
