#pragma once
// The pieces of the two-pass engine that its plain loops (stretchPlain.cpp) and its fast form
// (stretch.cpp) share. Internal to platform/graphics.

#include <cstdint>

#include "platform/graphics/cpuclones.h"
#include "platform/graphics/stretch.h"

namespace zv::stretch_detail {

// acc / 2^shift rounded to the nearest integer, halves to the even neighbour (weights such as 3/4
// and 1/8 are exact in fixed point, so exact halves do occur).
inline int32_t roundHalfEven(int32_t acc, int32_t shift) {
    const int32_t v = acc >> shift;
    const int32_t rem = acc - (v << shift);
    const int32_t half = 1 << (shift - 1);
    return v + ((rem > half) | ((rem == half) & v & 1));
}

// The row pass of one source row into value * 64 in 16 bits (limited to 0..255 * 64 with
// LimitedRows).
void rowPass(const uint8_t* row, const TAxisTaps& xs, int16_t* out, int32_t channels, TRowPrecision precision);
// The row pass after the column pass: row holds the source columns from lo on, summed over rows.
void rowPassOutOf(const int16_t* row, int32_t lo, const TAxisTaps& xs, uint8_t* out, int32_t channels);
// Whether adding source rows first costs fewer multiply-adds than the row pass first, by the
// estimate both engines share (so that they pick the same order, and so the same roundings). lo..hi
// receive the source columns the row pass reads.
bool columnsFirstCheaper(const TAxisTaps& xs, const TAxisTaps& ys, int32_t channels, int32_t& lo, int32_t& hi);

}  // namespace zv::stretch_detail
