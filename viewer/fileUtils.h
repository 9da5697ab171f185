#pragma once
// Small stateless file and desktop services for the main window and the slideshow: moving a file
// to the trash and setting the desktop wallpaper.

#include <cstdint>
#include <string>

#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"
#include "platform/system/trash.h"
#include "platform/system/wallpaper.h"

namespace zv {

// Moves FileName to the trash, asking first when Confirm is true (through the dialog service).
// Returns true when the file was NOT deleted: the user said no, the move was cancelled, or it
// failed (the failure has then been shown to the user). False means the file is gone (a file that
// does not exist counts as gone).
bool DeleteToRecycleBin(const std::string& FileName, bool Confirm);
// The same, telling apart cancelled and failed and showing nothing for a failure.
TTrashOutcome DeleteToRecycleBinOutcome(const std::string& FileName, bool Confirm);

// Style 0 centres the picture, 1 tiles it, 2 stretches it; any other value centres it. Uses the
// desktop's own setting tool on a per-user copy (platform/system/wallpaper.h); raises
// EWallpaperError when there is none or it fails.
void SetWallpaper(const std::string& FileName, int32_t Style);

}  // namespace zv
