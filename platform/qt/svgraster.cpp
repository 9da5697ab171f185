/*
 * Checks the target, gets the drawing entry from a module loaded on first use and hands it plain
 * pointers and sizes; failures return false with a reason.
 */
#include "platform/qt/svgraster.h"

#include "platform/metafile/metafile.h"
#include "platform/qt/modules/svgmodule.h"
#include "platform/system/programmodule.h"

namespace zv {

namespace {

// The module's entry, loaded with the first drawing; nullptr with the reason when it cannot be had.
TRasterizeSvgCall rasterizer(std::string& why) {
    // The static keeps the first load's outcome: a failed load is not tried again, and its reason
    // is given every time.
    static const TModuleEntry<TRasterizeSvgCall> loaded =
        LoadModuleEntry<TRasterizeSvgCall>(kSvgModule, "ZvRasterizeSvg");
    why = loaded.error;
    return loaded.call;
}

}  // namespace

bool RasterizeSvg(const std::string& svg, const TSvgTarget& target, std::string& error) {
    // Top 100 with Rows 50 needs a Height of at least 150; a Width of 10 needs RowBytes of at
    // least 30.
    if (target.Bits == nullptr || target.Width <= 0 || target.Rows <= 0 || target.Top < 0 ||
        target.Height < target.Top + target.Rows || target.RowBytes < int64_t(target.Width) * 3) {
        error = "the target is not a part of a 24-bit picture";
        return false;
    }
    std::string why;
    const TRasterizeSvgCall call = rasterizer(why);
    if (call == nullptr) {
        error = "the SVG renderer cannot be loaded: " + why;
        return false;
    }
    char reason[256] = {};
    if (call(svg.data(), svg.size(), target.Bits, target.Width, target.Rows, long(target.RowBytes), target.Top,
             target.Height, reason, sizeof reason))
        return true;
    error = reason;
    return false;
}

void InstallSvgRasterizer() {
    SetSvgRasterizer(RasterizeSvg);
}

}  // namespace zv
