// The main window: opening a picture, rendering it with its frame, the GIF view, and the zoom,
// pan and view rotation.

#include "imageio/pxformatreg.h"
#include "viewer/mainfrm.h"
#include "viewer/launchDecode.h"
#include "platform/qt/directpaint.h"
#include "platform/qt/qtguard.h"
#include "viewer/mainfrmLocal.h"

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
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QGuiApplication>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <utility>
#include <QUrl>
#include <QVBoxLayout>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "association/UnitFileRelated.h"
#include "association/filetyperegfrm.h"
#include "decor/frameSetForm.h"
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
#include "decor/labelText.h"
#include "platform/classes/sysutils.h"
#include "platform/graphics/stretch.h"
#include "platform/qt/cursors.h"
#include "platform/system/cmdline.h"
#include "platform/system/paths.h"
#include "slideshow/slide.h"
#include "viewer/cannotView.h"
#include "platform/system/threads.h"
#include "viewer/SaveRoutines.h"
#include "viewer/globalUnit.h"

namespace zv {

// ---------------------------------------------------------------- opening and rendering

void TVisomaMainForm::OpenFile(const std::string& name) {
    // A folder (from the command line, a drop or a second start) opens its first picture.
    if (!name.empty() && DirectoryExists(name)) {
        openFolder(IncludeTrailingPathDelimiter(name));
        return;
    }
    // A missing file says so and changes nothing else: another picture of its folder in its place
    // would look as if the file had been found. An empty name (a hand-over without a path) is no
    // file at all: it leaves the picture as an unsupported name does.
    if (!name.empty() && !FileExists(name)) {
        LoadLabel->setText(QString::fromStdString(CannotViewMissingText + "\n" + name));
        LoadLabel->show();
        rightImage->hide();
        return;
    }
    if (!IsSupportedImageExt(name)) {
        LoadLabel->setText(QString::fromStdString(CannotViewFormatText + "\n"));
        LoadLabel->show();
        rightImage->hide();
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

void TVisomaMainForm::openFolder(const std::string& folder) {
    LoadLabel->setText(QString::fromStdString(LoadingText));
    LoadLabel->show();
    PrepareNewImage();
    // The folder's list is built as for a file in it; its first entry is the picture to show.
    TViewerServices& services = ViewerServices();
    if (!ListInitialised)
        ListInitialised = services.InitFileList(folder);
    else
        services.ChangeFolder(folder);
    const std::string first =
        Viewer().FileList && Viewer().FileList->Folder == folder ? Viewer().FileList->FileName(0) : std::string();
    if (first.empty()) {
        SetCurrentFileName(std::string());
        LoadLabel->setText(QString::fromStdString(CannotViewEmptyFolderText + "\n" + folder));
        LoadLabel->show();
        rightImage->hide();
        return;
    }
    SetCurrentFileName(first);
    services.DisplayCurrentFile(first);
}

void TVisomaMainForm::PrepareNewImage(TNextView next) {
    // Commands waiting for the full-size picture of the picture being left are dropped with it.
    dropWaitingCommands();
    FrameState().RenderReason = TRenderReason::NewPictureOrFit;
    if (RotationQuarterTurns % 4 != 0) {
        if (!FileName.empty() && usableBitmap(Viewer().CurrentBitmap.get()))
            ViewerServices().SaveRotatedImageInBackground(FileName);
        RotationQuarterTurns = 0;
    }
    setMode(TViewMode::BestFit);
    // Each change of what is visible makes Qt ask the window server where the pointer is (for the
    // enter and leave events), a round trip that a step onto a picture decoded ahead need not
    // wait for: the view shows that picture next.
    if (next == TNextView::Cleared) {
        rightImage->hide();
        LoadLabel->show();
    }
    // The previous picture is let go, and an animation that played in the view is stopped; a
    // step onto a GIF keeps the picture painted last on view until the GIF's first frame.
    const bool keep =
        next == TNextView::KeptUntilAnimation || (next == TNextView::ShownAtOnce && FrameState().UseFrame == 1);
    std::shared_ptr<const TBitmap> kept = keep ? painted_ : nullptr;
    framedFirst_ = false;
    SetShownBitmap(nullptr);
    if (kept) {
        painted_ = std::move(kept);
        keptPainted_ = true;
    }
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
    if (!usableBitmap(Viewer().CurrentBitmap.get()) || FileName.empty()) return;
    // A GIF is shown and animated by the GIF road and never rendered here.
    if (FormatOfExt(contentType()) == ioGIF) return;
    if (windowShown_ && !exposedOnce_) {
        fitWhenExposed_ = true;
        return;
    }
    ZoomImagelz();
}

bool FrameWanted(int32_t useFrame, int32_t renderedWidth, int32_t renderedHeight, TRenderReason renderReason, int32_t w,
                 int32_t h, int32_t vw, int32_t vh) {
    if (useFrame != 1 || renderedWidth < 100 || renderedHeight < 100) return false;
    return renderReason == TRenderReason::NewPictureOrFit ||
           (renderReason == TRenderReason::ActualSize && w <= vw && h <= vh);
}

std::string FallbackFramePath() {
    return AppPath + "Frame/Cartoon/bookroom.jpg";
}

void TVisomaMainForm::ZoomImagelz() {
    const TBitmap& src = *Viewer().CurrentBitmap;
    const int32_t w = src.Width();
    const int32_t h = src.Height();
    const int32_t z = Viewer().ZoomPercent;
    if (z == 0) {
        setBar(ScrollBar1, w, 0, 0);
        setBar(ScrollBar2, h, 0, 0);
        hideScrollBars();
    }
    // Read after the bars are settled: a bar that went gives its room back to the view.
    const int32_t vw = std::max(1, rightImage->width());
    const int32_t vh = std::max(1, rightImage->height());
    // The bars keep their positions within maximum - page size, so the offsets are in range.
    const TRenderGeometry g = ComputeRenderGeometry(w, h, vw, vh, z, ScrollPos(ScrollBar1), ScrollPos(ScrollBar2));
    if (z == 0) FitPercent = g.FitPercent;
    // Only the visible part is stretched, once, straight into the bitmap the view paints 1:1; at
    // best fit the viewer worker may have made that bitmap ahead already.
    const TFit fit = z == 0 ? bestFit(g, vw, vh) : TFit{RenderViewPart(src, g), nullptr};
    const std::shared_ptr<const TBitmap>& n = fit.Fitted;
    LaunchMark("fitted");

    std::string frameName;
    if (FrameWanted(FrameState().UseFrame, n->Width(), n->Height(), FrameState().RenderReason, w, h, vw, vh)) {
        if (!FrameState().UseCurFrame) PickThemeFrame();
        frameName = FrameState().ActiveFrameName;
        if (frameName.empty() && FileExists(FallbackFramePath())) frameName = FallbackFramePath();
    }
    if (frameName.empty()) {
        SetShownBitmap(n, fit.Paint);
    } else if (z != 0 || !showFramedAhead(vw, vh, frameName)) {
        // The unframed picture shows at once, and stays until its frame is ready; after a step the
        // picture left stays instead.
        if (framedFirst_ && FrameState().RenderReason == TRenderReason::NewPictureOrFit)
            holdForFrame(fit);
        else
            SetShownBitmap(n, fit.Paint);
        startFrame(frameName, n, vw, vh);
    }
    framedFirst_ = false;
    planFrameAhead();
    if (Viewer().FrameResult != 0) Viewer().FrameResult = 0;
    RefreshToolbarImages();
}

TFit TVisomaMainForm::bestFit(const TRenderGeometry& g, int32_t vw, int32_t vh) {
    TImagePreviewThread* worker = Viewer().PreviewThread.get();
    // A picture of the window's own (turned, or decoded for it alone) may still change in place:
    // only a shared one, which never changes, has its fit kept.
    const bool shared = Viewer().CurrentBitmap.IsShared();
    if (worker) {
        // The pictures ahead are fitted into this view from now on.
        if (worker->Fits.SetView(vw, vh)) worker->Wake();
    }
    // The first picture may have been fitted already, on the launch decode's thread, to the view
    // the window was expected to get; it is kept, as the window's own fit is, for a step back.
    if (TViewFitted early = TakeLaunchFit(*Viewer().CurrentBitmap, vw, vh); early.Fitted) {
        if (worker && shared) worker->Fits.Put(Viewer().CurrentBitmap.Shared(), vw, vh, TFit{early.Fitted, nullptr});
        return TFit{early.Fitted, nullptr};
    }
    if (worker && shared)
        if (TFit ahead = worker->Fits.Take(Viewer().CurrentBitmap.get(), vw, vh)) return ahead;
    // Rendered here, the fit is painted as it is: its copy for the screen would cost the GUI
    // thread more than the paint's conversion.
    TFit fit{RenderViewPart(*Viewer().CurrentBitmap, g), nullptr};
    if (worker && shared) worker->Fits.Put(Viewer().CurrentBitmap.Shared(), vw, vh, fit);
    return fit;
}

void TVisomaMainForm::SetShownBitmap(std::shared_ptr<const TBitmap> bitmap, std::shared_ptr<const TBitmap> paint) {
    // Whatever shows now, a frame still being composed was for the picture shown before.
    if (frameWork_) frameWork_->Cancel();
    if (showingGif_) retireGifCanvas(true);
    dropRetiredGifs();
    showingGif_ = false;
    keptPainted_ = false;
    heldUnframed_ = TFit{};
    ++holdSerial_;
    // No picture at all (another one is opened): nothing of the one before may show again.
    if (!bitmap) painted_.reset();
    // A paint copy stands for the bitmap only when it has the bitmap's size and 32 bits a pixel.
    if (!bitmap || !paint || paint->PixelFormat() != TPixelFormat::pf32bit || paint->Width() != bitmap->Width() ||
        paint->Height() != bitmap->Height())
        paint.reset();
    shown_ = std::move(bitmap);
    shownPaint_ = std::move(paint);
    rightImage->update();
}

void TVisomaMainForm::retireGifCanvas(bool leaving) {
    // The painter is told to stop and not waited for: it may still compose a frame from the
    // picture and hand it over, so what it uses stays until it has ended.
    TGIFPicture* gif = Viewer().GifImage.get();
    if (gif)
        if (TGIFPainter* p = gif->ScreenPainter()) p->Stop();
    TRetiredGif retired;
    retired.canvas = std::move(gifCanvas_);
    if (leaving && gif && gif->PainterCount() > 0) {
        // A picture freed while its painter is at work waits for that painter (the next GIF
        // replaces it): the one left is put aside instead, and an empty holder stands in for it
        // until the next picture comes.
        auto standIn = std::make_unique<TGIFPicture>();
        standIn->PainterClock = gif->PainterClock;
        gif->OnChange = nullptr;
        retired.picture = std::move(Viewer().GifImage);
        Viewer().GifImage = std::move(standIn);
    }
    if (retired.canvas || retired.picture) retiredGifs_.push_back(std::move(retired));
    gifFrame_.reset();
    gifHandOver_ = std::make_shared<TGIFFrameHandOver>();
}

void TVisomaMainForm::dropRetiredGifs() {
    const TGIFPicture* current = Viewer().GifImage.get();
    const TGIFPainter* onView = current ? current->ScreenPainter() : nullptr;
    std::erase_if(retiredGifs_, [onView](const TRetiredGif& r) {
        if (r.picture) return r.picture->PainterCount() == 0;
        return !onView || !r.canvas || &onView->Canvas() != &r.canvas->Canvas();
    });
    // A painter ends in its own time, after its last hand-over: what it used goes soon after,
    // whether the view paints again or not.
    if (!retiredGifs_.empty() && !retiredGifCheck_) {
        retiredGifCheck_ = true;
        QTimer::singleShot(50, this, [this] {
            retiredGifCheck_ = false;
            dropRetiredGifs();
        });
    }
}

const TBitmap* TVisomaMainForm::keptUntilFirstFrame() const {
    // Stepping from a picture to an animation, the picture stays on view until the animation's
    // painter has handed over its first frame, instead of the empty canvas showing meanwhile.
    return painted_ ? painted_.get() : gifCanvas_.get();
}

void TVisomaMainForm::paintRightImage(const QPaintEvent& event) {
    // A step left the viewer worker asleep until its picture is on screen: it is woken once this
    // paint has been flushed to the screen, in a later turn of the event loop.
    if (ViewerWakeHeld()) QTimer::singleShot(0, this, [] { ViewerPainted(); });
    QPainter painter(rightImage);
    const TBitmap* b = shown_.get();
    if (showingGif_ && Viewer().GifImage && !Viewer().GifImage->Empty()) {
        // An animated GIF's painter draws its frames at the view's size, shrunk to fit the view
        // when the picture is larger, and hands them over; a still one is drawn on the canvas here.
        int32_t cw = Viewer().GifImage->Width();
        int32_t ch = Viewer().GifImage->Height();
        if (cw > rightImage->width() || ch > rightImage->height())
            FitSize(Viewer().GifImage->Width(), Viewer().GifImage->Height(), rightImage->width(), rightImage->height(),
                    cw, ch);
        cw = std::max(cw, 1);
        ch = std::max(ch, 1);
        if (!gifCanvas_ || gifCanvas_->Width() != cw || gifCanvas_->Height() != ch) {
            // A painter of the old size may still be at work; a new one draws every frame again at
            // the new size and hands them over to a hand-over of its own.
            retireGifCanvas(false);
            gifPainterStarted_ = false;
            gifCanvas_ = std::make_unique<TBitmap>();
            gifCanvas_->SetPixelFormat(TPixelFormat::pf24bit);
            gifCanvas_->SetSize(cw, ch);
            // Transparent pixels show white, as a PNG's alpha is laid over white.
            gifCanvas_->Canvas().Brush.Color = clWhite;
            gifCanvas_->Canvas().FillRect(TRect{0, 0, cw, ch});
            Viewer().GifImage->OffThreadHandOver = gifHandOver_;
        }
        // An animation's painter is started once for the canvas and then plays by itself; when a
        // limited number of passes has ended, its last frame stays.
        const bool animated = Viewer().GifImage->Animate() && Viewer().GifImage->Images().GetCount() > 1;
        if (!animated || !gifPainterStarted_) Viewer().GifImage->Draw(gifCanvas_->Canvas(), TRect{0, 0, cw, ch});
        gifPainterStarted_ = animated;
        b = gifCanvas_.get();
        if (animated) {
            // Never waits for the painter: a frame in the middle of its hand-over shows at the
            // next paint, which the painter's notice of that frame asks for.
            gifHandOver_->TryTake(gifFrame_);
            b = gifFrame_ ? gifFrame_.get() : keptUntilFirstFrame();
        }
    }
    dropRetiredGifs();
    if (!b && keptPainted_) b = painted_.get();
    // The view paints every pixel of its own (nothing is painted under it): the window's colour
    // around the picture, and all over when there is none.
    const QRegion dirty = event.region();
    if (!b || b->Empty()) {
        for (const QRect& r : dirty) painter.fillRect(r, kFormColor);
        return;
    }
    if (b == shown_.get())
        painted_ = shown_;
    else if (b == gifFrame_.get())
        painted_ = gifFrame_;
    // Our rows are wrapped as they are: no copy, no scaling, the picture in the middle of the view.
    // A fit made ahead comes with a copy in the screen's layout, which is painted without a
    // conversion.
    const bool copy = b == shown_.get() && shownPaint_;
    const TBitmap* rows = copy ? shownPaint_.get() : b;
    const QImage image(rows->Bits(), rows->Width(), rows->Height(), rows->RowBytes(),
                       copy ? QImage::Format_RGB32 : QImage::Format_BGR888);
    const int x = (rightImage->width() - b->Width()) / 2;
    const int y = (rightImage->height() - b->Height()) / 2;
    for (const QRect& r : dirty.subtracted(QRegion(x, y, b->Width(), b->Height()))) painter.fillRect(r, kFormColor);
    if (copy || !PaintBgrRowsDirect(painter, rows->Bits(), rows->Width(), rows->Height(), rows->RowBytes(),
                                    QPoint(x, y), dirty))
        painter.drawImage(QPoint(x, y), image);
    // The copy served the step's paint; a later one (an exposure) converts the bitmap itself, and
    // the copy's memory goes now.
    if (copy) shownPaint_.reset();
    LaunchMark("painted");
}

bool TVisomaMainForm::eventFilter(QObject* watched, QEvent* event) {
    // The window's first exposure comes before its first paint, at the size it shows at.
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        try {
            windowExposed();
        } catch (...) {
            WarnCurrentException("TVisomaMainForm::eventFilter");
        }
        return false;
    }
    if (watched == rightImage && event->type() == QEvent::Paint) {
        try {
            paintRightImage(*static_cast<QPaintEvent*>(event));
        } catch (...) {
            WarnCurrentException("TVisomaMainForm::eventFilter");
            // A paint that fails shows nothing for this frame; the exception must not reach Qt.
        }
        if (!viewPaintedOnce_) {
            viewPaintedOnce_ = true;
            if (afterFirstPaint_) QTimer::singleShot(0, this, std::exchange(afterFirstPaint_, nullptr));
        }
        return true;
    }
    if (watched == rightImage && mouseFilter(event)) return true;
    if (TToolButton* b = buttonOf(watched)) {
        try {
            return toolbarFilter(*b, event);
        } catch (...) {
            WarnCurrentException("TVisomaMainForm::eventFilter");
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

// The main view as the GIF road sees it.
class TVisomaMainForm::TFormGifView : public TGifView {
public:
    explicit TFormGifView(TVisomaMainForm& form) : form_(form) {}
    bool SlideshowOpen() override { return SlideForm != nullptr; }
    void ViewSize(int32_t& width, int32_t& height) override {
        width = form_.rightImage->width();
        height = form_.rightImage->height();
    }
    void ShowBitmap(std::shared_ptr<const TBitmap> bitmap) override { form_.SetShownBitmap(std::move(bitmap)); }
    void ShowGifImage() override {
        // GifImage was just replaced: the one before was put aside when the view left it, or its
        // painters ended with it.
        form_.shown_.reset();
        form_.shownPaint_.reset();
        if (form_.frameWork_) form_.frameWork_->Cancel();
        form_.retireGifCanvas(false);
        form_.dropRetiredGifs();
        form_.showingGif_ = true;
        form_.keptPainted_ = false;
        if (TGIFPicture* gif = Viewer().GifImage.get()) {
            // The painter draws the frames at the view's size on its own thread, hands them over to
            // the view, and keeps them for the passes after the first.
            gif->SetPaintOptions(TGIFPaintOptions(gif->PaintOptions() | poPaintOnCanvas));
            QPointer<QLabel> view(form_.rightImage);
            Viewer().GifImage->OnChange = [view](const void*) {
                if (view) view->update();
            };
        }
        form_.rightImage->update();
    }

private:
    TVisomaMainForm& form_;
};

void TVisomaMainForm::installGifView() {
    SetGifView(std::make_shared<TFormGifView>(*this));
}

void TVisomaMainForm::IOProgress(void*, int32_t) {}
void TVisomaMainForm::ShowProgress(int32_t, const std::string&) {}
void TVisomaMainForm::ShowStatusText(const std::string&) {}

// ---------------------------------------------------------------- zoom, pan and view rotation

std::string TVisomaMainForm::contentType() {
    // The type is read from the file once per listed index (or once per name outside the list),
    // not on every render.
    if (Viewer().FileList && Viewer().FileList->GetCurrentName() == FileName)
        return Viewer().FileList->ImageType(Viewer().FileList->GetCurrentIndex());
    if (typeOfName_ != FileName) {
        try {
            typeName_ = GetImageType(FileName);
        } catch (...) {
            WarnCurrentException("TVisomaMainForm::contentType");
            typeName_.clear();
        }
        typeOfName_ = FileName;
    }
    return typeName_;
}

bool TVisomaMainForm::usablePicture() const {
    return usableBitmap(Viewer().CurrentBitmap.get()) && !FileName.empty();
}

bool TVisomaMainForm::whenFullSize(std::function<void()> command, bool needsFull) {
    if (waiting_.empty()) {
        // A JPEG decoded at a reduced DCT scale, or a metafile drawn at the screen's size, is
        // decoded again at full size before it is zoomed, turned or copied.
        if (!needsFull || !usablePicture() || Viewer().FullSizeLoaded || !ReloadsAtFullSize(FormatOfExt(contentType())))
            return false;
        if (!reload_) reload_ = std::make_unique<TFullSizeReload>();
        const std::string name = FileName;
        const uint64_t serial = ++reloadSerial_;
        QPointer<TVisomaMainForm> self(this);
        reload_->Start(name, [self, name, serial](std::unique_ptr<TBitmap> picture) {
            if (self) self->fullSizeArrived(std::move(picture), name, serial);
        });
        // The reduced picture stays on view under the loading text until the whole one is here.
        LoadLabel->setText(QString::fromStdString(LoadingText));
        LoadLabel->show();
        LoadLabel->raise();
    }
    waiting_.push_back(std::move(command));
    return true;
}

void TVisomaMainForm::fullSizeArrived(std::unique_ptr<TBitmap> picture, const std::string& fileName, uint64_t serial) {
    const bool copyWanted = copySerial_ == serial;
    if (copyWanted) copySerial_ = 0;
    if (serial != reloadSerial_ || fileName != FileName) {
        // The user has moved on; a copy asked for on the picture left still reaches the clipboard.
        if (copyWanted) copyArrived(std::move(picture), fileName);
        return;
    }
    std::vector<std::function<void()>> commands;
    commands.swap(waiting_);
    LoadLabel->hide();
    LoadLabel->setText(QString());
    // A failed reload ends the waiting commands without a render; the reduced picture stays.
    if (!usableBitmap(picture.get()) || !usableBitmap(Viewer().CurrentBitmap.get())) {
        if (copyWanted) copyArrived(nullptr, fileName);
        return;
    }
    const int32_t oldW = Viewer().CurrentBitmap->Width();
    Viewer().CurrentBitmap = std::move(picture);
    Viewer().FullSizeLoaded = true;
    // FitPercent follows the new width, as the first zoom step from best fit starts there.
    FitPercent = static_cast<int32_t>(static_cast<int64_t>(FitPercent) * oldW / Viewer().CurrentBitmap->Width());
    // In the order they were given; a command may queue nothing more, the picture is whole now.
    for (std::function<void()>& c : commands) {
        try {
            c();
        } catch (...) {
            WarnCurrentException("TVisomaMainForm::fullSizeArrived", fileName);
        }
    }
}

void TVisomaMainForm::dropWaitingCommands(TWaitingCopy copy) {
    if (reload_ && copySerial_ != 0 && copySerial_ == reloadSerial_ && copy == TWaitingCopy::Keep) {
        // The decode a copy waits for goes on by itself, and a later full-size decode of another
        // picture gets a worker of its own. Its hand-over no longer matches reloadSerial_.
        retiredReloads_.erase(std::remove_if(retiredReloads_.begin(), retiredReloads_.end(),
                                             [](const std::unique_ptr<TFullSizeReload>& r) { return !r->Running(); }),
                              retiredReloads_.end());
        retiredReloads_.push_back(std::move(reload_));
    } else {
        if (reload_) reload_->Cancel();
        if (copy == TWaitingCopy::Drop) {
            copySerial_ = 0;
            for (const std::unique_ptr<TFullSizeReload>& r : retiredReloads_) r->Cancel();
        }
    }
    ++reloadSerial_;
    if (!waiting_.empty()) {
        waiting_.clear();
        LoadLabel->setText(QString());
        LoadLabel->hide();
    }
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

void TVisomaMainForm::hideScrollBars() {
    if (ScrollBar1->isHidden() && ScrollBar2->isHidden()) return;
    ScrollBar1->hide();
    ScrollBar2->hide();
    // The view takes the bars' room at once, so that a best fit that follows fits the whole view.
    if (QLayout* layout = Panel2->layout()) layout->activate();
}

void TVisomaMainForm::UpdateScrollBars(int32_t zoom) {
    Viewer().ZoomPercent = zoom;
    if (!Viewer().CurrentBitmap || Viewer().CurrentBitmap->Empty() || FormatOfExt(ExtractFileExt(FileName)) == ioGIF) {
        if (zoom == 0) hideScrollBars();
        return;
    }
    const int64_t w = Viewer().CurrentBitmap->Width();
    const int64_t h = Viewer().CurrentBitmap->Height();
    if (zoom == 0) {
        setBar(ScrollBar1, static_cast<int32_t>(w), 0, 0);
        setBar(ScrollBar2, static_cast<int32_t>(h), 0, 0);
        hideScrollBars();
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
    if (!usablePicture()) return;
    if (whenFullSize([this, Direction] { StepZoom(Direction); })) return;
    UpdateScrollBars(NextZoomStep(Viewer().ZoomPercent, FitPercent, Direction > 0));
}

void TVisomaMainForm::ZoomAtPoint(int32_t X, int32_t Y, int32_t Mode) {
    if (!usablePicture() || FormatOfExt(contentType()) == ioGIF) return;
    // A step waits for the full-size picture; a pan waits only behind commands that wait for it.
    if (whenFullSize([this, X, Y, Mode] { ZoomAtPoint(X, Y, Mode); }, Mode != 3)) return;
    FrameState().RenderReason = TRenderReason::ZoomOrPan;
    if (ScrollMax(ScrollBar1) == 0 || ScrollMax(ScrollBar2) == 0) return;
    const double fx = static_cast<double>(ScrollPos(ScrollBar1) + X) / ScrollMax(ScrollBar1);
    const double fy = static_cast<double>(ScrollPos(ScrollBar2) + Y) / ScrollMax(ScrollBar2);
    // Any zoom leaves best fit and actual size, so that either command brings the view back.
    if (Mode == 1 || Mode == 2) {
        const TViewMode mode = viewMode();
        setMode(mode == TViewMode::ZoomIn || mode == TViewMode::ZoomOut ? mode : TViewMode::None);
    }
    if (Mode == 1) {
        StepZoom(120);
    } else if (Mode == 2) {
        const int64_t w = Viewer().CurrentBitmap->Width();
        const int64_t h = Viewer().CurrentBitmap->Height();
        if (Viewer().ZoomPercent == 0 ? (w > 2 && h > 2)
                                      : (Viewer().ZoomPercent * w > 1600 || Viewer().ZoomPercent * h > 1600))
            StepZoom(-120);
    }
    const int64_t z = Viewer().ZoomPercent;
    const int32_t vw = rightImage->width();
    const int32_t vh = rightImage->height();
    const int32_t maxX = static_cast<int32_t>(std::min<int64_t>(Viewer().CurrentBitmap->Width() * z / 100, INT32_MAX));
    const int32_t maxY = static_cast<int32_t>(std::min<int64_t>(Viewer().CurrentBitmap->Height() * z / 100, INT32_MAX));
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

void TVisomaMainForm::setMode(TViewMode mode) {
    BestFitMode = mode == TViewMode::BestFit;
    ActualSizeMode = mode == TViewMode::ActualSize;
    ZoomInMode = mode == TViewMode::ZoomIn;
    ZoomOutMode = mode == TViewMode::ZoomOut;
}

TViewMode TVisomaMainForm::viewMode() const {
    if (ZoomInMode) return TViewMode::ZoomIn;
    if (ZoomOutMode) return TViewMode::ZoomOut;
    if (BestFitMode) return TViewMode::BestFit;
    if (ActualSizeMode) return TViewMode::ActualSize;
    return TViewMode::None;
}

void TVisomaMainForm::ZoomInLabelClick() {
    CountEvent(915);
    if (!usablePicture()) return;
    SetViewCursor(2);
    setMode(TViewMode::ZoomIn);
    ZoomAtPoint(rightImage->width() / 2, rightImage->height() / 2, 1);
}

void TVisomaMainForm::ZoomOutLabelClick() {
    CountEvent(916);
    if (!usablePicture()) return;
    const int64_t z = Viewer().ZoomPercent;
    if (z != 0 && (Viewer().CurrentBitmap->Width() * z / 100 < 10 || Viewer().CurrentBitmap->Height() * z / 100 < 10))
        return;
    SetViewCursor(3);
    setMode(TViewMode::ZoomOut);
    ZoomAtPoint(rightImage->width() / 2, rightImage->height() / 2, 2);
}

void TVisomaMainForm::BestZoomLabelClick() {
    CountEvent(919);
    bestZoom();
}

void TVisomaMainForm::bestZoom() {
    if (whenFullSize([this] { bestZoom(); }, false)) return;
    // Best fit always fits, whatever the flags say: the view may have been zoomed by other means.
    FrameState().RenderReason = TRenderReason::NewPictureOrFit;
    setMode(TViewMode::BestFit);
    ResetScrollBars();
    ShowCurrentImage();
}

void TVisomaMainForm::OriginZoomLabelClick() {
    CountEvent(920);
    originZoom();
}

void TVisomaMainForm::originZoom() {
    if (ActualSizeMode || !usablePicture()) return;
    if (whenFullSize([this] { originZoom(); })) return;
    FrameState().RenderReason = TRenderReason::ActualSize;
    setMode(TViewMode::ActualSize);
    UpdateScrollBars(100);
    ShowCurrentImage();
}

void TVisomaMainForm::RotateView(int32_t Angle) {
    if (!usablePicture()) return;
    // A GIF is drawn by its own painter, frame by frame as the file has them: a turn would show
    // nowhere, and could not be saved either, so none is made.
    if (FormatOfExt(contentType()) == ioGIF) {
        MessageDlg("GIF 图片不能旋转：\n" + FileName, TMsgDlgType::mtInformation, mbOK);
        return;
    }
    // The turned picture may be written back to its file later: it must be the full-size one.
    // The turn is counted only once the picture is here, so a reload that fails leaves no turn
    // pending for a picture that was never turned.
    if (whenFullSize([this, Angle] { RotateView(Angle); })) return;
    setMode(TViewMode::BestFit);
    Viewer().ZoomPercent = 0;
    FrameState().RenderReason = TRenderReason::Rotation;
    if (RotationQuarterTurns % 4 == 0) {
        // A turn written on a worker ends first: the new turn belongs to the file it leaves.
        WaitForRotatedWrite(FileName);
        TurnFile = FileIdentityOf(FileName);
    }
    RotationQuarterTurns += Angle == 90 ? 1 : -1;
    RotateCurrentImage(Angle == 90 ? 90 : 270);
    ResetScrollBars();
    ShowCurrentImage();
}

bool TVisomaMainForm::PendingTurnHolds() const {
    return RotationQuarterTurns % 4 != 0 && TurnFile.Exists() && FileIdentityOf(FileName) == TurnFile;
}

bool TVisomaMainForm::PendingTurnFileChanged() const {
    return RotationQuarterTurns % 4 != 0 && TurnFile.Exists() && FileIdentityOf(FileName) != TurnFile;
}

void TVisomaMainForm::ReapplyPendingTurn(const std::string& fileName) {
    if (RotationQuarterTurns % 4 == 0 || fileName != FileName) return;
    if (!PendingTurnHolds()) {
        // The box waits for the display of the new picture to end.
        if (PendingTurnFileChanged()) Queue([fileName] { ShowTurnNotWrittenFileChanged(fileName); });
        RotationQuarterTurns = 0;
        return;
    }
    const int32_t quarters = ((RotationQuarterTurns % 4) + 4) % 4;
    if (quarters == 2) {
        RotateCurrentImage(90);
        RotateCurrentImage(90);
    } else {
        RotateCurrentImage(quarters == 1 ? 90 : 270);
    }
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

}  // namespace zv
