#pragma once
// The picture named on the command line, decoded while the platform starts and the window is
// built. The decode needs no display, only the size of the screen the JPEG scale is chosen for: a
// guess of it when one can be had before the display is open, else the size the program sets once
// it knows its screen. The preload worker's first decode of the same file takes the result
// (waiting for it if need be) instead of decoding the file again, provided the file is unchanged
// and the screen set by then asks for the same scale. Only the still roads that need nothing of
// the window take part (JPEG and PNG); everything else decodes as before.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/classes/streams.h"
#include "platform/graphics/bitmap.h"

namespace zv {

// Gives the screen's size before it is known for sure; false when it cannot tell.
using TScreenGuess = std::function<bool(int32_t& width, int32_t& height)>;

// Starts decoding fileName on a thread of its own. Once per run; a name that is no JPEG or PNG
// file decodes nothing. Any thread.
void StartLaunchDecode(const std::string& fileName, TScreenGuess guess);

// Tells a launch decode that found no guess that the screen's size is set now (SetScreenSize).
void LaunchScreenKnown();

// The first request of the run: when it is for the file the launch decode read, still unchanged
// and for the same scale, the decoded picture (nullptr when the decode failed; its exception is
// raised again here) and taken true. Any other request, and every later one, drops the launch
// decode and gets taken false. Waits for the decode to end.
std::unique_ptr<TBitmap> TakeLaunchDecode(const std::string& fileName, bool& fullSize, bool& taken);

// The type (GetImageType) that the launch decode read from the first bytes of fileName, while the
// file is unchanged; false for any other file, or before the launch decode has read it. Any thread.
bool LaunchFileType(const std::string& fileName, std::string& type);

// LaunchFileType for the worker's open of fileName (ReadPictureFile), which also takes the file the
// launch decode opened and left open for the decode of a road it does not take part in (file stays
// null after a JPEG or PNG). That file is taken once, with its type: later calls are false.
bool TakeLaunchRead(const std::string& fileName, std::string& type, std::shared_ptr<TFileStream>& file);

// A picture at best fit as the view shows it.
struct TViewFitted {
    std::shared_ptr<const TBitmap> Fitted;
};

// Makes the picture shown for a decoded one in a view of vw by vh at best fit, painted as it is
// (a copy in the screen's layout would cost the start more, in fresh memory, than the first
// paint's conversion); runs on the launch decode's thread, so it must touch nothing of the window.
using TViewFit = std::function<TViewFitted(const TBitmap& picture, int32_t vw, int32_t vh)>;

// The view the first picture will most likely be shown in, as the window expects the window
// manager to make it (vw or vh 0: no guess). A launch decode that has not been taken yet also makes
// the picture fitted to that view with fit, right after the decode, on its own thread, while the
// window is still being shown. Once per run, on the GUI thread.
void LaunchViewPredicted(int32_t vw, int32_t vh, TViewFit fit);

// The fitted picture the launch decode made, when picture is the picture it decoded (unchanged)
// and the view is the one it fitted for; none otherwise. Only the first call can have one, so a
// view shown later never gets a stale fit. GUI thread.
TViewFitted TakeLaunchFit(const TBitmap& picture, int32_t vw, int32_t vh);

// Waits for a launch decode still running and frees its picture; before the program ends.
void DropLaunchDecode();

// Drops the launch decode and lets StartLaunchDecode start another, as in a new run.
void ResetLaunchDecodeForTesting();

}  // namespace zv
