#pragma once
// Undoing the row filters of the PNG standard (PNG 9.2), for the engine's PNG reader and the PNG
// picture object alike.

#include <cstdint>

namespace zv {

// The Paeth predictor of the PNG standard: of left, above and upper left, the one nearest to
// left + above - upperLeft, ties going to left, then above.
inline uint8_t PngPaeth(uint8_t left, uint8_t above, uint8_t upperLeft) {
    const int p = int(left) + above - upperLeft;
    const int pa = p > left ? p - left : left - p;
    const int pb = p > above ? p - above : above - p;
    const int pc = p > upperLeft ? p - upperLeft : upperLeft - p;
    if (pa <= pb && pa <= pc) return left;
    return pb <= pc ? above : upperLeft;
}

// Undoes filter type filter (0 to 4) on the count bytes of row, in place; prior is the row above
// after its own unfiltering (all zero for the first row), bpp the bytes of one complete pixel (at
// least 1). False, with the row untouched, for a filter type the standard does not have.
bool PngUnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prior, int32_t count, int32_t bpp);

}  // namespace zv
