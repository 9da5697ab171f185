#include "slideshow/mciQt.h"

#include <cstdio>

#include "platform/qt/modules/mediamodule.h"
#include "platform/system/programmodule.h"

namespace zv {

std::unique_ptr<TMciBackend> NewQtMciBackend() {
    struct TLoaded {
        TNewMciBackendCall call = nullptr;
        std::string error;
    };
    // The module is loaded with the first music and stays.
    static const TLoaded loaded = [] {
        TLoaded l;
        void* module = LoadProgramModule(kMediaModule, l.error);
        l.call = reinterpret_cast<TNewMciBackendCall>(ProgramModuleSymbol(module, "ZvNewQtMciBackend", l.error));
        if (l.call == nullptr) std::fprintf(stderr, "%s: %s\n", kMediaModule, l.error.c_str());
        return l;
    }();
    // Without the module nothing plays: the layer answers the open as a driver it cannot load.
    return std::unique_ptr<TMciBackend>(loaded.call != nullptr ? loaded.call() : nullptr);
}

}  // namespace zv
