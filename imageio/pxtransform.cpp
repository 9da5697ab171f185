/*
 * Runs the lossless JPEG transformation on files or streams and turns its outcome into a bool. The
 * file form opens both files and hands them to the stream form, which calls the transformation
 * with a local abort flag and answers from that flag. The overloads with separate arguments only
 * pack them into an options record and forward. The EXIF rewrite takes a path of its own, under
 * the decode context of the picture object it is given.
 */
#include "imageio/pxtransform.h"

#include <memory>

#include "imageio/jpegfilt.h"
#include "imageio/pictorio.h"

namespace zv {

namespace {

// Limits is not named here, so it keeps the default of the options type.
TJpegTransformOptions optionsOf(int32_t transform, bool grayScale, int32_t copyMarkers, const TRect& cropRect,
                                bool updateExif) {
    return TJpegTransformOptions{.Transform = transform,
                                 .GrayScale = grayScale,
                                 .CopyMarkers = copyMarkers,
                                 .CropRect = cropRect,
                                 .UpdateExif = updateExif};
}

}  // namespace

bool JpegLosslessTransform(const std::string& SourceFileName, const std::string& DestFileName, int32_t Transform,
                           bool GrayScale, int32_t CopyMarkers, TRect& CropRect, bool UpdateExif) {
    return JpegLosslessTransform(SourceFileName, DestFileName,
                                 optionsOf(Transform, GrayScale, CopyMarkers, CropRect, UpdateExif));
}

bool JpegLosslessTransform(const std::string& SourceFileName, const std::string& DestFileName,
                           const TJpegTransformOptions& Options, TJpegTransformResult* Outcome) {
    // Both streams are owned here, so each return, and an exception from the transformation too,
    // closes whatever was opened.
    std::unique_ptr<TFileStream> in, out;
    try {
        in = std::make_unique<TFileStream>(SourceFileName, fmOpenRead | fmShareDenyWrite);
    } catch (const Exception&) {
        return false;
    }
    // The source must be open before this step: fmCreate replaces an existing destination, which a
    // missing source would otherwise cost the caller.
    try {
        out = std::make_unique<TFileStream>(DestFileName, fmCreate);
    } catch (const Exception&) {
        return false;
    }
    return JpegLosslessTransformStream(*in, *out, Options, Outcome);
}

bool JpegLosslessTransformStream(TStream& InStream, TStream& OutStream, int32_t Transform, bool GrayScale,
                                 int32_t CopyMarkers, TRect& CropRect, bool UpdateExif) {
    return JpegLosslessTransformStream(InStream, OutStream,
                                       optionsOf(Transform, GrayScale, CopyMarkers, CropRect, UpdateExif));
}

bool JpegLosslessTransformStream(TStream& InStream, TStream& OutStream, const TJpegTransformOptions& Options,
                                 TJpegTransformResult* Outcome) {
    // The transformation runs under a decode context of its own, which holds the caller's limits.
    TDecodeContext context(Options.Limits ? *Options.Limits : kDefaultDecodeLimits);
    bool aborting = false;
    // The record works with the flag and the context, so both are declared first and outlive it.
    TPXProgressRecord progress(aborting, context);
    JpegTransformStreams(InStream, OutStream, progress, Options, Outcome);
    // Failure is read from the flag, which therefore has to start out false.
    return !aborting;
}

bool JpegExifRewriteCallback(TPictorIO& IO, TStream& InStream, TStream& OutStream) {
    bool aborting = false;
    TPXProgressRecord progress(aborting, IO.Context);
    return JpegReplaceExifStream(InStream, OutStream, IO.Params, progress);
}

}  // namespace zv
