/*
 * Reads one page of a TIFF: directory tags into the caller's parameters and a page description,
 * then pixels into a bitmap. TIFFReadStream wraps readPage, which loads the main, EXIF and GPS
 * directories, has describePage fill the page info, copies it to the parameters and hands the page
 * to decodePage. The order matters, since palette, pixel format and refusal all work from the page
 * info. Trouble is reported through the progress record's abort or, where no page is found,
 * through the decode context alone. IsTIFF and IsTIFFCameraRaw test a stream's first directory and
 * put its position back.
 */
#include "imageio/tiffilt.h"
#include "imageio/tifftags.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/exifblock.h"
#include "imageio/tiffcompression.h"
#include "imageio/tiffdir.h"
#include "imageio/tiffread.h"
#include "platform/classes/allocgate.h"
#include "platform/classes/exceptions.h"

namespace zv {

namespace {

using namespace tifftags;
using namespace tiffread;

// ---------------------------------------------------------------------------------------------
// Tag readers

bool readBitsPerSample(TTIFFDirReader& r, TTIFFPageInfo& p) {
    // Settles one bit depth for all samples of the page; false when they differ, as in 5, 6, 5,
    // which makes readPage abort. A missing tag means 1 bit, the TIFF default, and so does a list
    // that cannot be read.
    const int32_t i = TiffFindTag(tagBitsPerSample, r);
    if (i < 0) {
        p.BitsPerSample = 1;
        return true;
    }
    const TTIFFDirEntry e = r.Entries[size_t(i)];
    if (e.Count <= 1) {
        p.BitsPerSample = int32_t(TiffGetTagInt(r, tagBitsPerSample, 1));
        return true;
    }
    std::vector<uint32_t> v;
    TiffGetTagIntArray(r, v, tagBitsPerSample);
    if (v.empty()) {
        p.BitsPerSample = 1;
        return true;
    }
    for (size_t k = 1; k < v.size(); ++k)
        if ((v[k] & 0xFFFF) != (v[0] & 0xFFFF)) return false;
    p.BitsPerSample = int32_t(v.back() & 0xFFFF);
    return true;
}

// TIFF 6.0 section 5: all red values, then all green, then all blue, 16 bits each.
void readColorMap(TTIFFDirReader& r, TTIFFPageInfo& p) {
    p.Palette.clear();
    // BitsPerSample must be set by now. The range test also bounds the shift below: 16 bits give
    // at most 65536 colours.
    if (TiffFindTag(tagColorMap, r) < 0 || p.BitsPerSample > 16 || p.BitsPerSample < 1) return;
    std::vector<uint32_t> v;
    TiffGetTagIntArray(r, v, tagColorMap);
    const size_t perChannel = v.size() / 3;
    // A short map gives a short palette: 8 bits ask for 256 colours, but 300 values hold only 100
    // per channel, so n is 100.
    const size_t n = std::min<size_t>(size_t(1) << p.BitsPerSample, perChannel);
    if (n == 0) return;
    uint32_t maxv = 0;
    for (size_t i = 0; i < 3 * perChannel; ++i) maxv = std::max(maxv, v[i]);
    // Some files store the map in 8 bits although the tag is meant for 16. If no value exceeds 255
    // the numbers are taken as they are; otherwise the high byte is used, so 65535 becomes 255.
    const int shift = maxv > 255 ? 8 : 0;
    p.Palette.resize(n);
    for (size_t i = 0; i < n; ++i) {
        p.Palette[i].r = uint8_t(v[i] >> shift);
        p.Palette[i].g = uint8_t(v[perChannel + i] >> shift);
        p.Palette[i].b = uint8_t(v[2 * perChannel + i] >> shift);
    }
}

// The embedded blocks of a page; the annotations and the ICC profile are read within the limits of
// the decode context (the defaults without one).
void readBlockTags(TTIFFDirReader& r, TIOParamsVals& params, TDecodeContext* context) {
    // IPTC is fetched with the type size applied, so a block typed as LONG arrives with all 4
    // bytes of each counted value. The other blocks are fetched by count alone, which suits
    // one-byte types.
    std::vector<uint8_t> data;
    if (TiffGetTagBytes(r, tagIptc, data))
        ParseIPTCBlock(params.IptcInfo, data.data(), int64_t(data.size()));
    else
        params.IptcInfo.Clear();
    // Cleared first so that a page without XMP does not keep the text of a page read earlier into
    // the same parameters.
    params.XmpInfo.clear();
    const int32_t xi = TiffFindTag(tagXmp, r);
    if (xi >= 0) {
        const uint16_t t = r.Entries[size_t(xi)].DataType;
        if ((t == ttByte || t == ttUndefined) && TiffGetTagData(r, tagXmp, data))
            params.XmpInfo.assign(data.begin(), data.end());
    }
    if (TiffGetTagData(r, tagImagingAnnotations, data))
        params.GetImagingAnnot().LoadFromBuffer(data.data(), int64_t(data.size()), context);
    if (TiffGetTagData(r, tagIccProfile, data))
        params.GetEmbeddedICCProfile().LoadFromBuffer(data.data(), int64_t(data.size()), context);
}

}  // namespace

// Rebuilds a maker note as a self-contained little-endian directory in Handler.Data, with offsets
// that count from the start of that copy instead of the TIFF header. Each way out calls
// Handler.ReadDirectory, also when the data was left empty. TIFFAddMakerNoteTag relies on this
// layout when it writes the note again.
void TiffReadMakerNote(TTIFFDirReader& Reader, uint16_t Tag, TPXTagsHandler& Handler) {
    Handler.Data.Clear();
    const int32_t idx = TiffFindTag(Tag, Reader);
    const int64_t srcSize = TiffStreamSize(Reader);
    if (idx < 0) {
        Handler.ReadDirectory();
        return;
    }
    const TTIFFDirEntry note = Reader.Entries[size_t(idx)];
    std::vector<uint8_t> raw;
    if (int32_t(note.Value) < 0 || Reader.BaseOffset + int64_t(note.Value) >= srcSize ||
        !TiffGetTagData(Reader, Tag, raw) || raw.size() < 2) {
        Handler.ReadDirectory();
        return;
    }
    const bool le = Reader.LittleEndian;
    const TTiffByteReader table(raw, le);
    const uint16_t count = table.U16(0);
    // The whole table has to be there: 10 entries need 2 + 10 * 12 = 122 bytes. A count above 256
    // is refused as well, and the handler is left with empty data.
    if (count > 256 || raw.size() < 2 + size_t(count) * 12) {
        Handler.ReadDirectory();
        return;
    }
    // The copy: count, a zero-filled entry table (skipped entries stay zero), then the data area.
    std::vector<uint8_t> out(2 + size_t(count) * 12, 0);
    StoreLE16(out.data(), count);
    size_t slot = 0;
    std::vector<TTiffWalkEntry> found;
    TTiffDirWalker::DecodeEntries(table, 2, count, 0, found);
    for (const TTiffWalkEntry& w : found) {
        const uint16_t tag = w.Entry.Tag, type = w.Entry.DataType;
        const uint32_t cnt = w.Entry.Count;
        uint32_t value = w.Entry.Value;
        // One type above 12 discards the whole note, including entries already copied to out,
        // which has not been stored yet.
        if (type > 12) {
            Handler.Data.Clear();
            Handler.ReadDirectory();
            return;
        }
        const int64_t size = int64_t(cnt) * TiffTypeSize(type);
        const int64_t dataPos = Reader.BaseOffset + int64_t(value);
        // Left out are long values running past the stream, counts as large as the stream and
        // value fields that are zero or negative as signed numbers. A skipped entry does not
        // advance slot, so kept entries close up and the zeroed slots come last, while the count
        // at the start stays that of the source.
        if ((size > 4 && (dataPos < 0 || dataPos + size > srcSize)) || int64_t(cnt) >= srcSize || int32_t(value) <= 0)
            continue;
        if (size > 4) {
            std::vector<uint8_t> data(size_t(size), 0);
            TiffReadAt(Reader, dataPos, data.data(), size);
            if (!le) {
                // Values of a big-endian note turn little-endian with the directory that holds them.
                const int32_t elem = type == ttRational || type == ttSRational ? 4 : TiffTypeSize(type);
                // A rational is turned as two 4-byte halves, since reversing all 8 bytes would
                // swap numerator and denominator: 00 00 00 01 00 00 00 64 becomes 01 00 00 00 64
                // 00 00 00.
                if (elem > 1)
                    for (size_t k = 0; k + size_t(elem) <= data.size(); k += size_t(elem))
                        std::reverse(data.begin() + long(k), data.begin() + long(k) + elem);
            }
            value = uint32_t(out.size());
            out.insert(out.end(), data.begin(), data.end());
        } else if (!le) {
            // Inline values back in little-endian order: the copy is a little-endian directory.
            uint8_t b[4];
            // The bytes are taken from the raw entry and turned value by value: two SHORTs stored
            // as 00 05 00 07 become 05 00 07 00, which reads as 0x00070005 and is stored back in
            // that byte order.
            table.Copy(w.EntryPos + 8, b, 4);
            // Type 0 has size 0; a step of at least 1 keeps the loop below from running forever.
            const int32_t ts = std::max(1, TiffTypeSize(type));
            for (int k = 0; k + ts <= 4; k += ts) std::reverse(b + k, b + k + ts);
            value = TLEByteReader(b, 4).U32(0);
        }
        const size_t at = 2 + slot * 12;
        StoreLE16(out.data() + at, tag);
        StoreLE16(out.data() + at + 2, type);
        StoreLE32(out.data() + at + 4, cnt);
        StoreLE32(out.data() + at + 8, value);
        ++slot;
    }
    Handler.Data.WriteBuffer(out.data(), int64_t(out.size()));
    Handler.ReadDirectory();
}

std::string VersionBytesToText(const uint8_t* Bytes, int32_t Count) {
    std::string text;
    for (int32_t i = 0; i < Count; ++i) {
        if (i) text += '.';
        text += std::to_string(Bytes[i]);
    }
    return text;
}

namespace {

// This getter and those after it write the field only when the tag is present, so an absent tag
// leaves the value the parameters came with. Without the test, the result for an absent tag, such
// as 0 or an empty text, would replace it.
template <typename T>
void getInt(TTIFFDirReader& r, uint16_t tag, T& field) {
    if (TiffFindTag(tag, r) >= 0) field = T(TiffGetTagInt(r, tag, 0));
}
void getRat(TTIFFDirReader& r, uint16_t tag, double& field) {
    if (TiffFindTag(tag, r) >= 0) field = TiffGetTagRational(r, tag);
}
void getText(TTIFFDirReader& r, uint16_t tag, std::string& field) {
    if (TiffFindTag(tag, r) >= 0) field = TIFFReadStringTag(r, tag);
}
void getInline(TTIFFDirReader& r, uint16_t tag, std::string& field) {
    if (TiffFindTag(tag, r) >= 0) field = TIFFReadInlineStringTag(r, tag);
}
void getWide(TTIFFDirReader& r, uint16_t tag, std::u16string& field) {
    if (TiffFindTag(tag, r) >= 0) field = TIFFReadWideStringTag(r, tag);
}
// Once the tag is there the whole array is rewritten: a tag with two rationals read into three
// elements sets the third to 0.
template <size_t N>
void getRats(TTIFFDirReader& r, uint16_t tag, std::array<double, N>& field) {
    if (TiffFindTag(tag, r) < 0) return;
    for (size_t i = 0; i < N; ++i) field[i] = TiffGetTagRationalAt(r, tag, int32_t(i));
}

// Reads the tag numbers that TIFFWriteExifIfd puts into its EXIF list, so the two should change
// together. The directory must already be loaded into x.
void readExifDirectory(TTIFFDirReader& x, TIOParamsVals& pr) {
    getRat(x, 33434, pr.ExifExposureTime);
    getRat(x, 33437, pr.ExifFNumber);
    getRat(x, 37122, pr.ExifCompressedBitsPerPixel);
    getRat(x, 37377, pr.ExifShutterSpeedValue);
    getRat(x, 37378, pr.ExifApertureValue);
    getRat(x, 37379, pr.ExifBrightnessValue);
    getRat(x, 37380, pr.ExifExposureBiasValue);
    getRat(x, 37381, pr.ExifMaxApertureValue);
    getRat(x, 37382, pr.ExifSubjectDistance);
    getRat(x, 37386, pr.ExifFocalLength);
    getRat(x, 41486, pr.ExifFocalPlaneXResolution);
    getRat(x, 41487, pr.ExifFocalPlaneYResolution);
    getRat(x, 41493, pr.ExifExposureIndex);
    getRat(x, 41988, pr.ExifDigitalZoomRatio);
    getInt(x, 34850, pr.ExifExposureProgram);
    getInt(x, 37383, pr.ExifMeteringMode);
    getInt(x, 37384, pr.ExifLightSource);
    getInt(x, 37385, pr.ExifFlash);
    getInt(x, 40961, pr.ExifColorSpace);
    getInt(x, 40962, pr.ExifImageWidth);
    getInt(x, 40963, pr.ExifImageHeight);
    getInt(x, 41488, pr.ExifFocalPlaneResolutionUnit);
    getInt(x, 41495, pr.ExifSensingMethod);
    getInt(x, 41728, pr.ExifFileSource);
    getInt(x, 41729, pr.ExifSceneType);
    getInt(x, 41986, pr.ExifExposureMode);
    getInt(x, 41987, pr.ExifWhiteBalance);
    getInt(x, 41989, pr.ExifFocalLengthIn35mmFilm);
    getInt(x, 41990, pr.ExifSceneCaptureType);
    getInt(x, 41991, pr.ExifGainControl);
    getInt(x, 41992, pr.ExifContrast);
    getInt(x, 41993, pr.ExifSaturation);
    getInt(x, 41994, pr.ExifSharpness);
    getInt(x, 41996, pr.ExifSubjectDistanceRange);
    if (TiffFindTag(34855, x) >= 0) {
        pr.SetExifIsoSpeedRatings(0, int32_t(TiffGetTagIntAt(x, 34855, 0)));
        pr.SetExifIsoSpeedRatings(1, int32_t(TiffGetTagIntAt(x, 34855, 1)));
    }
    getInline(x, 36864, pr.ExifVersion);
    getText(x, 36867, pr.ExifDateTimeOriginal);
    getText(x, 36868, pr.ExifDateTimeDigitized);
    getText(x, 37520, pr.ExifSubsecTime);
    getText(x, 37521, pr.ExifSubsecTimeOriginal);
    getText(x, 37522, pr.ExifSubsecTimeDigitized);
    getInline(x, 40960, pr.ExifFlashPixVersion);
    getText(x, 40964, pr.ExifRelatedSoundFile);
    getText(x, 42016, pr.ExifImageUniqueID);
    if (TiffFindTag(tagUserComment, x) >= 0) {
        const std::string c = TIFFReadStringTag(x, tagUserComment);
        // The first 8 characters are the code and the rest is the comment: 20 characters split
        // into 8 and 12. An empty value clears the comment but leaves the code as it was.
        if (!c.empty()) {
            pr.ExifUserCommentCode = c.substr(0, 8);
            pr.ExifUserComment = c.size() > 8 ? c.substr(8) : std::string();
        } else {
            pr.ExifUserComment.clear();
        }
    }
    // Called without a presence test, as TiffReadMakerNote clears the old note itself when the tag
    // is absent.
    TiffReadMakerNote(x, tagMakerNote, pr.ExifMakerNote);
}

// Counterpart of TIFFWriteGpsIfd for a loaded GPS directory. Tag 0 is a real tag here, the
// version, so presence is judged by the index TiffFindTag returns and not by the number of the
// tag.
void readGpsDirectory(TTIFFDirReader& g, TIOParamsVals& pr) {
    if (TiffFindTag(0, g) >= 0) {
        std::vector<uint8_t> v;
        if (TiffGetTagData(g, 0, v))
            pr.GpsVersionID = VersionBytesToText(v.data(), int32_t(std::min<size_t>(v.size(), 4)));
    }
    getInline(g, 1, pr.GpsLatitudeRef);
    getRats(g, 2, pr.GpsLatitude);
    getInline(g, 3, pr.GpsLongitudeRef);
    getRats(g, 4, pr.GpsLongitude);
    if (TiffFindTag(5, g) >= 0) pr.GpsAltitudeRef = std::to_string(TiffGetTagInt(g, 5, 0));
    getRat(g, 6, pr.GpsAltitude);
    getRats(g, 7, pr.GpsTimeStamp);
    getText(g, 8, pr.GpsSatellites);
    getInline(g, 9, pr.GpsStatus);
    getInline(g, 10, pr.GpsMeasureMode);
    getRat(g, 11, pr.GpsDOP);
    getInline(g, 12, pr.GpsSpeedRef);
    getRat(g, 13, pr.GpsSpeed);
    getInline(g, 14, pr.GpsTrackRef);
    getRat(g, 15, pr.GpsTrack);
    getInline(g, 16, pr.GpsImgDirectionRef);
    getRat(g, 17, pr.GpsImgDirection);
    getText(g, 18, pr.GpsMapDatum);
    getInline(g, 19, pr.GpsDestLatitudeRef);
    getRats(g, 20, pr.GpsDestLatitude);
    getInline(g, 21, pr.GpsDestLongitudeRef);
    getRats(g, 22, pr.GpsDestLongitude);
    getInline(g, 23, pr.GpsDestBearingRef);
    getRat(g, 24, pr.GpsDestBearing);
    getInline(g, 25, pr.GpsDestDistanceRef);
    getRat(g, 26, pr.GpsDestDistance);
    getText(g, 29, pr.GpsDateStamp);
}

// Copies the page description into the caller's parameters and reads further tags straight from
// the main directory. It needs describePage to have filled p.
void writePageParams(TTIFFDirReader& main, const TTIFFPageInfo& p, TIOParamsVals& pr) {
    pr.BitsPerSample = p.BitsPerSample;
    pr.SamplesPerPixel = p.SamplesPerPixel;
    pr.Width = p.Width;
    pr.Height = p.Height;
    pr.TiffByteOrder = p.LittleEndian;
    pr.SetTiffOrientation(p.Orientation);
    pr.TiffCompression = TiffCompressionToParams(p.Compression, p.T4Options);
    // Values 0 to 6 are kept and 8, CIELAB, is stored as 7, closing the gap in the TIFF numbering.
    // Another value, such as 32803, leaves the parameter unchanged.
    if (p.Photometric <= 6)
        pr.TiffPhotometric = uint8_t(p.Photometric);
    else if (p.Photometric == 8)
        pr.TiffPhotometric = 7;
    pr.TiffPlanarConfig = p.PlanarConfig;
    pr.TiffDocumentName = p.DocumentName;
    pr.TiffImageDescription = p.ImageDescription;
    pr.TiffPageName = p.PageName;
    if (TiffFindTag(tagPageNumber, main) >= 0) {
        pr.TiffPageNumber = p.PageNumber[0];
        pr.TiffPageCount = p.PageNumber[1];
    }
    pr.TiffFillOrder = p.FillOrder;
    getText(main, tagImageDescription, pr.ExifImageDescription);
    getText(main, tagMake, pr.ExifMake);
    getText(main, tagModel, pr.ExifModel);
    getText(main, tagDateTime, pr.ExifDateTime);
    getInt(main, tagResolutionUnit, pr.ExifResolutionUnit);
    getText(main, tagSoftware, pr.ExifSoftware);
    getText(main, tagArtist, pr.ExifArtist);
    getWide(main, 40091, pr.ExifXPTitle);
    getWide(main, 40092, pr.ExifXPComment);
    getWide(main, 40093, pr.ExifXPAuthor);
    getWide(main, 40094, pr.ExifXPKeywords);
    getWide(main, 40095, pr.ExifXPSubject);
    if (TiffFindTag(tagWhitePoint, main) >= 0)
        for (int i = 0; i < 2; ++i) pr.SetWhitePoint(i, TiffGetTagRationalAt(main, tagWhitePoint, i));
    getInt(main, tagYCbCrPositioning, pr.ExifYCbCrPositioning);
    if (TiffFindTag(tagPrimaryChromaticities, main) >= 0)
        for (int i = 0; i < 6; ++i)
            pr.SetPrimaryChromaticities(i, TiffGetTagRationalAt(main, tagPrimaryChromaticities, i));
    if (TiffFindTag(tagYCbCrCoefficients, main) >= 0)
        for (int i = 0; i < 3; ++i) pr.SetYCbCrCoefficients(i, TiffGetTagRationalAt(main, tagYCbCrCoefficients, i));
    if (TiffFindTag(tagReferenceBlackWhite, main) >= 0)
        for (int i = 0; i < 6; ++i) pr.SetReferenceBlackWhite(i, TiffGetTagRationalAt(main, tagReferenceBlackWhite, i));
    getText(main, tagCopyright, pr.ExifCopyright);
    // The old map is released first, so a page without a palette does not keep it.
    pr.FreeColorMap();
    if (!p.Palette.empty()) pr.SetColorMap(p.Palette.data(), int32_t(p.Palette.size()));
}

// Everything the main directory says about the page.
bool describePage(TTIFFDirReader& main, TTIFFPageInfo& p) {
    // The values arrive in 64 bits; the cap turns a stored 4294967295 into 2147483647 instead of a
    // negative size.
    p.Width = int32_t(std::min<int64_t>(TiffGetTagInt(main, tagImageWidth, 0), INT32_MAX));
    p.Height = int32_t(std::min<int64_t>(TiffGetTagInt(main, tagImageLength, 0), INT32_MAX));
    p.SamplesPerPixel = int32_t(TiffGetTagInt(main, tagSamplesPerPixel, 1) & 0xFFFF);
    if (!readBitsPerSample(main, p)) return false;
    // A missing tag, zero or 4294967295, which TIFF uses for a picture in one strip, all give the
    // full height. With a height of 0 the result is raised to 1, so it stays positive.
    const int64_t rps = TiffGetTagInt(main, tagRowsPerStrip, p.Height);
    p.RowsPerStrip = (rps <= 0 || rps >= 0xFFFFFFFFll) ? p.Height : rps;
    if (p.RowsPerStrip <= 0) p.RowsPerStrip = 1;
    p.TileWidth = TiffFindTag(tagTileWidth, main) >= 0 ? TiffGetTagInt(main, tagTileWidth, -1) : -1;
    p.TileLength = TiffFindTag(tagTileLength, main) >= 0 ? TiffGetTagInt(main, tagTileLength, -1) : -1;
    p.Photometric = uint16_t(TiffGetTagInt(main, tagPhotometric, 2));
    p.PlanarConfig = uint16_t(TiffGetTagInt(main, tagPlanarConfig, 1));
    p.Orientation = uint16_t(TiffGetTagInt(main, tagOrientation, 1));
    p.Compression = uint16_t(TiffGetTagInt(main, tagCompression, 1));
    TiffGetTagIntArray(main, p.StripOffsets, tagStripOffsets);
    TiffGetTagIntArray(main, p.StripByteCounts, tagStripByteCounts);
    TiffGetTagIntArray(main, p.TileOffsets, tagTileOffsets);
    TiffGetTagIntArray(main, p.TileByteCounts, tagTileByteCounts);
    p.ResolutionUnit = int32_t(TiffGetTagInt(main, tagResolutionUnit, 2));
    p.XResolution = TiffGetTagRational(main, tagXResolution);
    p.YResolution = TiffGetTagRational(main, tagYResolution);
    p.Predictor = int32_t(TiffGetTagInt(main, tagPredictor, 1));
    p.T4Options = TiffGetTagInt(main, tagT4Options, 0);
    p.FillOrder = int32_t(TiffGetTagInt(main, tagFillOrder, 1));
    p.XPosition = TiffGetTagRational(main, tagXPosition);
    p.YPosition = TiffGetTagRational(main, tagYPosition);
    p.DocumentName = TIFFReadStringTag(main, tagDocumentName);
    p.ImageDescription = TIFFReadStringTag(main, tagImageDescription);
    p.PageName = TIFFReadStringTag(main, tagPageName);
    p.Software = TIFFReadStringTag(main, tagSoftware);
    p.Artist = TIFFReadStringTag(main, tagArtist);
    p.PageNumber[0] = int32_t(TiffGetTagIntAt(main, tagPageNumber, 0));
    p.PageNumber[1] = int32_t(TiffGetTagIntAt(main, tagPageNumber, 1));
    // A missing or zero factor becomes 2, the TIFF default for both directions.
    for (int i = 0; i < 2; ++i) {
        const int64_t v = TiffGetTagIntAt(main, tagYCbCrSubsampling, i);
        p.YCbCrSubsampling[i] = v == 0 ? 2 : int32_t(v);
    }
    p.JpegProc = TiffGetTagInt(main, tagJpegProc, 0);
    p.JpegInterchangeFormat = TiffGetTagInt(main, tagJpegInterchangeFormat, 0);
    p.JpegInterchangeFormatLength = TiffGetTagInt(main, tagJpegInterchangeFormatLength, 0);
    p.ExtraSamples = int32_t(TiffGetTagIntAt(main, tagExtraSamples, 0));
    p.SampleFormat = TiffFindTag(tagSampleFormat, main) >= 0 ? int32_t(TiffGetTagIntAt(main, tagSampleFormat, 0)) : 1;
    // One-bit, one-sample pages that are uncompressed or use the CCITT schemes cannot sensibly be
    // RGB, the value that a missing tag is given above; they are treated as 0, white is zero.
    if (p.SamplesPerPixel == 1 && p.BitsPerSample == 1 && p.Compression >= 1 && p.Compression <= 4 &&
        p.Photometric == 2)
        p.Photometric = 0;
    p.HasJpegTables = TiffGetTagData(main, tagJpegTables, p.JpegTables);
    readColorMap(main, p);
    return true;
}

// The tests run from special to general. One-bit, one-sample pages without a palette stay 1-bit
// whatever the caller asks; others become 24-bit RGB unless the parameters ask for native formats,
// and even then a combination not listed, such as a 16-bit palette page, falls back to RGB.
TPXPixelFormat chooseFormat(const TTIFFPageInfo& p, const TIOParamsVals* pr) {
    const int32_t bps = p.BitsPerSample, spp = p.SamplesPerPixel, ph = p.Photometric;
    if (bps == 1 && spp == 1 && ph != 3) return px1Bit;
    if (!pr || !pr->IsNativePixelFormat) return px24RGB;
    if (bps == 8 && spp == 1 && ph == 3) return px8Palette;
    if (bps == 8 && spp == 1 && (ph == 0 || ph == 1)) return px8Gray;
    if (bps == 16 && spp == 1 && (ph == 0 || ph == 1)) return px16Gray;
    if (ph == 5 && ((bps == 8 && spp >= 4) || (bps == 16 && spp == 4))) return pxCMYK;
    if (bps == 16 && spp == 3 && ph == 2) return pxRGB48;
    return px24RGB;
}

// Schemes met in the wild that the reader has no codec for, named in the refusal.
const char* unsupportedCompressionName(uint16_t code) {
    switch (code) {
        case 32766:
            return "NeXT";
        case 32809:
            return "ThunderScan";
        case 32908:
        case 32909:
            return "Pixar";
        case 34661:
            return "JBIG";
        case 34676:
        case 34677:
            return "SGI LogLuv";
        case 34712:
            return "JPEG 2000";
        case 34887:
            return "LERC";
        case 34925:
            return "LZMA";
        case 50000:
            return "Zstandard";
        case 50001:
            return "WebP";
        case 52546:
            return "JPEG XL";
        default:
            return "unknown";
    }
}

// Why the page's pixels cannot be decoded, or an empty text when they can: a compression without
// a codec here, or samples that are neither unsigned nor signed integers of up to 16 bits nor
// 32-bit floats in one plane. Such a page is refused rather than shown blank.
std::string unsupportedReason(const TTIFFPageInfo& p) {
    char text[160];
    if (!FindTiffCompression(p.Compression)) {
        std::snprintf(text, sizeof text, "TIFF compression %u (%s) is not supported", unsigned(p.Compression),
                      unsupportedCompressionName(p.Compression));
        return text;
    }
    const bool jpeg = p.Compression == 6 || p.Compression == 7;
    if (p.SampleFormat == 3) {
        if (chooseCase(p) == TCase::Float32 && p.PlanarConfig == 1 && p.Predictor >= 1 && p.Predictor <= 3) return {};
        std::snprintf(text, sizeof text, "TIFF with %d-bit floating-point samples (%d per pixel%s) is not supported",
                      p.BitsPerSample, p.SamplesPerPixel, p.PlanarConfig == 2 ? ", planar" : "");
        return text;
    }
    // JPEG pages are exempt, as the JPEG stream carries its own sample precision. For the others a
    // 16-bit signed page passes and a 32-bit integer page does not.
    if (!jpeg && (p.SampleFormat < 1 || p.SampleFormat > 3 || p.BitsPerSample > 16)) {
        std::snprintf(
            text, sizeof text, "TIFF with %d-bit %s samples is not supported", p.BitsPerSample,
            p.SampleFormat == 2 ? "signed integer" : (p.SampleFormat == 1 ? "integer" : "complex or undefined"));
        return text;
    }
    return {};
}

// The page's pixels (and its alpha mask) once its description is known; false when the read
// must stop.
bool decodePage(TTIFFDirReader& main, TTIFFPageInfo& p, TPXBitmap& Bitmap, TIOParamsVals* Params,
                TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, bool IgnoreAlpha,
                bool ThumbnailMode) {
    // The claimed size is weighed against the stream before anything is allocated, so a tiny file
    // cannot ask for a huge picture. A size of 0 passes here because an old-style JPEG page may
    // lack one; the other path refuses it further down.
    if (p.Width > 0 && p.Height > 0 && !WithinStreamBudget(main, p.Width, p.Height)) {
        Progress.Abortf("%lld x %lld pixels for a file of %lld bytes", static_cast<long long>(p.Width),
                        static_cast<long long>(p.Height), static_cast<long long>(main.Stream->GetSize()));
        return false;
    }

    if (!IgnoreAlpha) {
        // Alpha is expected with four samples whose extra one is marked as unassociated alpha (2),
        // with two 8-bit samples, grey plus alpha, and with four samples in RGB even if the extra
        // one is not marked.
        const bool wantAlpha = (p.SamplesPerPixel == 4 && p.ExtraSamples == 2) ||
                               (p.SamplesPerPixel == 2 && p.BitsPerSample == 8) ||
                               (p.SamplesPerPixel == 4 && p.Photometric == 2);
        if (wantAlpha && !AlphaMask) AlphaMask = std::make_unique<TPXMask>();
        if (AlphaMask) {
            if (!WithinPixelBudget(p.Width, p.Height, Progress.Limits())) {
                Progress.Abortf("%lld x %lld pixels exceed the pixel budget", static_cast<long long>(p.Width),
                                static_cast<long long>(p.Height));
                return false;
            }
            AlphaMask->Allocate(p.Width, p.Height, 8, Progress.Limits());
            // 255 is opaque, so pixels the decoder does not reach stay visible. p borrows the
            // pointer below; the caller's unique_ptr keeps ownership.
            AlphaMask->Fill(255);
            AlphaMask->Full = true;
            p.AlphaMask = AlphaMask.get();
        }
    }
    if (ThumbnailMode && (p.Width > 400 || p.Height > 400)) {
        Progress.Abortf("a thumbnail of %lld x %lld pixels", static_cast<long long>(p.Width),
                        static_cast<long long>(p.Height));
        return false;
    }
    const std::string refused = unsupportedReason(p);
    if (!refused.empty()) {
        // The abort flag for the callers that test it; the text for those that show or log it.
        // An EXIF thumbnail is only dropped.
        Progress.Abort(refused);
        if (ThumbnailMode) return false;
        throw EInvalidGraphic(refused);
    }
    // Old-style JPEG: compression 6, or a page that points to an interchange stream, unless
    // JpegProc is 2 or more. The bitmap is not allocated on this path, so that is left to
    // readOldJpeg.
    if ((p.Compression == 6 || p.JpegInterchangeFormat != 0) && p.JpegProc < 2) {
        readOldJpeg(main, p, Bitmap, Progress);
    } else {
        if (p.Width == 0 || p.Height == 0 || !WithinPixelBudget(p.Width, p.Height, Progress.Limits())) {
            Progress.Abortf("%lld x %lld pixels", static_cast<long long>(p.Width), static_cast<long long>(p.Height));
            return false;
        }
        Bitmap.Allocate(p.Width, p.Height, chooseFormat(p, Params), Progress.Limits());
        if (Bitmap.PixelFormat() == px8Palette) {
            for (size_t i = 0; i < p.Palette.size() && i < 256; ++i) Bitmap.SetPaletteColor(int32_t(i), p.Palette[i]);
            Bitmap.SetPaletteUsed(int32_t(std::min<size_t>(p.Palette.size(), 256)));
        }
        // Zeroed so that parts of a thumbnail that no strip or tile fills do not show leftover
        // memory.
        if (ThumbnailMode) std::memset(Bitmap.Bits(), 0, size_t(Bitmap.RowLen()) * size_t(Bitmap.Height()));
        // Some writers list their tiles under the strip tags, so strip offsets serve as tile
        // offsets when the tile list is empty.
        if (p.TileWidth > 0 || p.TileLength > 0) {
            if (!p.TileOffsets.empty())
                readTiles(main, p, p.TileOffsets, p.TileByteCounts, Bitmap, Progress);
            else if (!p.StripOffsets.empty())
                readTiles(main, p, p.StripOffsets, p.StripByteCounts, Bitmap, Progress);
        } else if (!p.StripOffsets.empty()) {
            readStrips(main, p, Bitmap, Progress);
        }
    }
    return true;
}

// A read that ends without a page and, by the reader's rules, without the abort flag: the reason
// goes to the decode context alone, for whoever shows why there is no picture.
void endWithoutPage(TPXProgressRecord& progress, int64_t position, const std::string& reason) {
    if (progress.Context) progress.Context->Fail(reason, position);
}

// Does the work of TIFFReadStream. With Params null it just counts the pages; otherwise it fills
// the parameters and, unless HeaderOnly is set, the bitmap. A late failure can leave the
// parameters filled without a picture.
void readPage(TPXBitmap& Bitmap, TStream& Stream, int32_t& PageCount, TIOParamsVals* Params,
              TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool Relative,
              bool IgnoreAlpha, bool ThumbnailMode) {
    PageCount = 0;
    TTIFFDirReader main, exif, gps;
    main.Stream = &Stream;
    // With Relative the TIFF starts at the current position, as in an EXIF block inside another
    // file, and its offsets count from there. The position must be taken before TiffReadHeader
    // moves it.
    main.BaseOffset = Relative ? Stream.GetPosition() : 0;
    main.Limits = exif.Limits = gps.Limits = &Progress.Limits();
    TTiffHeader head;
    if (!TiffReadHeader(Stream, head)) {
        Progress.Abort("no TIFF header of 8 bytes");
        return;
    }
    // A BigTIFF file has 8-byte offsets and 20-byte directory entries, which read as a classic TIFF
    // give nonsense.
    if (head.Version == 43) {
        Progress.Abort("a BigTIFF file (version 43), whose 64-bit layout is not read");
        return;
    }
    main.LittleEndian = head.LittleEndian;
    const uint32_t first = head.FirstIfd;
    if (first == 0) {
        if (Params) endWithoutPage(Progress, main.BaseOffset + 4, "no image file directory");
        return;
    }
    exif.Stream = gps.Stream = &Stream;
    exif.LittleEndian = gps.LittleEndian = main.LittleEndian;
    exif.BaseOffset = gps.BaseOffset = main.BaseOffset;
    // Index -1 counts and loads nothing, so a null Params leaves through the return below with
    // PageCount set; past this block Params is not null.
    if (!TIFFLoadIfd(Params ? Params->TiffImageIndex : -1, first, main, PageCount)) {
        if (!Params) return;
        if (PageCount == 0) {
            endWithoutPage(Progress, main.BaseOffset + first, "no readable image file directory");
        } else {
            const std::string reason = "no page " + std::to_string(Params->TiffImageIndex) + " among the " +
                                       std::to_string(PageCount) + " pages";
            endWithoutPage(Progress, -1, reason);
        }
        return;
    }
    TIOParamsVals& pr = *Params;
    // The sub-directory replaces the main one in place, so size, EXIF link and pixels come from it
    // afterwards. PageCount keeps the length of the main chain. With no offset at that index the
    // main directory stays in use.
    if (pr.TiffSubIndex > -1) {
        const int64_t sub = TiffGetTagIntAt(main, tagSubIFDs, pr.TiffSubIndex);
        if (sub > 0) {
            int32_t ignored = 0;
            if (!TIFFLoadIfd(0, sub, main, ignored)) {
                endWithoutPage(Progress, main.BaseOffset + sub, "no readable sub-directory");
                return;
            }
        }
    }
    int32_t ignored = 0;
    const int64_t exifOffset = TiffGetTagInt(main, tagExifIfd, 0);
    bool haveExif = false, haveGps = false;
    if (exifOffset > 0) {
        haveExif = TIFFLoadIfd(0, exifOffset, exif, ignored);
        pr.HasExif = true;
    }
    const int64_t gpsOffset = TiffGetTagInt(main, tagGpsIfd, 0);
    if (gpsOffset > 0) haveGps = TIFFLoadIfd(0, gpsOffset, gps, ignored);

    TTIFFPageInfo p;
    p.LittleEndian = main.LittleEndian;
    p.Params = Params;
    p.IgnoreAlpha = IgnoreAlpha;
    if (!describePage(main, p)) {
        Progress.Abort("the directory does not describe a picture");
        return;
    }
    readBlockTags(main, pr, Progress.Context);
    pr.SetImageCount(PageCount);
    writePageParams(main, p, pr);
    if (haveExif) readExifDirectory(exif, pr);
    if (haveGps) readGpsDirectory(gps, pr);
    pr.SetExifOrientation(p.Orientation);

    // The resolution is brought to dots per inch: unit 3 is the centimetre, so 118.11 per
    // centimetre times 2.54 gives 300.
    const double factor = p.ResolutionUnit == 3 ? 2.54 : 1.0;
    pr.SetXResolution(p.XResolution * factor);
    pr.SetYResolution(p.YResolution * factor);
    if (pr.DpiX == 0) pr.SetDpiX(DefaultDpiX);
    if (pr.DpiY == 0) pr.SetDpiY(DefaultDpiY);
    pr.TiffXPos = int32_t(std::trunc(std::clamp(p.XPosition * factor, -2e9, 2e9)));
    pr.TiffYPos = int32_t(std::trunc(std::clamp(p.YPosition * factor, -2e9, 2e9)));

    // A thumbnail directory may lack its size, because the JPEG data it points to has one;
    // decodePage sorts out those cases.
    if ((pr.Width == 0 || pr.Height == 0) && !ThumbnailMode) {
        Progress.Abortf("width %d, height %d", pr.Width, pr.Height);
        return;
    }
    // A decoder set in the parameters wins over the global hook. The check comes before the
    // HeaderOnly return, so even a header read of an LZW page aborts without one.
    if (p.Compression == 5) {
        p.LzwDecoder = pr.TiffLzwDecompress ? pr.TiffLzwDecompress : TiffLzwDecoderHook;
        if (!p.LzwDecoder) {
            Progress.Abort("no LZW decoder");
            return;
        }
    }
    if (HeaderOnly) return;
    if (!decodePage(main, p, Bitmap, Params, Progress, AlphaMask, IgnoreAlpha, ThumbnailMode)) return;
    if (pr.TiffAdjustOrientation) ApplyExifOrientation(Bitmap, p.Orientation, Progress.Limits());
}

}  // namespace

// Packs the four flags into TTiffReadOptions by position, so their order must follow the order of
// the fields in that struct.
void TIFFReadStream(TPXBitmap& Bitmap, TStream& Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool Relative,
                    bool IgnoreAlpha, bool ThumbnailMode) {
    TIFFReadStream(Bitmap, Stream, PageCount, Params, Progress, AlphaMask,
                   TTiffReadOptions{HeaderOnly, Relative, IgnoreAlpha, ThumbnailMode});
}

void TIFFReadStream(TPXBitmap& Bitmap, TStream& Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, const TTiffReadOptions& Options) {
    // Its destructor releases the input profile's colour transform on each way out, exceptions
    // included. Params may be null.
    struct TransformRelease {
        TIOParamsVals* params;
        ~TransformRelease() {
            if (params && params->InputICCProfile && params->InputICCProfile->HasTransform())
                params->InputICCProfile->FreeTransform();
        }
    } release{Params};
    try {
        readPage(Bitmap, Stream, PageCount, Params, Progress, Options.HeaderOnly, AlphaMask, Options.Relative,
                 Options.IgnoreAlpha, Options.ThumbnailMode);
    } catch (const EOutOfMemory& e) {
        Progress.Abort(e.what());
    } catch (const EStreamError& e) {
        Progress.Abort(e.what());
    } catch (const std::bad_alloc&) {
        Progress.Abort("out of memory");
    }
}

namespace {

// Loads directory 0 of a TIFF whose header is at the stream's current position; its offsets count
// from the header, as the stream readers count them.
bool loadFirstDirectory(TStream& Stream, TTIFFDirReader& r) {
    // Taken before the header read moves the position. The version is not looked at here; IsTIFF
    // tests it itself, while IsTIFFCameraRaw goes without that test.
    const int64_t base = Stream.GetPosition();
    TTiffHeader head;
    if (!TiffReadHeader(Stream, head)) return false;
    r.Stream = &Stream;
    r.LittleEndian = head.LittleEndian;
    r.BaseOffset = base;
    int32_t pages = 0;
    return TIFFLoadIfd(0, head.FirstIfd, r, pages);
}

}  // namespace

// The one TIFF test, of content detection and of the format library's TIFF class alike (TIFF 6.0,
// section 2): the byte order "II" or "MM", the version 42, a first directory inside the stream, and
// that directory loads and holds the image's width and length. A big-endian header followed by the
// byte 0xBA is not taken.
bool IsTIFF(TStream& Stream) {
    // The header is read twice: here for the quick tests, and again by loadFirstDirectory, which
    // is why the stream is put back in between as well as at the end.
    const int64_t pos = Stream.GetPosition();
    const int64_t left = Stream.GetSize() - pos;
    if (left <= 8) return false;
    TTiffHeader head;
    uint8_t after = 0;
    const bool got = TiffReadHeader(Stream, head) && ReadExactly(Stream, &after, 1);
    Stream.Seek(pos, soBeginning);
    if (!got || head.Version != 42 || head.FirstIfd >= uint64_t(left)) return false;
    if (!head.LittleEndian && after == 0xBA) return false;
    TTIFFDirReader r;
    const bool ok =
        loadFirstDirectory(Stream, r) && TiffFindTag(tagImageWidth, r) >= 0 && TiffFindTag(tagImageLength, r) >= 0;
    Stream.Seek(pos, soBeginning);
    return ok;
}

// Tells camera raw files, which share the TIFF structure, by their first directory. Three signs
// are tried in turn: a DNG version tag of 4 bytes, a photometric value used for raw data, and a
// TIFF/EP id together with sub-directories and a small main image. The stream position is restored
// at the end.
bool IsTIFFCameraRaw(TStream& Stream) {
    const int64_t pos = Stream.GetPosition();
    TTIFFDirReader r;
    bool result = false;
    if (loadFirstDirectory(Stream, r)) {
        const int32_t dng = TiffFindTag(tagDngVersion, r);
        const int32_t ph = TiffFindTag(tagPhotometric, r);
        if (dng >= 0 && r.Entries[size_t(dng)].DataType == ttByte && r.Entries[size_t(dng)].Count == 4) {
            result = true;
        } else if (ph >= 0 && r.Entries[size_t(ph)].DataType == ttShort && r.Entries[size_t(ph)].Count == 1) {
            const int64_t v = TiffGetTagInt(r, tagPhotometric, 0);
            result = v == 32803 || v == 34892;
        }
        // Such a raw file keeps a preview in the main directory and the full picture in a
        // sub-directory, so a main image under 200 by 200 counts as raw. A size that is absent
        // reads as 0 and passes the test.
        if (!result && TiffFindTag(tagSubIFDs, r) >= 0 && TiffFindTag(tagTiffEpStandardId, r) >= 0)
            result = TiffGetTagInt(r, tagImageWidth, 0) < 200 && TiffGetTagInt(r, tagImageLength, 0) < 200;
    }
    Stream.Seek(pos, soBeginning);
    return result;
}

}  // namespace zv
