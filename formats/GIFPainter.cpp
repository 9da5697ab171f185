#include "formats/GIFPicture.h"

#include <algorithm>
#include <utility>
#include <thread>

#include "formats/GIFBlocks.h"
#include "platform/graphics/stretch.h"

namespace zv {

using namespace gifio;

namespace {

// The most bytes of composed frames a painter keeps for the passes after the first.
constexpr int64_t kKeptFramesBudget = int64_t(256) << 20;

class SystemClock : public TGIFPainterClock {
public:
    uint32_t Now() override { return GetTickCount(); }
    bool Wait(TEvent* wake, int32_t ms) override {
        if (wake) return wake->WaitFor(ms < 0 ? -1 : ms) == TWaitResult::wrSignaled;
        if (ms > 0) Sleep(ms);
        return false;
    }
};

}  // namespace

TGIFPainterClock& SystemGIFPainterClock() {
    static SystemClock clock;
    return clock;
}

void TGIFFrameHandOver::Put(std::shared_ptr<const TBitmap> frame) {
    std::shared_ptr<const TBitmap> replaced;
    {
        std::lock_guard<std::mutex> lk(lock_);
        replaced = std::exchange(latest_, std::move(frame));
    }
    // The frame replaced is let go outside the lock: it may be the last owner of its pixels.
}

bool TGIFFrameHandOver::TryTake(std::shared_ptr<const TBitmap>& frame) {
    std::unique_lock<std::mutex> lk(lock_, std::try_to_lock);
    if (!lk.owns_lock()) return false;
    frame = latest_;
    return true;
}

// ---- the painter

class TGIFPainter::Runner : public TThread {
public:
    explicit Runner(TGIFPainter& painter) : painter_(painter) {}

protected:
    void Execute() override { painter_.run(); }

private:
    TGIFPainter& painter_;
};

TGIFPainter::TGIFPainter(TGIFPicture& image, TCanvas& canvas, const TRect& rect, TGIFPaintOptions options)
    : PaintOptions(options),
      SpeedPercent(image.SpeedPercent),
      OnAnimationStart(image.OnAnimationStart),
      OnBeforeFrame(image.OnBeforeFrame),
      OnAfterFrame(image.OnAfterFrame),
      OnLoop(image.OnLoop),
      OnAnimationEnd(image.OnAnimationEnd),
      image_(&image),
      canvas_(canvas),
      rect_(rect),
      clock_(image.PainterClock ? *image.PainterClock : SystemGIFPainterClock()) {
    if ((options & poThreaded) && (options & poAnimate) && image.images_.GetCount() >= 2 && SpeedPercent >= 0)
        wakeEvent_ = std::make_unique<TEvent>(false, false);
    if (image.BackgroundOverride != clNone)
        background_ = image.BackgroundOverride;
    else if (image.header_.ColorMap.Count() > 0)
        background_ = image.header_.ColorMap.ColorAt(image.header_.BackgroundColorIndex);
    else
        background_ = clWhite;

    bool usesBackground = (options & poClearOnLoop) != 0, usesPrevious = false;
    for (int32_t i = 0; i < image.images_.GetCount(); ++i)
        if (const TGIFGraphicControlExtension* g = image.images_.GetImage(i).GraphicControlExtension()) {
            usesBackground = usesBackground || g->GetDisposal() == dsBackground;
            usesPrevious = usesPrevious || g->GetDisposal() == dsPrevious;
        }
    const int32_t w = rect.Width(), h = rect.Height();
    const TRect whole = zv::Rect(0, 0, w, h);
    int32_t cw = w, ch = h;
    composesWhole_ = composesAtOwnSize(image, w, h, options);
    if (composesWhole_) {
        cw = image.Width();
        ch = image.Height();
    }
    const TRect composed = zv::Rect(0, 0, cw, ch);
    if (usesBackground && (options & poTransparent)) {
        backgroundShot_ = std::make_unique<TBitmap>(cw, ch, TPixelFormat::pf24bit);
        StretchBlt(*backgroundShot_, composed, canvas.Bitmap(), rect, COLORONCOLOR);
    }
    if (usesBackground || usesPrevious || composesWhole_) {
        composeBuffer_ = std::make_unique<TBitmap>(cw, ch, TPixelFormat::pf24bit);
        composeBuffer_->Canvas().Brush.Color = background_;
        StretchBlt(*composeBuffer_, composed, canvas.Bitmap(), rect, COLORONCOLOR);
        previousBuffer_ = std::make_unique<TBitmap>(cw, ch, TPixelFormat::pf24bit);
        previousBuffer_->Canvas().Brush.Color = background_;
    }
    if ((options & poThreaded) && image.OffThreadHandOver) {
        handOver_ = image.OffThreadHandOver;
        // The stand-in starts as the canvas is, as the canvas would be drawn over.
        frameBuffer_ = std::make_unique<TBitmap>(w, h, TPixelFormat::pf24bit);
        StretchBlt(*frameBuffer_, whole, canvas.Bitmap(), rect, COLORONCOLOR);
    }
    if (options & poThreaded) runner_ = std::make_unique<Runner>(*this);
}

// A frame shown at another size than the picture's own is composed at the picture's size, and the
// whole composed frame is stretched onto the target: each piece stretched onto its own rectangle
// rounds its edges its own way, which leaves one-pixel seams and columns of earlier frames that the
// picture no longer holds. Tiles are drawn at their own size and need none of this.
bool TGIFPainter::composesAtOwnSize(const TGIFPicture& image, int32_t w, int32_t h, TGIFPaintOptions options) {
    if (options & poTile) return false;
    if (image.Width() <= 0 || image.Height() <= 0) return false;
    return w != image.Width() || h != image.Height();
}

TRect TGIFPainter::drawRect() const {
    return frameBuffer_ ? zv::Rect(0, 0, frameBuffer_->Width(), frameBuffer_->Height()) : rect_;
}

TGIFPainter::~TGIFPainter() {
    // A threaded painter is deleted on the GUI thread after its body has returned; the runner's
    // destructor joins the thread.
    runner_.reset();
}

void TGIFPainter::Stop() {
    terminated_ = true;
    if (Threaded()) {
        if (wakeEvent_) wakeEvent_->SetEvent();
        // A painter never started still has to run its (now empty) body to end.
        if (runner_) runner_->Resume();
    }
}

void TGIFPainter::Restart() {
    if (Threaded() && runner_) runner_->Resume();
}

void TGIFPainter::doSynchronize(const std::function<void()>& fn) {
    if (terminated_) return;
    if (Threaded())
        Synchronize(fn);
    else
        fn();
}

void TGIFPainter::fire(const TGIFPainterEvent& event) {
    if (event) doSynchronize([&] { event(*this); });
}

void TGIFPainter::run() {
    try {
        execute();
    } catch (const std::exception& e) {
        terminated_ = true;
        failed_ = true;
        error_ = e.what();
        exception_ = std::current_exception();
    } catch (...) {
        terminated_ = true;
        failed_ = true;
        error_ = "Unknown painter exception";
        exception_ = std::current_exception();
    }
    if (Threaded()) {
        // The GUI thread detaches and frees the painter; nothing here touches it afterwards.
        TGIFPainter* self = this;
        Queue([self] {
            self->painterEnded();
            delete self;
        });
    }
}

// Waits the frame's delay (in file units) on the painter's clock. Half of the time spent outside the
// last wait is taken off this one, so slow frame preparation does not slow the animation down.
void TGIFPainter::waitForFrame(int64_t delay, uint32_t& t0, int64_t& carried) {
    const bool threaded = Threaded();
    const uint32_t t1 = clock_.Now();
    int64_t wait;
    if (SpeedPercent > 0) {
        const int64_t spent = int64_t(uint32_t(t1 - t0)) - carried;
        const int64_t num = delay * GifDelayUnitMs - spent / 2;
        const int64_t w = num * 100 / SpeedPercent;
        if (w > INT32_MAX || w < INT32_MIN) {
            wait = 12000;
            carried = 0;
        } else {
            wait = MulDiv(num, 100, SpeedPercent);
            carried = wait;
        }
    } else {
        wait = threaded ? -1 : 12000;
    }
    t0 = t1;
    if (threaded) {
        if (wait > 0 || SpeedPercent == 0) {
            const bool woken = wakeEvent_ ? clock_.Wait(wakeEvent_.get(), static_cast<int32_t>(wait)) : true;
            if (woken) {
                carried = 0;
                t0 = clock_.Now();
            }
        }
        return;
    }
    int64_t remainder = std::max<int64_t>(wait, 1);
    while (remainder > 0 && !terminated_) {
        const uint32_t before = clock_.Now();
        clock_.Wait(nullptr, static_cast<int32_t>(std::min<int64_t>(remainder, 100)));
        remainder -= int64_t(uint32_t(clock_.Now() - before));
        CheckSynchronize();
    }
}

// Takes the frame's disposal from its graphic control extension and, from the first loop extension
// met, the number of passes and the frame later passes start from.
void TGIFPainter::readFrameControls(TGIFSubImage& frame, bool& loopSeen, int32_t& loops, int32_t& loopStart) {
    disposal_ = dsKeep;
    for (int32_t e = 0; e < frame.Extensions().Count(); ++e) {
        TGIFExtension& ext = frame.Extensions().Items(e);
        if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(&ext)) {
            if (!loopSeen) {
                loopSeen = true;
                loops = loop->LoopCount;
                loopStart = FrameIndex;
                if ((loops == 0 || (PaintOptions & poLoopForever)) && Threaded()) loops = -1;
            }
        } else if (auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(&ext)) {
            disposal_ = gce->GetDisposal();
        }
    }
}

void TGIFPainter::execute() {
    TGIFPicture& img = *image_;
    const bool threaded = Threaded();
    FrameIndex = 0;
    fire(OnAnimationStart);
    firstShown_ = false;
    int32_t loops = 1;      // passes left; -1 endless
    int32_t loopStart = 0;  // where later passes start
    bool loopSeen = false;
    int64_t delay = threaded ? 0 : 1;
    previousDisposal_ = dsKeep;
    uint32_t t0 = clock_.Now();
    int64_t carried = 0;
    const int32_t count = img.images_.GetCount();
    for (int32_t pass = 0; (loops != 0 || (PaintOptions & poLoopForever)) && !terminated_; ++pass) {
        FrameIndex = loopStart;
        if (firstShown_) fire(OnLoop);
        beginPass(pass);
        bool shown = false;
        while (FrameIndex < count && !terminated_) {
            // A frame without pixels (of no width or height) draws nothing, but it is a frame of
            // the animation all the same: the picture before it stays for its delay, its disposal
            // applies to its empty area, and the frames after it follow.
            TGIFSubImage& frame = img.images_.GetImage(FrameIndex);
            if (delay > 0) {
                // The next bitmap is made here, off the GUI thread, before the wait.
                frame.BitmapOrNull();
                waitForFrame(delay, t0, carried);
            } else {
                std::this_thread::yield();
            }
            if (terminated_) break;
            fire(OnBeforeFrame);
            if (terminated_) break;
            readFrameControls(frame, loopSeen, loops, loopStart);
            if (handOver_) {
                showFrameOffThread();
            } else {
                doSynchronize([this] {
                    compose();
                    if (image_) image_->Changed(this);
                });
            }
            previousDisposal_ = disposal_;
            if (terminated_) break;
            delay = GifDefaultDelay;
            if (const TGIFGraphicControlExtension* gce = frame.GraphicControlExtension(); gce && gce->Delay > 0) {
                delay = std::max<int64_t>(gce->Delay, GifMinimumDelay);
                if (!threaded) delay = std::min<int64_t>(delay, GifMaximumDelay);
            }
            const int32_t shownIndex = FrameIndex;
            shown = true;
            fire(OnAfterFrame);
            if (terminated_) break;
            if (FrameIndex == shownIndex) ++FrameIndex;
            if (!(PaintOptions & poAnimate)) break;
        }
        if (!terminated_) endPass(pass, loopStart, count);
        if (loops > 0) --loops;
        // A pass that shows nothing would spin without end.
        if (!shown) break;
        if (!((PaintOptions & poAnimate) && (PaintOptions & poLoop))) break;
    }
    FrameIndex = -1;
    fire(OnAnimationEnd);
}

void TGIFPainter::compose() {
    if (composeBuffer_)
        paintComposed();
    else
        paintDirect();
}

void TGIFPainter::paintDirect() {
    TGIFSubImage& frame = image_->images_.GetImage(FrameIndex);
    frame.StretchDraw(drawCanvas(), drawRect(), (PaintOptions & poTransparent) != 0, (PaintOptions & poTile) != 0);
    firstShown_ = true;
}

// A pass shows the same frames as every pass after it once its start is where the pass after it
// starts: from the second pass on when later passes start at frame 0 (the picture after a pass
// depends on the picture before it only where no frame drew, so a pass leaves what it found), from
// the third when they start at a later frame, and from the first when frame 0 covers the picture
// whatever was there.
void TGIFPainter::beginPass(int32_t pass) {
    if (!handOver_ || framesKept_ || OnBeforeFrame || OnAfterFrame) return;
    keeping_ = pass == 0 ? firstFrameResets() : true;
    keptFrames_.clear();
    keptBytes_ = 0;
}

void TGIFPainter::endPass(int32_t pass, int32_t loopStart, int32_t count) {
    if (!keeping_) return;
    keeping_ = false;
    const int32_t firstKeepingPass = loopStart == 0 ? 1 : 2;
    bool whole = pass >= firstKeepingPass || (pass == 0 && loopStart == 0);
    for (int32_t i = loopStart; whole && i < count; ++i)
        whole = size_t(i) < keptFrames_.size() && keptFrames_[size_t(i)] != nullptr;
    framesKept_ = whole;
    if (!whole) {
        keptFrames_.clear();
        keptBytes_ = 0;
    }
}

bool TGIFPainter::firstFrameResets() const {
    if (PaintOptions & poClearOnLoop) return true;
    if (image_->images_.GetCount() == 0) return false;
    const TGIFSubImage& first = image_->images_.GetImage(0);
    const TImageDescriptor& d = first.Descriptor();
    if (d.Left != 0 || d.Top != 0 || d.Width != image_->Width() || d.Height != image_->Height()) return false;
    const TGIFGraphicControlExtension* g = first.GraphicControlExtension();
    if (!g) return true;
    const TGIFDisposal disposal = g->GetDisposal();
    return !g->GetTransparent() && (disposal == dsNone || disposal == dsKeep || disposal == dsBackground);
}

void TGIFPainter::showFrameOffThread() {
    const size_t i = size_t(FrameIndex);
    if (framesKept_ && i < keptFrames_.size() && keptFrames_[i]) {
        handOver_->Put(keptFrames_[i]);
        firstShown_ = true;
    } else {
        compose();
        ++framesComposed_;
        // The frame goes over as a copy of its own: the buffer is drawn on again for the next one.
        auto copy = std::make_shared<TBitmap>();
        copy->Assign(*frameBuffer_);
        std::shared_ptr<const TBitmap> frame = std::move(copy);
        if (keeping_) {
            const int64_t bytes = int64_t(frame->ByteCount());
            if (keptBytes_ + bytes > kKeptFramesBudget) {
                // Too many frames to keep: every pass composes them.
                keeping_ = false;
                keptFrames_.clear();
                keptBytes_ = 0;
            } else {
                if (keptFrames_.size() <= i) keptFrames_.resize(i + 1);
                keptFrames_[i] = frame;
                keptBytes_ += bytes;
            }
        }
        handOver_->Put(std::move(frame));
    }
    notifyChanged();
}

// OnChange runs on the GUI thread; a frame handed over while the last notice still waits there
// adds none, so a busy GUI thread is not flooded. The painter is freed by a call queued after
// this one, so it is still there when the notice runs.
void TGIFPainter::notifyChanged() {
    if (changePending_.exchange(true)) return;
    TGIFPainter* self = this;
    Queue([self] {
        self->changePending_ = false;
        if (self->image_) self->image_->Changed(self);
    });
}

void TGIFPainter::restoreBackground(TBitmap& buffer, const TGIFSubImage& frame) {
    const TRect whole = zv::Rect(0, 0, buffer.Width(), buffer.Height());
    const int32_t iw = image_->Width(), ih = image_->Height();
    const TRect scaled = frame.ScaleRect(whole);
    TCanvas& c = buffer.Canvas();
    c.Brush.Color = background_;
    if ((PaintOptions & poTransparent) && backgroundShot_) {
        if (PaintOptions & poTile) {
            forEachTile(whole, frame.descriptor_.Left, frame.descriptor_.Top, iw, ih, [&](int32_t x, int32_t y) {
                const TRect r = Bounds(x, y, frame.descriptor_.Width, frame.descriptor_.Height);
                StretchBlt(buffer, r, *backgroundShot_, r, COLORONCOLOR);
            });
        } else {
            StretchBlt(buffer, scaled, *backgroundShot_, scaled, COLORONCOLOR);
        }
    } else if ((PaintOptions & poTile) && iw != frame.descriptor_.Width && ih != frame.descriptor_.Height) {
        if (image_->BackgroundOverride != clNone) c.Brush.Color = image_->BackgroundOverride;
        forEachTile(whole, frame.descriptor_.Left, frame.descriptor_.Top, iw, ih, [&](int32_t x, int32_t y) {
            c.FillRect(Bounds(x, y, frame.descriptor_.Width, frame.descriptor_.Height));
        });
    } else {
        c.FillRect(scaled);
    }
}

void TGIFPainter::paintComposed() {
    TGIFSubImage& frame = image_->images_.GetImage(FrameIndex);
    const bool transparent = (PaintOptions & poTransparent) != 0, tile = (PaintOptions & poTile) != 0;
    const bool clearFirst = (PaintOptions & poClearOnLoop) && FrameIndex == 0;
    const TRect whole = zv::Rect(0, 0, composeBuffer_->Width(), composeBuffer_->Height());
    TBitmap& target = drawCanvas().Bitmap();
    const TRect targetRect = drawRect();
    TBitmap* dest = nullptr;
    TRect area = whole;
    bool copy = true, clearAfter = false;
    const bool prevKept = previousDisposal_ == dsNone || previousDisposal_ == dsKeep;
    const bool prevRestored = previousDisposal_ == dsBackground || previousDisposal_ == dsPrevious;
    if (disposal_ == dsNone || disposal_ == dsKeep) {
        dest = composeBuffer_.get();
    } else if (disposal_ == dsBackground) {
        dest = composeBuffer_.get();
        clearAfter = true;
    } else if (disposal_ == dsPrevious && prevKept && !composesWhole_) {
        // Drawn on the target only: the compose buffer keeps the picture before this frame, and
        // the next frame's copy brings it back.
        dest = &target;
        area = targetRect;
        copy = false;
    } else if (disposal_ == dsPrevious && (prevRestored || prevKept)) {
        // The frame goes on a copy of the picture before it, which the compose buffer keeps.
        previousBuffer_->Assign(*composeBuffer_);
        dest = previousBuffer_.get();
    } else {
        // Disposal values 4 to 7 mean nothing: the frame is not drawn. It still counts as shown,
        // so that a Draw waiting for the first frame goes on.
        firstShown_ = true;
        return;
    }
    if (clearFirst) restoreBackground(*composeBuffer_, frame);
    frame.StretchDraw(dest->Canvas(), area, transparent, tile);
    if (copy) StretchBlt(target, targetRect, *dest, whole, COLORONCOLOR);
    if (clearAfter) restoreBackground(*composeBuffer_, frame);
    firstShown_ = true;
}

void TGIFPainter::painterEnded() {
    if (image_) {
        TGIFPicture* img = image_;
        std::lock_guard<std::recursive_mutex> lk(img->painterLock_);
        if (img->screenPainter_ == this) img->screenPainter_ = nullptr;
        img->painters_.erase(std::remove(img->painters_.begin(), img->painters_.end(), this), img->painters_.end());
        image_ = nullptr;
        // A threaded painter has nobody to raise its exception to: it is reported as a notice.
        if (failed_ && Threaded()) img->Warning(this, 1, error_);
    }
    composeBuffer_.reset();
    previousBuffer_.reset();
    backgroundShot_.reset();
    frameBuffer_.reset();
    keptFrames_.clear();
}

}  // namespace zv
