#pragma once
// The filtered resampler: scales a 24-bit bitmap to the size of a target bitmap in two separable
// passes (rows, then columns). Each output sample is a weighted sum of source samples; the weights
// come from a filter kernel and are deliberately not normalised, so a kernel whose shifted copies
// do not add up to one brightens or darkens the picture (and negative lobes can overshoot, where
// the result is limited to 0..255). The output grid maps the first and last pixels of the source
// onto the first and last pixels of the target.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/stretch.h"

namespace zv {

// One row of the filter table. The name is for people; no routine reads it.
struct TResampleFilter {
    const char* Name;
    TFilterKernel Filter;
    float Support;  // the distance from 0 beyond which the kernel is 0
};

// Box, Triangle, Hermite, Bell, B-Spline, Lanczos3, Mitchell (the filter codes 0..6 of
// ResizeBitmap).
extern const std::array<TResampleFilter, 7> ResampleFilters;

// One contributor of an output position: a source index and its weight.
struct TContributor {
    int32_t Pixel;
    float Weight;
};

// The contributor lists of n output positions over m source positions with scale s (output
// pixels per source pixel). Each list holds at most trunc(2 * reach + 1) entries; indices left of
// the source or past its end are mirrored at the edge pixel and then kept inside 0..m-1, so even a
// source narrower than the kernel's reach is never read outside.
std::vector<std::vector<TContributor>> MakeContributors(int32_t n, int32_t m, float s, TFilterKernel kernel,
                                                        float support);

// The scale between m source and n output positions: n / m for a single source pixel, else
// (n - 1) / (m - 1).
float ResampleScale(int32_t n, int32_t m);

// Resamples Source into Target, which already has the wanted size. Source is set to 24-bit, and
// Target takes the same format. A source below 1 by 1 raises Exception "Source bitmap too small"
// before anything changes; an empty target is left as it is.
void ResampleStretch(TBitmap& Source, TBitmap& Target, TFilterKernel Kernel, float Support);

}  // namespace zv
