#pragma once
// TIFF LZW (compression 5, TIFF 6.0 section 13): codes packed most significant bit first, 9 to 12
// bits wide, with the "early change" of the code width one code before each power of two.
//
// The engine never calls these by name: the parameter record carries pointers of the two types
// below (TIOParamsVals::TiffLzwDecompress, TiffLzwCompress), filled from the engine's hooks.

#include <cstdint>

#include "platform/classes/streams.h"

namespace zv {

// Decoder state of one strip or tile; created by the first call, freed by the final call.
struct TTiffLzwState;
// Encoder state of one strip; created by the first call, freed by the final call.
struct TTiffLzwEncodeState;

// Decode(Input, InputSize, RowBytes, State): the address of the next RowBytes decoded bytes, valid
// until the next call, or nullptr when the data are corrupt. The first call of a block passes
// State == nullptr and creates the state over Input (InputSize bytes, owned by the caller and kept
// alive until the block ends); the codec never reads outside those bytes. A call with Input ==
// nullptr frees the state, sets State to nullptr and returns nullptr.
using TTiffLzwDecoder = const uint8_t* (*)(const uint8_t* Input, int64_t InputSize, int32_t RowBytes,
                                           TTiffLzwState*& State);

// Encode(Data, Count, Stream, State): compresses Count bytes into the code stream of the strip.
// The first call (State == nullptr) binds the state to Stream and writes the clear code; further
// calls continue the same code stream; a call with Data == nullptr writes the pending string and
// the end code, pads to a byte boundary, flushes and frees the state.
using TTiffLzwEncoder = void (*)(const uint8_t* Data, int64_t Count, TStream* Stream, TTiffLzwEncodeState*& State);

const uint8_t* TiffLzwDecode(const uint8_t* Input, int64_t InputSize, int32_t RowBytes, TTiffLzwState*& State);
// Whether the data of State's block ended, or turned corrupt, before the last bytes handed out were
// all decoded (the rest of them blank).
bool TiffLzwEndedEarly(const TTiffLzwState* State);

// The bytes TiffLzwDecode hands out row after row, decoded in one go: Input (InputSize bytes) into
// Output, up to OutputSize bytes. Output must have room for OutputSize + kTiffLzwBlockSlack bytes
// (the copies of short strings run a little past the end). Returns the bytes decoded; Failed is
// set when the data turned corrupt there (TiffLzwDecode would then refuse the row holding that
// point). Strings are copied whole from where they were decoded before, and codes are read with one
// wide load each.
constexpr int64_t kTiffLzwBlockSlack = 16;
int64_t TiffLzwDecodeBlock(const uint8_t* Input, int64_t InputSize, uint8_t* Output, int64_t OutputSize, bool& Failed);
void TiffLzwEncode(const uint8_t* Data, int64_t Count, TStream* Stream, TTiffLzwEncodeState*& State);

}  // namespace zv
