#pragma once
// The JPEG unit: the engine's one JPEG decoder (files, streams, header-only reads, JPEG strips of
// TIFF pages, PSD thumbnails), the JPEG writer, and the marker-level copy that replaces a file's
// EXIF block. The codec is libjpeg-turbo through its libjpeg API 62, over our own stream source and
// destination managers; its errors leave the library by longjmp and become EPXJpegException.

#include <cstdint>
#include <span>
#include <string>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// A fatal codec error, carrying the library's message.
ZV_DECLARE_EXCEPTION(EPXJpegException, Exception);

// The partial note of a datastream whose data end before its image (the codec closes it with an
// end of image and fills the rest with gray).
inline constexpr const char* kJpegScanDataCut = "truncated in the scan data";

// What one read asks for, beside the stream, the bitmap and the parameter record.
struct TJpegReadOptions {
    bool HeaderOnly = false;    // the size, the colour space and the markers; no pixels
    bool RgbData = false;       // three components are RGB whatever the markers say
    bool ReadMetadata = false;  // IPTC, EXIF and XMP from the markers into the record
    bool InvertCmyk = false;    // CMYK samples are stored inverted (Adobe)
    bool ReadIcc = false;       // the ICC profile into the record
    int32_t MaxRows = -1;       // rows to decode; -1 for all
    // Told of the rows as they are decoded into a 24-bit bitmap, where the read itself changes
    // them no more (no EXIF turn follows); not told otherwise.
    const TRowsDoneEvent* OnRows = nullptr;
};

// Reads a JPEG datastream from the current position into Bitmap; failure is reported through
// Progress.Aborting with its reason, and the limits are those of Progress's decode context.
// TableStream: an abbreviated stream of tables read first (TIFF JPEGTables); a codec error while
// reading it raises EPXJpegException.
void JPEGReadStream(TStream& Stream, TStream* TableStream, TPXBitmap& Bitmap, TIOParamsVals& Params,
                    TPXProgressRecord& Progress, const TJpegReadOptions& Options);
// The same with the options one by one.
void JPEGReadStream(TStream& Stream, TStream* TableStream, TPXBitmap& Bitmap, TIOParamsVals& Params,
                    TPXProgressRecord& Progress, bool HeaderOnly, bool RgbData, bool ReadMetadata, bool InvertCmyk,
                    bool ReadIcc, int32_t MaxRows);
// Position of the first FF D8 FF among the 100 positions from the current one, or -1; the stream
// position is left where it was.
int64_t FindJpegStart(TStream& Stream);
// Length of the JPEG datastream from the current position through its end-of-image marker; the
// stream position is left where it was.
int32_t JpegStreamLength(TStream& Stream);
// Gathers the ICC profile of the APP2 "ICC_PROFILE" chunks into Params.InputICCProfile, read within
// the limits of Context (the defaults without one); the stream position is left where it was.
void JpegReadIccProfile(TStream& Stream, TIOParamsVals& Params, TDecodeContext* Context = nullptr);

// Writes Bitmap as one JPEG datastream with the record's options and kept markers. An empty bitmap
// or a short write sets the abort flag; a codec error sets it and raises EPXJpegException.
void JPEGWriteStream(TStream& Stream, const TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress);

// Copies the JPEG datastream from Source's position to Dest, marker by marker, with one EXIF block
// built from Params after APP0, or in the place of the first APP1; the old EXIF block is left out
// and every other segment stays. True when the walk ended without a structural error or a failed
// write and an EXIF block was emitted.
bool JpegReplaceExifStream(TStream& Source, TStream& Dest, TIOParamsVals& Params, TPXProgressRecord& Progress);

// Out becomes the JPEG datastream Jpeg with its EXIF block (IsJpegExifBlock) replaced by Payload, an APP1 payload;
// every other marker stays where it stands and everything from the scan on is copied as it is. False, with Out
// untouched, when the markers before the scan cannot be walked, none holds an EXIF block, or Payload does not fit a
// marker.
bool JpegPutExifBlock(std::span<const uint8_t> Jpeg, std::span<const uint8_t> Payload, std::vector<uint8_t>& Out);

// The APP1 payload ("Exif", two zero bytes, a TIFF structure) for the EXIF content of Params.
std::vector<uint8_t> JpegBuildExifPayload(TIOParamsVals& Params);

}  // namespace zv
