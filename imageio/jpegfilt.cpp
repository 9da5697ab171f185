#include "imageio/jpegfilt.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void JPEGReadStream(TStream&, TStream*, TPXBitmap&, TIOParamsVals&, TPXProgressRecord& Progress, bool, bool,
                    bool, bool, bool, int32_t) {
    Progress.Abort();
}

int64_t FindJpegStart(TStream&) { return -1; }

int32_t JpegStreamLength(TStream&) { return 0; }

}  // namespace zv
