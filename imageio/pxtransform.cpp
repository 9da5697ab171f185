#include "imageio/pxtransform.h"

#include <memory>

#include "imageio/jpegfilt.h"
#include "imageio/pictorio.h"

namespace zv {

bool JpegLosslessTransform(const std::string& SourceFileName, const std::string& DestFileName, int32_t Transform,
                           bool GrayScale, int32_t CopyMarkers, TRect& CropRect, bool UpdateExif, bool AllowTrim,
                           TJpegTransformResult* Outcome) {
    std::unique_ptr<TFileStream> in, out;
    try {
        in = std::make_unique<TFileStream>(SourceFileName, fmOpenRead | fmShareDenyWrite);
    } catch (const Exception&) {
        return false;
    }
    try {
        out = std::make_unique<TFileStream>(DestFileName, fmCreate);
    } catch (const Exception&) {
        return false;
    }
    return JpegLosslessTransformStream(*in, *out, Transform, GrayScale, CopyMarkers, CropRect, UpdateExif, AllowTrim,
                                       Outcome);
}

bool JpegLosslessTransformStream(TStream& InStream, TStream& OutStream, int32_t Transform, bool GrayScale,
                                 int32_t CopyMarkers, TRect& CropRect, bool UpdateExif, bool AllowTrim,
                                 TJpegTransformResult* Outcome) {
    bool aborting = false;
    TPXProgressRecord progress(aborting);
    const TRect crop = CropRect;
    if (Transform < 0 || Transform > 255) return false;
    JpegTransformStreams(InStream, OutStream, progress, static_cast<uint8_t>(Transform), GrayScale, CopyMarkers, crop,
                         UpdateExif, AllowTrim, Outcome);
    return !aborting;
}

bool JpegExifRewriteCallback(TPictorIO& IO, TStream& InStream, TStream& OutStream) {
    bool aborting = false;
    TPXProgressRecord progress(aborting);
    return JpegReplaceExifStream(InStream, OutStream, IO.Params, progress);
}

}  // namespace zv
