#include "viewer/mainfrm.h"

#include <algorithm>

#include <QAction>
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
#include <QVBoxLayout>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QWheelEvent>
#include <cmath>

#include "association/UnitFileRelated.h"
#include "association/filetyperegfrm.h"
#include "decor/frameSetForm.h"
#include "platform/qt/modal.h"
#include "platform/classes/inifiles.h"
#include "platform/qt/clipboard.h"
#include "platform/system/dialogs.h"
#include "platform/system/filecopy.h"
#include "platform/system/launch.h"
#include "viewer/ImagePreviewThread.h"
#include "viewer/fileUtils.h"
#include "platform/system/uStatManager.h"
#include "decor/frameSet.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/qt/cursors.h"
#include "platform/system/cmdline.h"
#include "platform/system/paths.h"
#include "slideshow/slide.h"
#include "viewer/globalUnit.h"

namespace zv {

const char* const kAppTitle = "翠屿观图";

TVisomaMainForm* VisomaMainForm = nullptr;
std::unique_ptr<TFolderWatcher> FolderWatcher;
int32_t ForceFolderRescan = 0;

namespace {

// The window colour 16642796: red 236, green 242, blue 253.
const QColor kFormColor(236, 242, 253);
constexpr TColor kFormColorRef = 16642796;
constexpr int32_t crHandPoint = -21;

bool usableBitmap(const TBitmap* b) {
    return b && !b->Empty() && b->Width() > 0 && b->Height() > 0;
}

void paint(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, c);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// The set in use until the preload worker and its navigation are installed: it lists the folder
// and shows the waiting text for a picture that nothing decodes yet.
class TFolderOnlyServices : public TViewerServices {
public:
    bool InitFileList(const std::string& fileName) override { return build(fileName); }

    bool ChangeFolder(const std::string& fileName) override {
        const std::string folder = ExtractFilePath(fileName);
        if (FileList && FileList->Folder == folder && ForceFolderRescan == 0) return true;
        return build(fileName);
    }

    void DisplayCurrentFile(const std::string& fileName) override {
        if (!FileList) return;
        int32_t index = FileList->IndexOf(fileName);
        // An unsupported name makes the folder's first file current, leaving the display as it is.
        if (index < 0 && FileList->Count() > 0) index = 0;
        FileList->SetCurrentIndex(index);
        WatchFolder();
        TVisomaMainForm* form = VisomaMainForm;
        if (!form || index < 0 || FileList->FileName(index) != fileName) return;
        form->LoadLabel->setText(QString::fromStdString(LoadingText));
        form->SetCurrentFileName(fileName);
        form->LoadLabel->show();
        form->rightImage->hide();
        FileList->RequestState = -1;
    }

    // Without a worker the list stands for it: a listed folder is watched.
    bool HasViewerPreload() override { return FileList != nullptr; }
    void CreateViewerPreload() override { WatchFolder(); }
    void ResumeViewerPreload() override {}

    void ShowLoadError() override {
        if (TVisomaMainForm* form = VisomaMainForm) {
            form->LoadLabel->setText(QString::fromStdString(CannotViewFormatText));
            form->LoadLabel->show();
            form->rightImage->hide();
        }
    }

    void StopViewerPreload() override {}
    void WaitViewerPreload() override {}
    bool SaveRotatedImage(TBitmap&, const std::string&, bool) override { return false; }
    void RefreshCachedImage(const std::string&) override {}

private:
    static bool build(const std::string& fileName) {
        const std::string folder = ExtractFilePath(fileName);
        if (folder.empty() || !DirectoryExists(folder)) return false;
        auto list = std::make_shared<TImageFileList>();
        list->Folder = folder;
        list->ScanFolder(folder);
        ImageCache.SetLength(list->Count());
        FileList = std::move(list);
        return true;
    }
};

std::unique_ptr<TViewerServices>& servicesSlot() {
    static std::unique_ptr<TViewerServices> slot = std::make_unique<TFolderOnlyServices>();
    return slot;
}

}  // namespace

TViewerServices& ViewerServices() {
    return *servicesSlot();
}

void SetViewerServices(std::unique_ptr<TViewerServices> services) {
    servicesSlot() = services ? std::move(services) : std::make_unique<TFolderOnlyServices>();
}

// ---------------------------------------------------------------- creation

TVisomaMainForm::TVisomaMainForm(QWidget* parent) : QWidget(parent) {
    VisomaMainForm = this;
    setObjectName("VisomaMainForm");
    setWindowTitle(QString::fromUtf8(kAppTitle));
    resize(808, 636);
    setMinimumSize(250, 200);
    setWindowState(Qt::WindowMaximized);
    paint(this, kFormColor);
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
    rightImage = new QLabel(Panel2);
    rightImage->setObjectName("rightImage");
    rightImage->setAlignment(Qt::AlignCenter);
    rightImage->setMinimumSize(1, 1);
    rightImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    rightImage->setContextMenuPolicy(Qt::CustomContextMenu);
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

    createMenus();
    createToolbar();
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
    // A window destroyed without being closed (a test's) still stops the worker and frees the
    // shared pictures in the closing order.
    if (!closed_) FormClose();
    if (VisomaMainForm == this) VisomaMainForm = nullptr;
}

void TVisomaMainForm::FormCreate() {
    Loading = false;
    Closing = false;
    LoadLabel->hide();
    RotationQuarterTurns = 0;
    ListInitialised = false;
    Dragging = false;
    // Qt widgets paint through a back buffer already: nothing to switch on for the form or Panel2.
    BestFitMode = true;
    ActualSizeMode = false;
    ZoomInMode = false;
    ZoomOutMode = false;
    AskBeforeSaveRotated = true;
    AppPath = ProgramFolder();
    TempPath = RunTempFolder();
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
    SetFrameOptionsAppliedHook([this] {
        SyncFrameMenu();
        ShowCurrentImage();
    });
    SetFrameButtonState(true);
    SyncFrameMenu();
    Timer1->start();
}

void TVisomaMainForm::FormShow() {
    if (ParamCount() > 0) OpenFile(CommandLinePath(Params()));
    LayoutControls();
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

// ---------------------------------------------------------------- notices

void TVisomaMainForm::WMDropFiles(const std::vector<std::string>& files) {
    if (files.empty()) return;
    // The first file's whole path is used, however long it is.
    const std::string name = files.front();
    ZoomPercent = 0;
    OpenFile(name);
}

void TVisomaMainForm::WMCopyData(const TCopyDataHandOver& record) {
    // A hand-over that arrives while the window closes would start a new worker after the old one
    // was stopped and the shared pictures freed: it is dropped like one during a slideshow.
    if (SlideForm || Closing) return;
    const std::string path = record.dwData == kHandOverTag ? record.Data : std::string();
    OpenFile(path);
}

void TVisomaMainForm::HandOverReceived(const TCopyDataHandOver& record) {
    if (Closing) return;
    // The second start's "already in front" test, made here where the answer is known.
    if (isActiveWindow() && !isMinimized()) return;
    WMCopyData(record);
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TVisomaMainForm::WMNCActivate() {
    PanMode = false;
    if (ZoomInMode)
        SetViewCursor(2);
    else if (ZoomOutMode)
        SetViewCursor(3);
    else
        SetViewCursor(crHandPoint);
}

void TVisomaMainForm::FormResize() {
    RenderReason = 4;
    LayoutControls();
    UpdateScrollBars(ZoomPercent);
    if (!FileName.empty() && FileExists(FileName) && usableBitmap(CurrentBitmap.get())) ShowCurrentImage();
}

// ---------------------------------------------------------------- folder watcher

void WatchFolder() {
    if (!FolderWatcher) {
        FolderWatcher = std::make_unique<TFolderWatcher>();
        FolderWatcher->OnChange = [] {
            if (VisomaMainForm) VisomaMainForm->FolderChanged();
        };
        // A change seen while a picture is being decoded is kept until the decode is done.
        FolderWatcher->Busy = [] { return Loading.load(); };
    }
    FolderWatcher->SetRoot(FileList ? FileList->Folder : std::string());
}

void FreeFolderWatcher() {
    try {
        FolderWatcher.reset();
    } catch (...) {
    }
}

void TVisomaMainForm::FolderChanged() {
    TViewerServices& services = ViewerServices();
    if (Loading || Closing || !services.HasViewerPreload() || !FileList || FileList->Folder.empty()) return;
    ForceFolderRescan = -1;
    services.ChangeFolder(FileName);
    services.CreateViewerPreload();
    ForceFolderRescan = 0;
    if (!FileExists(FileName) && FileList) {
        FileList->RequestState = -1;
        services.ShowLoadError();
        LoadLabel->setText(QString::fromStdString(CannotViewDeletedText));
        FileList->RequestState = 1;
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
    TViewerServices& services = ViewerServices();
    // The worker is told to end and then waited for, so that no decode is left running when the
    // shared pictures go away below.
    try {
        services.StopViewerPreload();
        services.WaitViewerPreload();
    } catch (...) {
    }
    if (RotationQuarterTurns % 4 != 0 && !FileName.empty() && usableBitmap(CurrentBitmap.get())) {
        try {
            services.SaveRotatedImage(*CurrentBitmap, FileName, true);
        } catch (...) {
        }
    }
    RotationQuarterTurns = 0;
    SetGifViewHooks({});
    shown_.reset();
    showingGif_ = false;
    if (GifImage) GifImage->StopPainters();
    gifCanvas_.reset();
    FreeSharedImages();
    SaveFrameState();
    SetFrameOptionsAppliedHook({});
    FreeFolderWatcher();
}

// ---------------------------------------------------------------- opening and rendering

void TVisomaMainForm::OpenFile(const std::string& name) {
    if (!IsSupportedImageExt(name)) {
        LoadLabel->setText(QString::fromStdString(CannotViewFormatText + "\n"));
        LoadLabel->show();
        rightImage->hide();
    } else if (!FileExists(name)) {
        LoadLabel->setText(QString::fromStdString(CannotViewFormatText + "\n"));
        LoadLabel->show();
        rightImage->hide();
        return;
    } else {
        LoadLabel->setText(QString::fromStdString(LoadingText));
        LoadLabel->show();
    }
    PrepareNewImage();
    SetCurrentFileName(name);
    TViewerServices& services = ViewerServices();
    if (!ListInitialised)
        ListInitialised = services.InitFileList(name);
    else
        services.ChangeFolder(name);
    services.DisplayCurrentFile(name);
}

void TVisomaMainForm::PrepareNewImage() {
    RenderReason = 0;
    if (RotationQuarterTurns % 4 != 0) {
        if (!FileName.empty() && usableBitmap(CurrentBitmap.get()) &&
            ViewerServices().SaveRotatedImage(*CurrentBitmap, FileName, false))
            ViewerServices().RefreshCachedImage(FileName);
        RotationQuarterTurns = 0;
    }
    ActualSizeMode = false;
    BestFitMode = true;
    ZoomInMode = false;
    ZoomOutMode = false;
    rightImage->hide();
    LoadLabel->show();
    // The previous picture is let go, and an animation that played in the view is stopped.
    SetShownBitmap(nullptr);
    UpdateScrollBars(0);
}

void TVisomaMainForm::SetCurrentFileName(const std::string& name) {
    FileName = name;
    // Leading and trailing blanks and control characters are not part of the shown name.
    const std::string t = Trim(ExtractFileName(name));
    const std::string caption = t.empty() ? std::string(kAppTitle) : t + " - " + kAppTitle;
    // The window title is also what the task bar shows.
    setWindowTitle(QString::fromStdString(caption));
}

void TVisomaMainForm::ShowCurrentImage() {
    if (!usableBitmap(CurrentBitmap.get()) || FileName.empty()) return;
    // A GIF is shown and animated by the GIF road and never rendered here.
    const std::string type = contentType();
    if (type == ".GIF") return;
    ZoomImagelz();
}

TRenderGeometry ComputeRenderGeometry(int32_t w, int32_t h, int32_t vw, int32_t vh, int32_t z, int32_t scrollX,
                                      int32_t scrollY) {
    TRenderGeometry g;
    w = std::max(w, 1);
    h = std::max(h, 1);
    vw = std::max(vw, 1);
    vh = std::max(vh, 1);
    g.Source = TRect{0, 0, w, h};
    if (z <= 0) {
        if (w < vw && h < vh) {
            g.DestWidth = w;
            g.DestHeight = h;
            g.FitPercent = 100;
        } else if (static_cast<double>(vw) / vh > static_cast<double>(w) / h) {
            g.DestHeight = vh;
            g.DestWidth = static_cast<int32_t>(static_cast<int64_t>(w) * vh / h);
            g.FitPercent = static_cast<int32_t>(static_cast<int64_t>(vh) * 100 / h);
        } else {
            g.DestWidth = vw;
            g.DestHeight = static_cast<int32_t>(static_cast<int64_t>(h) * vw / w);
            g.FitPercent = static_cast<int32_t>(static_cast<int64_t>(vw) * 100 / w);
        }
        // A sliver of a picture still shows as one pixel, and its percentage is never 0.
        g.FitPercent = std::max(g.FitPercent, 1);
    } else {
        // One axis: the whole side when the zoomed side fits the view, else the view's worth of
        // picture at the scroll position, kept inside the picture.
        auto axis = [z](int32_t side, int32_t view, int32_t scroll, int32_t& dest, int32_t& from, int32_t& to) {
            const int64_t zoomed = static_cast<int64_t>(z) * side / 100;
            if (zoomed < view) {
                dest = static_cast<int32_t>(zoomed);
                from = 0;
                to = side;
                return;
            }
            dest = view;
            int64_t len = std::clamp<int64_t>(static_cast<int64_t>(view) * 100 / z, 1, side);
            int64_t start = std::clamp<int64_t>(static_cast<int64_t>(std::max(scroll, 0)) * 100 / z, 0, side - len);
            from = static_cast<int32_t>(start);
            to = static_cast<int32_t>(start + len);
        };
        axis(w, vw, scrollX, g.DestWidth, g.Source.Left, g.Source.Right);
        axis(h, vh, scrollY, g.DestHeight, g.Source.Top, g.Source.Bottom);
    }
    g.DestWidth = std::max(g.DestWidth, 1);
    g.DestHeight = std::max(g.DestHeight, 1);
    return g;
}

bool FrameWanted(int32_t useFrame, int32_t renderedWidth, int32_t renderedHeight, int32_t renderReason, int32_t w,
                 int32_t h, int32_t vw, int32_t vh) {
    if (useFrame != 1 || renderedWidth < 100 || renderedHeight < 100) return false;
    return renderReason == 0 || (renderReason == 3 && w <= vw && h <= vh);
}

std::string FallbackFramePath() {
    return AppPath + "Frame/Cartoon/bookroom.jpg";
}

void TVisomaMainForm::ZoomImagelz() {
    const TBitmap& src = *CurrentBitmap;
    const int32_t w = src.Width();
    const int32_t h = src.Height();
    const int32_t vw = std::max(1, rightImage->width());
    const int32_t vh = std::max(1, rightImage->height());
    const int32_t z = ZoomPercent;
    if (z == 0) {
        setBar(ScrollBar1, w, 0, 0);
        setBar(ScrollBar2, h, 0, 0);
        ScrollBar1->hide();
        ScrollBar2->hide();
    }
    // The bars keep their positions within maximum - page size, so the offsets are in range.
    const TRenderGeometry g = ComputeRenderGeometry(w, h, vw, vh, z, ScrollPos(ScrollBar1), ScrollPos(ScrollBar2));
    if (z == 0) FitPercent = g.FitPercent;
    // Only the visible part is stretched, once, straight into the bitmap the view paints 1:1.
    auto n = std::make_shared<TBitmap>();
    n->SetPixelFormat(TPixelFormat::pf24bit);
    n->SetSize(g.DestWidth, g.DestHeight);
    StretchBlt(*n, TRect{0, 0, g.DestWidth, g.DestHeight}, src, g.Source, HALFTONE);

    if (FrameWanted(UseFrame, n->Width(), n->Height(), RenderReason, w, h, vw, vh)) {
        if (!UseCurFrame) PickThemeFrame();
        if (!ActiveFrameName.empty())
            ApplyThemeFrame(ActiveFrameName, *n);
        else if (FileExists(FallbackFramePath()))
            ApplyThemeFrame(FallbackFramePath(), *n);
    }
    std::shared_ptr<TBitmap> shown = n;
    if (g.DestWidth > n->Width() || g.DestHeight > n->Height()) {
        // Only a frame changes the size: the framed picture is fitted into the view by its own aspect.
        const TRenderGeometry f = ComputeRenderGeometry(n->Width(), n->Height(), vw, vh, 0, 0, 0);
        int32_t fw = vw;
        int32_t fh = vh;
        if (static_cast<double>(vw) / vh > static_cast<double>(n->Width()) / n->Height())
            fw = f.DestWidth;
        else
            fh = f.DestHeight;
        shown = std::make_shared<TBitmap>();
        shown->SetPixelFormat(TPixelFormat::pf24bit);
        shown->SetSize(std::max(fw, 1), std::max(fh, 1));
        StretchBlt(*shown, TRect{0, 0, shown->Width(), shown->Height()}, *n, TRect{0, 0, n->Width(), n->Height()},
                   HALFTONE);
    }
    SetShownBitmap(std::move(shown));
    if (FrameResult != 0) FrameResult = 0;
    RefreshToolbarImages();
}

void TVisomaMainForm::SetShownBitmap(std::shared_ptr<const TBitmap> bitmap) {
    if (showingGif_) {
        // The animation painter draws on gifCanvas_: it is stopped before the canvas goes.
        if (GifImage) GifImage->StopPainters();
        gifCanvas_.reset();
    }
    showingGif_ = false;
    shown_ = std::move(bitmap);
    rightImage->update();
}

void TVisomaMainForm::paintRightImage() {
    QPainter painter(rightImage);
    const TBitmap* b = shown_.get();
    if (showingGif_ && GifImage && !GifImage->Empty()) {
        // The painter of an animated GIF draws its frames onto this canvas, shrunk to fit the view
        // when the picture is larger; a still one is drawn here.
        int32_t cw = GifImage->Width();
        int32_t ch = GifImage->Height();
        if (cw > rightImage->width() || ch > rightImage->height())
            FitSize(GifImage->Width(), GifImage->Height(), rightImage->width(), rightImage->height(), cw, ch);
        cw = std::max(cw, 1);
        ch = std::max(ch, 1);
        if (!gifCanvas_ || gifCanvas_->Width() != cw || gifCanvas_->Height() != ch) {
            // A painter may still hold the old canvas: it ends before that canvas goes.
            GifImage->StopPainters();
            gifCanvas_ = std::make_unique<TBitmap>();
            gifCanvas_->SetPixelFormat(TPixelFormat::pf24bit);
            gifCanvas_->SetSize(cw, ch);
            gifCanvas_->Canvas().Brush.Color = kFormColorRef;
            gifCanvas_->Canvas().FillRect(TRect{0, 0, cw, ch});
        }
        GifImage->Draw(gifCanvas_->Canvas(), TRect{0, 0, cw, ch});
        b = gifCanvas_.get();
    }
    if (!b || b->Empty()) return;
    // Our rows are wrapped as they are: no copy, no scaling, the picture in the middle of the view.
    const QImage image(b->Bits(), b->Width(), b->Height(), b->RowBytes(), QImage::Format_BGR888);
    const int x = (rightImage->width() - b->Width()) / 2;
    const int y = (rightImage->height() - b->Height()) / 2;
    painter.drawImage(QPoint(x, y), image);
}

bool TVisomaMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rightImage && event->type() == QEvent::Paint) {
        try {
            paintRightImage();
        } catch (...) {
            // A paint that fails shows nothing for this frame; the exception must not reach Qt.
        }
        return true;
    }
    if (watched == rightImage && mouseFilter(event)) return true;
    if (TToolButton* b = buttonOf(watched)) {
        try {
            return toolbarFilter(*b, event);
        } catch (...) {
            // A command that fails leaves the window as it was; the exception must not reach Qt.
            return true;
        }
    }
    if (event->type() == QEvent::Wheel && (watched == ScrollBar1 || watched == ScrollBar2)) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    if (watched == Panel2 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Panel2Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TVisomaMainForm::installGifView() {
    TGifViewHooks hooks;
    hooks.SlideshowOpen = [] { return SlideForm != nullptr; };
    hooks.ViewSize = [this](int32_t& w, int32_t& h) {
        w = rightImage->width();
        h = rightImage->height();
    };
    hooks.ShowBitmap = [this](std::shared_ptr<const TBitmap> bitmap) { SetShownBitmap(std::move(bitmap)); };
    hooks.ShowGifImage = [this] {
        // GifImage was just replaced, which ended the painters of the one before.
        shown_.reset();
        gifCanvas_.reset();
        showingGif_ = true;
        if (GifImage) {
            QPointer<QLabel> view(rightImage);
            GifImage->OnChange = [view](const void*) {
                if (view) view->update();
            };
        }
        rightImage->update();
    };
    SetGifViewHooks(std::move(hooks));
}

void TVisomaMainForm::IOProgress(void*, int32_t) {}
void TVisomaMainForm::ShowProgress(int32_t, const std::string&) {}
void TVisomaMainForm::ShowStatusText(const std::string&) {}

// ---------------------------------------------------------------- Qt events

void TVisomaMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (windowShown_) return;
    windowShown_ = true;
    FormShow();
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

// ---------------------------------------------------------------- keys and the zoom ladder

int32_t MapQtKey(int qtKey, bool keypad) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 'A' + (qtKey - Qt::Key_A);
    switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_F11:
            return VK_F11;
        // Shift with the = key gives a plus: it is still the = key.
        case Qt::Key_Plus:
            return keypad ? VK_ADD : VK_OEM_PLUS;
        case Qt::Key_Equal:
            return VK_OEM_PLUS;
        case Qt::Key_Minus:
            return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
        case Qt::Key_Underscore:
            return VK_OEM_MINUS;
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft:
            return VK_OEM_4;
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight:
            return VK_OEM_6;
        default:
            return 0;
    }
}

uint32_t MapQtModifiers(int qtModifiers) {
    uint32_t shift = 0;
    if (qtModifiers & Qt::ShiftModifier) shift |= ssShift;
    if (qtModifiers & Qt::ControlModifier) shift |= ssCtrl;
    if (qtModifiers & Qt::AltModifier) shift |= ssAlt;
    return shift;
}

int32_t NextZoomStep(int32_t z, int32_t fit, bool in) {
    // Products in 64 bits: a huge fit percentage or zoom must not wrap.
    auto up = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>((v * 12 + 5) / 10, INT32_MAX)); };
    auto down = [](int64_t v) { return static_cast<int32_t>((v * 10 + 6) / 12); };
    if (z == 0) return in ? up(fit) : down(fit);
    const int32_t old = z;
    if (in) {
        if (z < 1200) z = up(z);
        // A step that reaches or crosses the fit percentage from below lands on best fit.
        if (old < fit && fit <= z) z = 0;
    } else {
        if (z > 5) z = down(z);
        if (old > fit && fit >= z) z = 0;
    }
    return z;
}

// ---------------------------------------------------------------- zoom, pan and view rotation

std::string TVisomaMainForm::contentType() {
    // The type is read from the file once per listed index (or once per name outside the list),
    // not on every render.
    if (FileList && FileList->GetCurrentName() == FileName) return FileList->ImageType(FileList->GetCurrentIndex());
    if (typeOfName_ != FileName) {
        try {
            typeName_ = GetImageType(FileName);
        } catch (...) {
            typeName_.clear();
        }
        typeOfName_ = FileName;
    }
    return typeName_;
}

bool TVisomaMainForm::usablePicture() const {
    return usableBitmap(CurrentBitmap.get()) && !FileName.empty();
}

bool TVisomaMainForm::ensureFullSize() {
    // A JPEG decoded at a reduced DCT scale is decoded again at full size before it is zoomed or
    // turned; FitPercent follows the new width. A failed reload ends the command.
    if (FullSizeLoaded || contentType() != ".JPG") return true;
    const int32_t oldW = CurrentBitmap->Width();
    if (!EnsureFullSizeJpeg(FileName) || !usableBitmap(CurrentBitmap.get())) return false;
    FitPercent = static_cast<int32_t>(static_cast<int64_t>(FitPercent) * oldW / CurrentBitmap->Width());
    return true;
}

int32_t TVisomaMainForm::ScrollMax(const QScrollBar* bar) {
    return bar->maximum() + bar->pageStep();
}
int32_t TVisomaMainForm::ScrollPos(const QScrollBar* bar) {
    return bar->value();
}

void TVisomaMainForm::setBar(QScrollBar* bar, int32_t max, int32_t page, int32_t pos) {
    // Qt's range ends where the last page begins: the position stays within 0..max - page.
    settingBars_ = true;
    max = std::max(max, 0);
    page = std::clamp(page, 0, max);
    bar->setPageStep(page);
    bar->setSingleStep(std::max(1, page / 10));
    bar->setRange(0, max - page);
    bar->setValue(std::clamp(pos, 0, max - page));
    settingBars_ = false;
}

void TVisomaMainForm::UpdateScrollBars(int32_t zoom) {
    ZoomPercent = zoom;
    if (!CurrentBitmap || CurrentBitmap->Empty() || UpperCase(ExtractFileExt(FileName)) == ".GIF") {
        if (zoom == 0) {
            ScrollBar1->hide();
            ScrollBar2->hide();
        }
        return;
    }
    const int64_t w = CurrentBitmap->Width();
    const int64_t h = CurrentBitmap->Height();
    if (zoom == 0) {
        setBar(ScrollBar1, static_cast<int32_t>(w), 0, 0);
        setBar(ScrollBar2, static_cast<int32_t>(h), 0, 0);
        ScrollBar1->hide();
        ScrollBar2->hide();
        return;
    }
    const auto scaled = [zoom](int64_t side) {
        return static_cast<int32_t>(std::min<int64_t>(side * zoom / 100, INT32_MAX));
    };
    ScrollBar1->setVisible(scaled(w) > rightImage->width());
    ScrollBar2->setVisible(scaled(h) > rightImage->height());
    // A bar that appears or goes changes the view's size: the page sizes are the view's new size.
    if (QLayout* layout = Panel2->layout()) layout->activate();
    setBar(ScrollBar1, scaled(w), rightImage->width(), 0);
    setBar(ScrollBar2, scaled(h), rightImage->height(), 0);
}

void TVisomaMainForm::StepZoom(int32_t Direction) {
    stepZoom(Direction);
}

bool TVisomaMainForm::stepZoom(int32_t Direction) {
    if (!usablePicture()) return true;
    if (!ensureFullSize()) return false;
    UpdateScrollBars(NextZoomStep(ZoomPercent, FitPercent, Direction > 0));
    return true;
}

void TVisomaMainForm::ZoomAtPoint(int32_t X, int32_t Y, int32_t Mode) {
    if (!usablePicture() || contentType() == ".GIF") return;
    RenderReason = 1;
    if (ScrollMax(ScrollBar1) == 0 || ScrollMax(ScrollBar2) == 0) return;
    const double fx = static_cast<double>(ScrollPos(ScrollBar1) + X) / ScrollMax(ScrollBar1);
    const double fy = static_cast<double>(ScrollPos(ScrollBar2) + Y) / ScrollMax(ScrollBar2);
    // A full-size reload that fails ends the command without a render.
    if (Mode == 1) {
        if (!stepZoom(120)) return;
    } else if (Mode == 2) {
        const int64_t w = CurrentBitmap->Width();
        const int64_t h = CurrentBitmap->Height();
        if (ZoomPercent == 0 ? (w > 2 && h > 2) : (ZoomPercent * w > 1600 || ZoomPercent * h > 1600))
            if (!stepZoom(-120)) return;
    }
    // The reload of StepZoom may have replaced the bitmap.
    if (!usableBitmap(CurrentBitmap.get())) return;
    const int64_t z = ZoomPercent;
    const int32_t vw = rightImage->width();
    const int32_t vh = rightImage->height();
    const int32_t maxX = static_cast<int32_t>(std::min<int64_t>(CurrentBitmap->Width() * z / 100, INT32_MAX));
    const int32_t maxY = static_cast<int32_t>(std::min<int64_t>(CurrentBitmap->Height() * z / 100, INT32_MAX));
    // The small allowance keeps a whole pixel whole: (p / m) * m may come out just below p.
    const auto at = [](int32_t max, double f) { return static_cast<int32_t>(std::floor(max * f + 1e-7)); };
    setBar(ScrollBar1, maxX, vw, at(maxX, fx) - vw / 2);
    setBar(ScrollBar2, maxY, vh, at(maxY, fy) - vh / 2);
    ShowCurrentImage();
    if (PanMode) SetViewCursor(1);
}

void TVisomaMainForm::scrollBarMoved(QScrollBar* bar) {
    if (settingBars_) return;
    if (bar == ScrollBar1)
        ScrollBar1Scroll();
    else
        ScrollBar2Scroll();
}

// The bars never pass maximum - page size (their Qt range ends there), so a scroll only renders.
void TVisomaMainForm::ScrollBar1Scroll() {
    ShowCurrentImage();
}
void TVisomaMainForm::ScrollBar2Scroll() {
    ShowCurrentImage();
}

void TVisomaMainForm::setModes(bool bestFit, bool actualSize, bool zoomIn, bool zoomOut) {
    BestFitMode = bestFit;
    ActualSizeMode = actualSize;
    ZoomInMode = zoomIn;
    ZoomOutMode = zoomOut;
}

void TVisomaMainForm::ZoomInLabelClick() {
    CountEvent(915);
    if (!usablePicture()) return;
    SetViewCursor(2);
    setModes(false, false, true, false);
    ZoomAtPoint(rightImage->width() / 2, rightImage->height() / 2, 1);
}

void TVisomaMainForm::ZoomOutLabelClick() {
    CountEvent(916);
    if (!usablePicture()) return;
    const int64_t z = ZoomPercent;
    if (z != 0 && (CurrentBitmap->Width() * z / 100 < 10 || CurrentBitmap->Height() * z / 100 < 10)) return;
    SetViewCursor(3);
    setModes(false, false, false, true);
    ZoomAtPoint(rightImage->width() / 2, rightImage->height() / 2, 2);
}

void TVisomaMainForm::BestZoomLabelClick() {
    CountEvent(919);
    if (BestFitMode) return;
    RenderReason = 0;
    setModes(true, false, false, false);
    ResetScrollBars();
    ShowCurrentImage();
}

void TVisomaMainForm::OriginZoomLabelClick() {
    CountEvent(920);
    if (ActualSizeMode || !usablePicture()) return;
    if (!ensureFullSize()) return;
    RenderReason = 3;
    setModes(false, true, false, false);
    UpdateScrollBars(100);
    ShowCurrentImage();
}

void TVisomaMainForm::RotateView(int32_t Angle) {
    if (!usablePicture()) return;
    setModes(true, false, false, false);
    ZoomPercent = 0;
    RenderReason = 2;
    RotationQuarterTurns += Angle == 90 ? 1 : -1;
    // The turned picture may be written back to its file later: it must be the full-size one.
    if (!FullSizeLoaded && contentType() == ".JPG" && !EnsureFullSizeJpeg(FileName)) return;
    if (!usableBitmap(CurrentBitmap.get())) return;
    RotateCurrentImage(Angle == 90 ? 90 : 270);
    ResetScrollBars();
    ShowCurrentImage();
}

void TVisomaMainForm::RotateRLabelClick() {
    CountEvent(917);
    RotateView(90);
}

void TVisomaMainForm::RotateLLabelClick() {
    CountEvent(918);
    RotateView(270);
}

void TVisomaMainForm::cursorByMode() {
    if (ZoomInMode)
        SetViewCursor(2);
    else if (ZoomOutMode)
        SetViewCursor(3);
    else
        SetViewCursor(crHandPoint);
}

void TVisomaMainForm::RightImageMouseDown(int32_t X, int32_t Y) {
    if (PanMode) {
        Dragging = true;
        DragX = X;
        DragY = Y;
    } else if (ZoomInMode) {
        CountEvent(915);
        ZoomAtPoint(X, Y, 1);
    } else if (ZoomOutMode) {
        ZoomAtPoint(X, Y, 2);
        CountEvent(916);
    }
}

void TVisomaMainForm::RightImageMouseMove(int32_t X, int32_t Y) {
    if (!Dragging) return;
    // The picture follows the mouse: the view centre moves against the pointer.
    ZoomAtPoint(rightImage->width() / 2 - X + DragX, rightImage->height() / 2 - Y + DragY, 3);
    DragX = X;
    DragY = Y;
}

void TVisomaMainForm::RightImageMouseUp(int32_t X, int32_t Y) {
    if (Dragging) {
        ZoomAtPoint(rightImage->width() / 2 - X + DragX, rightImage->height() / 2 - Y + DragY, 3);
        Dragging = false;
    }
    if (!PanMode) cursorByMode();
}

void TVisomaMainForm::FormMouseWhell(int32_t WheelDelta, uint32_t Shift) {
    if (FileName.empty()) return;
    if ((Shift & (ssShift | ssCtrl)) || ZoomInMode || ZoomOutMode) {
        ZoomAtPoint(rightImage->width() / 2, rightImage->height() / 2, WheelDelta < 0 ? 2 : 1);
        return;
    }
    if (WheelDelta < 0) {
        CountEvent(925);
        GoFowardLabelClick();
    } else {
        GoBackLabelClick();
    }
}

void TVisomaMainForm::FormKeyUp(int32_t Key, uint32_t) {
    if (Key != VK_CONTROL) return;
    SetViewCursor(1);
    PanMode = false;
    // A drag that is still on keeps the hand until the mouse is released.
    if (!Dragging) cursorByMode();
}

void TVisomaMainForm::SetViewCursor(int32_t cursor) {
    // Qt shows a widget's new cursor at once: the pointer need not be moved to refresh it.
    viewCursor_ = cursor;
    const auto it = Cursors.find(cursor);
    rightImage->setCursor(it != Cursors.end() ? it->second : QCursor(Qt::PointingHandCursor));
}

// ---------------------------------------------------------------- keys

void TVisomaMainForm::FormKeyDown(int32_t Key, uint32_t Shift) {
    const bool ctrl = (Shift & ssCtrl) != 0;
    const int32_t vw = rightImage->width();
    const int32_t vh = rightImage->height();
    const bool barShown = !ScrollBar1->isHidden() || !ScrollBar2->isHidden();
    switch (Key) {
        case VK_RETURN:
            OpenZalLabelClick();
            break;
        case VK_CONTROL:
            SetViewCursor(1);
            PanMode = true;
            break;
        case VK_ESCAPE:
            setModes(false, false, false, false);
            RefreshToolbarImages();
            break;
        case VK_SPACE:
            CountEvent(931);
            GoNext();
            break;
        case VK_PRIOR:
            GoBackLabelClick();
            break;
        case VK_NEXT:
            CountEvent(930);
            GoNext();
            break;
        case VK_LEFT:
            if (barShown)
                ZoomAtPoint(vw / 2 - ScrollBar1->pageStep(), vh / 2, 3);
            else
                GoBackLabelClick();
            break;
        case VK_UP:
            if (barShown)
                ZoomAtPoint(vw / 2, vh / 2 - ScrollBar2->pageStep(), 3);
            else
                GoBackLabelClick();
            break;
        case VK_RIGHT:
            CountEvent(928);
            if (barShown)
                ZoomAtPoint(vw / 2 + ScrollBar1->pageStep(), vh / 2, 3);
            else
                GoNext();
            break;
        case VK_DOWN:
            CountEvent(929);
            if (barShown)
                ZoomAtPoint(vw / 2, vh / 2 + ScrollBar2->pageStep(), 3);
            else
                GoNext();
            break;
        case VK_DELETE:
            DeleteLabelClick();
            break;
        case 'A':
            if (ctrl) OriginZoomLabelClick();
            break;
        case 'B':
            if (ctrl) BestZoomLabelClick();
            break;
        case 'C':
            if (ctrl && !FileName.empty()) CopyImageToClipboard();
            break;
        case 'K':
            if (ctrl) RotateRLabelClick();
            break;
        case 'L':
            if (ctrl) RotateLLabelClick();
            break;
        case 'S':
            if (ctrl) CopyToBtnClick();
            break;
        case VK_ADD:
        case VK_OEM_PLUS:
        case VK_OEM_6:
            ZoomInLabelClick();
            break;
        case VK_SUBTRACT:
        case VK_OEM_MINUS:
        case VK_OEM_4:
            ZoomOutLabelClick();
            break;
        case VK_F11:
            SlideLabelClick();
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- stepping

void TVisomaMainForm::GoNext() {
    if (FileName.empty()) return;
    CountEvent(934);
    NavigateImage(true);
}

void TVisomaMainForm::NavigateImage(bool Forward) {
    if (FileName.empty()) return;
    PrepareNewImage();
    if (Forward)
        ViewerNext();
    else
        ViewerPrevious();
}

void TVisomaMainForm::GoFowardLabelClick() {
    CountEvent(924);
    GoNext();
}

void TVisomaMainForm::GoBackLabelClick() {
    CountEvent(932);
    if (!FileName.empty()) NavigateImage(false);
}

void TVisomaMainForm::MenuGoForwardClick() {
    CountEvent(927);
    GoNext();
}

void TVisomaMainForm::RightImageClick() {
    if (PanMode) return;
    CountEvent(926);
    if (!ZoomInMode && !ZoomOutMode) GoNext();
}

// ---------------------------------------------------------------- file and desktop commands

void TVisomaMainForm::settlePendingRotation() {
    if (FileName.empty() || !FileExists(FileName) || !usableBitmap(CurrentBitmap.get())) return;
    if (RotationQuarterTurns % 4 != 0) {
        if (ViewerServices().SaveRotatedImage(*CurrentBitmap, FileName, false))
            ViewerServices().RefreshCachedImage(FileName);
    }
    RotationQuarterTurns = 0;
}

void TVisomaMainForm::DeleteLabelClick() {
    CountEvent(921);
    if (FileName.empty() || !FileExists(FileName)) return;
    // True: the user said no, or the move failed (and the failure was shown): nothing changes.
    if (DeleteToRecycleBin(FileName, true)) return;
    RotationQuarterTurns = 0;
    MarkFileDeleted(FileName);
    GoFowardLabelClick();
}

void TVisomaMainForm::CopyToBtnClick() {
    CountEvent(922);
    CopyFileToFolder(FileName);
}

void TVisomaMainForm::LabelCopyClick() {
    CountEvent(922);
    CopyFileToFolder(FileName);
}

std::string TVisomaMainForm::GetMyPicturesFolder() {
    std::string dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
    if (dir.empty() || !DirectoryExists(dir)) dir = HomeFolder();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

void TVisomaMainForm::CopyFileToFolder(const std::string& Name) {
    if (Name.empty() || !FileExists(Name)) return;
    const std::string title = std::string("复制") + "照片 - 请选择目标文件夹";
    const std::string iniPath = SettingsFilePath("ZalVisomaConfig.ini");
    std::string dir;
    try {
        dir = TIniFile(iniPath).ReadString("FileOption", "LastCopyDir", "");
    } catch (...) {
        dir.clear();
    }
    if (dir.empty() || !DirectoryExists(dir)) dir = GetMyPicturesFolder();
    if (dir.empty()) dir = "/";
    if (!Dialogs().SelectDirectory(title, dir)) return;
    try {
        TIniFile(iniPath).WriteString("FileOption", "LastCopyDir", dir);
    } catch (...) {
        // A settings file that cannot be written only forgets the folder.
    }
    if (dir.empty() || dir.back() != '/') dir += '/';
    if (!DirectoryExists(dir)) {
        MessageDlg(std::string("错误：目标文件夹") + "\n" + dir + "\n" + "已经不存在。 无法执行" + "复制" + "操作。",
                   TMsgDlgType::mtError, mbOK);
        return;
    }
    const TCopyOutcome outcome = zv::CopyFileToFolder(Name, dir, [](const std::string& target) {
        return MessageDlg("目标文件夹中已有同名文件：\n" + target + "\n是否覆盖？", TMsgDlgType::mtConfirmation,
                          mbYes | mbNo) == mrYes;
    });
    if (outcome.Result == TCopyResult::Refused || outcome.Result == TCopyResult::Failed)
        MessageDlg("无法复制到\n" + outcome.Target + "\n" + outcome.Error, TMsgDlgType::mtError, mbOK);
}

void TVisomaMainForm::WallPaperBtnClick() {
    CountEvent(923);
    if (FileName.empty() || !FileExists(FileName)) return;
    try {
        SetWallpaper(FileName, 2);
    } catch (const Exception& e) {
        MessageDlg(e.Message(), TMsgDlgType::mtError, mbOK);
    } catch (...) {
    }
}

void TVisomaMainForm::CopyImageToClipboard() {
    if (!CurrentBitmap || CurrentBitmap->Empty()) return;
    CopyBitmapToClipboard(*CurrentBitmap);
}

void TVisomaMainForm::OpenZalLabelClick() {
    CountEvent(911);
    settlePendingRotation();
    std::string error;
    switch (LaunchSisterEditor(FileName, error)) {
        case TEditorLaunch::Started:
            break;
        case TEditorLaunch::NotFound:
            MessageDlg(std::string("没有找到") + kSisterEditorName + "：\n" + SisterEditorPath(), TMsgDlgType::mtError,
                       mbOK);
            break;
        case TEditorLaunch::Failed:
            MessageDlg(std::string("无法启动") + kSisterEditorName + "：\n" + error, TMsgDlgType::mtError, mbOK);
            break;
    }
}

void TVisomaMainForm::SlideLabelClick() {
    CountEvent(912);
    if (!usableBitmap(CurrentBitmap.get())) return;
    // The slideshow shows the files as they are on disk: a pending turn is settled first.
    settlePendingRotation();
}

void TVisomaMainForm::Button2Click() {
    if (UseFrame != 0) {
        CountEvent(936);
        UseFrame = 0;
        ShowCurrentImage();
        return;
    }
    CountEvent(935);
    UseFrame = 1;
    if (RenderReason == 1 || RenderReason == 3) {
        RenderReason = 0;
        BestZoomLabelClick();
    } else {
        if (RenderReason > 0) RenderReason = 0;
        ShowCurrentImage();
    }
}

void TVisomaMainForm::Button1Click() {
    CountEvent(937);
    {
        TFrameSet form(CurrentBitmap.get());
        // A frame switched on with an empty list would draw the fallback frame: the frame goes on
        // only when a frame was chosen and the saved list holds one.
        if (ShowModal(form) == mrOk && !form.SelectedFrame.empty() && FrameFileList && FrameFileList->Count() > 0) {
            UseFrame = 1;
            ShowCurrentImage();
        }
    }
    SetFrameButtonState(false);
}

void TVisomaMainForm::FileReltateClick() {
    TFileTypeRegForm form;
    if (ShowModal(form) == mrOk) CountEvent(1615);
}

void TVisomaMainForm::MenuMenuPopup() {
    CountEvent(933);
}

// ---------------------------------------------------------------- keyboard and mouse events

void TVisomaMainForm::keyPressEvent(QKeyEvent* event) {
    const int32_t key = MapQtKey(event->key(), (event->modifiers() & Qt::KeypadModifier) != 0);
    if (key == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Holding a key repeats it, except Ctrl, which only holds pan mode.
    if (!(event->isAutoRepeat() && key == VK_CONTROL)) {
        try {
            FormKeyDown(key, MapQtModifiers(static_cast<int>(event->modifiers())));
        } catch (...) {
        }
    }
    event->accept();
}

void TVisomaMainForm::keyReleaseEvent(QKeyEvent* event) {
    if (!event->isAutoRepeat()) {
        try {
            FormKeyUp(MapQtKey(event->key(), false), MapQtModifiers(static_cast<int>(event->modifiers())));
        } catch (...) {
        }
    }
    event->accept();
}

void TVisomaMainForm::wheelEvent(QWheelEvent* event) {
    const int32_t delta = event->angleDelta().y();
    try {
        FormMouseWhell(delta, MapQtModifiers(static_cast<int>(event->modifiers())));
    } catch (...) {
    }
    event->accept();
}

bool TVisomaMainForm::mouseFilter(QEvent* event) {
    const QEvent::Type t = event->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonDblClick && t != QEvent::MouseMove &&
        t != QEvent::MouseButtonRelease)
        return false;
    const auto* m = static_cast<QMouseEvent*>(event);
    const QPoint p = m->position().toPoint();
    try {
        if (t == QEvent::MouseButtonPress) {
            RightImageMouseDown(p.x(), p.y());
            // A press that starts a pan is a drag, never a click that steps on.
            clickPending_ = m->button() == Qt::LeftButton && !Dragging;
        } else if (t == QEvent::MouseButtonDblClick) {
            // The second press of a double click: its own step, and no click on its release.
            clickPending_ = false;
            RightImageMouseDown(p.x(), p.y());
            if (m->button() == Qt::LeftButton) RightImageClick();
        } else if (t == QEvent::MouseMove) {
            RightImageMouseMove(p.x(), p.y());
        } else {
            RightImageMouseUp(p.x(), p.y());
            if (clickPending_ && m->button() == Qt::LeftButton && rightImage->rect().contains(p)) RightImageClick();
            clickPending_ = false;
        }
    } catch (...) {
    }
    return true;
}

}  // namespace zv
