#pragma once
// PCX and DCX reading and writing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/ioparams.h"
#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/pictor/pxbitmap.h"

namespace zv {

// A DCX file: this magic, then a table of at most 1024 page offsets, ended by a 0 entry unless it
// is full (facts of the format, which the reader and the writer share).
inline constexpr uint32_t kDcxMagic = 987654321;  // 0x3ADE68B1
inline constexpr int32_t kDcxMaxPages = 1024;

// The 128-byte ZSoft PCX header, fields in file order (all little-endian).
struct TPCXHeader {
    uint8_t Manufacturer;
    uint8_t Version;
    uint8_t Encoding;
    uint8_t BitsPerPixel;
    uint16_t XMin, YMin, XMax, YMax;
    uint16_t HDpi, VDpi;
    uint8_t Palette16[48];
    uint8_t Reserved;
    uint8_t Planes;
    uint16_t BytesPerLine;
    uint16_t PaletteInfo;
};
// The header's fields from its 128 bytes.
TPCXHeader PCXParseHeader(const uint8_t* Header);
// The one test of a PCX header, for the engine's content detection and the format library's class
// alike: a ZSoft manufacturer byte (10, or the 205 of some old writers), a version of 0 to 5 and an
// encoding of 0 or 1.
bool PCXHeaderIsPCX(const TPCXHeader& Header);

// Size: byte length of the PCX from the current position. A picture of four planes of 8 bits (red,
// green, blue, alpha) gives its alpha plane in AlphaMask when the caller passes one (none when every
// value is 255). Layouts that are not read (two planes, one plane of 2, 5, 6 or 7 bits, ...) fail
// with a reason that names them.
void PCXReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, int64_t Size, TPXProgressRecord& Progress,
                   bool HeaderOnly, std::unique_ptr<TPXMask>* AlphaMask = nullptr);
// Reads the page Params.DcxImageIndex.
void DCXReadStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress,
                   bool HeaderOnly, std::unique_ptr<TPXMask>* AlphaMask = nullptr);
// Content probe; the position is restored.
bool IsDCX(TStream& Stream);

// The decoder state of one PCX: the data left in memory, the encoding, and the part of a run that
// passed the end of the previous line.
struct TPCXLineDecoder {
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    bool rle = true;
    int32_t carryCount = 0;
    uint8_t carryValue = 0;
};
// Decodes the next line of lineBytes bytes; false when the data runs out first (a run-length line
// keeps what it got). The format library's PCX run decoder is this routine over a whole picture.
bool PCXUnpackLine(TPCXLineDecoder& Decoder, uint8_t* Line, int64_t LineBytes);

// The DCX page offsets after the magic number (stream positioned there): up to a 0 entry, at most
// 1024 entries.
std::vector<int64_t> DCXReadPageTable(TStream& Stream);
// Each page's size: the distance to the next larger offset, or to the end of the stream.
std::vector<int64_t> DCXPageSizes(TStream& Stream, const std::vector<int64_t>& Offsets);

// Writes Bitmap as one PCX: 1 bit when Params.BitsPerSample is 1, else BitsPerSample x
// SamplesPerPixel bits of 4 (16 colours), 8 (256 colours, palette after the pixels) or 24 (three
// planes); another depth writes the header alone. Params.PcxCompression picks run-length coding,
// Params.PcxVersion and the resolution go into the header. A short write sets the abort flag.
void PCXWriteStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress);
// Puts Bitmap into the DCX the stream holds (an empty stream holds none) as page
// Params.DcxImageIndex, before the page that had that index, or after the last when it equals the
// page count; an index outside adds nothing. A stream that is not a DCX sets the abort flag.
void DCXWriteStream(TStream& Stream, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress);
// Run-length codes Count samples Src[i * Stride + Offset] into Dest (room for 2 * Count + 1 bytes),
// padding an odd line with a 0; returns the bytes written.
int32_t PCXPackLine(uint8_t* Dest, const uint8_t* Src, int32_t Count, int32_t Offset, int32_t Stride);
// The same into files, through a new file that replaces FileName only when every byte was written:
// a failed or short write raises EWriteError (or the file layer's error) and leaves the file as it
// was. The DCX page joins the pages FileName already holds.
void PCXWriteFile(const std::string& FileName, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress);
void DCXWriteFile(const std::string& FileName, TPXBitmap& Bitmap, TIOParamsVals& Params, TPXProgressRecord& Progress);

}  // namespace zv
