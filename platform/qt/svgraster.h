#pragma once
// The SVG rasteriser of the program, over Qt SVG: it paints onto our own 24-bit rows through a
// QImage that wraps them, without a copy.

#include <string>

#include "platform/metafile/metafile.h"

namespace zv {

// Paints svg over the target's rows, scaled to the size of the picture they belong to.
bool RasterizeSvg(const std::string& svg, const TSvgTarget& target, std::string& error);

// Makes RasterizeSvg the rasteriser every metafile draws through.
void InstallSvgRasterizer();

}  // namespace zv
