#include "slideshow/mciQt.h"

#include "platform/qt/modules/mediamodule.h"
#include "platform/system/programmodule.h"

namespace zv {

std::unique_ptr<TMciBackend> NewQtMciBackend() {
    // The module is loaded with the first music and stays.
    static const TModuleEntry<TNewMciBackendCall> loaded =
        LoadModuleEntry<TNewMciBackendCall>(kMediaModule, "ZvNewQtMciBackend");
    // Without the module nothing plays: the layer answers the open as a driver it cannot load.
    return std::unique_ptr<TMciBackend>(loaded.call != nullptr ? loaded.call() : nullptr);
}

}  // namespace zv
