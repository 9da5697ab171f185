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

#include "association/UnitFileRelated.h"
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

bool usableBitmap(const TBitmap* b) { return b && !b->Empty() && b->Width() > 0 && b->Height() > 0; }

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

TViewerServices& ViewerServices() { return *servicesSlot(); }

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
    ImageFrame = new QLabel(ButtonPanel);
    ImageFrame->setObjectName("ImageFrame");
    ImageFrame->setGeometry(57, 15, 33, 30);
    LabelFrame = new QLabel(ButtonPanel);
    LabelFrame->setObjectName("LabelFrame");
    LabelFrame->setGeometry(57, 15, 33, 30);
    column->addWidget(Panel1, 0);

    RightPopMenu = new QMenu(this);
    RightPopMenu->setObjectName("RightPopMenu");
    PopupMenuFrameSet = new QMenu(this);
    PopupMenuFrameSet->setObjectName("PopupMenuFrameSet");
    N13 = PopupMenuFrameSet->addAction(QStringLiteral("启用边框"));
    N13->setObjectName("N13");
    N13->setCheckable(true);
    connect(rightImage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { RightPopMenu->popup(rightImage->mapToGlobal(p)); });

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
    if (UseFrame == 1) {
        LabelFrame->setToolTip(QStringLiteral("不使用主题相框"));
        N13->setChecked(true);
    } else {
        LabelFrame->setToolTip(QStringLiteral("使用主题相框"));
        N13->setChecked(false);
    }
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
    if (ZoomInMode) SetViewCursor(2);
    else if (ZoomOutMode) SetViewCursor(3);
    else SetViewCursor(crHandPoint);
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
    if (!ListInitialised) ListInitialised = services.InitFileList(name);
    else services.ChangeFolder(name);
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
    // A GIF is shown and animated by the GIF road and never rendered here. The type is read from
    // the file once per listed index (or once per name outside the list), not on every render.
    std::string type;
    if (FileList && FileList->GetCurrentName() == FileName) {
        type = FileList->ImageType(FileList->GetCurrentIndex());
    } else {
        if (typeOfName_ != FileName) {
            try {
                typeName_ = GetImageType(FileName);
            } catch (...) {
                typeName_.clear();
            }
            typeOfName_ = FileName;
        }
        type = typeName_;
    }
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

std::string FallbackFramePath() { return AppPath + "Frame/Cartoon/bookroom.jpg"; }

void TVisomaMainForm::ZoomImagelz() {
    const TBitmap& src = *CurrentBitmap;
    const int32_t w = src.Width();
    const int32_t h = src.Height();
    const int32_t vw = std::max(1, rightImage->width());
    const int32_t vh = std::max(1, rightImage->height());
    const int32_t z = ZoomPercent;
    if (z == 0) {
        ScrollBar1->setValue(0);
        ScrollBar1->setPageStep(0);
        ScrollBar1->setMaximum(w);
        ScrollBar2->setPageStep(0);
        ScrollBar2->setValue(0);
        ScrollBar2->setMaximum(h);
        ScrollBar1->hide();
        ScrollBar2->hide();
    }
    const TRenderGeometry g = ComputeRenderGeometry(w, h, vw, vh, z, ScrollBar1->value(), ScrollBar2->value());
    if (z == 0) {
        FitPercent = g.FitPercent;
    } else {
        // The clamped positions take effect for the next render.
        for (QScrollBar* bar : {ScrollBar1, ScrollBar2})
            if (bar->value() > bar->maximum() - bar->pageStep()) bar->setValue(bar->maximum() - bar->pageStep());
    }
    // Only the visible part is stretched, once, straight into the bitmap the view paints 1:1.
    auto n = std::make_shared<TBitmap>();
    n->SetPixelFormat(TPixelFormat::pf24bit);
    n->SetSize(g.DestWidth, g.DestHeight);
    StretchBlt(*n, TRect{0, 0, g.DestWidth, g.DestHeight}, src, g.Source, HALFTONE);

    if (FrameWanted(UseFrame, n->Width(), n->Height(), RenderReason, w, h, vw, vh)) {
        if (!UseCurFrame) PickThemeFrame();
        if (!ActiveFrameName.empty()) ApplyThemeFrame(ActiveFrameName, *n);
        else if (FileExists(FallbackFramePath())) ApplyThemeFrame(FallbackFramePath(), *n);
    }
    std::shared_ptr<TBitmap> shown = n;
    if (g.DestWidth > n->Width() || g.DestHeight > n->Height()) {
        // Only a frame changes the size: the framed picture is fitted into the view by its own aspect.
        const TRenderGeometry f = ComputeRenderGeometry(n->Width(), n->Height(), vw, vh, 0, 0, 0);
        int32_t fw = vw;
        int32_t fh = vh;
        if (static_cast<double>(vw) / vh > static_cast<double>(n->Width()) / n->Height()) fw = f.DestWidth;
        else fh = f.DestHeight;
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

void TVisomaMainForm::UpdateScrollBars(int32_t zoom) {
    ZoomPercent = zoom;
    ScrollBar1->setValue(0);
    ScrollBar2->setValue(0);
    if (zoom == 0) {
        ScrollBar1->hide();
        ScrollBar2->hide();
    }
}

void TVisomaMainForm::SetViewCursor(int32_t cursor) {
    const auto it = Cursors.find(cursor);
    rightImage->setCursor(it != Cursors.end() ? it->second : QCursor(Qt::PointingHandCursor));
}

void TVisomaMainForm::SyncFrameMenu() { N13->setChecked(UseFrame == 1); }

void TVisomaMainForm::RefreshToolbarImages() {}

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

}  // namespace zv
