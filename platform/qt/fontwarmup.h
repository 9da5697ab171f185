#pragma once
// Font configuration loaded ahead. Qt reads the system's font configuration (some seventy XML
// files and the font caches) on the GUI thread the first time a widget needs a font, in the
// middle of building the window. Started at the program's start, the same load runs on a thread
// of its own meanwhile, and Qt later finds it done. Qt and the thread may meet in the load: the
// library keeps whichever configuration was made first, so the worst case is the work done twice.

#include <thread>

namespace zv {

class TFontConfigWarmUp {
public:
    // Starts the load; without a thread to be had, Qt loads the configuration as it always did.
    TFontConfigWarmUp();
    // Waits for the load to end.
    ~TFontConfigWarmUp();
    TFontConfigWarmUp(const TFontConfigWarmUp&) = delete;
    TFontConfigWarmUp& operator=(const TFontConfigWarmUp&) = delete;

private:
    std::thread thread_;
};

}  // namespace zv
