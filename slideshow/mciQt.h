#pragma once
// The playback backend of the multimedia command layer over Qt Multimedia (its GStreamer or FFmpeg
// backend decides which formats play), which lives in the program's music module and is loaded
// with the first music. Its end-of-play reports arrive on the GUI thread.

#include <memory>

#include "platform/system/mci.h"

namespace zv {

// A new backend; nullptr (with the reason on stderr) when the module cannot be loaded.
std::unique_ptr<TMciBackend> NewQtMciBackend();

}  // namespace zv
