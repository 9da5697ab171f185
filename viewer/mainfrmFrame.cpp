// The main window's theme frame: composed on a worker around the picture as it is shown, or ahead
// by the viewer worker for the next picture, and held back after a step until it is painted.

#include "imageio/pxformatreg.h"
#include "viewer/mainfrm.h"
#include "viewer/launchDecode.h"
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

// The frame the viewer worker composed ahead around a best fit, with the EXIF its labels showed.
struct TFramedFit {
    TCachedBitmap Framed;
    TMyExifInfo Exif;
};

namespace {

std::function<void(const TBitmap&)>& frameComposeHook() {
    static std::function<void(const TBitmap&)> hook;
    return hook;
}

// The framed picture shown in a vw by vh view: a frame makes the picture larger, so when it is
// now smaller than the unframed render in either direction (the framed picture was fitted into
// the view), it is fitted into the view again by its own aspect.
void fitFramed(TBitmap& framed, int32_t destW, int32_t destH, int32_t vw, int32_t vh) {
    const int32_t nw = std::max(framed.Width(), 1);
    const int32_t nh = std::max(framed.Height(), 1);
    if (destW <= nw && destH <= nh) return;
    int32_t fw = vw;
    int32_t fh = vh;
    if (static_cast<double>(vw) / vh > static_cast<double>(nw) / nh)
        fw = static_cast<int32_t>(static_cast<int64_t>(nw) * vh / nh);
    else
        fh = static_cast<int32_t>(static_cast<int64_t>(nh) * vw / nw);
    TBitmap fitted;
    fitted.SetPixelFormat(TPixelFormat::pf24bit);
    fitted.SetSize(std::max(fw, 1), std::max(fh, 1));
    StretchBlt(fitted, TRect{0, 0, fitted.Width(), fitted.Height()}, framed, TRect{0, 0, nw, nh}, HALFTONE);
    framed.SwapContent(fitted);
}

}  // namespace

namespace {

// On the viewer worker: the theme frame around a best fit, as startFrame composes it; nullptr when
// the frame did not compose cleanly, so that the window composes it and reports what went wrong.
std::shared_ptr<const TFramedFit> composeFramedFit(const TBitmap& fitted, const std::string& fileName,
                                                   const std::string& frameName, int32_t vw, int32_t vh) {
    TFrameMessageCollector messages;
    auto out = std::make_shared<TFramedFit>();
    ReadExifInfo(fileName, out->Exif);
    auto framed = std::make_unique<TBitmap>();
    if (!ComposeThemeFrame(frameName, fitted, *framed, vw, vh, out->Exif, kDefaultDecodeLimits, false) ||
        !messages.Take().empty())
        return nullptr;
    fitFramed(*framed, fitted.Width(), fitted.Height(), vw, vh);
    out->Framed = std::move(framed);
    return out;
}

}  // namespace

void TVisomaMainForm::planFrameAhead() {
    TImagePreviewThread* worker = Viewer().PreviewThread.get();
    if (!worker) return;
    std::string next;
    if (FrameState().UseFrame == 1) {
        next = PeekThemeFrame();
        if (next.empty() && FileExists(FallbackFramePath())) next = FallbackFramePath();
    }
    if (worker->Fits.SetFrame(next, &composeFramedFit)) worker->Wake();
}

// What a frame's composition hands back beside the framed picture; written on the worker before
// its hand-over is queued, read on the GUI thread after.
struct TVisomaMainForm::TFrameOutcome {
    bool Composed = true;
    std::vector<std::string> Messages;
    TMyExifInfo Exif;
};

void SetFrameComposeHookForTesting(std::function<void(const TBitmap& source)> hook) {
    frameComposeHook() = std::move(hook);
}

void TVisomaMainForm::startFrame(const std::string& frameName, std::shared_ptr<const TBitmap> rendered, int32_t vw,
                                 int32_t vh) {
    // The frame is drawn around the picture at the size it is shown, as the frame's scale follows
    // the shown picture. The render already holds the whole picture reduced by area into that size
    // (the reduced decode of a big JPEG is at least the screen's size), so no full-size decode is
    // waited for; a zoomed part is framed as it is shown.
    // The settings window's preview box, while it is open, stands for the view.
    const TFrameState& fs = FrameState();
    const bool preview = fs.FramePreviewWidth != 0 && fs.FramePreviewHeight != 0;
    const int32_t boxW = preview ? fs.FramePreviewWidth : vw;
    const int32_t boxH = preview ? fs.FramePreviewHeight : vh;
    const std::string photo = FileName;
    const bool skip = ThemeFrameFailed(frameName, photo);
    auto outcome = std::make_shared<TFrameOutcome>();
    const std::function<void(const TBitmap&)> hook = frameComposeHook();
    TPictureWork::TWork work = [=]() -> std::unique_ptr<TBitmap> {
        if (hook) hook(*rendered);
        TFrameMessageCollector messages;
        ReadExifInfo(photo, outcome->Exif);
        auto framed = std::make_unique<TBitmap>();
        outcome->Composed =
            ComposeThemeFrame(frameName, *rendered, *framed, boxW, boxH, outcome->Exif, kDefaultDecodeLimits, skip);
        outcome->Messages = messages.Take();
        fitFramed(*framed, rendered->Width(), rendered->Height(), vw, vh);
        return framed;
    };
    if (!frameWork_) frameWork_ = std::make_unique<TPictureWork>();
    QPointer<TVisomaMainForm> self(this);
    frameWork_->Run(std::move(work), [self, photo, frameName, skip, outcome](std::unique_ptr<TBitmap> framed) {
        if (self) self->frameArrived(std::move(framed), photo, frameName, skip, *outcome);
    });
}

void TVisomaMainForm::frameArrived(std::unique_ptr<TBitmap> framed, const std::string& photo,
                                   const std::string& frameName, bool skipped, TFrameOutcome& outcome) {
    // Another render or picture cancels the composition; the name is checked all the same, so a
    // frame never lands on another picture.
    if (photo != FileName) return;
    const bool held = static_cast<bool>(heldUnframed_);
    if (!usableBitmap(framed.get())) {
        if (held) showHeldUnframed();
        return;
    }
    if (!skipped) NoteThemeFrameOutcome(frameName, photo, outcome.Composed);
    FrameExifInfo = outcome.Exif;
    SetShownBitmap(std::shared_ptr<const TBitmap>(std::move(framed)));
    if (held) {
        LoadLabel->hide();
        rightImage->show();
    }
    // A broken frame is reported once the picture shows without it.
    for (const std::string& text : outcome.Messages) ShowFrameMessage(text);
}

bool TVisomaMainForm::showFramedAhead(int32_t vw, int32_t vh, const std::string& frameName) {
    TImagePreviewThread* worker = Viewer().PreviewThread.get();
    if (!worker || !Viewer().CurrentBitmap.IsShared() || ThemeFrameFailed(frameName, FileName)) return false;
    const std::shared_ptr<const TFramedFit> framed =
        worker->Fits.Framed(Viewer().CurrentBitmap.get(), vw, vh, frameName);
    if (!framed) return false;
    NoteThemeFrameOutcome(frameName, FileName, true);
    FrameExifInfo = framed->Exif;
    SetShownBitmap(framed->Framed);
    LaunchMark("framed-ahead");
    return true;
}

void TVisomaMainForm::holdForFrame(TFit fit) {
    heldUnframed_ = std::move(fit);
    // Nothing painted to keep: the loading text stays over the hidden view.
    if (!keptPainted_ || !painted_) {
        LoadLabel->setText(QString::fromStdString(LoadingText));
        LoadLabel->show();
        rightImage->hide();
    }
    const uint64_t hold = ++holdSerial_;
    QTimer::singleShot(kFrameWaitMs, this, [this, hold] {
        if (hold == holdSerial_ && heldUnframed_) showHeldUnframed();
    });
}

void TVisomaMainForm::showHeldUnframed() {
    TFit fit = std::exchange(heldUnframed_, TFit{});
    // The frame still being composed lands when it is done.
    std::unique_ptr<TPictureWork> work = std::move(frameWork_);
    SetShownBitmap(fit.Fitted, fit.Paint);
    frameWork_ = std::move(work);
    LoadLabel->hide();
    rightImage->show();
}

}  // namespace zv
