#pragma once
// The flips and quarter turns of a JPEG done on its DCT coefficients in one pass: the coefficients
// are read, the blocks moved and their coefficients transposed or negated, and the result written
// with Huffman tables made for it. Used by jpegtrans.cpp; the other transformations (none, crop,
// gray) and unusual sources go through TurboJPEG there.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::jpegcoef {

enum class TCoefOutcome {
    Done,
    NotPerfect,   // partial MCUs along an edge the transformation moves, and trimming not allowed
    Failed,       // a codec error or a warning about the data; Message says which
    Unsupported,  // a source this pass does not take: the caller goes the other way
};

struct TCoefResult {
    TCoefOutcome Outcome = TCoefOutcome::Failed;
    bool Trimmed = false;
    std::string Message;
    std::vector<uint8_t> Data;
};

// Transformation codes 2 to 8 of jpegtrans.h (flips, transpose, transverse, turns); CopyMarkers:
// 0 none, 1 comments, 2 comments and every APPn segment.
TCoefResult TransformCoefficients(const uint8_t* data, size_t size, uint8_t code, int32_t copyMarkers, bool allowTrim);

}  // namespace zv::jpegcoef
