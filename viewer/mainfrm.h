#pragma once
// TVisomaMainForm: the viewer's one window. Its layout, its fields shared by the window's
// routines, its life (creation, first show, the start-up reminder, resizing, closing), the
// notices it handles itself (dropped files, the hand-over from a second start, activation) and the
// folder watcher that rebuilds the file list when the shown folder changes.
//
// The folder list, the preload worker and saving a rotated picture are reached through
// TViewerServices, so that the window does not depend on how they are built and tests can put a
// recording or slow implementation in their place.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "decor/frameSet.h"
#include "formats/GIFPicture.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/bitmap.h"
#include "platform/qt/folderwatcher.h"
#include "platform/system/singleinstance.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/fullSizeReload.h"
#include "viewer/toolbarArt.h"

class QAction;
class QLabel;
class QMenu;
class QScrollBar;
class QTimer;
class QKeyEvent;
class QWheelEvent;
class QMouseEvent;
class QPaintEvent;

namespace zv {

// What the main window does while a pending turn is written: the closing window hides at once.
enum class TWindowDuringSave : uint8_t { Shown, Hidden };

// The zoom mode of the view, which one of the zoom group's buttons shows down (none in None): each
// stands for one of the four mode flags of the window.
enum class TViewMode { None, BestFit, ActualSize, ZoomIn, ZoomOut };

class TViewerServices {
public:
    virtual ~TViewerServices() = default;
    // Builds the folder's list for the first opened file; true when the folder was listed.
    virtual bool InitFileList(const std::string& fileName) = 0;
    // Keeps the list for the same folder (unless ForceFolderRescan is set) or stops the viewer
    // worker and rebuilds it; false when the folder cannot be listed.
    virtual bool ChangeFolder(const std::string& fileName) = 0;
    // Makes the file current and shows its picture, or asks the viewer worker for it.
    virtual void DisplayCurrentFile(const std::string& fileName) = 0;
    // The folder watcher's rebuild of the list (ForceFolderRescan is set meanwhile). By default
    // ChangeFolder and a new viewer worker, which awaits the picture on display again.
    virtual TRescanOutcome RescanFolder(const std::string& fileName);
    // Whether a viewer worker exists; a new one for the rebuilt list (created and resumed).
    virtual bool HasViewerPreload() = 0;
    virtual void CreateViewerPreload() = 0;
    virtual void ResumeViewerPreload() = 0;
    // The worker's display of a failed decode.
    virtual void ShowLoadError() = 0;
    // Tells the viewer worker to end (its decode checks the flag) without waiting.
    virtual void StopViewerPreload() = 0;
    // Waits until the viewer worker has ended; the GUI thread keeps serving its hand-overs.
    virtual void WaitViewerPreload() = 0;
    // Writes a pending view rotation to the file; true when the file was written.
    virtual bool SavePendingTurn(const TBitmap& bitmap, const std::string& fileName, TWindowDuringSave window) = 0;
    // Writes the pending view rotation of the picture on display without holding the window: the
    // file's cache slot takes the turned picture at once and the write runs on a worker; a failed
    // write empties the slot again. The default writes at once.
    virtual void SaveRotatedImageInBackground(const std::string& fileName);
    virtual void RefreshCachedImage(const std::string& fileName) = 0;
};

// The set in use until the preload worker and its navigation are installed: it lists the folder
// and shows the waiting text for a picture that nothing decodes yet. Tests that decode in their own
// way keep its folder handling and replace only what they need.
class TFolderOnlyServices : public TViewerServices {
public:
    bool InitFileList(const std::string& fileName) override;
    bool ChangeFolder(const std::string& fileName) override;
    void DisplayCurrentFile(const std::string& fileName) override;
    bool HasViewerPreload() override;
    void CreateViewerPreload() override;
    void ResumeViewerPreload() override {}
    void ShowLoadError() override;
    void StopViewerPreload() override {}
    void WaitViewerPreload() override {}
    bool SavePendingTurn(const TBitmap&, const std::string&, TWindowDuringSave) override { return false; }
    void RefreshCachedImage(const std::string&) override {}

protected:
    // Lists the folder of fileName into the shared state; false when there is no such folder.
    static bool BuildFileList(const std::string& fileName);
};

// The services in use. Until another set is installed, the folder-only set lists the folder and
// shows the waiting text: it has no worker and decodes nothing.
TViewerServices& ViewerServices();
// Installs a set (nullptr puts the folder-only set back).
void SetViewerServices(std::unique_ptr<TViewerServices> services);

class TVisomaMainForm : public QWidget {
    Q_OBJECT

public:
    // prepareBackingStore: the program's own window, which calls PrepareBackingStore as soon as it
    // is maximized, so that the back buffer's pages are made while the rest of it is built.
    explicit TVisomaMainForm(QWidget* parent = nullptr, bool prepareBackingStore = false);
    ~TVisomaMainForm() override;

    // ---- Components (parent before child)
    QWidget* Panel1 = nullptr;       // toolbar strip at the bottom
    QWidget* ButtonPanel = nullptr;  // holds the toolbar, centred by LayoutControls
    // The toolbar: each button is a picture with a transparent label over it that carries the
    // hint and the mouse (mainfrmToolbar.cpp).
    QLabel* Image1 = nullptr;  // the strip behind the buttons
    QLabel* Image2 = nullptr;  // separators
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QLabel* Image5 = nullptr;
    QLabel* Image6 = nullptr;
    QLabel* Image7 = nullptr;
    QLabel* Image8 = nullptr;
    QLabel* LabelFrame = nullptr;
    QLabel* ImageFrame = nullptr;
    QLabel* LabelFrameSet = nullptr;
    QLabel* ImageFrameSet = nullptr;
    QLabel* ZoomInLabel = nullptr;
    QLabel* ZoomInImage = nullptr;
    QLabel* ZoomOutLabel = nullptr;
    QLabel* ZoomOutImage = nullptr;
    QLabel* BestZoomLabel = nullptr;
    QLabel* BestZoomImage = nullptr;
    QLabel* OriginZoomLabel = nullptr;
    QLabel* OriginZoomImage = nullptr;
    QLabel* GoBackLabel = nullptr;
    QLabel* GoBackImage = nullptr;
    QLabel* OpenZalLabel = nullptr;
    QLabel* OpenZalImage = nullptr;
    QLabel* GoFowardLabel = nullptr;
    QLabel* GoFowardImage = nullptr;
    QLabel* RotateRLabel = nullptr;
    QLabel* RotateRightImage = nullptr;
    QLabel* RotateLLabel = nullptr;
    QLabel* rotateLeftImage = nullptr;
    QLabel* LabelCopy = nullptr;
    QLabel* ImageCopy = nullptr;
    QLabel* DeleteLabel = nullptr;
    QLabel* DeleteImage = nullptr;
    QLabel* SlideLabel = nullptr;
    QLabel* SlideImage = nullptr;
    TImageList ZoomImageList, ZoomBImageList, GoFBImageList, RotateImageList, OtherImageList, ImageListFrame,
        ImageListCopy, OpenZalImageList, ImageListFrameSet;
    QWidget* Panel2 = nullptr;         // picture area
    QLabel* rightImage = nullptr;      // shows the rendered picture, centred
    QLabel* LoadLabel = nullptr;       // status text
    QScrollBar* ScrollBar1 = nullptr;  // horizontal pan
    QScrollBar* ScrollBar2 = nullptr;  // vertical pan
    QMenu* RightPopMenu = nullptr;
    QAction* MenuOpenZal = nullptr;
    QAction* N3 = nullptr;
    QAction* MenuGoBack = nullptr;
    QAction* MenuGoForward = nullptr;
    QAction* N2 = nullptr;
    QAction* MenuZoomIn = nullptr;
    QAction* MentZoomOut = nullptr;
    QAction* RotateRight = nullptr;
    QAction* N4 = nullptr;
    QAction* N1 = nullptr;
    QAction* MenuDelete = nullptr;
    QAction* mnCopyTo = nullptr;
    QAction* WallPaperBtn = nullptr;
    QAction* N6 = nullptr;
    QAction* N7 = nullptr;
    QAction* FileReltate = nullptr;
    QMenu* PopupMenuFrameSet = nullptr;
    QAction* N5 = nullptr;  // "设置"
    QAction* N12 = nullptr;
    QAction* N13 = nullptr;  // "启用边框"
    QAction* N11 = nullptr;
    QAction* N8 = nullptr;     // "使用当前相框"
    QAction* N9 = nullptr;     // "随机选择相框"
    QAction* N10 = nullptr;    // "顺序选择相框"
    QTimer* Timer1 = nullptr;  // the start-up reminder; nullptr once it has run

    // ---- Own fields
    bool Dragging = false;
    bool PanMode = false;
    bool ListInitialised = false;
    int32_t DragX = 0;
    int32_t DragY = 0;
    bool BestFitMode = true;
    bool ActualSizeMode = false;
    bool ZoomOutMode = false;
    bool ZoomInMode = false;
    int32_t FitPercent = 100;
    bool Closing = false;
    std::string FileName;
    int32_t RotationQuarterTurns = 0;
    // The file as it was when the pending turn began: the turn belongs to that picture alone.
    TFileIdentity TurnFile;
    // A decode of the shown file arrived again (its folder was listed anew, or it changed on
    // disk): a pending turn is laid on the new picture when the file is still the one turned, and
    // dropped when the file changed meanwhile, so the user's turn is neither lost nor applied to a
    // picture the user never turned.
    void ReapplyPendingTurn(const std::string& fileName);
    // True while a pending turn may be written: the shown file is still the one it was made on.
    bool PendingTurnHolds() const;
    // True when a turn is pending on a file that was changed, replaced or removed since: the turn
    // is not written, and the user is told.
    bool PendingTurnFileChanged() const;

    // The screen's cursor table: 1 pan, 2 zoom in, 3 zoom out; -21 is the pointing hand.
    std::map<int32_t, QCursor> Cursors;

    // ---- Life
    void FormCreate();
    void FormShow();
    // Before the window is shown maximized: makes its native window and has the pages of its back
    // buffer made on other threads meanwhile. The window's showing then leaves the command line's
    // picture to PrepareFirstPaint.
    void PrepareBackingStore();
    // Right after it is shown: sends the map request, opens the command line's picture and waits
    // for those pages.
    void PrepareFirstPaint();
    // Runs work once the view's first paint is done, from the event loop (so after the paint has
    // gone to the screen): what the start can do without, kept off the way to the first picture.
    void AfterFirstPaint(std::function<void()> work);

    void FormResize();
    void FormClose();
    void Timer1Timer();

    // ---- Notices the window handles itself
    // Files dropped on the window: the first one is opened.
    void WMDropFiles(const std::vector<std::string>& files);
    // A hand-over record: its path (exactly cbData bytes) when dwData is 4951, else ''. During a
    // slideshow the show goes on and the record waits for its end (the last one wins).
    void WMCopyData(const TCopyDataHandOver& record);
    // What the second start did on Windows beside sending: a window already in front ignores the
    // hand-over; otherwise the path is opened and the window restored, raised and activated.
    void HandOverReceived(const TCopyDataHandOver& record);
    // Whether a hand-over arriving now will be shown: not while the window closes.
    bool TakesHandOver() const { return !Closing; }
    // After a slideshow: opens the picture handed over during it; false when there was none.
    bool OpenHandOverFromShow();
    void WMNCActivate();

    void LayoutControls();
    void FolderChanged();

    // ---- Opening and rendering
    void OpenFile(const std::string& name);
    // What the view shows until the next picture is there: the loading text (Cleared); nothing
    // new, as the next picture is shown at once (ShownAtOnce, a step onto a cached one); the
    // picture painted last, until an animation's first frame is painted (KeptUntilAnimation, a
    // step onto a GIF, which the worker decodes when it is current).
    enum class TNextView { Cleared, ShownAtOnce, KeptUntilAnimation };
    void PrepareNewImage(TNextView next = TNextView::Cleared);
    void SetCurrentFileName(const std::string& name);
    void ShowCurrentImage();
    void ZoomImagelz();

    void UpdateScrollBars(int32_t zoom);
    void ResetScrollBars() { UpdateScrollBars(0); }
    void SetViewCursor(int32_t cursor);
    // The cursor rightImage shows now (its number in Cursors).
    int32_t ViewCursor() const { return viewCursor_; }

    // ---- Zoom, pan and view rotation
    // One ladder step: Direction > 0 in, else out. Sets ZoomPercent and the scroll bars.
    void StepZoom(int32_t Direction);
    // Mode 1 zoom in, 2 zoom out, 3 pan only; the picture point under (X, Y) of rightImage becomes
    // the centre of the view.
    void ZoomAtPoint(int32_t X, int32_t Y, int32_t Mode);
    // 90 clockwise, any other angle counter-clockwise.
    void RotateView(int32_t Angle);
    void ZoomInLabelClick();
    void ZoomOutLabelClick();
    void BestZoomLabelClick();
    void OriginZoomLabelClick();
    void RotateRLabelClick();
    void RotateLLabelClick();
    void ZoomInLabelDblClick() { ZoomInLabelClick(); }
    void ZoomOutLabelDblClick() { ZoomOutLabelClick(); }
    void RotateRLabelDblClick() { RotateRLabelClick(); }
    void RotateLLabelDblClick() { RotateLLabelClick(); }
    void ScrollBar1Scroll();
    void ScrollBar2Scroll();
    void RightImageMouseDown(int32_t X, int32_t Y);
    void RightImageMouseMove(int32_t X, int32_t Y);
    void RightImageMouseUp(int32_t X, int32_t Y);
    // The wheel anywhere over the window; delta < 0 is a turn towards the user.
    void FormMouseWhell(int32_t WheelDelta, uint32_t Shift);
    void FormKeyUp(int32_t Key, uint32_t Shift);
    // The scroll bar's range end (its page size included) and its offset into the scaled picture.
    static int32_t ScrollMax(const QScrollBar* bar);
    static int32_t ScrollPos(const QScrollBar* bar);

    // ---- Keyboard, mouse and commands
    // Key is a virtual key code (MapQtKey), Shift a set of the ss* flags.
    void FormKeyDown(int32_t Key, uint32_t Shift);
    void GoFowardLabelClick();
    void GoBackLabelClick();
    void MenuGoForwardClick();
    void RightImageClick();
    void Panel2Click() { RightImageClick(); }
    void GoNext();
    void NavigateImage(bool Forward);
    void DeleteLabelClick();
    void CopyToBtnClick();
    void LabelCopyClick();
    void CopyFileToFolder(const std::string& Name);
    static std::string GetMyPicturesFolder();
    void WallPaperBtnClick();
    void CopyImageToClipboard();
    void OpenZalLabelClick();
    void SlideLabelClick();
    void Button2Click();
    void Button1Click();
    // Frames were switched on: the picture on display is rendered again for a frame, from best fit
    // when it was zoomed at a point or shown at actual size.
    void FrameSwitchedOn();
    void FileReltateClick();
    void MenuMenuPopup();

    // ---- Toolbar and menus (mainfrmToolbar.cpp)
    void SyncFrameMenu();
    void RefreshToolbarImages();
    void LabelFrameClick();
    void LabelFrameSetClick();
    void N7Click();
    void N13Click();
    void N8Click();
    void N9Click();
    void N10Click();
    // The frame button's hint, picture and check mark by UseFrame; at creation the stored picture
    // stays when the frame is off.
    void SetFrameButtonState(bool atCreation);
    // The frame of its image list that a toolbar picture shows now (-1: its stored picture).
    static int32_t ShownFrame(const QLabel* image);
    // The mouse handlers of every button; X, Y of a mouse-up are in the label's coordinates.
#define ZV_TOOL_HANDLERS(L, Enter)         \
    void L##MouseDown();                   \
    void L##MouseUp(int32_t X, int32_t Y); \
    void Enter();                          \
    void L##MouseLeave();
    ZV_TOOL_HANDLERS(LabelFrame, LabelFrameMouseEnter)
    ZV_TOOL_HANDLERS(LabelFrameSet, LabelFrameSetMouseEnter)
    ZV_TOOL_HANDLERS(ZoomInLabel, ZoomInLabeler)
    ZV_TOOL_HANDLERS(ZoomOutLabel, ZoomOutLabelMouseEnter)
    ZV_TOOL_HANDLERS(BestZoomLabel, BestZoomLabelMouseEnter)
    ZV_TOOL_HANDLERS(OriginZoomLabel, OriginZoomLabelMouseEnter)
    ZV_TOOL_HANDLERS(GoBackLabel, GoBackLabelMouseEnter)
    ZV_TOOL_HANDLERS(OpenZalLabel, OpenZalLabelMouseEnter)
    ZV_TOOL_HANDLERS(GoFowardLabel, GoFowardLabelMouseEnter)
    ZV_TOOL_HANDLERS(RotateRLabel, RotateRLabelMouseEnter)
    ZV_TOOL_HANDLERS(RotateLLabel, RotateLLabelMouseEnter)
    ZV_TOOL_HANDLERS(LabelCopy, LabelCopyMouseEnter)
    ZV_TOOL_HANDLERS(DeleteLabel, DeleteLabelMouseEnter)
    ZV_TOOL_HANDLERS(SlideLabel, SlideLabelMouseEnter)
#undef ZV_TOOL_HANDLERS

    // The bitmap rightImage paints 1:1 in its middle (nullptr: nothing). The view keeps it until
    // the next render or picture.
    std::shared_ptr<const TBitmap> ShownBitmap() const {
        return shown_;
    }
    // paint: the bitmap's copy in 32 bits a pixel (PaintCopyOf), painted in its place; nullptr:
    // none, the bitmap itself is painted.
    void SetShownBitmap(std::shared_ptr<const TBitmap> bitmap, std::shared_ptr<const TBitmap> paint = nullptr);
    // The lock the painter of the animation on view holds while it hands a frame, drawn on its own
    // thread, over to the view. The view never waits for it; tests hold it to catch the painter in
    // the middle of a hand-over.
    std::mutex& GifPaintLock() {
        return gifHandOver_->Lock();
    }

    // A full-size decode for a command is on its way (its commands wait), or still running.
    bool FullSizeWaiting() const {
        return !waiting_.empty();
    }
    bool FullSizeReloadRunning() const {
        for (const auto& r : retiredReloads_)
            if (r->Running()) return true;
        return reload_ && reload_->Running();
    }
    // A theme frame is being composed for the picture on display, which shows unframed meanwhile.
    bool FrameComposing() const {
        return frameWork_ && frameWork_->Pending();
    }
    // A composition's worker is still running, wanted or not.
    bool FrameWorkRunning() const {
        return frameWork_ && frameWork_->Running();
    }

    // Hooks of long routines; they show nothing.
    void IOProgress(void* sender, int32_t percent);
    void ShowProgress(int32_t percent, const std::string& caption);
    void ShowStatusText(const std::string& text);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    std::optional<TCopyDataHandOver> handOverDuringShow_;
    // One toolbar button: its label and picture, its list and its frames (normal, hover, pressed).
    struct TToolButton {
        QLabel* Label = nullptr;
        QLabel* Image = nullptr;
        TImageList* List = nullptr;
        int32_t Normal = 0, Hover = 0, Pressed = 0;
        void (TVisomaMainForm::*Click)() = nullptr;
        void (TVisomaMainForm::*DblClick)() = nullptr;
        void (TVisomaMainForm::*MouseDown)() = nullptr;
        void (TVisomaMainForm::*MouseUp)(int32_t, int32_t) = nullptr;
        void (TVisomaMainForm::*MouseEnter)() = nullptr;
        void (TVisomaMainForm::*MouseLeave)() = nullptr;
    };
    std::vector<TToolButton> buttons_;
    // The label the left button is held on.
    QLabel* toolPressed_ = nullptr;
    // Whether that release is a click (not after the second press of a double click).
    bool toolClick_ = false;
    // The label whose click command runs, and whether the pointer left it meanwhile (a window
    // the command opened, such as the slideshow, took the pointer).
    QLabel* toolClicking_ = nullptr;
    bool toolLeftInClick_ = false;
    void createToolbar();
    void createMenus();
    void paintToolbarLists();
    TToolButton* buttonOf(const QObject* label);
    bool toolbarFilter(TToolButton& b, QEvent* event);
    void showFrame(QLabel* image, TImageList& list, int32_t frame);
    void toolDown(TToolButton& b);
    void toolUp(TToolButton& b, int32_t X, int32_t Y);
    void toolEnter(TToolButton& b);
    void toolLeave(TToolButton& b);
    void modeButtonEvent(TToolButton& b, bool mode, int32_t active, void (TVisomaMainForm::*plain)(TToolButton&));
    void modeButtonUp(TToolButton& b, bool mode, int32_t active, QLabel* other, int32_t otherNormal, int32_t X,
                      int32_t Y, void (TVisomaMainForm::*leave)());
    TToolButton& button(QLabel* label);
    // Opens the first picture of a folder (its path ends with '/').
    void openFolder(const std::string& folder);
    std::string contentType();
    bool usablePicture() const;
    // Runs command now; or, when it needs the full-size picture of a JPEG shown reduced
    // (needsFull) or other commands already wait for that picture, queues it behind them and
    // runs it once the picture has arrived (the decode runs off the GUI thread meanwhile, with
    // the loading text over the picture). True when the command was queued.
    bool whenFullSize(std::function<void()> command, bool needsFull = true);
    void fullSizeArrived(std::unique_ptr<TBitmap> picture, const std::string& fileName, uint64_t serial);
    // The waiting commands are dropped and the decode's result with them (another picture, closing);
    // a copy waiting for that decode is kept (another picture) or dropped with it (closing).
    enum class TWaitingCopy { Keep, Drop };
    void dropWaitingCommands(TWaitingCopy copy = TWaitingCopy::Keep);
    // The full-size picture of a copy: it goes to the clipboard, or the user is told why not.
    void copyArrived(std::unique_ptr<TBitmap> picture, const std::string& fileName);
    // Brings a JPEG shown reduced to full size at once, on this thread, for a caller that cannot
    // wait (a frame composed from the photo itself); a failed decode leaves the reduced picture.
    void loadFullSizeNow();
    void bestZoom();
    void originZoom();
    std::unique_ptr<TFullSizeReload> reload_;
    // Each full-size decode's number; a hand-over of another number belongs to a decode left behind.
    uint64_t reloadSerial_ = 0;
    // The decode a copy waits for (0: none); it runs on after a step, in retiredReloads_.
    uint64_t copySerial_ = 0;
    std::vector<std::unique_ptr<TFullSizeReload>> retiredReloads_;
    // The best fit of CurrentBitmap into the vw by vh view by g: the one the viewer worker made
    // ahead when there is one, else rendered now (and kept for a step back to this picture).
    TFit bestFit(const TRenderGeometry& g, int32_t vw, int32_t vh);
    // The theme frame of the picture on display, composed on a worker around the picture as it is
    // shown (the best fit, whose pixels are the whole picture reduced by area) and fitted into a vw
    // by vh view; the unframed render stays on view until the framed one is handed over, except
    // after a step (holdForFrame). Any picture shown meanwhile cancels it.
    struct TFrameOutcome;
    std::unique_ptr<TPictureWork> frameWork_;
    void startFrame(const std::string& frameName, std::shared_ptr<const TBitmap> rendered, int32_t vw, int32_t vh);
    void frameArrived(std::unique_ptr<TBitmap> framed, const std::string& photo, const std::string& frameName,
                      bool skipped, TFrameOutcome& outcome);
    // Shows the frame named frameName when the viewer worker composed it ahead around the best fit
    // of the picture on display into a vw by vh view.
    bool showFramedAhead(int32_t vw, int32_t vh, const std::string& frameName);
    // After a step the first paint of a picture with frames on is the framed one: what was on view
    // (the picture left, or the loading text) stays until the frame is here, and the unframed fit
    // shows only when the frame is late (kFrameWaitMs) or fails.
    static constexpr int kFrameWaitMs = 400;
    void holdForFrame(TFit fit);
    void showHeldUnframed();
    TFit heldUnframed_;
    uint64_t holdSerial_ = 0;
    // A step was taken with frames on and its picture has not been rendered yet.
    bool framedFirst_ = false;
    // Tells the viewer worker which frame the next picture shown gets, so that it frames ahead.
    void planFrameAhead();
    std::vector<std::function<void()>> waiting_;
    void settlePendingRotation();
    // The shown file for a command that reads it from disk, once no turn of it is being written.
    const std::string& settledFileName();
    // The cursor of the zoom mode: zoom in, zoom out, else the pointing hand.
    void cursorByMode();
    // The flag of mode on, the other three off (all four off for None).
    void setMode(TViewMode mode);
    // The mode of the first flag that is on, in the order zoom in, zoom out, best fit, actual size.
    TViewMode viewMode() const;
    void setBar(QScrollBar* bar, int32_t max, int32_t page, int32_t pos);
    void hideScrollBars();
    void scrollBarMoved(QScrollBar* bar);
    bool mouseFilter(QEvent* event);
    int32_t viewCursor_ = -21;
    // Set while the window itself moves the scroll bars, so their signal does not render again.
    bool settingBars_ = false;
    // A left press on the picture not yet released: its release is a click.
    bool clickPending_ = false;
    void paintRightImage(const QPaintEvent& event);
    class TFormGifView;
    void installGifView();
    class TFormFrameViewer;
    std::shared_ptr<const TBitmap> shown_;
    // shown_ in 32 bits a pixel when the fit made ahead brought it (nullptr: none).
    std::shared_ptr<const TBitmap> shownPaint_;
    // GifImage is shown (animated by its painter) instead of shown_.
    bool showingGif_ = false;
    // The canvas GifImage is drawn for, at the size the view shows it: a still GIF is drawn on it,
    // an animation's painter hands its frames to gifHandOver_ instead, and gifFrame_ is the latest
    // frame the view took from there.
    std::unique_ptr<TBitmap> gifCanvas_;
    std::shared_ptr<TGIFFrameHandOver> gifHandOver_ = std::make_shared<TGIFFrameHandOver>();
    std::shared_ptr<const TBitmap> gifFrame_;
    bool gifPainterStarted_ = false;
    // The picture the view painted last (a render or an animation's frame); nullptr after the view
    // was emptied for another picture.
    std::shared_ptr<const TBitmap> painted_;
    // What an animation whose first frame has not come yet shows: the picture painted before it.
    const TBitmap* keptUntilFirstFrame() const;
    // A step left painted_ on view until the next picture is shown: a GIF's first frame, or a
    // picture's theme frame (any picture shown ends it).
    bool keptPainted_ = false;
    // Painters told to stop may still be composing or handing over a frame: the picture they read
    // (once the view has left it) and the canvas they were started for stay until they have
    // ended, so that leaving an animation never waits for its painter.
    struct TRetiredGif {
        std::unique_ptr<TGIFPicture> picture;  // nullptr: the painters of the picture still shown
        std::unique_ptr<TBitmap> canvas;
    };
    std::vector<TRetiredGif> retiredGifs_;
    bool retiredGifCheck_ = false;  // a later look at retiredGifs_ is on its way
    // Stops the painter and retires its canvas; leaving also retires the picture it reads.
    void retireGifCanvas(bool leaving);
    // The window's first exposure: a picture that waited for it is fitted now.
    void windowExposed();
    // Tells the launch decode the view the first picture will show in when the window gets an
    // inside of clientWidth by clientHeight (0: not known), so that it fits the picture ahead.
    void PredictFirstView(int32_t clientWidth, int32_t clientHeight);
    // Serves the worker's hand-overs for a short while, until the first picture has come.
    void waitForFirstPicture();
    void dropRetiredGifs();
    // The content type of FileName, read once per name.
    std::string typeName_;
    std::string typeOfName_;
    bool windowShown_ = false;
    // The window has been on the screen; until then its size is not final (a window manager
    // maximizes it as it maps it), and a picture that arrives is fitted when it first shows.
    bool exposedOnce_ = false;
    // Fills the back buffer once, from PrepareBackingStore to PrepareFirstPaint (or the window's end).
    std::jthread prefill_;
    // The command line's picture waits for PrepareFirstPaint instead of the window's showing.
    bool openAfterMap_ = false;
    bool fitWhenExposed_ = false;
    bool closed_ = false;
    bool viewPaintedOnce_ = false;
    std::function<void()> afterFirstPaint_;
};

// ---- Keys and zoom steps (pure, checked by tables)

// Modifier flags of FormKeyDown, FormKeyUp and FormMouseWhell.
constexpr uint32_t ssShift = 1u << 0;
constexpr uint32_t ssAlt = 1u << 1;
constexpr uint32_t ssCtrl = 1u << 2;

// The virtual key codes the window acts on.
constexpr int32_t VK_RETURN = 13, VK_CONTROL = 17, VK_ESCAPE = 27, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34,
                  VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_DELETE = 46, VK_ADD = 107,
                  VK_SUBTRACT = 109, VK_F11 = 122, VK_OEM_PLUS = 187, VK_OEM_MINUS = 189, VK_OEM_4 = 219,
                  VK_OEM_6 = 221;
// A Qt key (Qt::Key) with its keypad flag to the virtual key code; 0 for a key the window ignores.
int32_t MapQtKey(int qtKey, bool keypad);
// Qt modifiers (Qt::KeyboardModifiers as an int) to the ss* flags.
uint32_t MapQtModifiers(int qtModifiers);
// The ladder: the zoom after one step from z (0 = best fit) with the fit percentage fit.
int32_t NextZoomStep(int32_t z, int32_t fit, bool in);

// ---- Rendering
//
// The render geometry (TRenderGeometry, ComputeRenderGeometry, RenderViewPart) is declared in
// viewer/ImagePreviewThread.h: the viewer worker fits pictures ahead by it too.

// Whether the render composes the theme frame: the frame is on, the rendered picture is at least
// 100 by 100, and the render is for a new picture or best fit, or for actual size of a picture
// that fits the view.
bool FrameWanted(int32_t useFrame, int32_t renderedWidth, int32_t renderedHeight, TRenderReason renderReason, int32_t w,
                 int32_t h, int32_t vw, int32_t vh);
// The frame drawn when none is chosen, in the program folder.
std::string FallbackFramePath();
// Called on the composition's worker with the picture a theme frame is about to be drawn around;
// tests hold it there or look at it (nullptr: none).
void SetFrameComposeHookForTesting(std::function<void(const TBitmap& source)> hook);

extern TVisomaMainForm* VisomaMainForm;
// The watcher of the shown folder; made by the first viewer worker, freed at closing.
extern std::unique_ptr<TFolderWatcher> FolderWatcher;
// -1 while FolderChanged rebuilds the list (ChangeFolder then rescans even the same folder).
extern int32_t ForceFolderRescan;

// Points the watcher at FileList's folder, making it first when needed (every new viewer worker).
void WatchFolder();
void FreeFolderWatcher();

extern const char* const kAppTitle;  // "翠屿观图"

}  // namespace zv
