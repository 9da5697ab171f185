#pragma once
// Raster copies between bitmaps: the stretch modes of the platform's StretchBlt, the filter kernels
// that every resampler of the program shares, and the separable two-pass engine they all run on.
//
// The engine works on 8-bit interleaved samples (1, 3 or 4 per pixel). Each axis is described by a
// table of taps computed once per output column or row (source index and fixed-point weight), so
// the inner loops are integer multiply-adds without any division. The row pass runs once per source
// row that is needed and keeps its results in a small ring of rows; the column pass then adds whole
// rows of that ring, which keeps memory traffic sequential.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace zv {

// ---- Filter kernels. Arguments and results are single precision; the arithmetic in between is
// carried out in extended precision, with the roundings to single noted at each kernel.

using TFilterKernel = float (*)(float);

float BoxFilter(float x);       // 1 for -0.5 < x <= 0.5, support 0.5
float TriangleFilter(float x);  // 1 - |x|, support 1
float HermiteFilter(float x);   // (2|x| - 3) x^2 + 1, support 1
float BellFilter(float x);      // quadratic B-spline, support 1.5
float BSplineFilter(float x);   // cubic B-spline, support 2
float SincFunction(float x);    // sin(pi x) / (pi x), 1 at 0
float Lanczos3Filter(float x);  // sinc(x) sinc(x / 3), support 3
float MitchellFilter(float x);  // Mitchell-Netravali with B = C = 1/3, support 2
// Keys' cubic convolution with a = -0.5 (the usual "bicubic"), support 2.
float BicubicFilter(float x);

// ---- Tap tables

// Weights are fixed point with this many fraction bits.
constexpr int32_t kTapBits = 14;

// The taps of one axis: for output i, Taps entries starting at i * Taps. Every index lies inside
// the source; unused entries carry weight 0.
struct TAxisTaps {
    int32_t Count = 0;  // outputs
    int32_t Taps = 0;   // entries per output
    int32_t Span = 0;   // the widest range of source indices one output reads (max - min + 1)
    std::vector<int32_t> Index;
    std::vector<int32_t> Weight;
};

// One contributor of an output position before it is turned into fixed point.
struct TTap {
    int32_t Index;
    double Weight;
};

// Builds a table from per-output contributor lists (indices must already lie in 0..srcCount-1).
// With normalize the weights of each output are scaled to sum to exactly 1 (a list whose sum is 0
// takes its nearest source pixel); without it they are only rounded to fixed point.
TAxisTaps MakeAxisTaps(const std::vector<std::vector<TTap>>& lists, bool normalize);

// Pixel-centre mapping of srcCount samples onto dstCount: output i is centred on source position
// (i + 0.5) * srcCount / dstCount - 0.5. When shrinking the kernel is widened by the factor so that
// it also averages. Taps that fall outside the source are dropped and the rest renormalised. Only
// the outputs first .. first + count - 1 are built (count -1: up to the last one), and every index
// is offset by srcOffset (the source's first pixel within a larger picture).
TAxisTaps FilterTaps(int32_t srcCount, int32_t dstCount, TFilterKernel kernel, float support, int32_t srcOffset = 0,
                     int32_t first = 0, int32_t count = -1);

// The HALFTONE taps of `count` outputs starting at output `first` of `total` outputs that together
// cover srcLength source pixels from srcStart (mirrored when flip), each index limited to lo..hi.
// Shrinking averages the covered area (partial pixels count by their covered part); enlarging
// interpolates bilinearly between pixel centres.
TAxisTaps HalftoneTaps(int32_t first, int32_t count, int32_t total, double srcStart, double srcLength, bool flip,
                       int32_t lo, int32_t hi);

// How the row pass keeps its results (value * 64 in 16 bits either way). LimitedRows limits them to
// 0..255, as a 24-bit work picture would, only with finer steps; FineRows keeps the overshoot of
// kernels with negative lobes for the column pass.
enum class TRowPrecision { LimitedRows, FineRows };

// Resamples a picture of `channels` interleaved bytes per pixel: src rows are srcStride apart, the
// row pass reads the columns named by xs, the column pass the rows named by ys; dst receives
// ys.Count rows of xs.Count pixels, dstStride apart. Results are rounded and limited to 0..255.
// onRow, when given, is told the index of each output row before it is computed, in order and on
// the calling thread. Without it a large job shares its output rows among the work pool's threads
// (platform/system/workpool.h), which only ever write the destination rows; src must not change
// meanwhile, as with any call.
void ResampleChannels(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t channels,
                      const TAxisTaps& xs, const TAxisTaps& ys, TRowPrecision precision,
                      const std::function<void(int32_t)>& onRow = {});

// The same bytes as ResampleChannels, through the plain loops on the calling thread alone: the
// yardstick that the vectorised, threaded path is checked and measured against.
void ResampleChannelsSerial(const uint8_t* src, int64_t srcStride, uint8_t* dst, int64_t dstStride, int32_t channels,
                            const TAxisTaps& xs, const TAxisTaps& ys, TRowPrecision precision,
                            const std::function<void(int32_t)>& onRow = {});

// ---- StretchBlt

// Copies srcRect of src into destRect of dest, stretching as mode says. Both rectangles are clipped
// to their bitmaps (the mapping keeps the scale of the unclipped rectangles): destination pixels
// whose source lies outside src are left alone. COLORONCOLOR (and BLACKONWHITE, WHITEONBLACK) picks
// the nearest source pixel; HALFTONE averages the covered area when shrinking and interpolates
// bilinearly when enlarging, each axis on its own. A negative width or height of one rectangle
// mirrors the copy along that axis. src and dest may be the same bitmap.
void StretchBlt(TBitmap& dest, const TRect& destRect, const TBitmap& src, const TRect& srcRect, TStretchMode mode);

}  // namespace zv
