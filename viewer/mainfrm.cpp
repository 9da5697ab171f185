#include "viewer/mainfrm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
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
    // A GIF is animated by the GIF holder and never rendered here; the decode pipeline that tells
    // it apart by content routes it there before a GIF ever reaches CurrentBitmap.
    ZoomImagelz();
}

void TVisomaMainForm::ZoomImagelz() {
    const TBitmap& src = *CurrentBitmap;
    const int32_t w = src.Width();
    const int32_t h = src.Height();
    const int32_t vw = std::max(1, rightImage->width());
    const int32_t vh = std::max(1, rightImage->height());
    const int32_t z = ZoomPercent;
    TRect source{0, 0, w, h};
    int32_t dw = 0;
    int32_t dh = 0;
    if (z == 0) {
        ScrollBar1->setValue(0);
        ScrollBar1->setPageStep(0);
        ScrollBar1->setMaximum(w);
        ScrollBar2->setPageStep(0);
        ScrollBar2->setValue(0);
        ScrollBar2->setMaximum(h);
        ScrollBar1->hide();
        ScrollBar2->hide();
        if (w < vw && h < vh) {
            dw = w;
            dh = h;
            FitPercent = 100;
        } else if (static_cast<double>(vw) / vh > static_cast<double>(w) / h) {
            dh = vh;
            dw = static_cast<int32_t>(static_cast<int64_t>(w) * vh / h);
            FitPercent = static_cast<int32_t>(static_cast<int64_t>(vh) * 100 / h);
        } else {
            dw = vw;
            dh = static_cast<int32_t>(static_cast<int64_t>(h) * vw / w);
            FitPercent = static_cast<int32_t>(static_cast<int64_t>(vw) * 100 / w);
        }
    } else {
        const int64_t zw = static_cast<int64_t>(z) * w / 100;
        const int64_t zh = static_cast<int64_t>(z) * h / 100;
        if (zw < vw) {
            dw = static_cast<int32_t>(zw);
        } else {
            dw = vw;
            source.Left = static_cast<int32_t>(static_cast<int64_t>(ScrollBar1->value()) * 100 / z);
            source.Right = source.Left + static_cast<int32_t>(static_cast<int64_t>(vw) * 100 / z);
        }
        if (zh < vh) {
            dh = static_cast<int32_t>(zh);
        } else {
            dh = vh;
            source.Top = static_cast<int32_t>(static_cast<int64_t>(ScrollBar2->value()) * 100 / z);
            source.Bottom = source.Top + static_cast<int32_t>(static_cast<int64_t>(vh) * 100 / z);
        }
        for (QScrollBar* bar : {ScrollBar1, ScrollBar2})
            if (bar->value() > bar->maximum() - bar->pageStep()) bar->setValue(bar->maximum() - bar->pageStep());
    }
    dw = std::max(dw, 1);
    dh = std::max(dh, 1);
    TBitmap n;
    n.SetPixelFormat(TPixelFormat::pf24bit);
    n.SetSize(dw, dh);
    StretchBlt(n, TRect{0, 0, dw, dh}, src, source, HALFTONE);

    if (UseFrame == 1 && n.Width() >= 100 && n.Height() >= 100 &&
        (RenderReason == 0 || (RenderReason == 3 && w <= vw && h <= vh))) {
        if (!UseCurFrame) PickThemeFrame();
        if (!ActiveFrameName.empty()) ApplyThemeFrame(ActiveFrameName, n);
        else if (FileExists("./Frame/Cartoon/bookroom.jpg")) ApplyThemeFrame("./Frame/Cartoon/bookroom.jpg", n);
    }
    const TBitmap* shown = &n;
    TBitmap fitted;
    if (dw > n.Width() || dh > n.Height()) {
        int32_t fw = vw;
        int32_t fh = vh;
        if (static_cast<double>(vw) / vh > static_cast<double>(n.Width()) / n.Height())
            fw = static_cast<int32_t>(static_cast<int64_t>(n.Width()) * vh / n.Height());
        else
            fh = static_cast<int32_t>(static_cast<int64_t>(n.Height()) * vw / n.Width());
        fitted.SetPixelFormat(TPixelFormat::pf24bit);
        fitted.SetSize(std::max(fw, 1), std::max(fh, 1));
        StretchBlt(fitted, TRect{0, 0, fitted.Width(), fitted.Height()}, n, TRect{0, 0, n.Width(), n.Height()},
                   HALFTONE);
        shown = &fitted;
    }
    const QImage image(shown->Bits(), shown->Width(), shown->Height(), shown->RowBytes(), QImage::Format_BGR888);
    rightImage->setPixmap(QPixmap::fromImage(image.copy()));
    if (FrameResult != 0) FrameResult = 0;
    RefreshToolbarImages();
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
    if (shown_) return;
    shown_ = true;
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
