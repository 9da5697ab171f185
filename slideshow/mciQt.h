#pragma once
// The playback backend of the multimedia command layer over Qt Multimedia (its GStreamer or FFmpeg
// backend decides which formats play). Its end-of-play reports arrive on the GUI thread.

#include <memory>

#include "platform/system/mci.h"

namespace zv {

std::unique_ptr<TMciBackend> NewQtMciBackend();

}  // namespace zv
