#include "imageio/bmpfilt.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void BMPReadStream(TStream&, TPXBitmap&, int64_t, TIOParamsVals&, TPXProgressRecord& Progress, bool,
                   std::unique_ptr<TPXMask>&, bool) {
    Progress.Abort();
}

void ICOReadStream(TStream&, TPXBitmap&, TIOParamsVals&, bool, TPXProgressRecord& Progress,
                   std::unique_ptr<TPXMask>&, bool) {
    Progress.Abort();
}

void CURReadStream(TStream&, TPXBitmap&, TIOParamsVals&, bool, TPXProgressRecord& Progress,
                   std::unique_ptr<TPXMask>&, bool) {
    Progress.Abort();
}

bool IsICO(TStream&) { return false; }

bool IsCUR(TStream&) { return false; }

}  // namespace zv
