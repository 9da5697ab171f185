#pragma once
// Theme-frame state that the main window reads and sets. Frames are not composed yet: the frame
// list stays empty and the frame is off, so every render shows the bare picture.

#include <cstdint>
#include <string>

#include "platform/graphics/bitmap.h"

namespace zv {

// 1: the theme frame is composed around the shown picture; 0: it is not.
extern int32_t UseFrame;
// Why the main window renders next: 0 new picture or best fit, 1 zoom at a point or pan,
// 2 rotation, 3 actual size, 4 window resize. Frames are composed only for 0 and 3.
extern int32_t RenderReason;
extern bool RandomFrame;
extern bool UseCurFrame;
extern std::string ActiveFrameName;
extern std::string CurFrameName;

// Sets ActiveFrameName to the next frame of the chosen list; '' when the list is empty.
void PickThemeFrame();
// Replaces bitmap by the picture composed into the named frame; an empty bitmap stays as it is.
void ApplyThemeFrame(const std::string& frameName, TBitmap& bitmap);
// Reads the frame settings at start (after the shared bitmaps exist); RenderReason := 0.
void LoadFrameSettings();
// Writes the frame settings back at closing (after the shared bitmaps are freed).
void SaveFrameState();

}  // namespace zv
