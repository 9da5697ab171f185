#include "imageio/pngfilt.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void PNGReadStream(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRecord& Progress, bool) { Progress.Abort(); }

bool IsPNG(TStream&) { return false; }

}  // namespace zv
