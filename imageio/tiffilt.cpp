#include "imageio/tiffilt.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void TIFFReadStream(TPXBitmap&, TStream&, int32_t& PageCount, TIOParamsVals*, TPXProgressRecord& Progress,
                    bool, std::unique_ptr<TPXMask>&, bool, bool, bool) {
    PageCount = 0;
    Progress.Abort();
}

bool IsTIFF(TStream&) { return false; }

bool IsTIFFCameraRaw(TStream&) { return false; }

}  // namespace zv
