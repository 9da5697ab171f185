#pragma once
// Run-length schemes that the engine's readers and the format library's picture classes share, so
// that one routine decodes each scheme wherever it is met.

#include <cstdint>

namespace zv {

// What one decode did: the bytes written to the output and the bytes taken from the input.
struct TRunLengthResult {
    int64_t Written = 0;
    int64_t Consumed = 0;
};

// What the bytes of the output after the decoded ones hold when the call returns.
enum class TRunLengthTail : uint8_t {
    Keep,     // as they were
    Scratch,  // anything: short runs may be stored 16 bytes wide (for callers that clear the rest)
};

// PackBits (Apple Technical Note TN1023; TIFF compression 32773, Photoshop): a header h of 0..127
// copies the next h + 1 bytes, 129..255 repeats the next byte 257 - h times, 128 does nothing. The
// output ends at dstLen (a run past it is cut there, and a literal's bytes beyond it are still passed
// over); the input ends with its data.
TRunLengthResult UnpackBits(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen,
                            TRunLengthTail tail = TRunLengthTail::Keep);

}  // namespace zv
