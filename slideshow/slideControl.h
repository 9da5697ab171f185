#pragma once
// TSlideShow: what the full-screen slideshow does, apart from the widgets that show it. It plays
// the folder from the picture on display: that picture with a transition, then, 2 seconds after
// each transition has ended, the next one with a style drawn from StyleTable. It steps, pauses,
// shows and hides the control bar, sets the wallpaper, hands the picture to the sister editor and
// switches the music, in answer to the window's clicks, keys, wheel, menu and timers.
//
// Everything it touches goes through the small interfaces below (the pictures through
// TSlideSource), so that the window is a thin layer of widgets over it and tests drive it with a
// recording transition, a test clock and a fake source. All calls run on the GUI thread; the
// transition's start and stop notices (TransViewStart, TransViewStop) arrive there too.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/bitmap.h"
#include "slideshow/TVEffect.h"
#include "slideshow/slideMusic.h"
#include "slideshow/slideSource.h"

namespace zv {

// A repeating timer. Switching on a timer that is on already leaves its interval running.
class TSlideTimer {
public:
    virtual ~TSlideTimer() = default;
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;
    virtual void SetInterval(int32_t ms) = 0;
    std::function<void()> OnTimer;
};

// The transition view as the show drives it (TTransView in the window). Execute raises the start
// notice at once; Stop, and the end of a transition, the stop notice.
class TSlideTransition {
public:
    virtual ~TSlideTransition() = default;
    virtual bool Busy() const = 0;
    virtual void Execute() = 0;
    virtual void Stop() = 0;
    virtual void SetPicture(const TBitmap& picture) = 0;
    virtual void SetStyle(int32_t style) = 0;
    virtual void SetReverse(bool reverse) = 0;
    virtual void SetStretch(bool stretch) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void SetThreaded(bool threaded) = 0;
};

enum class TSlideButton { Music, Previous, PlayStop, Next, Cancel };
enum class TButtonEvent { Leave, Enter, Down, Up };
enum class TSlideKey { Escape, PageUp, PageDown, Left, Right, Up, Down, Space, Other };

// The window's side: the bar, the cursor, the buttons' pictures and hints, sizes, closing.
class TSlideView {
public:
    virtual ~TSlideView() = default;
    virtual void SetBarVisible(bool visible) = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    // Shows frame of the button's picture list.
    virtual void SetButtonFrame(TSlideButton button, int32_t frame) = 0;
    virtual void SetButtonHint(TSlideButton button, const std::string& hint) = 0;
    virtual void SetButtonEnabled(TSlideButton button, bool enabled) = 0;
    // The mouse cursor in the window's coordinates.
    virtual void CursorPos(int32_t& x, int32_t& y) = 0;
    // Panel.Left and PanelBase.Top, Panel's width and height, in the window's coordinates.
    virtual TRect PanelArea() = 0;
    virtual void WindowSize(int32_t& width, int32_t& height) = 0;
    virtual void ScreenSize(int32_t& width, int32_t& height) = 0;
    virtual void CloseWindow() = 0;
};

// What the show asks of the system: an interface like the viewer's other services, so that tests
// put a recording one in its place.
class TSlideServices {
public:
    virtual ~TSlideServices() = default;
    virtual void Count(int32_t eventId) = 0;
    // Sets the file as the stretched desktop wallpaper.
    virtual void SetWallpaper(const std::string& fileName) = 0;
    // Starts the sister editor on the file; when it cannot, says why. True when it started.
    virtual bool OpenEditor(const std::string& fileName) = 0;
    virtual bool FileExists(const std::string& fileName) = 0;
};
// The program's own services: usage counting, the wallpaper layer, the editor hand-over.
std::shared_ptr<TSlideServices> ProgramSlideServices();

class TSlideShow {
public:
    TSlideShow(TSlideSource& source, TSlideTransition& view, TSlideView& window, TSlideTimer& stepTimer,
               TSlideTimer& barTimer, TSlideMusic* music, std::shared_ptr<TSlideServices> services = nullptr);

    // The window is shown: the picture on display (current may be nullptr or empty) with a transition.
    void Show(const TBitmap* current);

    // The transition view's notices.
    void TransViewStart();
    void TransViewStop();

    // Commands: buttons, menu items, keys and the wheel come here.
    void NextLabelClick();
    void PreLabelClick();
    void PlayStopLabelClick();
    void MusicLabelClick();
    void mnSetWallPaperClick();
    void OpenZALClick();
    void CancelLabelClick();
    void PopupMenuPopup();
    void FormKeyDown(TSlideKey key);
    // Positive: the wheel turned up.
    void FormMouseWheel(int32_t delta);

    // The mouse: moves over the picture or the bar, presses on the picture and on the bar.
    void MouseMove(int32_t x, int32_t y);
    void TransViewMouseDown(bool left);
    void BarMouseDown(bool left);
    // A button's mouse events (the click of a button is Down, its command, then Up).
    void ButtonMouse(TSlideButton button, TButtonEvent event);
    // The button's normal picture for the show's state.
    void ShowNormalPicture(TSlideButton button);

    // The music's start with the first following picture (or its failure).
    void StartMusic();
    // The music failed while it played: noSound when no sound could be played, else the file
    // could not be read.
    void MusicFailed(bool noSound = false);
    // The music is heard: the button shows it playing, and switches it off when clicked.
    void MusicSounding();

    // The window's size changed: the picture on screen is stretched or kept at its size anew.
    void WindowResized();

    // The file on screen: the picture the last transition showed ('' when none, or the list is empty).
    std::string ShownFile() const;

    // The effect styles of automatic steps.
    static constexpr std::array<int32_t, 19> StyleTable = {3,  21, 23,  39,  40,  45,  46,  54,  63, 64,
                                                           70, 85, 110, 112, 116, 124, 138, 143, 147};

    bool FirstSlide = true;
    int32_t PictureIndex = -1;  // file index of the picture last put into the transition view
    int32_t ScreenIndex = -1;   // file index of the picture the last transition shows
    bool Playing = false;
    bool NextLoaded = false;
    bool SkipLoad = false;
    bool WallpaperPending = false;
    int32_t PauseState = 0;
    bool MouseMoved = false;
    bool BarHidden = true;
    int32_t LastX = 0, LastY = 0;
    // A full lap of the folder gave no picture: the show rests until a manual step.
    bool Exhausted = false;
    bool Closed = false;
    TRandomGenerator Rand;

private:
    TSlideSource& source_;
    TSlideTransition& view_;
    TSlideView& window_;
    TSlideTimer& stepTimer_;
    TSlideTimer& barTimer_;
    TSlideMusic* music_;
    std::shared_ptr<TSlideServices> services_;  // never null
    int32_t pictureWidth_ = 0, pictureHeight_ = 0;
    // The size of the picture the last transition shows.
    int32_t shownWidth_ = 0, shownHeight_ = 0;
    // The music is tried once, with the first following picture, even when that one fails to load.
    bool musicTried_ = false;

    void count(int32_t id);
    void startTransition(bool manual);
    void applyStretch();
    void updateSlideTimer();
    void stepTimerTick();
    void barTimerTick();
    void showBar();
    // Puts picture into the transition view (shrunk into the screen when larger); false when empty.
    bool takePicture(const TBitmap* picture);
    bool loadNextSlide();
    bool loadPreviousSlide();
    // True when the show was playing before the popup menu paused it, and plays again now.
    bool resumeFromPopupPause();
    void setPlaying(bool playing);
    void manualStep(bool forward);
    void setWallpaperFrom(int32_t index);
    void exitShow();
    int32_t wrap(int32_t index) const;
};

}  // namespace zv
