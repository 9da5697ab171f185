#pragma once
// The C entry of the SVG rasteriser's module (zalvisoma-svg.so): paints svg (length bytes), scaled
// to a picture of width x height, over the 24-bit rows at bits, which hold the rows top .. top +
// rows - 1 of that picture, rowBytes apart; false with a reason in error when the document is not
// valid SVG.

#include <cstddef>

extern "C" bool ZvRasterizeSvg(const char* svg, size_t length, unsigned char* bits, int width, int rows, long rowBytes,
                               int top, int height, char* error, size_t errorSize);

namespace zv {

using TRasterizeSvgCall = decltype(&ZvRasterizeSvg);
constexpr const char* kSvgModule = "zalvisoma-svg.so";

}  // namespace zv
