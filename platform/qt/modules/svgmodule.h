#pragma once
// The C entry of the SVG rasteriser's module (zalvisoma-svg.so): paints svg (length bytes) over
// the 24-bit rows at bits, scaled to width x height; false with a reason in error when the
// document is not valid SVG.

#include <cstddef>

extern "C" bool ZvRasterizeSvg(const char* svg, size_t length, unsigned char* bits, int width, int height, int rowBytes,
                               char* error, size_t errorSize);

namespace zv {

using TRasterizeSvgCall = decltype(&ZvRasterizeSvg);
constexpr const char* kSvgModule = "zalvisoma-svg.so";

}  // namespace zv
