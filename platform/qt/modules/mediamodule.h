#pragma once
// The C entry of the music player's module (zalvisoma-media.so): a new playback backend over Qt
// Multimedia, owned by the caller. GUI thread.

#include "platform/system/mci.h"

extern "C" zv::TMciBackend* ZvNewQtMciBackend();

namespace zv {

using TNewMciBackendCall = decltype(&ZvNewQtMciBackend);
constexpr const char* kMediaModule = "zalvisoma-media.so";

}  // namespace zv
