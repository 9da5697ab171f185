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
// exception of the transformation itself goes to the caller. The options are those of
// JpegTransformStreams (jpegtrans.h); their Limits nullptr stands for the default limits. Outcome
// is passed through.
bool JpegLosslessTransform(const std::string& SourceFileName, const std::string& DestFileName,
                           const TJpegTransformOptions& Options, TJpegTransformResult* Outcome = nullptr);
// The same with the options one by one, under the default limits.
bool JpegLosslessTransform(const std::string& SourceFileName, const std::string& DestFileName, int32_t Transform,
                           bool GrayScale, int32_t CopyMarkers, TRect& CropRect, bool UpdateExif);

// The same over two streams, from their current positions; true when the abort flag of the
// transformation stayed clear.
bool JpegLosslessTransformStream(TStream& InStream, TStream& OutStream, const TJpegTransformOptions& Options,
                                 TJpegTransformResult* Outcome = nullptr);
bool JpegLosslessTransformStream(TStream& InStream, TStream& OutStream, int32_t Transform, bool GrayScale,
                                 int32_t CopyMarkers, TRect& CropRect, bool UpdateExif);

// Copies the JPEG of InStream to OutStream with its EXIF block replaced by one built from IO's
// parameter record; the result is JpegReplaceExifStream's.
bool JpegExifRewriteCallback(TPictorIO& IO, TStream& InStream, TStream& OutStream);

}  // namespace zv
