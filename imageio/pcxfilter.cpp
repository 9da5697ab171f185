#include "imageio/pcxfilter.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void PCXReadStream(TStream&, TPXBitmap&, TIOParamsVals&, int64_t, TPXProgressRecord& Progress, bool) {
    Progress.Abort();
}

void DCXReadStream(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRecord& Progress, bool) { Progress.Abort(); }

bool IsDCX(TStream&) { return false; }

}  // namespace zv
