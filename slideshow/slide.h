#pragma once
// TSlideForm: the full-screen slideshow window. The viewer starts the slideshow's preload, makes
// the window over a TSlideSource, keeps it in SlideForm, shows it modally and frees it when it
// closes; its destruction ends the preload. The window is a thin layer of widgets over TSlideShow
// (slideshow/slideControl.h): the transition view filling the screen, the control bar at the
// bottom (music, previous, play/pause, next, exit) with its painted pictures, two timers, the keys,
// the wheel and the popup menu. GUI thread only.

#include <QDialog>
#include <QPoint>
#include <functional>
#include <memory>

#include "platform/qt/artstyle.h"
#include "platform/system/mci.h"
#include "slideshow/TransView.h"
#include "slideshow/slideControl.h"

class QLabel;
class QMenu;
class QAction;

namespace zv {

// What the window is made with; every member has the program's choice when left empty.
struct TSlideFormOptions {
    // The two timers (QTimer; tests give timers of a test clock).
    std::function<std::unique_ptr<TSlideTimer>()> Timers;
    // The music's playback backend (Qt Multimedia).
    TMciLayer::TFactory MusicBackend;
    // The folder of the music files (the program folder).
    std::string MusicFolder;
    // Counting, wallpaper, the editor hand-over (ProgramSlideServices()).
    std::shared_ptr<TSlideServices> Services;
    // The mouse cursor in global coordinates (QCursor::pos).
    std::function<QPoint()> CursorPos;
};

class TSlideForm : public QDialog, private TSlideView {
    Q_OBJECT
public:
    // current: the viewer's finished picture, shared rather than copied (may be null), so that a
    // huge one is not held twice while the show runs.
    TSlideForm(TSlideSource& source, std::shared_ptr<const TBitmap> current, QWidget* parent = nullptr,
               TSlideFormOptions options = {});
    ~TSlideForm() override;

    TSlideShow& Show() { return *show_; }
    TSlideMusic& Music() { return *music_; }
    // The file on screen when the show ended ('' when none).
    std::string LastShownFile() const { return show_->ShownFile(); }

    // Components.
    TTransView* TransView = nullptr;
    QWidget* PanelBase = nullptr;
    QWidget* Panel = nullptr;
    QLabel* BackImage = nullptr;
    QLabel* MusicImage = nullptr;
    QLabel* MusicLabel = nullptr;
    QLabel* SprImage1 = nullptr;
    QLabel* PreImage = nullptr;
    QLabel* PreLabel = nullptr;
    QLabel* PlayStopImage = nullptr;
    QLabel* PlayStopLabel = nullptr;
    QLabel* NextImage = nullptr;
    QLabel* NextLabel = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* CancelImage = nullptr;
    QLabel* CancelLabel = nullptr;
    TImageList PlayStopImageList, PreNextImageList, MusicImageList, CancelImageList;
    QMenu* PopupMenu = nullptr;
    QAction* N1 = nullptr;
    QAction* MenuItemPre = nullptr;
    QAction* MenuItemNext = nullptr;
    QAction* mnSetWallPaper = nullptr;
    QAction* MenuItemCancel = nullptr;
    // The step timer and the bar timer.
    std::unique_ptr<TSlideTimer> Timer, Timer1;

    // Whether the bar is shown, whether the cursor is hidden (for tests and screenshots).
    bool BarShown() const;
    bool CursorHidden() const;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // TSlideView
    void SetBarVisible(bool visible) override;
    void SetCursorVisible(bool visible) override;
    void SetButtonFrame(TSlideButton button, int32_t frame) override;
    void SetButtonHint(TSlideButton button, const std::string& hint) override;
    void SetButtonEnabled(TSlideButton button, bool enabled) override;
    void CursorPos(int32_t& x, int32_t& y) override;
    TRect PanelArea() override;
    void WindowSize(int32_t& width, int32_t& height) override;
    void ScreenSize(int32_t& width, int32_t& height) override;
    void CloseWindow() override;

    void createBar();
    void createMenu();
    QLabel* buttonLabel(TSlideButton button) const;
    QLabel* buttonImage(TSlideButton button) const;
    const TImageList& buttonList(TSlideButton button) const;
    void buttonClick(TSlideButton button);

    TSlideSource& source_;
    std::shared_ptr<const TBitmap> current_;
    TSlideFormOptions options_;
    std::unique_ptr<TMciLayer> mci_;
    std::unique_ptr<TMciMusicDevice> device_;
    std::unique_ptr<TSlideMusic> music_;
    std::unique_ptr<TSlideTransition> transition_;
    std::unique_ptr<TSlideShow> show_;
    bool shown_ = false;
    bool cursorHidden_ = false;
};

// The open slideshow, or nullptr. The main window sets it while a slideshow runs; a hand-over
// from a second start is ignored while it is set, and GIFs load into the slideshow's holder.
extern TSlideForm* SlideForm;

}  // namespace zv
