#pragma once
// The painters that play an animation on a canvas, on their own thread or inside the caller, and
// the clock they take their time from.

#include <mutex>
#include <vector>

#include "formats/GIFTypes.h"

namespace zv {

// ---- painter clock

// Where painters take their time and wait; tests put in a clock of their own.
class TGIFPainterClock {
public:
    virtual ~TGIFPainterClock() = default;
    virtual uint32_t Now() = 0;
    // Waits up to ms (ms < 0: until woken) on wake; true when woken before the time ran out. With
    // no event it only sleeps and answers false.
    virtual bool Wait(TEvent* wake, int32_t ms) = 0;
};
// The system's millisecond clock.
TGIFPainterClock& SystemGIFPainterClock();
// A clock whose waits only move its time on, so that a painter on it plays its frames at once: for
// composing an animation's frames off-line.
class TInstantGIFPainterClock : public TGIFPainterClock {
public:
    uint32_t Now() override { return now_; }
    bool Wait(TEvent*, int32_t ms) override {
        if (ms > 0) now_ += uint32_t(ms);
        return false;
    }

private:
    uint32_t now_ = 0;
};

// ---- frames handed over from a painter's thread

// Where a painter that draws off the GUI thread hands its finished frames over: the latest one,
// shared and never written again. The lock is held only to swap that frame, and the reader does
// not wait for it: a frame in the middle of its hand-over is read at the next turn, so the GUI
// thread never waits for a painter. A painter holds the hand-over it was given, which therefore
// stays until the painter has ended.
class TGIFFrameHandOver {
public:
    // The painter's thread.
    void Put(std::shared_ptr<const TBitmap> frame);
    // Takes the latest frame (nullptr before the first) unless a hand-over holds the lock; false,
    // leaving frame as it was, when one does.
    bool TryTake(std::shared_ptr<const TBitmap>& frame);
    // Held while a frame is handed over; tests hold it to stand for a hand-over that never ends.
    std::mutex& Lock() { return lock_; }

private:
    std::mutex lock_;
    std::shared_ptr<const TBitmap> latest_;
};
// ---- the animation painter

class TGIFPainter {
public:
    TGIFPainter(TGIFPicture& image, TCanvas& canvas, const TRect& rect, TGIFPaintOptions options);
    ~TGIFPainter();
    TGIFPainter(const TGIFPainter&) = delete;
    TGIFPainter& operator=(const TGIFPainter&) = delete;

    // Asks the painter to end: wakes a waiting one and starts one still suspended.
    void Stop();
    // Resumes a threaded painter still suspended.
    void Restart();
    bool Threaded() const { return (PaintOptions & poThreaded) != 0; }
    bool Terminated() const { return terminated_.load(); }
    bool FirstShown() const { return firstShown_.load(); }
    TGIFPicture* Image() const { return image_; }
    TCanvas& Canvas() const { return canvas_; }
    const TRect& Rect() const { return rect_; }
    TGIFDisposal Disposal() const { return disposal_; }
    bool HasComposeBuffer() const { return composeBuffer_ != nullptr; }
    // Frames composed so far; a kept frame shown again is not composed again.
    int32_t FramesComposed() const { return framesComposed_.load(); }
    // Whether the painter draws on its own thread and hands each frame over instead of drawing on
    // the canvas (see TGIFPicture::OffThreadHandOver).
    bool PaintsOffThread() const { return handOver_ != nullptr; }

    const TGIFPaintOptions PaintOptions;
    const int32_t SpeedPercent;
    // The frame shown; an OnAfterFrame handler may move it. -1 when finished.
    int32_t FrameIndex = -1;
    TGIFPainterEvent OnAnimationStart, OnBeforeFrame, OnAfterFrame, OnLoop, OnAnimationEnd;

private:
    friend class TGIFPicture;
    class Runner;
    void execute();
    void waitForFrame(int64_t delay, uint32_t& t0, int64_t& carried);
    void readFrameControls(TGIFSubImage& frame, bool& loopSeen, int32_t& loops, int32_t& loopStart);
    void run();
    void doSynchronize(const std::function<void()>& fn);
    void fire(const TGIFPainterEvent& event);
    void compose();
    void paintDirect();
    void paintComposed();
    // Off the GUI thread: the frame from the kept ones, or composed (and kept), handed over.
    void showFrameOffThread();
    void notifyChanged();
    // Which pass keeps its frames, and when the kept ones serve the passes after.
    void beginPass(int32_t pass);
    void endPass(int32_t pass, int32_t loopStart, int32_t count);
    bool firstFrameResets() const;
    TCanvas& drawCanvas() const { return frameBuffer_ ? frameBuffer_->Canvas() : canvas_; }
    TRect drawRect() const;
    static bool composesAtOwnSize(const TGIFPicture& image, int32_t w, int32_t h, TGIFPaintOptions options);
    void restoreBackground(TBitmap& buffer, const TGIFSubImage& frame);
    // Termination: detaches from the image, reporting a kept exception through OnNotice.
    void painterEnded();

    TGIFPicture* image_;
    int64_t keptBudget_;  // the picture's limit of kept frame bytes, read when the painter was made
    TCanvas& canvas_;
    TRect rect_;
    TGIFPainterClock& clock_;
    TGIFDisposal disposal_ = dsKeep;
    TGIFDisposal previousDisposal_ = dsKeep;
    TColor background_ = clWhite;
    std::unique_ptr<TBitmap> composeBuffer_, previousBuffer_, backgroundShot_;
    // The frames are composed at the picture's own size and stretched whole onto the target.
    bool composesWhole_ = false;
    // Drawing off the GUI thread: the painter draws on frameBuffer_ (the canvas's stand-in, the size
    // of rect), and hands a copy of each finished frame to handOver_; the canvas is not touched
    // after the painter was made. The frames of one pass are kept, within a memory budget, and the
    // passes after it hand them over as they are.
    std::shared_ptr<TGIFFrameHandOver> handOver_;
    std::unique_ptr<TBitmap> frameBuffer_;
    std::vector<std::shared_ptr<const TBitmap>> keptFrames_;
    int64_t keptBytes_ = 0;
    bool keeping_ = false;     // this pass keeps its frames
    bool framesKept_ = false;  // a whole pass is kept: every later frame comes from keptFrames_
    std::atomic<bool> changePending_{false};
    std::atomic<int32_t> framesComposed_{0};
    std::unique_ptr<TEvent> wakeEvent_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> firstShown_{false};
    std::string error_;  // message of an exception caught in the body
    bool failed_ = false;
    std::exception_ptr exception_;
    std::unique_ptr<Runner> runner_;
};

}  // namespace zv
