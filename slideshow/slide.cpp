/*
 * Gives the slideshow its full-screen window: Qt's events become calls of the TSlideShow in show_,
 * and the TSlideView methods at the end carry out what the show wants seen. The constructor builds
 * the transition view, the button bar and the menu first, then the timers, the music and the
 * transition adapter, and last the show that works with them all. The show starts from the event
 * loop after the first showEvent. Button, menu and window-close requests to leave meet in
 * CancelLabelClick, and CloseWindow is what really ends the dialog.
 */
#include "slideshow/slide.h"

#include <QAction>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include "platform/qt/qtguard.h"
#include "platform/system/paths.h"
#include "slideshow/mciQt.h"
#include "slideshow/slideArt.h"

namespace zv {

TSlideForm* SlideForm = nullptr;

namespace {

// The positions in createBar are laid out for a panel of this size, so these numbers and that
// table change together.
constexpr int kBarHeight = 81;
constexpr int kPanelWidth = 350;
constexpr int kPanelHeight = 75;

// A timer of the event loop. Switching on a running timer leaves its interval running.
class TQtSlideTimer : public TSlideTimer {
public:
    TQtSlideTimer() {
        // OnTimer is looked up at each timeout, so it may be set or replaced after the timer is
        // built. The connection ends with timer_, which is a member, so the captured pointer
        // cannot outlast the object.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (OnTimer) OnTimer();
        });
    }
    void SetEnabled(bool on) override {
        if (on && !timer_.isActive())
            timer_.start();
        else if (!on)
            timer_.stop();
    }
    bool Enabled() const override { return timer_.isActive(); }
    // On a running timer Qt begins the new interval from this moment.
    void SetInterval(int32_t ms) override { timer_.setInterval(ms); }

private:
    QTimer timer_;
};

// The transition view as the show drives it.
class TTransViewTransition : public TSlideTransition {
public:
    // Only a reference is kept. The view is a child widget of the form and is destroyed by the
    // base class, after the form's own members and so after this adapter.
    explicit TTransViewTransition(TTransView& view) : view_(view) {}
    bool Busy() const override { return view_.Busy(); }
    void Execute() override { view_.Execute(); }
    void Stop() override { view_.Stop(); }
    void SetPicture(const TBitmap& picture) override { view_.SetPicture(picture); }
    void SetStyle(int32_t style) override { view_.SetStyle(style); }
    void SetReverse(bool reverse) override { view_.Reverse = reverse; }
    void SetStretch(bool stretch) override { view_.SetStretch(stretch); }
    void SetEnabled(bool enabled) override { view_.setEnabled(enabled); }
    void SetThreaded(bool threaded) override { view_.Threaded = threaded; }

private:
    TTransView& view_;
};

QLabel* makeLabel(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, w, h);
    return label;
}

// A frame number outside the list leaves the picture as it is. The repaint is immediate, so the
// button changes even if the caller goes on working before it returns to the event loop.
void setFrame(QLabel* image, const TImageList& list, int32_t frame) {
    if (!image || frame < 0 || size_t(frame) >= list.Frames.size()) return;
    image->setPixmap(QPixmap::fromImage(list.Frames[size_t(frame)]));
    image->repaint();
}

// Keys without a meaning of their own are passed on as Other rather than dropped, so the show
// still learns that a key was pressed.
TSlideKey keyOf(int key) {
    switch (key) {
        case Qt::Key_Escape:
            return TSlideKey::Escape;
        case Qt::Key_PageUp:
            return TSlideKey::PageUp;
        case Qt::Key_PageDown:
            return TSlideKey::PageDown;
        case Qt::Key_Left:
            return TSlideKey::Left;
        case Qt::Key_Right:
            return TSlideKey::Right;
        case Qt::Key_Up:
            return TSlideKey::Up;
        case Qt::Key_Down:
            return TSlideKey::Down;
        case Qt::Key_Space:
            return TSlideKey::Space;
        default:
            return TSlideKey::Other;
    }
}

}  // namespace

TSlideForm::TSlideForm(TSlideSource& source, std::shared_ptr<const TBitmap> current, QWidget* parent,
                       TSlideFormOptions options)
    : QDialog(parent), source_(source), options_(std::move(options)) {
    setObjectName("SlideForm");
    setWindowTitle(QString::fromUtf8("翠屿观图"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowState(Qt::WindowFullScreen);
    setStyleSheet("QDialog#SlideForm { background: black; }");
    setFocusPolicy(Qt::StrongFocus);
    // An empty bitmap counts as none: current_ then stays null and Show gets a null pointer. The
    // shared pointer keeps the picture alive until the delayed start in showEvent.
    if (current && !current->Empty()) current_ = std::move(current);

    TransView = new TTransView(this);
    TransView->setObjectName("TransView");
    TransView->SetBgMode(bmNone);
    TransView->Color = Color32(0, 0, 0);
    // With a step of 3 the progress goes 3, 6 and so on to 99 and then 100, which is 34 frames. At
    // 30 ms apart a transition takes about one second.
    TransView->SetDelay(30);
    TransView->SetStep(3);
    TransView->SetCenter(true);
    TransView->SetProportional(true);
    TransView->SetStretch(true);
    TransView->OverDraw = true;
    TransView->Threaded = true;
    TransView->SetManual(false);
    // The view fills the window (resizeEvent), so its auto-size changes nothing.
    TransView->Align = alClient;
    TransView->SetAutoSize(true);
    TransView->setMouseTracking(true);
    // With this policy a right click arrives as the signal that createMenu connects to the popup
    // menu.
    TransView->setContextMenuPolicy(Qt::CustomContextMenu);
    TransView->installEventFilter(this);
    // A manual step shows the whole new picture from its first frame.
    TransView->OnCustomDraw = [](TCustomTransView&, const TFrameBitmap& picture, TFrameBitmap& screen) {
        screen.CopyRect(0, 0, picture, Rect(0, 0, picture.Width(), picture.Height()));
    };

    // The bar has to exist before show_, because the show reaches its labels and pictures through
    // the TSlideView methods.
    createBar();
    createMenu();

    // The caller can supply its own kind of timer through the options; otherwise both run on the
    // event loop.
    if (options_.Timers) {
        Timer = options_.Timers();
        Timer1 = options_.Timers();
    } else {
        Timer = std::make_unique<TQtSlideTimer>();
        Timer1 = std::make_unique<TQtSlideTimer>();
    }
    mci_ = std::make_unique<TMciLayer>(options_.MusicBackend ? options_.MusicBackend
                                                             : TMciLayer::TFactory(&NewQtMciBackend));
    // Each layer holds on to the one before it, so the order is command layer, music device,
    // music.
    device_ = std::make_unique<TMciMusicDevice>(*mci_);
    music_ = std::make_unique<TSlideMusic>(*device_);
    // The first folder that is not empty wins: the one from the options, then AppPath, then the
    // program's own folder.
    music_->FindMusic(!options_.MusicFolder.empty() ? options_.MusicFolder
                      : !AppPath.empty()            ? AppPath
                                                    : ProgramFolder());
    transition_ = std::make_unique<TTransViewTransition>(*TransView);
    show_ = std::make_unique<TSlideShow>(source_, *transition_, static_cast<TSlideView&>(*this), *Timer, *Timer1,
                                         music_.get(), options_.Services);
    // Set only now because both handlers use show_, which has just been built.
    TransView->OnStart = [this](TCustomTransView&, const TFrameBitmap&, TFrameBitmap&) { show_->TransViewStart(); };
    TransView->OnStop = [this](TCustomTransView&) { show_->TransViewStop(); };
    for (TSlideButton b : {TSlideButton::Music, TSlideButton::Previous, TSlideButton::PlayStop, TSlideButton::Next,
                           TSlideButton::Cancel})
        show_->ShowNormalPicture(b);
    // Until music is heard the button shows none playing.
    setFrame(MusicImage, MusicImageList, 3);
    // Raised because the view is a sibling that fills the window and could otherwise cover the
    // bar.
    PanelBase->setVisible(true);
    PanelBase->raise();
}

TSlideForm::~TSlideForm() {
    // The transition first (its thread is waited for), then the preload and its decode.
    TransView->OnStop = nullptr;
    TransView->OnStart = nullptr;
    // With the handlers cleared this stop does not reach the show, and once it returns no more
    // frames are composed.
    TransView->Stop();
    if (music_) music_->CloseMusic();
    // An exception that left a destructor would end the program, so a failure here is only logged.
    try {
        source_.End();
    } catch (...) {
        WarnCurrentException("TSlideForm::~TSlideForm");
    }
}

// The widgets nest as PanelBase, the black strip across the window, then Panel, the centred part,
// then the pictures and labels. Each button is a pair: a picture label that shows its state and a
// transparent label on top that takes the mouse.
void TSlideForm::createBar() {
    const double dpr = devicePixelRatioF();
    PlayStopImageList = SlideImageList(TSlideArt::PlayStop, dpr);
    PreNextImageList = SlideImageList(TSlideArt::PreNext, dpr);
    MusicImageList = SlideImageList(TSlideArt::Music, dpr);
    CancelImageList = SlideImageList(TSlideArt::Cancel, dpr);

    PanelBase = new QWidget(this);
    PanelBase->setObjectName("PanelBase");
    PanelBase->setAutoFillBackground(true);
    QPalette black = PanelBase->palette();
    black.setColor(QPalette::Window, Qt::black);
    PanelBase->setPalette(black);
    PanelBase->resize(width(), kBarHeight);
    PanelBase->setMouseTracking(true);
    PanelBase->setContextMenuPolicy(Qt::CustomContextMenu);
    PanelBase->installEventFilter(this);
    // Hidden while it is being filled; the constructor shows it once the first button pictures are
    // set.
    PanelBase->hide();

    Panel = new QWidget(PanelBase);
    Panel->setObjectName("Panel");
    Panel->setAutoFillBackground(true);
    Panel->setPalette(black);
    Panel->resize(kPanelWidth, kPanelHeight);
    Panel->setMouseTracking(true);
    Panel->installEventFilter(this);

    BackImage = makeLabel(Panel, "BackImage", 24, 0, 322, 65);
    BackImage->setPixmap(QPixmap::fromImage(SlideBarBackground(dpr)));
    BackImage->setMouseTracking(true);
    BackImage->installEventFilter(this);
    const QPixmap separator = QPixmap::fromImage(SlideBarSeparator(dpr));
    SprImage1 = makeLabel(Panel, "SprImage1", 103, 18, 7, 33);
    SprImage1->setPixmap(separator);
    Image1 = makeLabel(Panel, "Image1", 265, 18, 7, 33);
    Image1->setPixmap(separator);

    // One row describes one button: the members to fill, the object names, the picture's rectangle
    // and the rectangle that reacts to the mouse. The two differ: for play/stop the picture is 63
    // x 70 at 152,3 and the active area 55 x 55 at 155,4.
    struct TRow {
        QLabel** Image;
        QLabel** Label;
        const char* ImageName;
        const char* LabelName;
        int IX, IY, IW, IH, LX, LY, LW, LH;
        const char* Hint;
    };
    const TRow rows[] = {
        {&MusicImage, &MusicLabel, "MusicImage", "MusicLabel", 55, 16, 40, 35, 53, 13, 41, 44, ""},
        {&PreImage, &PreLabel, "PreImage", "PreLabel", 108, 16, 41, 35, 106, 14, 42, 41, "上一张"},
        {&PlayStopImage, &PlayStopLabel, "PlayStopImage", "PlayStopLabel", 152, 3, 63, 70, 155, 4, 55, 55,
         "暂停幻灯片"},
        {&NextImage, &NextLabel, "NextImage", "NextLabel", 221, 16, 41, 35, 219, 13, 41, 41, "下一张"},
        {&CancelImage, &CancelLabel, "CancelImage", "CancelLabel", 277, 16, 41, 35, 277, 15, 41, 41, "退出"},
    };
    for (const TRow& r : rows) {
        *r.Image = makeLabel(Panel, r.ImageName, r.IX, r.IY, r.IW, r.IH);
        (*r.Image)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        *r.Label = makeLabel(Panel, r.LabelName, r.LX, r.LY, r.LW, r.LH);
        (*r.Label)->setAttribute(Qt::WA_TranslucentBackground);
        (*r.Label)->setToolTip(QString::fromUtf8(r.Hint));
        (*r.Label)->setMouseTracking(true);
        (*r.Label)->setCursor(Qt::PointingHandCursor);
        (*r.Label)->installEventFilter(this);
        (*r.Label)->raise();
    }
}

void TSlideForm::createMenu() {
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    // Creates one menu entry and stores it in the given member. Exceptions are caught inside the
    // connection because they must not pass through Qt's signal delivery.
    auto add = [this](QAction*& slot, const char* name, const char* caption, std::function<void()> run) {
        slot = PopupMenu->addAction(QString::fromUtf8(caption));
        slot->setObjectName(QString::fromLatin1(name));
        connect(slot, &QAction::triggered, this, [run = std::move(run)] {
            try {
                run();
            } catch (...) {
                WarnCurrentException("TSlideForm::PopupMenu");
            }
        });
    };
    // The actions read show_ when they are chosen, so the menu can be built before the show
    // exists.
    add(N1, "N1", "翠屿编辑和美化", [this] { show_->OpenZALClick(); });
    PopupMenu->addSeparator()->setObjectName("N2");
    add(MenuItemPre, "MenuItemPre", "上一张(&P)", [this] { show_->PreLabelClick(); });
    add(MenuItemNext, "MenuItemNext", "下一张(&N)", [this] { show_->NextLabelClick(); });
    PopupMenu->addSeparator()->setObjectName("N3");
    add(mnSetWallPaper, "mnSetWallPaper", "设为桌面壁纸", [this] { show_->mnSetWallPaperClick(); });
    add(MenuItemCancel, "MenuItemCancel", "退出(&Q)", [this] { show_->CancelLabelClick(); });
    connect(PopupMenu, &QMenu::aboutToShow, this, [this] { show_->PopupMenuPopup(); });
    // The requested point is in the coordinates of the widget that was clicked, while the menu
    // opens at a screen position.
    auto popup = [this](QWidget* w) {
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint& p) { PopupMenu->popup(w->mapToGlobal(p)); });
    };
    popup(TransView);
    popup(PanelBase);
}

// ---- Showing, layout, closing

void TSlideForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can be shown more than once, for example after being hidden; the show is started
    // only the first time.
    if (shown_) return;
    shown_ = true;
    // The first transition starts once the window has its full-screen size. The window asks for
    // the keyboard itself: a window manager may withhold it from a window opened by a key press.
    QTimer::singleShot(0, this, [this] {
        raise();
        activateWindow();
        setFocus();
        try {
            // A request to close may have been served before this delayed call, and a closed show
            // must not start. The call itself is dropped by Qt if the form is destroyed first.
            if (!show_->Closed) show_->Show(current_.get());
        } catch (...) {
            WarnCurrentException("TSlideForm::FormShow");
        }
    });
}

void TSlideForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // The show hears of the resize first: the window has its new size by now, while the view and
    // the bar still have their old places.
    if (show_) show_->WindowResized();
    TransView->setGeometry(rect());
    // In a window of 1920 x 1080 the bar starts at y = 1080 - 81 = 999 and the panel at x = (1920
    // - 350) / 2 = 785.
    PanelBase->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
    Panel->move((width() - kPanelWidth) / 2, 0);
}

// Qt calls this when the dialog is to be dismissed. It goes to the show, so that leaving takes the
// same path as the exit button.
void TSlideForm::reject() {
    show_->CancelLabelClick();
}

void TSlideForm::closeEvent(QCloseEvent* event) {
    // A close from the window manager leaves the show as the exit button does.
    if (!show_->Closed) show_->CancelLabelClick();
    QDialog::closeEvent(event);
}

// Calls the base class's done directly, since going through reject would lead back to
// CancelLabelClick.
void TSlideForm::CloseWindow() {
    QDialog::done(QDialog::Rejected);
}

// ---- Keys, wheel, mouse

void TSlideForm::keyPressEvent(QKeyEvent* event) {
    try {
        // QDialog's own key handling is bypassed, so Escape reaches the show as a key like the
        // others and does not dismiss the dialog by itself.
        show_->FormKeyDown(keyOf(event->key()));
    } catch (...) {
        WarnCurrentException("TSlideForm::FormKeyDown");
    }
    event->accept();
}

void TSlideForm::wheelEvent(QWheelEvent* event) {
    try {
        // One notch of an ordinary wheel gives 120 or -120, positive when turned away from the
        // user; touchpads send smaller values.
        show_->FormMouseWheel(event->angleDelta().y());
    } catch (...) {
        WarnCurrentException("TSlideForm::FormMouseWheel");
    }
    event->accept();
}

// Gives the transparent label that takes the mouse and carries the hint and the enabled state;
// buttonImage gives the picture beneath it.
QLabel* TSlideForm::buttonLabel(TSlideButton button) const {
    switch (button) {
        case TSlideButton::Music:
            return MusicLabel;
        case TSlideButton::Previous:
            return PreLabel;
        case TSlideButton::PlayStop:
            return PlayStopLabel;
        case TSlideButton::Next:
            return NextLabel;
        case TSlideButton::Cancel:
            return CancelLabel;
    }
    return nullptr;
}

QLabel* TSlideForm::buttonImage(TSlideButton button) const {
    switch (button) {
        case TSlideButton::Music:
            return MusicImage;
        case TSlideButton::Previous:
            return PreImage;
        case TSlideButton::PlayStop:
            return PlayStopImage;
        case TSlideButton::Next:
            return NextImage;
        case TSlideButton::Cancel:
            return CancelImage;
    }
    return nullptr;
}

// Previous and Next share one list, so only the frame number tells their pictures apart.
const TImageList& TSlideForm::buttonList(TSlideButton button) const {
    switch (button) {
        case TSlideButton::Music:
            return MusicImageList;
        case TSlideButton::Previous:
        case TSlideButton::Next:
            return PreNextImageList;
        case TSlideButton::PlayStop:
            return PlayStopImageList;
        case TSlideButton::Cancel:
            return CancelImageList;
    }
    // Reached only for a value outside the enumeration, as a reference has to refer to some list.
    return CancelImageList;
}

void TSlideForm::buttonClick(TSlideButton button) {
    switch (button) {
        case TSlideButton::Music:
            show_->MusicLabelClick();
            return;
        case TSlideButton::Previous:
            show_->PreLabelClick();
            return;
        case TSlideButton::PlayStop:
            show_->PlayStopLabelClick();
            return;
        case TSlideButton::Next:
            show_->NextLabelClick();
            return;
        case TSlideButton::Cancel:
            show_->CancelLabelClick();
            return;
    }
}

// Watches two groups of widgets. The view and the parts of the bar only report moves and presses,
// and their events go on as usual. The button labels also get hover, press and click handling, and
// keep left presses and releases to themselves.
bool TSlideForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    try {
        if (watched == TransView || watched == PanelBase || watched == Panel || watched == BackImage) {
            auto* w = static_cast<QWidget*>(watched);
            if (type == QEvent::MouseMove) {
                // The bar's parts report in the bar's coordinates (each lies inside PanelBase).
                const QPoint p = watched == TransView
                                     ? static_cast<QMouseEvent*>(event)->position().toPoint()
                                     : w->mapTo(PanelBase, static_cast<QMouseEvent*>(event)->position().toPoint());
                show_->MouseMove(p.x(), p.y());
            } else if (type == QEvent::MouseButtonPress) {
                const bool left = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
                // A press on the picture and one on the bar beside the buttons have handlers of
                // their own in the show.
                if (watched == TransView)
                    show_->TransViewMouseDown(left);
                else
                    show_->BarMouseDown(left);
            }
            return false;
        }
        for (TSlideButton b : {TSlideButton::Music, TSlideButton::Previous, TSlideButton::PlayStop, TSlideButton::Next,
                               TSlideButton::Cancel}) {
            QLabel* label = buttonLabel(b);
            if (watched != label) continue;
            // A disabled button gets no hover or pressed picture and no click.
            if (!label->isEnabled()) return false;
            switch (type) {
                case QEvent::Enter:
                    show_->ButtonMouse(b, TButtonEvent::Enter);
                    break;
                case QEvent::Leave:
                    show_->ButtonMouse(b, TButtonEvent::Leave);
                    break;
                case QEvent::MouseMove: {
                    const QPoint p = label->mapTo(PanelBase, static_cast<QMouseEvent*>(event)->position().toPoint());
                    show_->MouseMove(p.x(), p.y());
                    break;
                }
                case QEvent::MouseButtonPress:
                    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                        show_->ButtonMouse(b, TButtonEvent::Down);
                        // Consumed, because a plain label ignores a press and Qt would then offer
                        // it to Panel, where it would count as a press on the bar as well.
                        return true;
                    }
                    break;
                case QEvent::MouseButtonRelease:
                    if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                        // Only a release inside the label is a click, so dragging off the button
                        // before letting go cancels it. On a label 41 wide a release at x = 50
                        // does nothing but restore the button.
                        if (label->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                            buttonClick(b);
                        // The click may have closed the show, for instance with the exit button;
                        // then the button's picture is left alone.
                        if (!show_->Closed) show_->ButtonMouse(b, TButtonEvent::Up);
                        return true;
                    }
                    break;
                default:
                    break;
            }
            return false;
        }
    } catch (...) {
        // Exceptions must not travel through Qt's event delivery, so a failure in the show is
        // logged and the event handled in the ordinary way.
        WarnCurrentException("TSlideForm::eventFilter");
    }
    return QDialog::eventFilter(watched, event);
}

// ---- TSlideView

void TSlideForm::SetBarVisible(bool visible) {
    PanelBase->setVisible(visible);
    if (visible) PanelBase->raise();
}

void TSlideForm::SetCursorVisible(bool visible) {
    // Kept in a field so that CursorHidden can answer. Widgets with a cursor of their own, such as
    // the button labels with their pointing hand, are not affected by the form's cursor.
    cursorHidden_ = !visible;
    if (visible)
        unsetCursor();
    else
        setCursor(Qt::BlankCursor);
}

bool TSlideForm::BarShown() const {
    // Also false while the whole window is hidden, even if the bar itself is switched on.
    return PanelBase->isVisible();
}

bool TSlideForm::CursorHidden() const {
    return cursorHidden_;
}

void TSlideForm::SetButtonFrame(TSlideButton button, int32_t frame) {
    setFrame(buttonImage(button), buttonList(button), frame);
}

void TSlideForm::SetButtonHint(TSlideButton button, const std::string& hint) {
    buttonLabel(button)->setToolTip(QString::fromStdString(hint));
}

void TSlideForm::SetButtonEnabled(TSlideButton button, bool enabled) {
    // eventFilter tests the label's enabled state, so this is what really switches the button off.
    buttonLabel(button)->setEnabled(enabled);
    // A disabled button's picture is drawn greyed.
    buttonImage(button)->setEnabled(enabled);
}

void TSlideForm::CursorPos(int32_t& x, int32_t& y) {
    // The options can supply the pointer's position in place of the real one. Either is a screen
    // position and is turned into the window's coordinates.
    const QPoint p = mapFromGlobal(options_.CursorPos ? options_.CursorPos() : QCursor::pos());
    x = p.x();
    y = p.y();
}

// In the window's coordinates: PanelBase starts at x = 0, so Panel's x needs no shift, and Panel
// lies at the top of the bar. In a window of 1920 x 1080 the area runs from 785,999 to 1135,1074.
TRect TSlideForm::PanelArea() {
    const int left = Panel->x(), top = PanelBase->y();
    return Rect(left, top, left + Panel->width(), top + Panel->height());
}

void TSlideForm::WindowSize(int32_t& w, int32_t& h) {
    w = width();
    h = height();
}

void TSlideForm::ScreenSize(int32_t& w, int32_t& h) {
    // The size of the screen the window is on, in Qt's device-independent pixels; the window's own
    // size stands in when there is no screen.
    const QScreen* s = screen();
    const QSize size = s ? s->geometry().size() : QSize(width(), height());
    w = size.width();
    h = size.height();
}

}  // namespace zv
