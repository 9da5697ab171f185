#include "imageio/pxtgafil.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void TGAReadStream(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRecord& Progress, bool,
                   std::unique_ptr<TPXMask>&, bool) {
    Progress.Abort();
}

bool IsTGA(TStream&) { return false; }

}  // namespace zv
