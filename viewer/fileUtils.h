#pragma once
// Small stateless file and desktop services for the main window, the slideshow and the frame
// composer: moving a file to the trash, setting the desktop wallpaper, storing a path relative to
// the program folder, and loading a picture into a TBitmap32 with its alpha in the top byte.

#include <cstdint>
#include <string>

#include "platform/classes/exceptions.h"
#include "platform/classes/streams.h"
#include "platform/graphics/bitmap32.h"
#include "platform/pictor/pictorview.h"
#include "platform/system/trash.h"

namespace zv {

// Raised when the wallpaper cannot be set: no setting tool for this desktop, or the tool failed.
ZV_DECLARE_EXCEPTION(EWallpaperError, Exception);

// Moves FileName to the trash, asking first when Confirm is true (through the dialog service).
// Returns true when the file was NOT deleted: the user said no, the move was cancelled, or it
// failed (the failure has then been shown to the user). False means the file is gone (a file that
// does not exist counts as gone).
bool DeleteToRecycleBin(const std::string& FileName, bool Confirm);
// The same, telling apart cancelled and failed and showing nothing for a failure.
TTrashOutcome DeleteToRecycleBinOutcome(const std::string& FileName, bool Confirm);

// Style 0 centres the picture, 1 tiles it, 2 stretches it; any other value centres it. Uses the
// desktop's own setting tool; raises EWallpaperError when there is none or it fails.
void SetWallpaper(const std::string& FileName, int32_t Style);

// Target expressed relative to the folder Base ('/' paths, exact comparison). Paths that share
// no first component (or one absolute, one relative) give Target unchanged.
std::string MakeRelativePath(const std::string& Base, const std::string& Target);

// Sizes Bitmap32 to the view's picture and copies its colours; when the picture has an alpha
// channel its values go into the top bytes. Without one the pixels are opaque.
void PictorViewToBitmap32(const TPictorView& View, TBitmap32& Bitmap32);
// Loads a picture of any format the engine reads; HasAlpha tells whether it had an alpha channel.
// Load errors of the engine and file errors reach the caller.
void LoadBitmap32FromStream(TBitmap32& Bitmap32, TStream& Stream, bool& HasAlpha);
void LoadBitmap32FromFile(TBitmap32& Bitmap32, const std::string& FileName, bool& HasAlpha);

}  // namespace zv
