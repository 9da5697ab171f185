#include "imageio/pxmfilt.h"

// Placeholder entry points: the reader is not built yet, so every read reports failure through the
// abort flag and every probe answers false.

namespace zv {

void PXMReadStream(TStream&, TPXBitmap&, TIOParamsVals&, TPXProgressRecord& Progress, bool) { Progress.Abort(); }

void ReadPXMToken(TStream&, std::string& Token) { Token.clear(); }

bool IsPXM(TStream&) { return false; }

}  // namespace zv
