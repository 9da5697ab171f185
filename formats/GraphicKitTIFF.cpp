#include "formats/GraphicKit.h"

namespace zv {

// The TIFF decoder of the format library is not part of this build yet.
void TTIFFGraphic::LoadFromStream(TStream&) {
    invalidFormat("TIF/TIFF");
}

}  // namespace zv
