#pragma once
// The GIF dialect of LZW (GIF89a appendix F): variable-width codes from (minimum code size + 1) up to
// 12 bits, packed least significant bit first into data sub-blocks of at most 255 bytes.

#include <cstdint>

#include "platform/classes/streams.h"

namespace zv {

// Reads the image data of one GIF frame from the stream's position (the minimum code size byte, the
// data sub-blocks and the zero-length terminator) and writes width x height index bytes into buffer,
// rows from the top; an interlaced frame is put in its natural row order. Data that end before the
// frame is complete leave the remaining pixels as they were. On a decoding failure (a code size
// outside 2..9, a code beyond the table, an end code right after a clear code while data remain) the
// stream position is put back where it was: callers take an unchanged position as the failure.
void GifLzwDecode(TStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* buffer);

// Writes width x height index bytes (each below 2^bitsPerPixel) as GIF image data: the minimum code
// size byte, data sub-blocks and the terminator, rows in buffer order. The encoder starts with a
// clear code and clears again when the table is full, so every decoder can read its output.
void GifLzwEncode(TStream& stream, int32_t width, int32_t height, int32_t bitsPerPixel, const uint8_t* buffer);

}  // namespace zv
