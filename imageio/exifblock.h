#pragma once
// EXIF blocks (EXIF 2.3, section 4.5): the payload of a JPEG APP1 marker is "Exif", two zero bytes
// and a complete TIFF structure whose first directory carries the EXIF and GPS sub-directories and
// whose second directory, when present, a small JPEG thumbnail. The block is read by running the
// TIFF reader over it into a scratch record and copying the EXIF and GPS fields across.
//
// The JPEG reader calls LoadExifFromJpegApp1 for a file's EXIF block (IsJpegExifBlock) and, with
// AutoOrientation set, ApplyExifOrientation with the record's ExifOrientation.

#include <cstdint>
#include <span>
#include <vector>

#include "imageio/ioparams.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// True when the Length bytes at Data start with "Exif" and a zero byte (IsExifPayload).
bool IsExifMarker(const uint8_t* Data, int64_t Length);
// Reads an APP1 payload into Params (EXIF and GPS fields, HasExif, the thumbnail turned upright);
// false, with Params untouched, when the payload is not an EXIF block. The block's TIFF structure is
// read under Limits, those of the decode that found it, its failures staying its own.
bool LoadExifFromJpegApp1(const uint8_t* Data, int64_t Length, TIOParamsVals& Params,
                          const TDecodeLimits& Limits = kDefaultDecodeLimits);
// Builds the APP1 payload for the EXIF content of Params: "Exif", two zero bytes and a TIFF
// structure written by the TIFF writer without a bitmap, with the EXIF thumbnail (when there is
// one) as a second, old-style JPEG directory.
void BuildExifBlock(TIOParamsVals& Params, std::vector<uint8_t>& Buffer);
// Sets the Orientation (tag 274) of the first directory of an APP1 payload, in place, where it is
// stored as one SHORT or LONG. The directories are found by the TIFF directory walker (tiffdir.h), so every
// offset is checked against the payload; anything else in it is left alone.
void SetExifPayloadOrientation(std::span<uint8_t> Payload, uint16_t Orientation);
// Sets the EXIF pixel dimensions (tags 0xA002 and 0xA003 of the EXIF directory) of an APP1 payload,
// in place, where each is stored as one SHORT (when the value fits) or one LONG.
void SetExifPayloadSize(std::span<uint8_t> Payload, uint32_t Width, uint32_t Height);

// Copies every EXIF and GPS field (and the maker note) from Source to Dest; HasExif and the
// thumbnail are not copied.
void CopyExifParams(const TIOParamsVals& Source, TIOParamsVals& Dest);
// Turns a bitmap upright for an EXIF orientation (2..8; other values leave it alone), within Limits
// (the decode's that made the bitmap).
void ApplyExifOrientation(TPXBitmap& Bitmap, int32_t Orientation, const TDecodeLimits& Limits = kDefaultDecodeLimits);
// Whether ApplyExifOrientation changes a picture for this orientation (2 to 8).
constexpr bool ExifOrientationTurns(int32_t Orientation) {
    return Orientation >= 2 && Orientation <= 8;
}
// Absolute position of the first TIFF header within the first 128 KiB from the stream's position,
// or -1; the position is restored.
int64_t FindTiffHeader(TStream& Stream);
// The EXIF fields and the thumbnail of a TIFF-structured camera file whose header is at the
// stream's position; the position is restored. Read under Limits, as LoadExifFromJpegApp1 is.
bool LoadExifFromTiffStream(TStream& Stream, TIOParamsVals& Params, const TDecodeLimits& Limits = kDefaultDecodeLimits);

}  // namespace zv
