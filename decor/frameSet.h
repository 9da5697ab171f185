#pragma once
// Theme-frame state shared by the main window, the frame chooser and the theme-frame settings
// window: the list of chosen frames, the switches that say whether frames are used and how the
// next one is chosen, and the three settings files in which they persist. Everything here runs on
// the GUI thread but ComposeThemeFrame, which a worker runs for the main window.
//
// A theme frame is a picture in the folder "Frame/主题相框/" of the program folder whose extension
// the viewer supports and beside which a frame data file of the same base name exists with the
// extension ".NLF" or ".nlf2" (names compared without regard to case). Its name everywhere is the
// full path of that picture.
//
// Settings files, all in the settings folder (platform/system/settingsHome.h):
// - "ZalVisomaConfig.ini", section "Frame": Random, AutoUse, IsFirstTime, UseCurFrame,
//   CurFrameName, BrowserMode, LastFrame.
// - "ZalVisomaFrameList.txt": the chosen frames, one full path per line (CR LF).
// - LabelIniName, section "MaskFrame": LastFrameIndex, FrameName.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/stringlist.h"
#include "decor/labelText.h"
#include "platform/classes/decodecontext.h"
#include "platform/graphics/bitmap.h"

namespace zv {

// The chosen frames, in the order they were added, and the current entry.
class TFrameFileList {
public:
    TStringList Names;   // full paths; duplicates allowed
    int32_t Index = -1;  // the current entry; -1 = none; always within -1 .. Count()-1

    // Appends; Index is unchanged.
    void Add(const std::string& name) { Names.Add(name); }
    // Removes every name; Index := -1.
    void Clear();
    // Removes entry i; Index := i - 1. An index outside the list changes nothing.
    void Delete(int32_t i);
    // The name at Index, or '' when there is none.
    std::string Current() const;
    int32_t Count() const { return Names.Count(); }
    // Moves to the following entry, from the last (or from none) to the first, and returns it;
    // '' on an empty list, whose Index stays -1.
    std::string Next();
    // Index := i; a position outside the list means none (-1), so Current never reads past it.
    void SetIndex(int32_t i);
    // The position of a name, letter case ignored; -1 when absent.
    int32_t IndexOfName(const std::string& name) const { return Names.IndexOfText(name); }
};

// Why the main window renders next: it decides whether a theme frame is composed.
enum class TRenderReason {
    NewPictureOrFit,  // a new picture, or the best fit
    ZoomOrPan,        // a zoom at a point, or a pan
    Rotation,         // a view rotation
    ActualSize,       // actual size
    WindowResize,     // the window changed size
};

// The theme-frame state: the switches that say whether frames are used and how the next one is
// chosen, the chosen frames and the preview box. One copy per process, read and written through
// FrameState() on the GUI thread only; a frame composed on a worker is handed what it needs.
struct TFrameState {
    // 1: the picture on display is decorated with a theme frame; 0: it is not. Stored as
    // "BrowserMode".
    int32_t UseFrame = 0;
    // Why the main window renders next. Frames are composed only for a new picture or best fit,
    // and for actual size.
    TRenderReason RenderReason = TRenderReason::NewPictureOrFit;
    // Full path of the frame to draw at the next render; '' = none.
    std::string ActiveFrameName;
    // The frame kept while UseCurFrame is on ("CurFrameName").
    std::string CurFrameName;
    // Keep one frame instead of choosing one for every render ("UseCurFrame").
    bool UseCurFrame = false;
    // Choose frames at random (true) or in list order (false) ("Random").
    bool RandomFrame = true;
    // Theme frames are on at every start ("AutoUse").
    bool AutoUseFrame = false;
    // The frame list has never been filled from the frame folder ("IsFirstTime").
    bool IsFirstTime = true;
    // The chosen frames; created by LoadFrameSettings, freed by SaveFrameState. Its current entry
    // is stored as "LastFrame".
    std::unique_ptr<TFrameFileList> FrameFileList;
    // The settings window's preview box while it is open; both 0 otherwise. When both are
    // non-zero a framed picture is fitted into this box instead of the main view.
    int32_t FramePreviewWidth = 0;
    int32_t FramePreviewHeight = 0;
    // The name of the label settings file, found in the settings folder when it has no folder
    // part.
    std::string LabelIniName = "ZalVisoma.ini";
};
TFrameState& FrameState();

// The folder of the theme frames: AppPath + "Frame/主题相框/".
std::string ThemeFrameFolder();
// The theme frames of that folder as full paths, sorted by name without regard to case (the order
// in which the settings window shows them). A missing folder gives none.
std::vector<std::string> EnumerateThemeFrames();
// Where the frame list file and the frame options file are read and written.
std::string FrameListFilePath();
std::string FrameConfigFilePath();
// The label settings file (LabelIniName) as a path.
std::string LabelIniFilePath();
// Writes FrameFileList's names to the frame list file, CR LF after each, through a temporary file
// and a rename. Raises on failure; the old file then stays.
void SaveFrameList();
// Waits for the list write the first start made on a thread of its own, and tells the user of its
// failure if that has not been told yet. GUI thread.
void WaitFrameListWritten();

// Reads the options of section "Frame": RandomFrame, AutoUseFrame, IsFirstTime, UseCurFrame and
// CurFrameName (only while UseCurFrame is on, else '').
void LoadFrameOptions();
// Start-up (after the shared bitmaps exist): reads the options, sets UseFrame and RenderReason :=
// NewPictureOrFit, builds the chosen frame list from the list file, drops entries whose file is
// gone, fills the list from the frame folder at the very first start (and writes it to the list
// file on a thread of its own, see WaitFrameListWritten), and restores the last frame as the
// current entry.
void LoadFrameSettings();
// Refills FrameFileList from the theme-frame folder.
void ListThemeFrames();
// Close-down (after the shared bitmaps are freed): writes the frame state back and frees the list.
// Never raises. Without a list (the settings were never loaded) nothing is written.
void SaveFrameState();

// Sets ActiveFrameName to the next frame of the chosen list: at random when RandomFrame is on, else
// the following one in list order (wrapping); '' when the list is empty.
void PickThemeFrame();
// The frame the next render will show, as PickThemeFrame will choose it (the current one while
// UseCurFrame holds); '' when the list is empty. A random choice is drawn now and kept for the
// pick, so that a frame composed ahead for the next picture is the one that picture gets.
std::string PeekThemeFrame();
// Composes the theme frame (and its labels) around the rendered picture and fits the result back
// into the settings window's preview box while that is open, else into the view of viewWidth by
// viewHeight (no fitting when those are 0). photoFile names the photo on display: its EXIF feeds
// the labels (FrameExifInfo). A frame whose files are missing or broken is reported once and then
// left off for that photo; the picture shows without it. An empty bitmap is left as it is. GUI
// thread.
void ApplyThemeFrame(const std::string& frameName, TBitmap& bitmap, int32_t viewWidth = 0, int32_t viewHeight = 0,
                     const std::string& photoFile = std::string());

// The composition itself, on any thread, reading nothing of the frame state: result becomes the
// frame (unless skipFrame) and its labels drawn around source, fitted into boxWidth by boxHeight
// (never enlarged; no fitting when either is 0). Errors go through ShowFrameMessage, so a worker
// collects them (TFrameMessageCollector). False when the frame could not be composed; the picture
// is then fitted without it. The composition keeps to limits (a framed picture's longest side).
bool ComposeThemeFrame(const std::string& frameName, const TBitmap& source, TBitmap& result, int32_t boxWidth,
                       int32_t boxHeight, const TMyExifInfo& exif, const TDecodeLimits& limits, bool skipFrame = false);
// The frame that failed last is not tried again on the photo it failed on, so that a broken frame
// is reported once and not at every render (GUI thread).
bool ThemeFrameFailed(const std::string& frameName, const std::string& photoFile);
void NoteThemeFrameOutcome(const std::string& frameName, const std::string& photoFile, bool composed);

}  // namespace zv
