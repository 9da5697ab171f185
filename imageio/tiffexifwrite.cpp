/*
 * Builds the EXIF and GPS sub-directories of a TIFF from the parameters and links them into the
 * main directory's tag list. Each sub-directory gathers its tags in a list of its own, is written
 * to the stream, and leaves its position in the caller's list as a LONG tag, so this has to happen
 * before the main directory is written. Real numbers go through FloatToRational, and maker notes
 * are rebuilt with offsets for their new place. Failures travel in one shared abort flag, which is
 * passed on here without being tested.
 */
#include "imageio/tifftags.h"
#include "imageio/tiffwrite.h"
#include "imageio/tiffwriteparts.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace zv {

using namespace tifftags;
using namespace tiffwrite;

// ---------------------------------------------------------------------------------------------
// EXIF and GPS sub-directories (EXIF 2.3, sections 4.6.5 and 4.6.6).

int32_t FloatToRational(int32_t& Denominator, double Value) {
    // The denominator starts at a million and loses a factor of ten until the numerator fits 32
    // bits, so small values keep six decimals and larger ones fewer. 0.004 becomes 4000/1000000;
    // 5000 would need the numerator 5000000000, so it becomes 500000000/100000.
    int64_t d = 1000000;
    if (!(Value == Value)) {  // not a number
        Denominator = int32_t(d);
        return 0;
    }
    while (d > 0 && double(d) * Value > 2147483640.0) d /= 10;
    Denominator = int32_t(d);
    const double n = std::round(double(d) * Value);
    // A negative value below what 32 bits hold is clamped to the smallest numerator.
    if (n < -2147483648.0) return INT32_MIN;
    return int32_t(n);
}

void VersionTextToBytes(const std::string& Text, std::vector<uint8_t>& Bytes) {
    Bytes.clear();
    size_t start = 0;
    for (;;) {
        const size_t dot = Text.find('.', start);
        const std::string piece = Text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int32_t v = 0;
        bool ok = !piece.empty();
        for (char c : piece) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            // The cap keeps a long run of digits from overflowing v. The byte stored below keeps
            // the low 8 bits, so 300 becomes 44.
            v = std::min(v * 10 + (c - '0'), 1000000);
        }
        Bytes.push_back(uint8_t(ok ? v : 0));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
}

namespace {

void addFloat(TTIFFTagList& list, TStream& stream, uint16_t tag, double value, bool& abortFlag) {
    int32_t den = 0;
    const int32_t num = FloatToRational(den, value);
    TIFFAddRationalTag(list, stream, tag, num, den, abortFlag);
}

// Packs the values as pairs, numerators at even indexes and denominators at odd ones. The count
// handed on is the number of pairs, N, not of integers.
template <size_t N>
void addFloats(TTIFFTagList& list, TStream& stream, uint16_t tag, const std::array<double, N>& values,
               bool& abortFlag) {
    int32_t pairs[N * 2];
    for (size_t i = 0; i < N; ++i) pairs[i * 2] = FloatToRational(pairs[i * 2 + 1], values[i]);
    TIFFAddRationalArrayTag(list, stream, tag, pairs, int32_t(N), abortFlag);
}

// The sub-directory of list at an even position; returns that position.
uint32_t writeSubIfd(TStream& stream, TTIFFTagList& list, bool& abortFlag) {
    return uint32_t(TIFFWriteIfd(stream, list, 0, abortFlag));
}

// Nine digits are the limit because 999999999 still fits 32 bits where ten digits might not. A
// sign, a blank or another non-digit makes the whole text 0 rather than a partial number.
int32_t decimalOrZero(const std::string& text) {
    if (text.empty() || text.size() > 9) return 0;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

// Copies a maker note into the stream as one UNDEFINED block and adds its tag. The holder keeps
// the note as a little-endian directory whose offsets count from its own start, the form
// TiffReadMakerNote builds; the copy gets offsets based on stream positions. Entries of unknown
// type, or whose value takes Limit bytes or more, are left out.
void TIFFAddMakerNoteTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, int32_t Limit, bool& AbortFlag,
                         TPXTagsHandler& Handler) {
    const int64_t size = Handler.Data.GetSize();
    if (size < 12) return;
    const uint8_t* src = Handler.Data.Memory();
    const TLEByteReader note(src, uint64_t(size));
    const int64_t count = std::min<int64_t>(note.U16(0), (size - 2) / 12);
    // The value bytes of the entry at e; -1 for an unknown type (dropped).
    auto dataSize = [&](uint64_t e) -> int64_t {
        const int32_t ts = TiffTypeSize(note.U16(e + 2));
        if (ts == 0) return -1;
        return int64_t(note.U32(e + 4)) * ts;
    };
    int64_t kept = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t ds = dataSize(uint64_t(2 + i * 12));
        if (ds >= 0 && ds < Limit) ++kept;
    }
    // Offsets inside the block are built on this position, so nothing else may be written to the
    // stream before the block itself is.
    const int64_t base = TIFFAlignedPosition(Stream, AbortFlag);
    // The table size must be known first because long values follow it. With 3 entries kept it
    // takes 2 + 3 * 12 = 38 bytes, so the first long value lands at 38 and its entry stores base +
    // 38.
    std::vector<uint8_t> copy(size_t(2 + kept * 12));
    StoreLE16(copy.data(), uint32_t(kept));
    int64_t slot = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t e = uint64_t(2 + i * 12);
        const int64_t ds = dataSize(e);
        // This test must stay the same as the one in the counting pass; keeping one entry more
        // would write past the table.
        if (ds < 0 || ds >= Limit) continue;
        uint8_t entry[12];
        note.Copy(e, entry, 12);
        if (ds > 4) {
            const int64_t off = note.U32(e + 8);
            // Values outside the holder's data are dropped to zeros rather than read past its end.
            std::vector<uint8_t> value(size_t(ds), 0);
            if (off >= 0 && off + ds <= size) std::memcpy(value.data(), src + off, size_t(ds));
            const int64_t at = int64_t(copy.size());
            copy.insert(copy.end(), value.begin(), value.end());
            // TIFF wants values at even offsets, so an odd length gets a pad byte.
            if (copy.size() & 1) copy.push_back(0);
            StoreLE32(entry + 8, uint32_t(base + at));
        }
        std::memcpy(copy.data() + 2 + slot * 12, entry, 12);
        ++slot;
    }
    TIFFWriteChecked(Stream, copy.data(), int64_t(copy.size()), AbortFlag);
    if (base + int64_t(copy.size()) > kMaxOffset) AbortFlag = true;
    addEntry(TagList, Tag, ttUndefined, uint32_t(copy.size()), uint32_t(base));
}

// M is the caller's main directory, which the caller still has to write; E is the EXIF directory,
// which is written here and read back by readExifDirectory.
void TIFFWriteExifIfd(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    TStream& S = Stream;
    bool& A = AbortFlag;
    TTIFFTagList& M = TagList;
    TIFFAddAsciiTag(M, S, 270, Params.ExifImageDescription, A);
    if (Params.ExifXResolution != 0) TIFFAddRationalTag(M, S, 282, int32_t(std::lround(Params.ExifXResolution)), 1, A);
    if (Params.ExifYResolution != 0) TIFFAddRationalTag(M, S, 283, int32_t(std::lround(Params.ExifYResolution)), 1, A);
    TIFFAddShortTag(M, 274, uint32_t(Params.TiffOrientation));
    TIFFAddShortTag(M, 296, 2);
    TIFFAddAsciiTag(M, S, 305, Params.ExifSoftware, A);
    TIFFAddWideTextTag(M, S, 40091, Params.ExifXPTitle, A);
    TIFFAddWideTextTag(M, S, 40092, Params.ExifXPComment, A);
    TIFFAddWideTextTag(M, S, 40093, Params.ExifXPAuthor, A);
    TIFFAddWideTextTag(M, S, 40094, Params.ExifXPKeywords, A);
    TIFFAddWideTextTag(M, S, 40095, Params.ExifXPSubject, A);
    TIFFAddAsciiTag(M, S, 315, Params.ExifArtist, A);
    TIFFAddAsciiTag(M, S, 271, Params.ExifMake, A);
    TIFFAddAsciiTag(M, S, 272, Params.ExifModel, A);
    TIFFAddAsciiTag(M, S, 306, Params.ExifDateTime, A);
    addFloats(M, S, 318, Params.ExifWhitePoint, A);
    TIFFAddShortTag(M, 531, uint32_t(Params.ExifYCbCrPositioning));
    addFloats(M, S, 319, Params.ExifPrimaryChromaticities, A);
    addFloats(M, S, 529, Params.ExifYCbCrCoefficients, A);
    addFloats(M, S, 532, Params.ExifReferenceBlackWhite, A);
    TIFFAddAsciiTag(M, S, 33432, Params.ExifCopyright, A);

    TTIFFTagList E;
    // A field holding -1 gets no tag; without the test it would be written as a huge unsigned
    // number or a negative rational.
    auto setI = [](int32_t v) { return v != -1; };
    auto setD = [](double v) { return v != -1.0; };
    addFloat(E, S, 33434, Params.ExifExposureTime, A);
    addFloat(E, S, 33437, Params.ExifFNumber, A);
    TIFFAddShortTag(E, 34850, uint32_t(Params.ExifExposureProgram));
    {
        const uint16_t iso[2] = {uint16_t(Params.ExifIsoSpeedRatings[0]), uint16_t(Params.ExifIsoSpeedRatings[1])};
        TIFFAddShortArrayTag(E, S, 34855, iso, 2, A);
    }
    TIFFAddInlineAsciiTag(E, 36864, Params.ExifVersion);
    TIFFAddAsciiTag(E, S, 36867, Params.ExifDateTimeOriginal, A);
    TIFFAddAsciiTag(E, S, 36868, Params.ExifDateTimeDigitized, A);
    addFloat(E, S, 37122, Params.ExifCompressedBitsPerPixel, A);
    addFloat(E, S, 37377, Params.ExifShutterSpeedValue, A);
    addFloat(E, S, 37378, Params.ExifApertureValue, A);
    addFloat(E, S, 37379, Params.ExifBrightnessValue, A);
    addFloat(E, S, 37380, Params.ExifExposureBiasValue, A);
    addFloat(E, S, 37381, Params.ExifMaxApertureValue, A);
    addFloat(E, S, 37382, Params.ExifSubjectDistance, A);
    TIFFAddShortTag(E, 37383, uint32_t(Params.ExifMeteringMode));
    TIFFAddShortTag(E, 37384, uint32_t(Params.ExifLightSource));
    TIFFAddShortTag(E, 37385, uint32_t(Params.ExifFlash));
    addFloat(E, S, 37386, Params.ExifFocalLength, A);
    TIFFAddAsciiTag(E, S, 37520, Params.ExifSubsecTime, A);
    TIFFAddAsciiTag(E, S, 37521, Params.ExifSubsecTimeOriginal, A);
    TIFFAddAsciiTag(E, S, 37522, Params.ExifSubsecTimeDigitized, A);
    if (!Params.ExifFlashPixVersion.empty()) TIFFAddInlineAsciiTag(E, 40960, Params.ExifFlashPixVersion);
    TIFFAddShortTag(E, 40961, uint32_t(Params.ExifColorSpace));
    TIFFAddShortTag(E, 40962, uint32_t(Params.ExifImageWidth));
    TIFFAddShortTag(E, 40963, uint32_t(Params.ExifImageHeight));
    TIFFAddAsciiTag(E, S, 40964, Params.ExifRelatedSoundFile, A);
    addFloat(E, S, 41486, Params.ExifFocalPlaneXResolution, A);
    addFloat(E, S, 41487, Params.ExifFocalPlaneYResolution, A);
    TIFFAddShortTag(E, 41488, uint32_t(Params.ExifFocalPlaneResolutionUnit));
    addFloat(E, S, 41493, Params.ExifExposureIndex, A);
    TIFFAddShortTag(E, 41495, uint32_t(Params.ExifSensingMethod));
    TIFFAddShortTag(E, 41728, uint32_t(Params.ExifFileSource));
    TIFFAddShortTag(E, 41729, uint32_t(Params.ExifSceneType));
    if (setI(Params.ExifExposureMode)) TIFFAddShortTag(E, 41986, uint32_t(Params.ExifExposureMode));
    if (setI(Params.ExifWhiteBalance)) TIFFAddShortTag(E, 41987, uint32_t(Params.ExifWhiteBalance));
    if (setD(Params.ExifDigitalZoomRatio)) addFloat(E, S, 41988, Params.ExifDigitalZoomRatio, A);
    if (setI(Params.ExifFocalLengthIn35mmFilm)) TIFFAddShortTag(E, 41989, uint32_t(Params.ExifFocalLengthIn35mmFilm));
    if (setI(Params.ExifSceneCaptureType)) TIFFAddShortTag(E, 41990, uint32_t(Params.ExifSceneCaptureType));
    if (setI(Params.ExifGainControl)) TIFFAddShortTag(E, 41991, uint32_t(Params.ExifGainControl));
    if (setI(Params.ExifContrast)) TIFFAddShortTag(E, 41992, uint32_t(Params.ExifContrast));
    if (setI(Params.ExifSaturation)) TIFFAddShortTag(E, 41993, uint32_t(Params.ExifSaturation));
    if (setI(Params.ExifSharpness)) TIFFAddShortTag(E, 41994, uint32_t(Params.ExifSharpness));
    if (setI(Params.ExifSubjectDistanceRange)) TIFFAddShortTag(E, 41996, uint32_t(Params.ExifSubjectDistanceRange));
    TIFFAddAsciiTag(E, S, 42016, Params.ExifImageUniqueID, A);
    // The code and the text form one value; readExifDirectory takes the first 8 characters back as
    // the code, so a code of another length would shift the split.
    TIFFAddAsciiTag(E, S, 37510, Params.ExifUserCommentCode + Params.ExifUserComment, A);
    TIFFAddMakerNoteTag(E, S, 37500, 1024, A, Params.ExifMakerNote);
    // The EXIF directory has to be written first: its position is known only afterwards and
    // becomes the value of the link in the main list.
    const uint32_t exifPos = writeSubIfd(S, E, A);
    TIFFAddLongTag(M, 34665, exifPos);
    // The GPS version decides alone: when it is empty the other GPS fields are not written.
    if (!Params.GpsVersionID.empty()) TIFFWriteGpsIfd(M, S, Params, A);
}

// Leaves the position of the written GPS directory in TagList, so it must run before the caller
// writes that list. readGpsDirectory reads the same tag numbers.
void TIFFWriteGpsIfd(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag) {
    TStream& S = Stream;
    bool& A = AbortFlag;
    TTIFFTagList G;
    {
        std::vector<uint8_t> v;
        VersionTextToBytes(Params.GpsVersionID, v);
        // EXIF 2.3 section 4.6.6 types the version as four BYTEs; other readers refuse it as a text.
        TIFFAddBlockTag(G, S, 0, ttByte, v.data(), std::min<int64_t>(int64_t(v.size()), 4), A);
    }
    TIFFAddInlineAsciiTag(G, 1, Params.GpsLatitudeRef);
    addFloats(G, S, 2, Params.GpsLatitude, A);
    TIFFAddInlineAsciiTag(G, 3, Params.GpsLongitudeRef);
    addFloats(G, S, 4, Params.GpsLongitude, A);
    // The parameter is text while the tag is a BYTE: "1" is stored as 1, and an empty or
    // non-numeric text as 0.
    TIFFAddByteTag(G, 5, uint32_t(decimalOrZero(Params.GpsAltitudeRef)));
    addFloat(G, S, 6, Params.GpsAltitude, A);
    addFloats(G, S, 7, Params.GpsTimeStamp, A);
    TIFFAddAsciiTag(G, S, 8, Params.GpsSatellites, A);
    TIFFAddInlineAsciiTag(G, 9, Params.GpsStatus);
    TIFFAddInlineAsciiTag(G, 10, Params.GpsMeasureMode);
    addFloat(G, S, 11, Params.GpsDOP, A);
    TIFFAddInlineAsciiTag(G, 12, Params.GpsSpeedRef);
    addFloat(G, S, 13, Params.GpsSpeed, A);
    TIFFAddInlineAsciiTag(G, 14, Params.GpsTrackRef);
    addFloat(G, S, 15, Params.GpsTrack, A);
    TIFFAddInlineAsciiTag(G, 16, Params.GpsImgDirectionRef);
    addFloat(G, S, 17, Params.GpsImgDirection, A);
    TIFFAddAsciiTag(G, S, 18, Params.GpsMapDatum, A);
    TIFFAddInlineAsciiTag(G, 19, Params.GpsDestLatitudeRef);
    addFloats(G, S, 20, Params.GpsDestLatitude, A);
    TIFFAddInlineAsciiTag(G, 21, Params.GpsDestLongitudeRef);
    addFloats(G, S, 22, Params.GpsDestLongitude, A);
    TIFFAddInlineAsciiTag(G, 23, Params.GpsDestBearingRef);
    addFloat(G, S, 24, Params.GpsDestBearing, A);
    TIFFAddInlineAsciiTag(G, 25, Params.GpsDestDistanceRef);
    addFloat(G, S, 26, Params.GpsDestDistance, A);
    TIFFAddAsciiTag(G, S, 29, Params.GpsDateStamp, A);
    const uint32_t gpsPos = writeSubIfd(S, G, A);
    TIFFAddLongTag(TagList, 34853, gpsPos);
}

}  // namespace zv
