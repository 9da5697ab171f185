/*
 * Turns the picture on show into the next one, frame by frame. Execute calls prepare to take
 * copies of the old and the new picture, then animate runs nextStep until the progress reaches its
 * end, on a TAnimateThread or in a loop on the GUI thread. Each change of progress goes through
 * SetProgress, where updateDisplay composes a frame into media_ under Lock; painting only scales
 * media_ into picRect_. The thread reports its end by a queued animationDone, and finish then
 * frees the copies, clears busy_ and calls the host. In manual mode no steps run and the host
 * moves the progress itself.
 */
#include "slideshow/TransView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QThread>
#include <chrono>

namespace zv {

namespace {

// The pixels of a 32-bit bitmap as a Qt image, without a copy (blue, green, red, fourth byte
// is the layout of QImage::Format_RGB32 on little-endian machines).
QImage asImage(const TBitmap32& b) {
    // The image borrows the bitmap's memory, so it must not outlive the bitmap or a change of its
    // size. Painting from media_ therefore holds Lock for as long as the image is in use.
    return QImage(reinterpret_cast<const uchar*>(b.Bits()), b.Width(), b.Height(), qsizetype(b.Width()) * 4,
                  QImage::Format_RGB32);
}

QRect toQRect(const TRect& r) {
    return QRect(r.Left, r.Top, r.Width(), r.Height());
}

// The top byte is dropped and the colour is opaque: 0xFF102030 gives red 16, green 32, blue 48.
QColor toQColor(TColor32 c) {
    return QColor(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF));
}

// A steady clock, so setting the system time during a transition does not disturb the pacing.
int64_t ticks() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Execute uses TransView and Generation, so the thread has to be over before these members go.
// Wake cuts short a wait between two frames, which could otherwise last a whole Delay.
TAnimateThread::~TAnimateThread() {
    Terminate();
    Wake();
    if (Started.load() || !Finished()) WaitFor();
}

// Each pass makes one frame and then waits only for what is left of Delay: with a Delay of 40 and
// 15 ms spent on the frame it waits 25 ms. A frame that took too long is followed by the next at
// once, with a larger step if ExactTiming is set.
void TAnimateThread::Execute() {
    Started = true;
    TCustomTransView& v = TransView;
    try {
        int32_t s = v.Step();
        while (!Terminated()) {
            int64_t elapsed = 0;
            if (!v.nextStep(s, elapsed)) break;
            // Tested again because a request to end may have come while the frame was composed.
            if (Terminated()) break;
            const int64_t r = v.Delay() - elapsed;
            if (r >= 0) {
                WaitForSignal(int(r));
                s = v.Step();
            } else if (v.ExactTiming) {
                s = v.catchUpStep(r);
            }
        }
    } catch (const std::exception& e) {
        qWarning("Transition frame failed: %s", e.what());
    }
    // The end is always reported, so the control returns to idle whatever happened above.
    const uint32_t gen = Generation;
    // The alive flag is captured as a shared copy and looked at before the control is touched,
    // because this call may run after the control is gone. The generation is copied too, as the
    // thread object may be gone by then.
    Queue([alive = v.alive_, &v, gen] {
        if (*alive) v.animationDone(gen);
    });
}

TCustomTransView::TCustomTransView(QWidget* parent) : QWidget(parent) {
    // Qt no longer erases the widget before a paint, so PaintControl has to cover every pixel
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(100, 100);
    rand_.Fresh.Randomize();
}

TCustomTransView::~TCustomTransView() {
    // Set before Stop so that finish ends the transition without calling the host's handlers on a
    // control half destroyed.
    destroying_ = true;
    Stop();
    // Calls the animation thread queued for the GUI thread and not yet served find the control gone.
    *alive_ = false;
}

// A running transition works on its own copy of the picture, made by prepare, so a picture set
// meanwhile shows with the next Execute.
void TCustomTransView::SetPicture(const TBitmap32& picture) {
    picture_.Assign(picture);
    if (destroying_) return;
    if (!picture_.Empty()) autoSizeToPicture();
    if (OnChange) OnChange(*this);
}

void TCustomTransView::SetPicture(const TBitmap& picture) {
    TBitmap32 b;
    b.Assign(picture);
    SetPicture(b);
}

void TCustomTransView::SetBgPicture(const TBitmap32& picture) {
    bgPicture_.Assign(picture);
    if (bgMode_ != bmNone) {
        // A transition that began from the background has it copied into oldPic_, and that copy
        // must follow the new background.
        if (oldPicIsBackground_ && !oldPic_.Empty()) paintOldPicBackground();
        update();
    }
}

void TCustomTransView::SetBgMode(TBackgroundMode mode) {
    if (mode == bgMode_) return;
    bgMode_ = mode;
    if (!bgPicture_.Empty()) {
        if (oldPicIsBackground_ && !oldPic_.Empty()) paintOldPicBackground();
        update();
    }
}

void TCustomTransView::SetStyle(int32_t value) {
    if (value < 0 || value > kEffectCount) return;
    {
        std::lock_guard<std::recursive_mutex> g(Lock);
        style_ = value;
    }
    // A manual transition has no next step that would show the new style, so the frame is composed
    // again at the present progress.
    if (busy_ && manual_ && !stopping_) {
        {
            std::lock_guard<std::recursive_mutex> g(Lock);
            updateDisplay();
        }
        update(toQRect(picRect_));
    }
}

std::string TCustomTransView::StyleName() const {
    return TVEffects[Style()].Name;
}

void TCustomTransView::SetStyleName(const std::string& name) {
    const int32_t s = EffectByName(name);
    if (s >= 0) SetStyle(s);
}

void TCustomTransView::SetManual(bool value) {
    if (value == manual_) return;
    // Set before the thread is stopped: stopAnimationThread then leaves the transition open,
    // frozen at its progress for SetProgress to move. Switching manual mode off goes on from that
    // progress.
    manual_ = value;
    stopAnimationThread();
    if (!busy_) {
        progress_ = Reverse ? 100 : 0;
    } else if (!value) {
        animate();
    }
}

void TCustomTransView::SetAutoSize(bool value) {
    if (value == autoSize_) return;
    autoSize_ = value;
    autoSizeToPicture();
}

// A picture of 640 x 480 with a frame of 5 and no margins asks for 650 x 490. Along the top or
// bottom only NewHeight is written, at a side only NewWidth.
bool TCustomTransView::CanAutoSize(int32_t& NewWidth, int32_t& NewHeight) {
    if (picture_.Empty() || Align == alClient) return false;
    // What lies outside the contents (the widget's margins) counts as the border around them.
    const QMargins m = contentsMargins();
    if (Align != alTop && Align != alBottom) NewWidth = picture_.Width() + 2 * frameWidth_ + m.left() + m.right();
    if (Align != alLeft && Align != alRight) NewHeight = picture_.Height() + 2 * frameWidth_ + m.top() + m.bottom();
    return true;
}

void TCustomTransView::autoSizeToPicture() {
    if (!autoSize_) return;
    int32_t w = width(), h = height();
    if (CanAutoSize(w, h) && (w != width() || h != height())) resize(w, h);
}

void TCustomTransView::SetFrameWidth(int32_t value) {
    value = std::max(value, 0);
    if (value == frameWidth_) return;
    frameWidth_ = value;
    autoSizeToPicture();
    if (!media_.Empty()) {
        calcPicRect();
        update();
    }
}

void TCustomTransView::setPlacement(bool& field, bool value) {
    if (field == value) return;
    field = value;
    calcPicRect();
    if (!media_.Empty()) update();
}

void TCustomTransView::Execute() {
    if (picture_.Empty() || busy_) return;
    busy_ = true;
    // The new number lets animationDone tell a late report of the transition before from that of
    // this one.
    ++generation_;
    try {
        prepare();
        if (!manual_ && !stopping_) animate();
    } catch (...) {
        // The control returns to idle before the failure goes on to the caller.
        oldPic_.Delete();
        newPic_.Delete();
        busy_ = false;
        throw;
    }
}

void TCustomTransView::prepare() {
    const int32_t W = picture_.Width(), H = picture_.Height();
    std::lock_guard<std::recursive_mutex> g(Lock);
    // Only a shown frame of the same size can serve as the old picture, since both pictures are
    // composed pixel on pixel. Otherwise the transition starts from the background.
    if (OverDraw && !media_.Empty() && media_.Width() == W && media_.Height() == H) {
        oldPicIsBackground_ = false;
        oldPic_.SetSize(W, H);
        oldPic_.CopyRect(0, 0, media_, Rect(0, 0, W, H));
    } else {
        oldPicIsBackground_ = true;
        oldPic_.SetSize(W, H);
    }
    // Transparent parts of the picture show the control's colour.
    newPic_.SetSize(W, H);
    newPic_.Clear(Color | 0xFF000000u);
    TBitmap32 src;
    src.Assign(picture_);
    src.DrawMode = dmBlend;
    newPic_.Draw(0, 0, src);
    media_.SetSize(W, H);
    mediaRect_ = Rect(0, 0, W, H);
    // This also paints the background into oldPic_ when there is no usable old picture. It
    // therefore comes after oldPic_ and mediaRect_ have their sizes and before media_ takes its
    // first frame from oldPic_.
    calcPicRect();
    media_.CopyRect(0, 0, oldPic_, mediaRect_);
    progress_ = Reverse ? 100 : 0;
    // A pattern value of its own for every transition: the stable random styles and the turning
    // direction follow it.
    rand_.Pattern = rand_.Fresh.Random(0xFFFFFFFFu) | (generation_ & 1);
    update();
    // The host gets the old picture as the one it may change, before any step has been composed
    // from it.
    if (OnStart) OnStart(*this, newPic_, oldPic_);
}

// The remaining time is negative here, so d - remaining is the time the frame took. With Step 4,
// Delay 40 and a frame of 100 ms, remaining is -60 and the next step is 4 * 100 / 40 = 10.
int32_t TCustomTransView::catchUpStep(int64_t remaining) const {
    const int32_t d = Delay();
    // With no delay there is nothing to catch up with.
    if (d <= 0) return Step();
    return std::clamp(MulDiv(Step(), int32_t(d - remaining), d), 1, 100);
}

void TCustomTransView::animate() {
    // Threaded, Execute returns to its caller at once; otherwise the whole animation runs inside
    // it.
    if (Threaded) {
        thread_ = std::make_unique<TAnimateThread>(*this, generation_);
        thread_->Start();
        return;
    }
    int32_t s = Step();
    for (;;) {
        int64_t elapsed = 0;
        if (!nextStep(s, elapsed) || manual_ || stopping_) break;
        const int64_t r = Delay() - elapsed;
        if (r >= 0) {
            const int64_t until = ticks() + r;
            // Serving events while waiting keeps the window alive between frames. A handler may
            // switch to manual mode here, which ends the wait.
            while (ticks() < until && !manual_ && !stopping_)
                QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::max<int64_t>(1, until - ticks())));
            s = Step();
        } else if (ExactTiming) {
            s = catchUpStep(r);
        }
    }
    // After a switch to manual mode the transition stays open for the host.
    if (!manual_ || stopping_) finish();
}

// The last step is cut to land exactly on the end: with a step of 4, 95 goes to 99 and then to
// 100. The measured time includes the host's handlers, and the painting too on the GUI thread.
bool TCustomTransView::nextStep(int32_t delta, int64_t& elapsedMs) {
    const int64_t t0 = ticks();
    const int32_t p = Progress();
    if (!Reverse)
        SetProgress(p < 100 - delta ? p + delta : 100);
    else
        SetProgress(delta < p ? p - delta : 0);
    const bool more = Reverse ? Progress() > 0 : Progress() < 100;
    elapsedMs = ticks() - t0;
    return more;
}

void TCustomTransView::SetProgress(int32_t value) {
    value = std::clamp(value, 0, 100);
    if (!busy_ || value == progress_) return;
    {
        std::lock_guard<std::recursive_mutex> g(Lock);
        progress_ = value;
        updateDisplay();
    }
    // Widgets may be painted only on the GUI thread. There the frame is shown at once, while
    // another thread can only queue an update. Lock is released before this and before OnProgress.
    const QRect r = toQRect(picRect_);
    if (QThread::currentThread() == thread())
        repaint(r);
    else
        Queue([alive = alive_, this, r] {
            if (*alive) update(r);
        });
    if (OnProgress) OnProgress(*this);
}

// Callers hold Lock. Style and progress are read once, so a change from another thread cannot mix
// two styles in one frame. Progress 100 is composed for style 0 as well; between 0 and 100, style
// 0 leaves the drawing to OnCustomDraw.
void TCustomTransView::updateDisplay() {
    if (newPic_.Empty()) return;
    const int32_t style = Style(), p = Progress();
    ComposeTransitionFrame(media_, oldPic_, newPic_, 0, 0, rand_);
    if (OnBeforeNewFrame) OnBeforeNewFrame(*this, newPic_, media_);
    if (p == 100 || (p > 0 && style > 0)) {
        ComposeTransitionFrame(media_, oldPic_, newPic_, style, p, rand_);
    } else if (p > 0 && OnCustomDraw) {
        OnCustomDraw(*this, newPic_, media_);
    }
    if (OnAfterNewFrame) OnAfterNewFrame(*this, newPic_, media_);
}

// The test of busy_ makes a second call do nothing. media_ is kept, so the last frame stays on
// show and can be the next old picture. The handlers run after busy_ is cleared, so they may start
// another transition.
void TCustomTransView::finish() {
    if (!busy_) return;
    {
        std::lock_guard<std::recursive_mutex> g(Lock);
        busy_ = false;
        newPic_.Delete();
        oldPic_.Delete();
    }
    if (destroying_) return;
    if (!stopping_ && OnComplete) OnComplete(*this);
    if (OnStop) OnStop(*this);
}

void TCustomTransView::Stop() {
    if (!busy_ || stopping_) return;
    stopping_ = true;
    try {
        // A manual transition has no thread and is finished here, as is one that runs in the GUI
        // thread's loop. With a thread, stopAnimationThread calls finish itself.
        if (manual_ || !stopAnimationThread()) finish();
    } catch (...) {
        stopping_ = false;
        throw;
    }
    stopping_ = false;
}

bool TCustomTransView::stopAnimationThread() {
    if (!thread_) return false;
    // The wait serves the GUI thread's queue, where the thread's own report of its end may run:
    // it finds no thread (or a newer one) and does nothing, as it does when it comes later.
    std::unique_ptr<TAnimateThread> stopping = std::move(thread_);
    stopping->Terminate();
    stopping->Wake();
    stopping->WaitFor();
    stopping.reset();
    if (!manual_ || stopping_) finish();
    return true;
}

void TCustomTransView::animationDone(uint32_t generation) {
    // If the report of transition 7 is served while 8 runs, the numbers differ and 8 goes on
    // undisturbed.
    if (!thread_ || thread_->Generation != generation) return;
    thread_.reset();
    if (!manual_ || stopping_) finish();
}

void TCustomTransView::Clear() {
    if (busy_ || media_.Empty()) return;
    {
        std::lock_guard<std::recursive_mutex> g(Lock);
        media_.Delete();
    }
    mediaRect_ = TRect{};
    picRect_ = TRect{};
    update();
}

// With proportional_ the side that runs out of room first sets the scale. A 1600 x 1200 picture in
// 1000 x 600 becomes 800 x 600, and center_ puts its left edge at (1000 - 800) / 2 = 100. Without
// stretch_ a picture that fits keeps its size.
void TCustomTransView::calcPicRect() {
    const int32_t AW = width() - 2 * frameWidth_, AH = height() - 2 * frameWidth_;
    int32_t PW = mediaRect_.Width(), PH = mediaRect_.Height();
    int32_t w = PW, h = PH;
    if (proportional_ && PW > 0 && PH > 0 && (stretch_ || PW > AW || PH > AH)) {
        if (double(AH) / PH > double(AW) / PW) {
            w = AW;
            h = MulDiv(PH, AW, PW);
        } else {
            w = MulDiv(PW, AH, PH);
            h = AH;
        }
    } else if (stretch_) {
        w = AW;
        h = AH;
    }
    if (center_)
        picRect_ = Bounds((AW - w) / 2 + frameWidth_, (AH - h) / 2 + frameWidth_, w, h);
    else
        picRect_ = Bounds(frameWidth_, frameWidth_, w, h);
    if (oldPicIsBackground_ && !oldPic_.Empty()) paintOldPicBackground();
}

void TCustomTransView::paintOldPicBackground() {
    if (picRect_.IsEmpty()) {
        std::lock_guard<std::recursive_mutex> g(Lock);
        oldPic_.Clear(Color | 0xFF000000u);
        return;
    }
    // The background exactly as it shows behind the picture rectangle, stretched onto the old picture.
    QImage tmp(picRect_.Width(), picRect_.Height(), QImage::Format_RGB32);
    {
        QPainter p(&tmp);
        // The whole background is painted shifted, so tiles and a centred picture line up with
        // what the control shows around the picture.
        p.translate(-picRect_.Left, -picRect_.Top);
        PaintBackground(p, rect());
    }
    TBitmap32 bg(tmp.width(), tmp.height());
    for (int32_t y = 0; y < tmp.height(); ++y)
        std::memcpy(bg.ScanLine(y), tmp.constScanLine(y), size_t(tmp.width()) * 4);
    std::lock_guard<std::recursive_mutex> g(Lock);
    oldPic_.StretchRect(mediaRect_, bg, Rect(0, 0, bg.Width(), bg.Height()));
    // An animated transition picks up the new background with its next step; a manual one has to
    // be composed again here.
    if (busy_ && manual_ && !stopping_) updateDisplay();
}

void TCustomTransView::PaintBackground(QPainter& painter, const QRect& r) {
    if (r.isEmpty()) return;
    // Without a background picture each mode comes down to the plain colour.
    const TBackgroundMode mode = bgPicture_.Empty() ? bmNone : bgMode_;
    const QImage bg = bgPicture_.Empty() ? QImage() : asImage(bgPicture_);
    switch (mode) {
        case bmTiled:
            painter.drawTiledPixmap(r, QPixmap::fromImage(bg));
            break;
        case bmStretched:
            painter.drawImage(r, bg);
            break;
        case bmCentered: {
            const QRect c(r.left() + (r.width() - bg.width()) / 2, r.top() + (r.height() - bg.height()) / 2, bg.width(),
                          bg.height());
            painter.drawImage(c.topLeft(), bg);
            QRegion rest = QRegion(r).subtracted(QRegion(c));
            for (const QRect& part : rest) painter.fillRect(part, toQColor(Color));
            break;
        }
        case bmNone:
            painter.fillRect(r, toQColor(Color));
            break;
    }
}

void TCustomTransView::PaintControl(QPainter& painter) {
    if (media_.Empty()) {
        PaintBackground(painter, rect());
        return;
    }
    QRect r = toQRect(picRect_);
    {
        std::lock_guard<std::recursive_mutex> g(Lock);
        painter.drawImage(r, asImage(media_), toQRect(mediaRect_));
    }
    if (frameWidth_ > 0) {
        r.adjust(-frameWidth_, -frameWidth_, frameWidth_, frameWidth_);
        QRegion frame = QRegion(r).subtracted(QRegion(toQRect(picRect_)));
        for (const QRect& part : frame) painter.fillRect(part, toQColor(FrameColor));
    }
    // r now includes the frame, so the background fills only what is left and does not paint over
    // the picture.
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(r)));
    PaintBackground(painter, rect());
}

void TCustomTransView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The repaints asked for by SetProgress stay within the picture, so they need neither frame
    // nor background.
    if (!media_.Empty() && toQRect(picRect_).contains(event->rect())) {
        std::lock_guard<std::recursive_mutex> g(Lock);
        painter.drawImage(toQRect(picRect_), asImage(media_), toQRect(mediaRect_));
        return;
    }
    PaintControl(painter);
}

void TCustomTransView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    calcPicRect();
    if (!media_.Empty()) update();
}

void TCustomTransView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (OnMouseEnter) OnMouseEnter(*this);
}

void TCustomTransView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave(*this);
}

}  // namespace zv
