#include "imageio/pxpsd.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void PSDReadStream(TStream&, TPXBitmap*, TIOParamsVals&, TPXProgressRecord& Progress, bool, TPXLayerList*) {
    Progress.Abort();
}

bool IsPSD(TStream&) { return false; }

}  // namespace zv
