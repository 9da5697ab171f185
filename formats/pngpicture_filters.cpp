// The picture object's rows are unfiltered by the engine's routine: the filter byte stands before
// each row.

#include "formats/pngprivate.h"
#include "imageio/pngunfilter.h"

namespace zv::pngdetail {

bool UnfilterRow(uint8_t* row, const uint8_t* prev, int32_t rowBytes, int32_t bpp) {
    return PngUnfilterRow(row[0], row + 1, prev + 1, rowBytes, bpp);
}

}  // namespace zv::pngdetail
