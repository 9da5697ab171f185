#pragma once
// The flips and quarter turns of a JPEG done on its DCT coefficients in one pass: the coefficients
// are read, the blocks moved and their coefficients transposed or negated, and the result written
// with Huffman tables made for it. A one-scan result is moved row by row as the encoder reads it,
// so only the source's coefficients are ever held whole. Used by jpegtrans.cpp; the other transformations (none, crop,
// gray) and unusual sources go through TurboJPEG there.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/classes/decodecontext.h"
#include "platform/classes/streams.h"

namespace zv::jpegcoef {

enum class TCoefOutcome {
    Done,
    NotPerfect,   // partial MCUs along an edge the transformation moves, and trimming not allowed
    Failed,       // a codec error or a warning about the data; Message says which
    Unsupported,  // a source this pass does not take: the caller goes the other way
};

struct TCoefFree {
    void operator()(unsigned char* p) const { std::free(p); }
};

struct TCoefResult {
    TCoefOutcome Outcome = TCoefOutcome::Failed;
    bool Trimmed = false;
    std::string Message;
    // The transformed datastream, when it was not written to a stream.
    std::unique_ptr<unsigned char, TCoefFree> Data;
    size_t Size = 0;
};

// Transforms the JPEG datastream at source's position. With dest, the result is written at dest's
// position (a failed write fails the call, and dest may then hold part of it); without, it is held
// in Data, in a buffer of sizeHint bytes (0: none) unless it grows past that. Transformation codes 2 to 8 of
// jpegtrans.h (flips, transpose, transverse, turns); copyMarkers: 0 none, 1 comments, 2 comments
// and every APPn segment. A picture over the limits' pixel budget, or of more scans than they allow, fails. Nothing is
// written to dest before the source has been read whole, so a source that fails or is not taken leaves dest as it was.
TCoefResult TransformCoefficients(TStream& source, TStream* dest, uint8_t code, int32_t copyMarkers, bool allowTrim,
                                  size_t sizeHint, const TDecodeLimits& limits);

}  // namespace zv::jpegcoef
