#include "slideshow/slideControl.h"

#include <cstdlib>

#include "imageio/BitmapRoutines.h"
#include "platform/classes/sysutils.h"
#include "platform/system/faultlog.h"
#include "platform/system/launch.h"
#include "platform/system/uStatManager.h"
#include "platform/system/wallpaper.h"

namespace zv {

namespace {

constexpr int32_t kTimerInterval = 2000;
// A mouse move counts only when it goes further than this on both axes.
constexpr int32_t kMoveThreshold = 10;

// The frames of the button pictures: Leave, Enter, Down, Up.
using TFrames = std::array<int32_t, 4>;
constexpr TFrames kPreviousFrames = {0, 1, 2, 1};
constexpr TFrames kNextFrames = {3, 4, 5, 4};
constexpr TFrames kCancelFrames = {0, 1, 2, 1};
constexpr TFrames kPauseFrames = {3, 4, 5, 4};
constexpr TFrames kPlayFrames = {0, 1, 2, 1};
// The pressed picture of the music button is the other state's, the one the click switches to.
constexpr TFrames kMusicOnFrames = {0, 1, 5, 1};
constexpr TFrames kMusicOffFrames = {3, 4, 2, 4};

bool usable(const TBitmap* b) {
    return b && !b->Empty() && b->Width() > 0 && b->Height() > 0;
}

}  // namespace

namespace {

class TProgramSlideServices : public TSlideServices {
public:
    void Count(int32_t eventId) override { CountEvent(eventId); }
    void SetWallpaper(const std::string& fileName) override {
        try {
            SetDesktopWallpaper(fileName, 2);
        } catch (...) {
            // The show goes on full screen; a desktop that takes no wallpaper is only logged.
            LogCurrentException("TSlideShow::mnSetWallPaperClick", fileName);
        }
    }
    bool OpenEditor(const std::string& fileName) override { return OpenInSisterEditor(fileName); }
    bool FileExists(const std::string& fileName) override { return zv::FileExists(fileName); }
};

}  // namespace

std::shared_ptr<TSlideServices> ProgramSlideServices() {
    return std::make_shared<TProgramSlideServices>();
}

TSlideShow::TSlideShow(TSlideSource& source, TSlideTransition& view, TSlideView& window, TSlideTimer& stepTimer,
                       TSlideTimer& barTimer, TSlideMusic* music, std::shared_ptr<TSlideServices> services)
    : source_(source),
      view_(view),
      window_(window),
      stepTimer_(stepTimer),
      barTimer_(barTimer),
      music_(music),
      services_(services ? std::move(services) : ProgramSlideServices()) {
    Rand.Randomize();
    PictureIndex = source_.Index() - 1;
    stepTimer_.SetEnabled(false);
    stepTimer_.SetInterval(kTimerInterval);
    stepTimer_.OnTimer = [this] { stepTimerTick(); };
    barTimer_.SetInterval(kTimerInterval);
    barTimer_.OnTimer = [this] { barTimerTick(); };
    barTimer_.SetEnabled(true);
    window_.SetButtonEnabled(TSlideButton::Music, false);
    window_.SetButtonHint(TSlideButton::PlayStop, "暂停幻灯片");
    if (music_) {
        music_->OnFailed = [this](bool noSound) { MusicFailed(noSound); };
        music_->OnSounding = [this] { MusicSounding(); };
    }
}

void TSlideShow::count(int32_t id) {
    services_->Count(id);
}

int32_t TSlideShow::wrap(int32_t index) const {
    const int32_t n = source_.Count();
    if (n <= 0) return -1;
    return ((index % n) + n) % n;
}

std::string TSlideShow::ShownFile() const {
    const int32_t n = source_.Count();
    if (ScreenIndex < 0 || ScreenIndex >= n) return std::string();
    return source_.FileName(ScreenIndex);
}

// ---- Showing and stepping

void TSlideShow::Show(const TBitmap* current) {
    Playing = true;
    ShowNormalPicture(TSlideButton::PlayStop);
    PictureIndex = source_.Index();
    // Without a picture on display the show starts from the folder's next one.
    if (!takePicture(current)) loadNextSlide();
    startTransition(false);
}

bool TSlideShow::takePicture(const TBitmap* picture) {
    if (!usable(picture)) return false;
    int32_t sw = 0, sh = 0;
    window_.ScreenSize(sw, sh);
    if (sw > 0 && sh > 0 && (picture->Width() > sw || picture->Height() > sh)) {
        TBitmap source;
        source.Assign(*picture);
        TBitmap shrunk;
        ShrinkBitmapToFitHalftone(source, shrunk, sw, sh);
        view_.SetPicture(shrunk);
        pictureWidth_ = shrunk.Width();
        pictureHeight_ = shrunk.Height();
    } else {
        view_.SetPicture(*picture);
        pictureWidth_ = picture->Width();
        pictureHeight_ = picture->Height();
    }
    return true;
}

bool TSlideShow::loadNextSlide() {
    const int32_t n = source_.Count();
    // One lap at most: a folder where nothing loads leaves the picture as it is.
    for (int32_t tries = 0; tries < n; ++tries) {
        if (FirstSlide && !musicTried_) {
            musicTried_ = true;
            StartMusic();
        }
        const TSlidePicture b = source_.Next();
        PictureIndex = source_.Index();
        if (!takePicture(b.get())) continue;
        FirstSlide = false;
        Exhausted = false;
        return true;
    }
    Exhausted = n > 0;
    return false;
}

bool TSlideShow::loadPreviousSlide() {
    const int32_t n = source_.Count();
    for (int32_t tries = 0; tries < n; ++tries) {
        const TSlidePicture b = source_.Previous();
        PictureIndex = source_.Index();
        if (!takePicture(b.get())) continue;
        Exhausted = false;
        return true;
    }
    return false;
}

void TSlideShow::startTransition(bool manual) {
    stepTimer_.SetEnabled(false);
    view_.SetReverse(false);
    if (view_.Busy()) view_.Stop();
    view_.SetStyle(manual ? 0 : StyleTable[Rand.Random(uint32_t(StyleTable.size()))]);
    shownWidth_ = pictureWidth_;
    shownHeight_ = pictureHeight_;
    applyStretch();
    if (pictureWidth_ > 0 && pictureHeight_ > 0) ScreenIndex = PictureIndex;
    view_.Execute();
}

void TSlideShow::applyStretch() {
    int32_t ww = 0, wh = 0;
    window_.WindowSize(ww, wh);
    // Smaller pictures keep their size, centred.
    view_.SetStretch(shownWidth_ > ww || shownHeight_ > wh);
}

void TSlideShow::WindowResized() {
    // The window may reach its full-screen size only after the first transition has started: the
    // picture on screen is weighed against the size the window has now.
    if (shownWidth_ > 0 && shownHeight_ > 0) applyStretch();
}

void TSlideShow::updateSlideTimer() {
    stepTimer_.SetEnabled(!view_.Busy() && source_.Count() >= 1 && Playing && !Exhausted && !Closed);
}

void TSlideShow::stepTimerTick() {
    startTransition(false);
}

void TSlideShow::TransViewStart() {
    updateSlideTimer();
    NextLoaded = false;
}

void TSlideShow::TransViewStop() {
    // The transition stopped by leaving: nothing more is loaded or set.
    if (Closed) return;
    if (WallpaperPending) {
        WallpaperPending = false;
        setWallpaperFrom(ScreenIndex);
    }
    if (SkipLoad) {
        SkipLoad = false;
        NextLoaded = false;
    } else {
        NextLoaded = loadNextSlide();
    }
    updateSlideTimer();
}

void TSlideShow::manualStep(bool forward) {
    resumeFromPopupPause();
    view_.SetEnabled(false);
    // The picture this step loads must not be replaced by the end of the transition it stops; a
    // step taken between transitions stops none, and its own end loads the following picture,
    // so the next automatic step comes one interval later and shows that one.
    SkipLoad = view_.Busy();
    if (forward) {
        if (!NextLoaded) loadNextSlide();
    } else {
        // With the following picture loaded already, the one before the screen is two steps back.
        loadPreviousSlide();
        if (NextLoaded) loadPreviousSlide();
    }
    startTransition(true);
    view_.SetEnabled(true);
}

void TSlideShow::NextLabelClick() {
    count(1005);
    manualStep(true);
}

void TSlideShow::PreLabelClick() {
    count(1004);
    manualStep(false);
}

void TSlideShow::PlayStopLabelClick() {
    // A show the popup menu paused is paused as far as the user can see: this press plays it.
    if (resumeFromPopupPause()) {
        count(1002);
        return;
    }
    if (Playing) {
        count(1003);
        stepTimer_.SetEnabled(false);
        setPlaying(false);
    } else {
        count(1002);
        startTransition(false);
        setPlaying(true);
        // The interval runs from the end of the transition just started, as after any other.
        updateSlideTimer();
    }
}

void TSlideShow::setPlaying(bool playing) {
    Playing = playing;
    // The button and its hint name what the next press does.
    window_.SetButtonHint(TSlideButton::PlayStop, playing ? "暂停幻灯片" : "开始幻灯片");
    ShowNormalPicture(TSlideButton::PlayStop);
}

void TSlideShow::PopupMenuPopup() {
    count(1009);
    barTimer_.SetEnabled(false);
    if (PauseState != 0) return;
    if (Playing) {
        stepTimer_.SetEnabled(false);
        setPlaying(false);
        PauseState = 2;
    } else {
        PauseState = 1;
    }
}

bool TSlideShow::resumeFromPopupPause() {
    if (PauseState == 2) {
        setPlaying(true);
        // A transition still running when the menu paused the show starts the interval at its end.
        updateSlideTimer();
        PauseState = 0;
        return true;
    }
    if (PauseState == 1) PauseState = 0;
    return false;
}

// ---- Wallpaper, editor, leaving

void TSlideShow::setWallpaperFrom(int32_t index) {
    if (index < 0 || index >= source_.Count()) return;
    const std::string file = source_.FileName(index);
    // A file that is gone is skipped without a message.
    if (file.empty() || !services_->FileExists(file)) return;
    services_->SetWallpaper(file);
}

void TSlideShow::mnSetWallPaperClick() {
    count(1008);
    resumeFromPopupPause();
    // The picture on screen: at once when it stands, else when the running transition ends.
    if (view_.Busy()) {
        WallpaperPending = true;
    } else {
        WallpaperPending = false;
        setWallpaperFrom(ScreenIndex);
    }
}

void TSlideShow::OpenZALClick() {
    count(1001);
    if (ScreenIndex < 0 || ScreenIndex >= source_.Count()) return;
    const std::string file = source_.FileName(ScreenIndex);
    if (file.empty()) return;
    // An editor that is missing or would not start has been named in a box; the show stays, as
    // nothing took the picture over.
    if (services_->OpenEditor(file)) exitShow();
}

void TSlideShow::CancelLabelClick() {
    exitShow();
}

void TSlideShow::exitShow() {
    if (Closed) return;
    Closed = true;
    stepTimer_.SetEnabled(false);
    barTimer_.SetEnabled(false);
    if (music_) music_->CloseMusic();
    view_.SetEnabled(false);
    view_.SetThreaded(false);
    // A running transition ends here, its animation thread waited for.
    if (view_.Busy()) view_.Stop();
    window_.CloseWindow();
}

// ---- Keys and the wheel

void TSlideShow::FormKeyDown(TSlideKey key) {
    // Keys that were on their way when the show ended do nothing.
    if (Closed) return;
    switch (key) {
        case TSlideKey::Escape:
            exitShow();
            return;
        case TSlideKey::PageUp:
        case TSlideKey::Left:
        case TSlideKey::Up:
            PreLabelClick();
            return;
        case TSlideKey::PageDown:
        case TSlideKey::Right:
        case TSlideKey::Down:
            NextLabelClick();
            return;
        case TSlideKey::Space:
            PlayStopLabelClick();
            ShowNormalPicture(TSlideButton::PlayStop);
            break;
        case TSlideKey::Other:
            break;
    }
    if (BarHidden) showBar();
    barTimer_.SetEnabled(true);
}

void TSlideShow::FormMouseWheel(int32_t delta) {
    if (Closed) return;
    if (delta > 0)
        NextLabelClick();
    else if (delta < 0)
        PreLabelClick();
}

// ---- The bar and the mouse

void TSlideShow::showBar() {
    BarHidden = false;
    window_.SetCursorVisible(true);
    window_.SetBarVisible(true);
}

void TSlideShow::MouseMove(int32_t x, int32_t y) {
    if (std::abs(x - LastX) > kMoveThreshold && std::abs(y - LastY) > kMoveThreshold) {
        MouseMoved = true;
        barTimer_.SetEnabled(false);
        LastX = x;
        LastY = y;
        barTimer_.SetEnabled(true);
    } else {
        MouseMoved = false;
    }
    if (MouseMoved && BarHidden) showBar();
}

void TSlideShow::TransViewMouseDown(bool left) {
    if (left) {
        resumeFromPopupPause();
        barTimer_.SetEnabled(false);
        if (BarHidden) showBar();
    }
    barTimer_.SetEnabled(true);
}

void TSlideShow::BarMouseDown(bool left) {
    if (left) resumeFromPopupPause();
}

void TSlideShow::barTimerTick() {
    int32_t x = 0, y = 0;
    window_.CursorPos(x, y);
    const TRect a = window_.PanelArea();
    if (a.Left < x && x < a.Right && a.Top < y && y < a.Bottom) {
        // Over the buttons the bar stays until the mouse moves again.
        showBar();
    } else {
        BarHidden = true;
        window_.SetBarVisible(false);
        window_.SetCursorVisible(false);
    }
    barTimer_.SetEnabled(false);
}

// ---- The buttons' pictures and the music

void TSlideShow::ButtonMouse(TSlideButton button, TButtonEvent event) {
    const TFrames* frames = nullptr;
    switch (button) {
        case TSlideButton::Previous:
            frames = &kPreviousFrames;
            break;
        case TSlideButton::Next:
            frames = &kNextFrames;
            break;
        case TSlideButton::Cancel:
            frames = &kCancelFrames;
            break;
        case TSlideButton::PlayStop:
            frames = Playing ? &kPauseFrames : &kPlayFrames;
            break;
        case TSlideButton::Music:
            if (!music_ || !music_->HasMusic) return;
            // Music not heard yet is not shown playing, on hover either.
            if (music_->MusicState == 1 && !music_->Sounding) return;
            if (music_->MusicState == 1)
                frames = &kMusicOnFrames;
            else if (music_->MusicState == 0)
                frames = &kMusicOffFrames;
            else
                return;
            break;
    }
    window_.SetButtonFrame(button, (*frames)[size_t(event)]);
}

void TSlideShow::ShowNormalPicture(TSlideButton button) {
    ButtonMouse(button, TButtonEvent::Leave);
}

void TSlideShow::StartMusic() {
    if (!music_ || !music_->HasMusic) return;
    if (music_->OpenMusic(music_->MusicFile)) {
        music_->MusicState = 1;
        // A player may play on without a sound output for a while before it says so: the button
        // claims nothing until the music is heard.
        if (music_->Sounding) MusicSounding();
    } else {
        MusicFailed();
    }
}

void TSlideShow::MusicSounding() {
    if (!music_ || music_->MusicState != 1 || Closed) return;
    window_.SetButtonHint(TSlideButton::Music, "音乐暂停");
    window_.SetButtonEnabled(TSlideButton::Music, true);
    ShowNormalPicture(TSlideButton::Music);
}

void TSlideShow::MusicFailed(bool noSound) {
    if (music_) music_->MusicState = -1;
    window_.SetButtonEnabled(TSlideButton::Music, false);
    // No music plays: the button shows the speaker switched off, not one sounding.
    window_.SetButtonFrame(TSlideButton::Music, kMusicOffFrames[size_t(TButtonEvent::Leave)]);
    // The format error names the file; a file that was not at fault gets a text of its own.
    window_.SetButtonHint(TSlideButton::Music, noSound ? "无法播放声音" : "音乐格式错误");
}

void TSlideShow::MusicLabelClick() {
    resumeFromPopupPause();
    if (!music_ || !music_->HasMusic) return;
    if (music_->MusicState == 1) {
        count(1007);
        music_->StopMusic();
        window_.SetButtonHint(TSlideButton::Music, "音乐恢复");
        music_->MusicState = 0;
    } else if (music_->MusicState == 0) {
        count(1006);
        music_->PlayMusic();
        window_.SetButtonHint(TSlideButton::Music, "音乐暂停");
        music_->MusicState = 1;
    }
}

}  // namespace zv
