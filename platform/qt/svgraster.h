#pragma once
// The SVG rasteriser of the program, over Qt SVG: it paints onto our own 24-bit rows through a
// QImage that wraps them, without a copy.

#include <string>

#include "platform/graphics/bitmap.h"

namespace zv {

// Paints svg over target (24-bit), scaled to the target's size.
bool RasterizeSvg(const std::string& svg, TBitmap& target, std::string& error);

// Makes RasterizeSvg the rasteriser every metafile draws through.
void InstallSvgRasterizer();

}  // namespace zv
