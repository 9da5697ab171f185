#include "viewer/cannotView.h"

#include <cstdio>

#include "imageio/pictorio.h"
#include "platform/classes/allocgate.h"
#include "platform/pictor/pictorview.h"
#include "platform/system/faultlog.h"
#include "viewer/globalUnit.h"

namespace zv {

std::string TooLargeText(int64_t width, int64_t height) {
    char size[64];
    std::snprintf(size, sizeof size, "%lld × %lld", static_cast<long long>(width), static_cast<long long>(height));
    return std::string("无法查看图片，图片太大（") + size + " 像素），超出了可以显示的大小。";
}

std::string CannotViewText(const std::string& fileName) {
    try {
        // The header alone tells the stored size; a reader that refused the picture for its size
        // may still have read it.
        TPictorView view;
        TPictorIO& io = GetPictorIO(view);
        io.ParamsFromFile(fileName);
        const int64_t w = io.Params.Width;
        const int64_t h = io.Params.Height;
        if (w > 0 && h > 0 && !WithinPixelBudget(w, h, io.Context.Limits)) return TooLargeText(w, h);
    } catch (...) {
        LogCurrentException("CannotViewText", fileName);
    }
    return CannotViewFormatText;
}

}  // namespace zv
