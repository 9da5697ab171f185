#pragma once
// TIFF reading (TIFF 6.0): one page of a TIFF stream, or one of its SubIFDs, described into the
// parameter record with its EXIF, GPS, IPTC, XMP, ICC and annotation metadata, and decoded strip by
// strip or tile by tile into a TPXBitmap. Also the two content probes of the format detection.
//
// Failure is reported through the progress record's abort flag, never by an exception: a
// malformed, truncated or hostile file ends the read with whatever rows were decoded.

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/pxtags.h"
#include "imageio/tiffdir.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// What the user is told of a page whose JPEG strip or tile ends before its image: the page is shown
// with the rest of the block as the codec fills it.
inline constexpr const char* kTiffJpegEndOfInput = "JPEG decompression error. Unexpected end of input.";

// What one read asks for, beside the stream, the bitmap and the parameter record.
struct TTiffReadOptions {
    bool HeaderOnly = false;     // the record is filled, no pixels are decoded
    bool Relative = false;       // offsets count from the header's position (else from position 0)
    bool IgnoreAlpha = false;    // extra samples are not read as alpha
    bool ThumbnailMode = false;  // a small image only (EXIF thumbnails)
};

// Reads page Params->TiffImageIndex (or its SubIFD Params->TiffSubIndex) from the stream's current
// position into Bitmap; PageCount gets the number of directories. Params nullptr: pages are only
// counted. AlphaMask receives alpha when the page has it (a mask is created when the variable is
// empty). The limits are those of Progress's decode context; a failure aborts with its reason.
void TIFFReadStream(TPXBitmap& Bitmap, TStream& Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TPXProgressRecord& Progress, std::unique_ptr<TPXMask>& AlphaMask, const TTiffReadOptions& Options);
// The same with the options one by one.
void TIFFReadStream(TPXBitmap& Bitmap, TStream& Stream, int32_t& PageCount, TIOParamsVals* Params,
                    TPXProgressRecord& Progress, bool HeaderOnly, std::unique_ptr<TPXMask>& AlphaMask, bool Relative,
                    bool IgnoreAlpha, bool ThumbnailMode);
// Content probes of a header at the stream's current position (offsets count from it); the position
// is left unchanged. IsTIFF is the one TIFF test of detection and of the format library's class;
// IsTIFFCameraRaw recognises DNG and TIFF/EP camera files, which are not shown as TIFF.
bool IsTIFF(TStream& Stream);
bool IsTIFFCameraRaw(TStream& Stream);

// Copies the maker note (tag Tag of the directory in Reader, itself an IFD) into Handler as a
// self-contained little-endian directory whose offsets count from the start of Handler.Data.
void TiffReadMakerNote(TTIFFDirReader& Reader, uint16_t Tag, TPXTagsHandler& Handler);
// GPSVersionID bytes as "2.2.0.0".
std::string VersionBytesToText(const uint8_t* Bytes, int32_t Count);

}  // namespace zv
