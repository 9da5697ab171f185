#pragma once
// Bilevel fax codings of ITU-T T.4 and T.6 as TIFF uses them: Modified Huffman (compression 2),
// Group 3 (compression 3, one- or two-dimensional rows after end-of-line codes) and Group 4
// (compression 4, two-dimensional rows against the previous row).
//
// Fill order 1 means the first bit of the stream is the most significant bit of each byte; any
// other value (TIFF uses 2) means the least significant bit comes first. Rows of pixels are stored
// most significant bit first. Decoded rows have a set bit for white and a clear bit for black.
//
// The decoders never read outside Src[0, SrcLen): bits past the end count as zero, and a code that
// starts past the end reads as an end of line, which ends the row.

#include <cstdint>
#include <vector>

#include "platform/classes/streams.h"

namespace zv {

// Code table rows: terminating codes 0..63, make-up codes 64..103 (runs 64..2560 in steps of 64,
// row (run >> 6) + 63), end of line 104, the 9/10/11-bit no-run prefixes 105..107, and end of line
// after 1..20 zero fill bits 108..127.
struct TCCITTCode {
    int32_t BitLength;
    uint16_t Code;
    int32_t RunLength;  // -3 end of line, -1 no run
};
extern const TCCITTCode CCITTWhiteCodes[128];
extern const TCCITTCode CCITTBlackCodes[128];

// Decodes one one-dimensional row (Dest: (Width + 7) / 8 bytes) from BitPos; returns the bit
// position after it.
int64_t CCITTDecode1D(uint8_t* Dest, const uint8_t* Src, int64_t SrcLen, int32_t FillOrder, int64_t BitPos,
                      int32_t Width);
// One Modified Huffman row from bit 0 of Src; returns the bytes consumed (rounded up).
int64_t CCITTDecodeMHRow(uint8_t* Dest, const uint8_t* Src, int64_t SrcLen, int32_t FillOrder, int32_t Width);
// One two-dimensional row against RefRow (the previous decoded row, all white before the first
// row); handles a leading end of line and its tag bit (1: the row is one-dimensional). Copies the
// decoded row into RefRow and returns the bit position after the row. FillBeforeEOL allows any
// number of zero fill bits before an end-of-line code.
int64_t CCITTDecode2D(uint8_t* Dest, const uint8_t* Src, int64_t SrcLen, bool FillBeforeEOL, int32_t FillOrder,
                      int64_t BitPos, uint8_t* RefRow, int32_t Width);

// First position at or after Start below Width whose bit is clear (Wanted 0) or set (otherwise);
// Width when there is none, Start itself when Start is not below Width.
int64_t CCITTFindPixel(const uint8_t* Row, int64_t Start, int64_t Width, int32_t Wanted);
// Clears Count bits from Start, clipped to [0, Width).
void CCITTClearRun(uint8_t* Row, int64_t Start, int64_t Count, int64_t Width);

// Encoders. Rows to encode have a set bit for black (the WhiteIsZero sense of fax pages), most
// significant bit first. Aborting is set when the stream accepts fewer bytes than written; the
// encoders carry on. CarryBits and CarryByte hold the unfinished last byte between the rows of a
// strip; a call with Row nullptr ends the strip on a byte boundary. An empty RefRow stands for no
// reference row yet.

// One Modified Huffman row, ending on a byte boundary.
void CCITTEncodeMHRow(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, bool& Aborting);
// One Group 3 one-dimensional row, led by its end-of-line code.
void CCITTEncode1DRow(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, bool& Aborting,
                      int32_t& CarryBits, uint8_t& CarryByte);
// One Group 3 two-dimensional row: end of line and tag bit, then the first row of a strip in
// one-dimensional codes and the others against RefRow. Ending the strip writes a last end of line.
void CCITTEncodeG3Row(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, bool& Aborting,
                      std::vector<uint8_t>& RefRow, int32_t& CarryBits, uint8_t& CarryByte);
// One Group 4 row against RefRow (all white before the first row). Ending the strip writes the
// end-of-facsimile-block.
void CCITTEncodeG4Row(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, bool& Aborting,
                      std::vector<uint8_t>& RefRow, int32_t& CarryBits, uint8_t& CarryByte);

}  // namespace zv
