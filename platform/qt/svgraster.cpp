#include "platform/qt/svgraster.h"

#include "platform/metafile/metafile.h"
#include "platform/qt/modules/svgmodule.h"
#include "platform/system/programmodule.h"

namespace zv {

namespace {

// The module's entry, loaded with the first drawing; nullptr with the reason when it cannot be had.
TRasterizeSvgCall rasterizer(std::string& why) {
    static const TModuleEntry<TRasterizeSvgCall> loaded =
        LoadModuleEntry<TRasterizeSvgCall>(kSvgModule, "ZvRasterizeSvg");
    why = loaded.error;
    return loaded.call;
}

}  // namespace

bool RasterizeSvg(const std::string& svg, TBitmap& target, std::string& error) {
    if (target.PixelFormat() != TPixelFormat::pf24bit || target.Width() <= 0 || target.Height() <= 0) {
        error = "the target is not a 24-bit picture";
        return false;
    }
    std::string why;
    const TRasterizeSvgCall call = rasterizer(why);
    if (call == nullptr) {
        error = "the SVG renderer cannot be loaded: " + why;
        return false;
    }
    char reason[256] = {};
    if (call(svg.data(), svg.size(), target.Bits(), target.Width(), target.Height(), target.RowBytes(), reason,
             sizeof reason))
        return true;
    error = reason;
    return false;
}

void InstallSvgRasterizer() {
    SetSvgRasterizer(RasterizeSvg);
}

}  // namespace zv
