#pragma once
// Lossless JPEG transformation: the DCT coefficients of a JPEG are read, moved and written again
// with Huffman tables made for them (flips and turns in one pass of our own over libjpeg's
// coefficient arrays, crops and gray output through TurboJPEG's tjTransform), so turning or
// flipping a photo costs no quality.

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/pxprogress.h"
#include "platform/classes/streams.h"
#include "platform/graphics/types.h"

namespace zv {

// Transformation codes: 0 none, 1 crop, 2 flip left-right, 3 flip top-bottom, 4 transpose,
// 5 transverse, 6 rotate 90, 7 rotate 180, 8 rotate 270 (clockwise).
// Marker copy modes: 0 none, 1 comments only, 2 every COM and APPn marker.
struct TJpegTransformRequest {
    uint8_t Transform = 0;
    bool GrayScale = false;
    int32_t CopyMarkers = 2;
    // Crop rectangle of code 1, inclusive; the left and top edges move out to whole MCUs.
    int32_t CropLeft = 0, CropTop = 0, CropRight = -1, CropBottom = -1;
    // A flip or turn of a picture whose size is not a whole number of MCUs can only be done by
    // dropping the partial MCUs along an edge. Without AllowTrim such a request fails with
    // NotPerfect set, so that the caller can ask the user; nothing is ever cropped silently.
    bool AllowTrim = false;
    // What the transformation may spend: the source's pixels are held whole as coefficients.
    TDecodeLimits Limits;
};

struct TJpegTransformResult {
    bool Ok = false;
    // The transformation would have cut edge pixels and was not done.
    bool NotPerfect = false;
    // Edge pixels were cut (only with AllowTrim).
    bool Trimmed = false;
    std::string Message;
    std::vector<uint8_t> Data;
};

// Transforms a whole JPEG datastream held in memory. A warning of the codec counts as a failure.
TJpegTransformResult TransformJpegBytes(const uint8_t* data, size_t size, const TJpegTransformRequest& request);

// What one transformation of a JPEG stream asks for, beside the two streams.
struct TJpegTransformOptions {
    int32_t Transform = 0;    // a transformation code (above); any other value fails
    bool GrayScale = false;   // only the luminance component is kept
    int32_t CopyMarkers = 2;  // a marker copy mode (above)
    TRect CropRect{};         // code 1: left, top, right, bottom, inclusive
    bool UpdateExif = false;  // the result's EXIF block is rebuilt (JpegTransformStreams)
    bool AllowTrim = false;   // see TJpegTransformRequest
    // What the transformation may spend; nullptr: the limits of the decode context of the progress
    // record it runs under.
    const TDecodeLimits* Limits = nullptr;
};

// Transforms the JPEG at Source's position (up to 99 bytes of anything may come first) into Dest at
// its position. Failure sets Progress's abort flag; Dest then holds nothing or a partial write.
// UpdateExif: the result's EXIF block is rebuilt with orientation 1 and a new 160-pixel thumbnail of
// the transformed picture; a failed rebuild fails the whole call. Outcome: see TJpegTransformResult
// (Outcome->Data is left empty).
void JpegTransformStreams(TStream& Source, TStream& Dest, TPXProgressRecord& Progress,
                          const TJpegTransformOptions& Options, TJpegTransformResult* Outcome = nullptr);
// The same with the options one by one, under the limits of Progress's decode context.
void JpegTransformStreams(TStream& Source, TStream& Dest, TPXProgressRecord& Progress, uint8_t Transform,
                          bool GrayScale, int32_t CopyMarkers, const TRect& CropRect, bool UpdateExif);

}  // namespace zv
