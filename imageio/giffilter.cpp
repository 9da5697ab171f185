#include "imageio/giffilter.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void GIFReadStream(TStream&, TPXBitmap&, int32_t& FrameCount, TIOParamsVals&, TPXProgressRecord& Progress,
                   bool, std::unique_ptr<TPXMask>&, bool) {
    FrameCount = 0;
    Progress.Abort();
}

}  // namespace zv
