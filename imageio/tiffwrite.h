#pragma once
// TIFF writing (TIFF 6.0): one page, always little-endian ("II"), as a new file or inserted into an
// existing little-endian TIFF in the same stream. The out-of-line values, the image strips and the
// EXIF and GPS sub-directories are written in one forward pass; the image file directory comes
// last, with its entries sorted by tag number, and the 8 header bytes are filled in at the end.
//
// Every offset stored is the absolute stream position. Failure is reported through the progress
// record's abort flag: every write goes through one checked write that sets the flag when the
// stream accepted fewer bytes than asked, and a page whose data could not be written gets no
// directory.

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "imageio/pxtags.h"
#include "imageio/tiffdir.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

class TPXQuantizer;

// The entries of the directory being written, in the order the builders added them.
using TTIFFTagList = std::vector<TTIFFDirEntry>;

// The stored layout the writer chose, handed to the strip writing.
struct TTIFFWriteSettings {
    TTiffLzwEncodeProc LzwEncoder = nullptr;
    int32_t Compression = 1;  // the TIFF value of tag 259
    int32_t TwoD = 0;         // Group 3 two-dimensional coding
    int32_t FillOrder = 1;
    int32_t Photometric = 2;  // TiffPhotometric codes (7 is CIELab, stored as TIFF value 8)
    int32_t Predictor = 1;
    TPXQuantizer* Quantizer = nullptr;
    int32_t BitsPerSample = 8;
    int32_t JpegQuality = 80;
    int32_t JpegColorSpace = 2;
    TIOParamsVals* Params = nullptr;
    bool HasAlpha = false;  // set by the strip writing when an alpha sample is stored
};

// Writes one page of Bitmap (nullptr: only the header, the descriptive or EXIF tags and the
// directory). Returns the number of pages of the file after the write: 1 for a new file, the pages
// found plus 1 in insert mode, 0 when insert mode finds no little-endian TIFF (abort flag set,
// nothing written). BitsPerSample, SamplesPerPixel, TiffPhotometric and TiffCompression of Params
// are adjusted in place to what was written.
int32_t TIFFWriteStream(TStream& Stream, bool Insert, const TPXBitmap* Bitmap, TIOParamsVals& Params,
                        TPXProgressRecord& Progress);

// Strips of the working bitmap with tags 278, 273 and 279 (compression 7 as one JPEG strip).
void TIFFWriteImageData(TStream& Stream, const TPXBitmap& Bitmap, TTIFFTagList& TagList, TTIFFWriteSettings& Settings,
                        TPXProgressRecord& Progress);
// One JPEG datastream of the whole bitmap at the current position.
void TIFFWriteJpegStrip(TStream& Stream, const TPXBitmap& Bitmap, TTIFFWriteSettings& Settings,
                        TPXProgressRecord& Progress);
// The page as old-style JPEG (compression 6) with tags 512, 513, 514, 530, 273, 278 and 279.
void TIFFWriteOldJpegImage(TStream& Stream, const TPXBitmap& Bitmap, TTIFFTagList& TagList,
                           TTIFFWriteSettings& Settings, TPXProgressRecord& Progress);
// One row in PackBits runs and literals (each row coded by itself).
void PackBitsEncodeRow(const uint8_t* Row, int32_t Count, TStream& Stream, bool& AbortFlag);

// The checked write: Count bytes, the abort flag set when fewer were accepted.
void TIFFWriteChecked(TStream& Stream, const void* Data, int64_t Count, bool& AbortFlag);
// Pads the stream to an even position with one zero byte when needed; returns that position.
int64_t TIFFAlignedPosition(TStream& Stream, bool& AbortFlag);
// Orders the entries by ascending tag number (equal tags keep their order).
void TiffSortTagList(TTIFFTagList& TagList);
// Writes the entry count, the sorted entries and the next-directory offset at an even position;
// returns the directory's position.
int64_t TIFFWriteIfd(TStream& Stream, TTIFFTagList& TagList, uint32_t NextIfd, bool& AbortFlag);

// Entry builders. Values that do not fit in the 4 bytes of the value field are written first, at
// an even position, and their position is stored.
void TIFFAddByteTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value);
void TIFFAddShortTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value);
void TIFFAddLongTag(TTIFFTagList& TagList, uint16_t Tag, uint32_t Value);
void TIFFAddShortArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const uint16_t* Values, int32_t Count,
                          bool& AbortFlag);
void TIFFAddLongArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const uint32_t* Values, int32_t Count,
                         bool& AbortFlag);
void TIFFAddRationalTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, int32_t Numerator, int32_t Denominator,
                        bool& AbortFlag);
// Pairs of numerator, denominator.
void TIFFAddRationalArrayTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const int32_t* Pairs,
                             int32_t PairCount, bool& AbortFlag);
// Up to 4 bytes in the value field, no terminating NUL; an empty text gives a count of 0.
void TIFFAddInlineAsciiTag(TTIFFTagList& TagList, uint16_t Tag, const std::string& Text);
// Empty: no entry. 1 to 4 characters: inline. Longer: out of line with a terminating NUL.
void TIFFAddAsciiTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const std::string& Text, bool& AbortFlag);
// UTF-16 little-endian code units and a zero unit as BYTE values, always out of line; empty text:
// no entry.
void TIFFAddWideTextTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, const std::u16string& Text,
                        bool& AbortFlag);
// A block of bytes of the given type (count in type units is the byte count divided by the type
// size, rounded up); 4 bytes or less go into the value field.
void TIFFAddBlockTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, uint16_t DataType, const uint8_t* Data,
                     int64_t Length, bool& AbortFlag);
void TIFFAddIptcTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag);
void TIFFAddXmpTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag);
void TIFFAddAnnotationTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag);
void TIFFAddIccProfileTag(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag);

// ---- EXIF and GPS sub-directories ----

// Adds the main-directory EXIF tags to TagList, writes the EXIF directory (and the GPS directory
// when Params.GpsVersionID is set) at the current position and links them by 34665 (and 34853).
void TIFFWriteExifIfd(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag);
void TIFFWriteGpsIfd(TTIFFTagList& TagList, TStream& Stream, TIOParamsVals& Params, bool& AbortFlag);
// Numerator over Denominator for Value: the denominator starts at 1000000 and shrinks by tens until
// the numerator fits in 31 bits.
int32_t FloatToRational(int32_t& Denominator, double Value);
// "2.2.0.0" to the bytes 2, 2, 0, 0 (a piece that is not a number gives 0).
void VersionTextToBytes(const std::string& Text, std::vector<uint8_t>& Bytes);
// Tag Tag (UNDEFINED) holding a copy of the handler's directory, its values of Limit bytes or more
// dropped, with offsets made absolute positions of Stream.
void TIFFAddMakerNoteTag(TTIFFTagList& TagList, TStream& Stream, uint16_t Tag, int32_t Limit, bool& AbortFlag,
                         TPXTagsHandler& Handler);

}  // namespace zv
