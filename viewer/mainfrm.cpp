// The main window: its creation, the notices it receives (hand-overs, dropped files, activation,
// folder changes), its closing and the Qt events that lead to them. Rendering and zoom, input and
// the commands are in mainfrmRender.cpp, mainfrmInput.cpp and mainfrmCommands.cpp.

#include "viewer/mainfrm.h"
#include "platform/qt/screenguess.h"
#include "platform/classes/allocgate.h"
#include "viewer/launchDecode.h"
#include "platform/system/workpool.h"
#include "platform/qt/qtguard.h"
#include "viewer/mainfrmLocal.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include <QAction>
#include <QBackingStore>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QGuiApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QVBoxLayout>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QWheelEvent>
#include <cmath>

#include "association/UnitFileRelated.h"
#include "association/filetyperegfrm.h"
#include "decor/frameSetForm.h"
#include "imageio/pxformatreg.h"
#include "viewer/ImagePreviewForm.h"
#include "platform/qt/modal.h"
#include "platform/classes/inifiles.h"
#include "platform/qt/clipboard.h"
#include "platform/system/dialogs.h"
#include "platform/system/filecopy.h"
#include "platform/system/launchtrace.h"
#include "platform/system/launch.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/fileUtils.h"
#include "platform/system/uStatManager.h"
#include "decor/frameCommon.h"
#include "decor/frameSet.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/qt/cursors.h"
#include "platform/qt/windowsystem.h"
#include "platform/system/cmdline.h"
#include "platform/system/paths.h"
#include "slideshow/slide.h"
#include "viewer/cannotView.h"
#include "viewer/globalUnit.h"

namespace zv {

const char* const kAppTitle = "翠屿观图";

TVisomaMainForm* VisomaMainForm = nullptr;
std::unique_ptr<TFolderWatcher> FolderWatcher;
int32_t ForceFolderRescan = 0;

namespace {

// The view paints all of itself (paintRightImage) and takes whatever room the layout leaves, as its
// size policy ignores any hint. A label's own hints measure its font, and the first measure loads
// the font database (some ten milliseconds of fontconfig) before the first paint, which shows no
// text: the view's hints are its minimum size instead.
class TViewLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSizeHint() const override { return minimumSize(); }
};

void paint(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

}  // namespace

bool TFolderOnlyServices::InitFileList(const std::string& fileName) {
    return BuildFileList(fileName);
}

bool TFolderOnlyServices::ChangeFolder(const std::string& fileName) {
    const std::string folder = ExtractFilePath(fileName);
    if (Viewer().FileList && Viewer().FileList->Folder == folder && ForceFolderRescan == 0) return true;
    return BuildFileList(fileName);
}

void TFolderOnlyServices::DisplayCurrentFile(const std::string& fileName) {
    if (!Viewer().FileList) return;
    int32_t index = Viewer().FileList->IndexOf(fileName);
    // An unsupported name makes the folder's first file current, leaving the display as it is.
    if (index < 0 && Viewer().FileList->Count() > 0) index = 0;
    Viewer().FileList->SetCurrentIndex(index);
    WatchFolder();
    TVisomaMainForm* form = VisomaMainForm;
    if (!form || index < 0 || Viewer().FileList->FileName(index) != fileName) return;
    form->LoadLabel->setText(QString::fromStdString(LoadingText));
    form->SetCurrentFileName(fileName);
    form->LoadLabel->show();
    form->rightImage->hide();
    Viewer().FileList->RequestState = TRequestState::Awaited;
}

// Without a worker the list stands for it: a listed folder is watched.
bool TFolderOnlyServices::HasViewerPreload() {
    return Viewer().FileList != nullptr;
}

void TFolderOnlyServices::CreateViewerPreload() {
    WatchFolder();
}

void TFolderOnlyServices::ShowLoadError() {
    if (TVisomaMainForm* form = VisomaMainForm) {
        form->LoadLabel->setText(QString::fromStdString(CannotViewText(form->FileName)));
        form->LoadLabel->show();
        form->rightImage->hide();
    }
}

bool TFolderOnlyServices::BuildFileList(const std::string& fileName) {
    const std::string folder = ExtractFilePath(fileName);
    if (folder.empty() || !DirectoryExists(folder)) return false;
    auto list = std::make_shared<TImageFileList>();
    list->Folder = folder;
    list->ScanFolder(folder);
    Viewer().ImageCache.SetLength(list->Count());
    Viewer().FileList = std::move(list);
    return true;
}

namespace {

std::unique_ptr<TViewerServices>& servicesSlot() {
    static std::unique_ptr<TViewerServices> slot = std::make_unique<TFolderOnlyServices>();
    return slot;
}

}  // namespace

TViewerServices& ViewerServices() {
    return *servicesSlot();
}

TRescanOutcome TViewerServices::RescanFolder(const std::string& fileName) {
    const bool listed = ChangeFolder(fileName);
    CreateViewerPreload();
    if (!listed) return TRescanOutcome::NoFolder;
    return Viewer().FileList && Viewer().FileList->IndexOf(fileName) >= 0 ? TRescanOutcome::Rebuilt
                                                                          : TRescanOutcome::Gone;
}

void TViewerServices::SaveRotatedImageInBackground(const std::string& fileName) {
    if (SavePendingTurn(*Viewer().CurrentBitmap, fileName, TWindowDuringSave::Shown)) RefreshCachedImage(fileName);
}

void SetViewerServices(std::unique_ptr<TViewerServices> services) {
    servicesSlot() = services ? std::move(services) : std::make_unique<TFolderOnlyServices>();
}

// ---------------------------------------------------------------- creation

// The main window as the frame code sees it.
class TVisomaMainForm::TFormFrameViewer : public TFrameViewer {
public:
    explicit TFormFrameViewer(TVisomaMainForm& form) : form_(form) {}
    // A frame that decorates the photo itself wants it whole, and wants it now.
    void EnsureFullSizeImage() override { form_.loadFullSizeNow(); }
    void FrameOptionsApplied() override {
        form_.SyncFrameMenu();
        if (FrameState().UseFrame == 1)
            form_.FrameSwitchedOn();
        else
            form_.ShowCurrentImage();
    }

private:
    TVisomaMainForm& form_;
};

TVisomaMainForm::TVisomaMainForm(QWidget* parent, bool prepareBackingStore) : QWidget(parent) {
    VisomaMainForm = this;
    BindPreloadServices(this);
    setObjectName("VisomaMainForm");
    setWindowTitle(QString::fromUtf8(kAppTitle));
    resize(808, 636);
    setMinimumSize(250, 200);
    setWindowState(Qt::WindowMaximized);
    paint(this, kFormColor);
    if (prepareBackingStore) PrepareBackingStore();
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    paint(Panel2, kFormColor);
    auto* grid = new QGridLayout(Panel2);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    rightImage = new TViewLabel(Panel2);
    rightImage->setObjectName("rightImage");
    rightImage->setAlignment(Qt::AlignCenter);
    rightImage->setMinimumSize(1, 1);
    rightImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    rightImage->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view paints all of itself, so Panel2 leaves its area out instead of filling it first.
    rightImage->setAttribute(Qt::WA_OpaquePaintEvent);
    ScrollBar1 = new QScrollBar(Qt::Horizontal, Panel2);
    ScrollBar1->setObjectName("ScrollBar1");
    ScrollBar1->hide();
    ScrollBar2 = new QScrollBar(Qt::Vertical, Panel2);
    ScrollBar2->setObjectName("ScrollBar2");
    ScrollBar2->hide();
    grid->addWidget(rightImage, 0, 0);
    grid->addWidget(ScrollBar2, 0, 1);
    grid->addWidget(ScrollBar1, 1, 0);
    // The status label lies over the picture area at a place of its own (LayoutControls).
    LoadLabel = new QLabel(QStringLiteral(" "), Panel2);
    LoadLabel->setObjectName("LoadLabel");
    LoadLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LoadLabel->setWordWrap(false);
    LoadLabel->resize(width(), 40);
    LoadLabel->raise();
    column->addWidget(Panel2, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(60);
    ButtonPanel = new QWidget(Panel1);
    ButtonPanel->setObjectName("ButtonPanel");
    ButtonPanel->resize(681, 81);
    paint(ButtonPanel, kFormColor);
    column->addWidget(Panel1, 0);

    // The window manager's answer of how large the maximized window will be has come in while Qt
    // started: the first picture is fitted to the view that makes while the rest is built.
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    if (!GuessMaximizedClient(clientWidth, clientHeight)) clientWidth = clientHeight = 0;
    PredictFirstView(clientWidth, clientHeight);

    createMenus();
    LaunchMark("menus");
    createToolbar();
    LaunchMark("toolbar");
    connect(rightImage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { RightPopMenu->popup(rightImage->mapToGlobal(p)); });

    // Keys go to the window whatever was clicked; the wheel over a scroll bar is the window's too.
    setFocusPolicy(Qt::StrongFocus);
    for (QScrollBar* bar : {ScrollBar1, ScrollBar2}) {
        bar->setFocusPolicy(Qt::NoFocus);
        bar->installEventFilter(this);
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int) { scrollBarMoved(bar); });
    }
    Panel2->installEventFilter(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TVisomaMainForm::Timer1Timer);

    FormCreate();
}

TVisomaMainForm::~TVisomaMainForm() {
    if (prefill_.joinable()) prefill_.join();
    // A window destroyed without being closed (a test's) still stops the worker and frees the
    // shared pictures in the closing order.
    if (!closed_) FormClose();
    if (VisomaMainForm == this) VisomaMainForm = nullptr;
}

void TVisomaMainForm::FormCreate() {
    Viewer().Loading = false;
    Closing = false;
    LoadLabel->hide();
    RotationQuarterTurns = 0;
    ListInitialised = false;
    Dragging = false;
    // Qt widgets paint through a back buffer already: nothing to switch on for the form or Panel2.
    setMode(TViewMode::BestFit);
    Viewer().AskBeforeSaveRotated = true;
    AppPath = ProgramFolder();
    TempPath = RunTempFolder();
    // The private folders of runs that were killed would otherwise stay for good.
    RemoveStaleRunFolders();
    setAcceptDrops(true);
    Cursors[1] = LoadResourceCursor("HANDCUR");
    Cursors[2] = LoadResourceCursor("ZoomInCur");
    Cursors[3] = LoadResourceCursor("ZoomOutCur");
    Cursors[crHandPoint] = QCursor(Qt::PointingHandCursor);
    SetViewCursor(crHandPoint);
    CreateSharedImages();
    // The JPEG road decodes for this screen; the GIF road shows its pictures in rightImage.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->geometry().size() * screen->devicePixelRatio();
        SetScreenSize(size.width(), size.height());
    }
    rightImage->installEventFilter(this);
    installGifView();
    LoadFrameSettings();
    // The settings window's OK brings the frame menu and the picture up to date.
    SetFrameViewer(std::make_shared<TFormFrameViewer>(*this));
    SetFrameButtonState(true);
    SyncFrameMenu();
    Timer1->start();
}

void TVisomaMainForm::FormShow() {
    LaunchMark("formshow");
    if (!openAfterMap_ && ParamCount() > 0) OpenFile(CommandLinePath(Params()));
    LayoutControls();
}

void TVisomaMainForm::PrepareBackingStore() {
    const QScreen* s = screen();
    if (exposedOnce_ || isVisible() || !(windowState() & Qt::WindowMaximized) || !s || prefill_.joinable()) return;
    // The picture on the command line is opened once the map request is out (PrepareFirstPaint),
    // so that the window manager maps the window meanwhile.
    openAfterMap_ = true;
    // The native window is made now, still unmapped, for its back buffer. A maximized window fits
    // in the available area, and a buffer made larger is kept for it: its pages are made and
    // touched here, by other threads while the window is shown, instead of in the first paint.
    winId();
    QBackingStore* store = backingStore();
    if (!store) return;
    const QRect area(QPoint(), s->availableGeometry().size());
    store->resize(area.size());
    store->beginPaint(QRegion(area));
    auto* image = dynamic_cast<QImage*>(store->paintDevice());
    const bool direct = image && image->depth() == 32 && !image->isNull();
    if (!direct) {
        QPainter painter(store->paintDevice());
        painter.fillRect(area, kFormColor);
    }
    store->endPaint();
    if (!direct) return;
    const int32_t rows = image->height();
    const int64_t stride = image->bytesPerLine();
    uchar* bits = image->bits();
    // A few threads of their own rather than the work pool, which the first picture's fit needs
    // meanwhile: making the pages is the kernel's work, and a pool taken up with it would hold the
    // fit up until the buffer is done. The pages are made, not filled: the first paint writes every
    // pixel of the window anyway (the view its picture and the colour around it, the other
    // controls their backgrounds).
    auto makePages = [=] {
        constexpr int32_t kParts = 3;
        const auto part = [=](int32_t k) {
            const int32_t y0 = static_cast<int32_t>(int64_t(rows) * k / kParts);
            const int32_t y1 = static_cast<int32_t>(int64_t(rows) * (k + 1) / kParts);
            PopulatePages(bits + y0 * stride, (y1 - y0) * stride);
        };
        RunOnOwnThreads(kParts, part);
    };
    try {
        prefill_ = std::jthread(makePages);
    } catch (const std::system_error&) {
        makePages();
    }
}

void TVisomaMainForm::PrepareFirstPaint() {
    // The map request goes out first, so that the window manager works while the picture is
    // opened and the fill ends.
    FlushWindowSystem();
    if (openAfterMap_) {
        openAfterMap_ = false;
        if (ParamCount() > 0) OpenFile(CommandLinePath(Params()));
    }
    if (prefill_.joinable()) prefill_.join();
    LaunchMark("backing-store");
}

void TVisomaMainForm::AfterFirstPaint(std::function<void()> work) {
    if (viewPaintedOnce_)
        QTimer::singleShot(0, this, std::move(work));
    else
        afterFirstPaint_ = std::move(work);
}

void TVisomaMainForm::PredictFirstView(int32_t clientWidth, int32_t clientHeight) {
    if (clientWidth <= 0 || clientHeight <= 0) {
        LaunchViewPredicted(0, 0, nullptr);
        return;
    }
    // The layouts place the view in an inside of that size; the window is hidden yet, so they are
    // asked directly, and put back to the window's present size after.
    QLayout* outer = layout();
    QLayout* inner = Panel2->layout();
    if (!outer || !inner) {
        LaunchViewPredicted(0, 0, nullptr);
        return;
    }
    auto place = [outer, inner, this](const QSize& inside) {
        outer->setGeometry(QRect(QPoint(), inside));
        inner->setGeometry(QRect(QPoint(), Panel2->size()));
    };
    place(QSize(clientWidth, clientHeight));
    const int32_t vw = rightImage->width();
    const int32_t vh = rightImage->height();
    place(size());
    if (vw <= 0 || vh <= 0) {
        LaunchViewPredicted(0, 0, nullptr);
        return;
    }
    // The fit the view would make, which the first paint then takes.
    LaunchViewPredicted(vw, vh, [](const TBitmap& picture, int32_t w, int32_t h) {
        return TViewFitted{
            RenderViewPart(picture, ComputeRenderGeometry(picture.Width(), picture.Height(), w, h, 0, 0, 0))};
    });
}

void TVisomaMainForm::Timer1Timer() {
    if (!Timer1) return;
    Timer1->stop();
    Timer1->deleteLater();
    Timer1 = nullptr;
    CheckFileAssociations();
}

void TVisomaMainForm::LayoutControls() {
    const QRect outer = frameGeometry();
    ButtonPanel->move((outer.width() - ButtonPanel->width()) / 2, ButtonPanel->y());
    LoadLabel->resize(outer.width(), LoadLabel->height());
    LoadLabel->move(0, outer.height() / 2 - 50 - LoadLabel->height() / 2);
}

void TVisomaMainForm::loadFullSizeNow() {
    if (!usablePicture() || Viewer().FullSizeLoaded || FormatOfExt(contentType()) != ioJPEG) return;
    // The names a picture pasted from the clipboard or never saved goes by: no file stands behind them.
    if (FileName == "~ZALCLPB.JPG" || FileName == "NONAME.JPG") return;
    const int32_t oldW = Viewer().CurrentBitmap->Width();
    // A failed decode leaves the reduced picture, as a failed reload for a command does.
    if (!EnsureFullSizeJpeg(FileName)) return;
    // FitPercent follows the new width, as the first zoom step from best fit starts there.
    FitPercent = static_cast<int32_t>(static_cast<int64_t>(FitPercent) * oldW / Viewer().CurrentBitmap->Width());
    ShowStatusText(std::string());
}

// ---------------------------------------------------------------- notices

void TVisomaMainForm::WMDropFiles(const std::vector<std::string>& files) {
    if (files.empty()) return;
    // The first file's whole path is used, however long it is.
    const std::string name = files.front();
    Viewer().ZoomPercent = 0;
    OpenFile(name);
}

void TVisomaMainForm::WMCopyData(const TCopyDataHandOver& record) {
    // A hand-over that arrives while the window closes would start a new worker after the old one
    // was stopped and the shared pictures freed; the second start was refused it (TakesHandOver).
    if (Closing) return;
    // The show plays on; the viewer opens the picture when the show has ended.
    if (SlideForm) {
        handOverDuringShow_ = record;
        return;
    }
    const std::string path = record.dwData == kHandOverTag ? record.Data : std::string();
    OpenFile(path);
}

bool TVisomaMainForm::OpenHandOverFromShow() {
    if (!handOverDuringShow_) return false;
    const TCopyDataHandOver record = std::move(*handOverDuringShow_);
    handOverDuringShow_.reset();
    WMCopyData(record);
    return true;
}

void TVisomaMainForm::HandOverReceived(const TCopyDataHandOver& record) {
    if (Closing) return;
    if (SlideForm) {
        // The full-screen show stays in front; the picture waits for its end.
        WMCopyData(record);
        return;
    }
    // The picture is opened in every case; the second start's "already in front" test, made here
    // where the answer is known, only spares a window in front from being raised again.
    const bool inFront = isActiveWindow() && !isMinimized();
    WMCopyData(record);
    if (inFront) return;
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TVisomaMainForm::WMNCActivate() {
    // Ctrl let go in another window never reaches this one: activation leaves pan mode.
    PanMode = false;
    cursorByMode();
}

void TVisomaMainForm::FormResize() {
    // A picture at best fit stays framed when the window changes size (the window maximized at
    // start, before or after the first picture came); a zoomed, turned or actual-size view is
    // rendered again without a frame.
    if (FrameState().RenderReason != TRenderReason::NewPictureOrFit)
        FrameState().RenderReason = TRenderReason::WindowResize;
    LayoutControls();
    UpdateScrollBars(Viewer().ZoomPercent);
    if (!FileName.empty() && FileExists(FileName) && usableBitmap(Viewer().CurrentBitmap.get())) ShowCurrentImage();
}

// ---------------------------------------------------------------- folder watcher

void WatchFolder() {
    if (!FolderWatcher) {
        FolderWatcher = std::make_unique<TFolderWatcher>();
        FolderWatcher->OnChange = [] {
            if (VisomaMainForm) VisomaMainForm->FolderChanged();
        };
        // A change seen while a picture is being decoded is kept until the decode is done.
        FolderWatcher->Busy = [] { return Viewer().Loading.load(); };
        // The list holds the folder's pictures alone: a log or a download growing beside them is
        // no change to it.
        FolderWatcher->Wanted = [](const std::string& name) { return IsSupportedImageExt(name); };
    }
    FolderWatcher->SetRoot(Viewer().FileList ? Viewer().FileList->Folder : std::string());
}

void FreeFolderWatcher() {
    try {
        FolderWatcher.reset();
    } catch (...) {
        WarnCurrentException("FreeFolderWatcher");
    }
}

void TVisomaMainForm::FolderChanged() {
    TViewerServices& services = ViewerServices();
    if (Viewer().Loading || Closing || !services.HasViewerPreload() || !Viewer().FileList ||
        Viewer().FileList->Folder.empty())
        return;
    ForceFolderRescan = -1;
    const TRescanOutcome outcome = services.RescanFolder(FileName);
    ForceFolderRescan = 0;
    // The same files as they were: the picture, its animation, zoom and pending turn stay as they are.
    if (outcome == TRescanOutcome::Unchanged) return;
    // A new worker awaits the current picture unless it is kept; under a name the list does not
    // hold, the window shows the cannot-view text and its neighbour must not take its place.
    if (Viewer().FileList && Viewer().FileList->IndexOf(FileName) < 0)
        Viewer().FileList->RequestState = TRequestState::Shown;
    if (!FileExists(FileName) && Viewer().FileList) {
        Viewer().FileList->RequestState = TRequestState::Awaited;
        services.ShowLoadError();
        LoadLabel->setText(QString::fromStdString(CannotViewDeletedText));
        Viewer().FileList->RequestState = TRequestState::Shown;
    }
    services.ResumeViewerPreload();
}

// ---------------------------------------------------------------- closing

void TVisomaMainForm::FormClose() {
    if (closed_) return;
    closed_ = true;
    Closing = true;
    // The start-up reminder has no business after the window is gone.
    if (Timer1) Timer1->stop();
    // A full-size decode still on its way is of no use any more; its thread ends with the window.
    dropWaitingCommands(TWaitingCopy::Drop);
    // Neither is a frame being composed; its worker is waited for while the window is whole.
    if (frameWork_) {
        frameWork_->Cancel();
        frameWork_->Wait();
    }
    TViewerServices& services = ViewerServices();
    // The worker is told to end and then waited for, so that no decode is left running when the
    // shared pictures go away below.
    try {
        services.StopViewerPreload();
        services.WaitViewerPreload();
    } catch (...) {
        WarnCurrentException("TVisomaMainForm::FormClose");
    }
    if (RotationQuarterTurns % 4 != 0 && !FileName.empty() && usableBitmap(Viewer().CurrentBitmap.get())) {
        try {
            services.SavePendingTurn(*Viewer().CurrentBitmap, FileName, TWindowDuringSave::Hidden);
        } catch (...) {
            WarnCurrentException("TVisomaMainForm::FormClose");
        }
    }
    RotationQuarterTurns = 0;
    // Turns still being written from the pictures left before are finished before the program goes.
    WaitForRotatedWrites();
    SetGifView(nullptr);
    shown_.reset();
    painted_.reset();
    showingGif_ = false;
    if (Viewer().GifImage) Viewer().GifImage->StopPainters();
    gifCanvas_.reset();
    // Pictures put aside while their painters ended stop those painters and wait for them.
    retiredGifs_.clear();
    FreeSharedImages();
    SaveFrameState();
    SetFrameViewer(nullptr);
    FreeFolderWatcher();
}

// ---------------------------------------------------------------- Qt events

void TVisomaMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (windowShown_) return;
    windowShown_ = true;
    if (QWindow* w = windowHandle()) w->installEventFilter(this);
    FormShow();
}

void TVisomaMainForm::waitForFirstPicture() {
    // Only a picture the worker is decoding for the window is waited for, and not for long: a
    // slow one shows the window empty first, with its loading text. A large photo's decode takes
    // longer than the window takes to appear, and the window painted empty just before the picture
    // comes only holds the picture up behind that paint.
    constexpr uint32_t kFirstPictureWaitMs = 200;
    const uint32_t start = GetTickCount();
    for (;;) {
        const std::shared_ptr<TImageFileList> list = Viewer().FileList;
        if (!list || list->RequestState != TRequestState::Awaited || Closing) return;
        const uint32_t waited = GetTickCount() - start;
        if (waited >= kFirstPictureWaitMs) return;
        // The worker's hand-over comes through Synchronize, which this wait serves.
        CheckSynchronizeWait(static_cast<int>(kFirstPictureWaitMs - waited));
    }
}

void TVisomaMainForm::windowExposed() {
    if (exposedOnce_ || !windowHandle() || !windowHandle()->isExposed()) return;
    // The window's first paint is of the whole window: when the first picture is about to come, it
    // waits for it, so that the window is painted and sent to the display once, with the picture,
    // instead of empty first, which the picture's own paint would then have to wait behind.
    waitForFirstPicture();
    exposedOnce_ = true;
    LaunchMark("exposed");
    windowHandle()->removeEventFilter(this);
    if (!fitWhenExposed_) return;
    fitWhenExposed_ = false;
    ShowCurrentImage();
}

void TVisomaMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

void TVisomaMainForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TVisomaMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) WMNCActivate();
}

void TVisomaMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TVisomaMainForm::dropEvent(QDropEvent* event) {
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    if (files.empty()) return;
    event->acceptProposedAction();
    WMDropFiles(files);
}

}  // namespace zv
