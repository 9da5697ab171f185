#pragma once
// The engine's entry to the lossless JPEG transformation: file and stream forms that the viewer
// calls to turn a JPEG without re-encoding it, and the EXIF rewrite that the transformation can
// call back. The transformation itself is JpegTransformStreams (jpegtrans.h).

#include <cstdint>
#include <string>

#include "imageio/jpegtrans.h"
#include "platform/classes/streams.h"
#include "platform/graphics/types.h"

namespace zv {

class TPictorIO;

// Opens SourceFileName and creates DestFileName (an existing file is replaced), then transforms.
// False when either file cannot be opened or created, or when the transformation fails; a
// destination that was created stays on disk even then (the caller replaces or deletes it). An
// exception of the transformation itself goes to the caller. Transform, CopyMarkers: the codes of
// jpegtrans.h; CropRect: inclusive, for code 1. AllowTrim and Outcome are passed through.
bool JpegLosslessTransform(const std::string& SourceFileName, const std::string& DestFileName, int32_t Transform,
                           bool GrayScale, int32_t CopyMarkers, TRect& CropRect, bool UpdateExif,
                           bool AllowTrim = false, TJpegTransformResult* Outcome = nullptr);

// The same over two streams, from their current positions; true when the abort flag of the
// transformation stayed clear.
bool JpegLosslessTransformStream(TStream& InStream, TStream& OutStream, int32_t Transform, bool GrayScale,
                                 int32_t CopyMarkers, TRect& CropRect, bool UpdateExif, bool AllowTrim = false,
                                 TJpegTransformResult* Outcome = nullptr);

// Copies the JPEG of InStream to OutStream with its EXIF block replaced by one built from IO's
// parameter record; the result is JpegReplaceExifStream's.
bool JpegExifRewriteCallback(TPictorIO& IO, TStream& InStream, TStream& OutStream);

}  // namespace zv
